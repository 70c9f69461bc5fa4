// Reads, writes and verifies a whole 24AA16 and a whole 24AA64 (one and two address bytes)
// through the main window's buttons, against the simulated adapter running with realistic
// timing as a separate program (so that its time and CPU are its own), and prints for each
// operation:
//   wall   - seconds from the click until the command has returned
//   limit  - the wire-time limit: every byte exchanged at 115200 baud, 10 bits a byte, plus the
//            I2C bus time and the chip's write cycles as the simulator counted them
//   ratio  - wall / limit (target: at most 1.10)
//   cpu    - CPU seconds this process used, and their share of wall (target: at most 10 %)
//
// Usage: bench_mainwindow [rounds] (default 1; each round runs all three operations, for each
// device). With more than one round the median of each column follows: a shared machine's
// scheduling hiccups show up as single slow rounds.

#include "adapterlink.h"
#include "adaptersession.h"
#include "benchrun.h"
#include "commandlink.h"
#include "mainwindow.h"
#include "portsource.h"
#include "simprocess.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

using bench::Run;

struct Device {
    const char* name;
    int index;  //!< in the device list
    int size;
};

constexpr Device kDevices[] = {{"24AA16", 5, 2048}, {"24AA64", 7, 8192}};

enum class Op { Read, Write, Verify };

Run measure(MainWindow& window, const Device& device, Op op)
{
    const int size = device.size;
    Run run;
    SimProcess sim;
    QStringList args;
    args << QStringLiteral("--realistic") << QStringLiteral("--device")
         << QString::fromLatin1(device.name);
    args << QStringLiteral("--stats") << sim.file(QStringLiteral("stats.txt"))
         << QStringLiteral("--chip-dump") << sim.file(QStringLiteral("chip.bin"));
    QByteArray written(size, 0);
    for (int a = 0; a < size; ++a) written[a] = char(writePattern(a));
    if (op == Op::Read) args << QStringLiteral("--pattern");
    if (op == Op::Verify) {
        // The chip already holds what the image holds.
        const QString content = sim.file(QStringLiteral("content.bin"));
        QFile f(content);
        if (!f.open(QIODevice::WriteOnly) || f.write(written) != size) return run;
        f.close();
        args << QStringLiteral("--content") << content;
    }

    if (!sim.start(args)) return run;
    const QString port = sim.path();

    // The port is chosen from the list as the user does; the scan is left out of the figures.
    QComboBox* list = window.portselect();
    list->addItem(port);
    list->setCurrentIndex(list->count() - 1);
    emit list->activated(list->currentIndex());
    if (!window.session().link().isOpen()) return run;
    if (op != Op::Read) {
        for (int a = 0; a < size; ++a) window.editor().image()[a] = writePattern(a);
    }
    QApplication::processEvents();

    const int button = op == Op::Read ? 0 : op == Op::Write ? 1 : 9;
    bench::measure(run, [&] { window.cmmd(button)->click(); });

    list->setCurrentIndex(0);
    emit list->activated(0);
    list->removeItem(list->count() - 1);
    sim.stop();

    const bool moved = window.bytecounter()->text() == QString::number(size);
    bool right = false;
    switch (op) {
    case Op::Read:
        right = true;
        for (int a = 0; a < size; ++a) right = right && window.editor().image()[a] == simPattern(a);
        break;
    case Op::Write: right = sim.read(QStringLiteral("chip.bin")) == written; break;
    case Op::Verify: right = window.verifyerrors()->text() == QStringLiteral("0"); break;
    }
    run.ok = moved && right;
    if (!run.ok) {
        std::fprintf(stderr, "operation incomplete: Bytes I/O %s, Errors %s\n",
                     qPrintable(window.bytecounter()->text()),
                     qPrintable(window.verifyerrors()->text()));
    }
    run.limit = simWireSeconds(sim.read(QStringLiteral("stats.txt")));
    return run;
}

}  // namespace

int main(int argc, char** argv)
{
    bench::drawOffscreenWithoutDisplay();
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? QByteArray(argv[1]).toInt() : 1;
    if (rounds <= 0 || rounds > 100) {
        std::fprintf(stderr, "usage: bench_mainwindow [rounds 1..100]\n");
        return 2;
    }

    QTemporaryDir dir;
    if (!dir.isValid()) return 1;
    PortSource source;
    MainWindow window(dir.filePath(QStringLiteral("bench.ini")), source);
    window.Form_Load();
    window.show();
    QApplication::processEvents();

    bool ok = true;
    for (const Device& device : kDevices) {
        window.deviceselect()->setCurrentIndex(device.index);
        QApplication::processEvents();
        if (window.editor().device_size() != device.size) return 1;

        std::printf("%s (%d bytes) through the main window, realistic adapter at 115200 baud\n",
                    device.name, device.size);
        const bench::Table table(8);
        table.header("command");
        const char* const names[] = {"Read", "Write", "Verify"};
        std::vector<Run> runs[3];
        for (int round = 0; round < rounds; ++round) {
            for (Op op : {Op::Read, Op::Write, Op::Verify}) {
                const Run run = measure(window, device, op);
                ok = ok && run.ok && run.limit > 0;
                runs[int(op)].push_back(run);
                table.row(names[int(op)], run);
            }
        }
        if (rounds > 1) {
            std::printf("median of %d rounds\n", rounds);
            for (int op = 0; op < 3; ++op) {
                const auto median = [&](auto value) {
                    std::vector<double> v;
                    for (const Run& r : runs[op]) v.push_back(value(r));
                    return bench::median(v);
                };
                table.row(names[op], median([](const Run& r) { return r.wall; }),
                          median([](const Run& r) { return r.limit; }),
                          median([](const Run& r) { return r.ratio(); }),
                          median([](const Run& r) { return r.cpu; }),
                          median([](const Run& r) { return r.cpuShare(); }));
            }
        }
        std::printf("\n");
    }
    window.close();
    return ok ? 0 : 1;
}
