// Reads, writes and verifies a whole 24AA16 through the main window's buttons, against the
// simulated adapter running with realistic timing as a separate program (so that its time and
// CPU are its own), and prints for each operation:
//   wall   - seconds from the click until the command has returned
//   limit  - the wire-time limit: every byte exchanged at 115200 baud, 10 bits a byte, plus the
//            I2C bus time and the chip's write cycles as the simulator counted them
//   ratio  - wall / limit (target: at most 1.10)
//   cpu    - CPU seconds this process used, and their share of wall (target: at most 10 %)
//
// Usage: bench_mainwindow [rounds] (default 1; each round runs all three operations). With more
// than one round the median of each column follows: a shared machine's scheduling hiccups show
// up as single slow rounds.

#include "adaptersession.h"
#include "commandlink.h"
#include "mainwindow.h"
#include "portfactory.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

constexpr int kSize = 2048;

// The simulator's --pattern content, and what is written: they differ in every block.
quint8 simPattern(int address) { return quint8((address & 0xFF) + 0x3B * (address >> 8) + 0x5A); }
quint8 writePattern(int address) { return quint8(address * 7 + 0x29 * (address >> 8) + 3); }

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct Run {
    double wall = 0;
    double limit = 0;
    double cpu = 0;
    bool ok = false;
};

enum class Op { Read, Write, Verify };

Run measure(MainWindow& window, Op op, QTemporaryDir& dir, int round)
{
    Run run;
    const QString tag = QStringLiteral("%1-%2").arg(int(op)).arg(round);
    const QString stats = dir.filePath(tag + QStringLiteral(".stats"));
    const QString chipDump = dir.filePath(tag + QStringLiteral(".chip"));
    QStringList args{QStringLiteral("--realistic"), QStringLiteral("--device"), QStringLiteral("24AA16"),
                     QStringLiteral("--stats"), stats, QStringLiteral("--chip-dump"), chipDump};
    QByteArray written(kSize, 0);
    for (int a = 0; a < kSize; ++a) written[a] = char(writePattern(a));
    if (op == Op::Read) args << QStringLiteral("--pattern");
    if (op == Op::Verify) {
        // The chip already holds what the image holds.
        const QString content = dir.filePath(tag + QStringLiteral(".content"));
        QFile f(content);
        if (!f.open(QIODevice::WriteOnly) || f.write(written) != kSize) return run;
        f.close();
        args << QStringLiteral("--content") << content;
    }

    QProcess sim;
    sim.start(QStringLiteral(ADAPTER_SIM_PATH), args);
    if (!sim.waitForStarted(10000)) return run;
    while (!sim.canReadLine()) {
        if (!sim.waitForReadyRead(10000)) return run;
    }
    const QByteArray ready = sim.readLine().trimmed();
    if (!ready.startsWith("READY ")) return run;
    const QString port = QString::fromLocal8Bit(ready.mid(6));

    // The port is chosen from the list as the user does; the scan is left out of the figures.
    QComboBox* list = window.portselect();
    list->addItem(port);
    list->setCurrentIndex(list->count() - 1);
    emit list->activated(list->currentIndex());
    if (!window.session().link().port_open) return run;
    if (op != Op::Read) {
        for (int a = 0; a < kSize; ++a) window.editor().image()[a] = writePattern(a);
    }
    QApplication::processEvents();

    const int button = op == Op::Read ? 0 : op == Op::Write ? 1 : 9;
    const double cpu0 = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    window.cmmd(button)->click();
    run.wall = double(wall.nsecsElapsed()) / 1e9;
    run.cpu = cpuSeconds() - cpu0;

    list->setCurrentIndex(0);
    emit list->activated(0);
    list->removeItem(list->count() - 1);
    sim.terminate();
    sim.waitForFinished(10000);

    const bool moved = window.bytecounter()->text() == QString::number(kSize);
    bool right = false;
    switch (op) {
    case Op::Read:
        right = true;
        for (int a = 0; a < kSize; ++a) right = right && window.editor().image()[a] == simPattern(a);
        break;
    case Op::Write:
        right = readFile(chipDump) == written;
        break;
    case Op::Verify:
        right = window.verifyerrors()->text() == QStringLiteral("0");
        break;
    }
    run.ok = moved && right;
    if (!run.ok) {
        std::fprintf(stderr, "operation incomplete: Bytes I/O %s, Errors %s\n",
                     qPrintable(window.bytecounter()->text()), qPrintable(window.verifyerrors()->text()));
    }
    for (const QByteArray& line : readFile(stats).split('\n')) {
        if (line.startsWith("wire_time_us=")) run.limit = line.mid(13).toDouble() / 1e6;
    }
    return run;
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? QByteArray(argv[1]).toInt() : 1;
    if (rounds <= 0 || rounds > 100) {
        std::fprintf(stderr, "usage: bench_mainwindow [rounds 1..100]\n");
        return 2;
    }

    QTemporaryDir dir;
    if (!dir.isValid()) return 1;
    setExtraPortNames({});
    MainWindow window(dir.filePath(QStringLiteral("bench.ini")));
    window.settings()[4] = QStringLiteral(" 5");  // 24AA16
    window.Form_Load();
    window.show();
    QApplication::processEvents();

    std::printf("24AA16 (%d bytes) through the main window, realistic adapter at 115200 baud\n", kSize);
    std::printf("%-8s %9s %9s %7s %9s %6s\n", "command", "wall s", "limit s", "ratio", "cpu s", "cpu %");
    const auto print = [](const char* name, double wall, double limit, double ratio, double cpu,
                          double share) {
        std::printf("%-8s %9.3f %9.3f %7.3f %9.3f %6.1f\n", name, wall, limit, ratio, cpu, share);
        std::fflush(stdout);
    };
    const char* const names[] = {"Read", "Write", "Verify"};
    std::vector<Run> runs[3];
    bool ok = true;
    for (int round = 0; round < rounds; ++round) {
        for (Op op : {Op::Read, Op::Write, Op::Verify}) {
            const Run run = measure(window, op, dir, round);
            ok = ok && run.ok && run.limit > 0;
            runs[int(op)].push_back(run);
            print(names[int(op)], run.wall, run.limit, run.limit > 0 ? run.wall / run.limit : 0.0,
                  run.cpu, run.wall > 0 ? 100.0 * run.cpu / run.wall : 0.0);
        }
    }
    if (rounds > 1) {
        std::printf("median of %d rounds\n", rounds);
        for (int op = 0; op < 3; ++op) {
            const auto median = [&](auto value) {
                std::vector<double> v;
                for (const Run& r : runs[op]) v.push_back(value(r));
                std::sort(v.begin(), v.end());
                return v[v.size() / 2];
            };
            print(names[op], median([](const Run& r) { return r.wall; }),
                  median([](const Run& r) { return r.limit; }),
                  median([](const Run& r) { return r.limit > 0 ? r.wall / r.limit : 0.0; }),
                  median([](const Run& r) { return r.cpu; }),
                  median([](const Run& r) { return r.wall > 0 ? 100.0 * r.cpu / r.wall : 0.0; }));
        }
    }
    window.close();
    return ok ? 0 : 1;
}
