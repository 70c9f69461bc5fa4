// eeprom-cli read and write of a whole 24AA16 against the simulated adapter with realistic
// timing, each a process of its own as a production script runs it, and prints for each:
//   wall   - seconds the transfer took inside the tool (its --json transfer_seconds)
//   limit  - the wire-time limit the simulator counted for the same traffic
//   ratio  - wall / limit (target: at most 1.03)
//   cpu    - CPU seconds of the whole process and their share of the transfer's wall time
// and then the whole-process time of "eeprom-cli ping": start, the first command, its answer
// and the exit, an upper bound of the time from the start to the first command (target: under
// 0.2 s).
//
// Usage: bench_cli [rounds] (default 3; the median follows).

#include "benchrun.h"
#include "simprocess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

using bench::Run;

constexpr int kSize = 2048;

// Runs the tool to its end; its --json result.
QJsonObject tool(const QStringList& args, double* cpu = nullptr, double* wall = nullptr)
{
    QProcess p;
    const double cpu0 = bench::cpuSeconds(RUSAGE_CHILDREN);
    QElapsedTimer clock;
    clock.start();
    p.start(QStringLiteral(CLI_PATH), args);
    p.waitForFinished(120000);
    if (wall) *wall = double(clock.nsecsElapsed()) / 1e9;
    if (cpu) *cpu = bench::cpuSeconds(RUSAGE_CHILDREN) - cpu0;
    if (p.exitCode() != 0) std::fprintf(stderr, "%s", p.readAllStandardError().constData());
    return p.exitCode() == 0 ? QJsonDocument::fromJson(p.readAllStandardOutput()).object()
                             : QJsonObject();
}

Run transfer(bool writing, const QString& file)
{
    Run run;
    SimProcess sim;
    QStringList args{"--realistic", "--device",          "24AA16", "--stats", sim.file("stats.txt"),
                     "--chip-dump", sim.file("chip.bin")};
    if (!writing) args << "--pattern";
    if (!sim.start(args)) return run;
    double cpu = 0;
    QStringList command{writing ? "write" : "read",
                        file,
                        "--port",
                        sim.path(),
                        "--device",
                        "24AA16",
                        "--json",
                        "--quiet"};
    if (writing) command << "--no-verify";  // the write alone, as the read alone
    const QJsonObject result = tool(command, &cpu);
    sim.stop();
    run.wall = result.value("transfer_seconds").toDouble();
    run.cpu = cpu;
    run.limit = simWireSeconds(sim.read("stats.txt"));
    bool right = result.value("exit_code").toInt(-1) == 0;
    if (writing) {
        QFile f(file);
        right = right && f.open(QIODevice::ReadOnly) && sim.read("chip.bin") == f.readAll();
    } else {
        QFile f(file);
        QByteArray read = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        for (int a = 0; a < kSize && right; ++a) right = quint8(read[a]) == simPattern(a);
    }
    run.ok = right && run.wall > 0;
    return run;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? QByteArray(argv[1]).toInt() : 3;
    if (rounds <= 0 || rounds > 100) {
        std::fprintf(stderr, "usage: bench_cli [rounds 1..100]\n");
        return 2;
    }
    QTemporaryDir dir;
    const QString readFile = dir.filePath("read.bin");
    const QString writeFile = dir.filePath("write.bin");
    {
        QFile f(writeFile);
        QByteArray bytes(kSize, 0);
        for (int a = 0; a < kSize; ++a) bytes[a] = char(writePattern(a));
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != kSize) return 1;
    }

    std::printf("eeprom-cli, 24AA16 (%d bytes), realistic adapter at 115200 baud\n", kSize);
    const bench::Table table(8);
    table.header("command");
    std::vector<Run> runs[2];
    std::vector<double> pings;
    bool ok = true;
    for (int round = 0; round < rounds; ++round) {
        for (int op = 0; op < 2; ++op) {
            const Run run = transfer(op == 1, op == 1 ? writeFile : readFile);
            ok = ok && run.ok;
            runs[op].push_back(run);
            table.row(op == 1 ? "write" : "read", run);
        }
        SimProcess sim;
        if (sim.start({"--realistic"})) {
            double wall = 0;
            const QJsonObject ping = tool({"ping", "--port", sim.path(), "--json"}, nullptr, &wall);
            ok = ok && ping.value("exit_code").toInt(-1) == 0;
            pings.push_back(wall);
        }
    }
    if (rounds > 1) {
        std::printf("median of %d rounds\n", rounds);
        for (int op = 0; op < 2; ++op) {
            std::vector<double> wall, limit, ratio, cpu, share;
            for (const Run& r : runs[op]) {
                wall.push_back(r.wall);
                limit.push_back(r.limit);
                ratio.push_back(r.ratio());
                cpu.push_back(r.cpu);
                share.push_back(r.cpuShare());
            }
            table.row(op == 1 ? "write" : "read", bench::median(wall), bench::median(limit),
                      bench::median(ratio), bench::median(cpu), bench::median(share));
        }
    }
    std::printf("ping, whole process (start to exit): median %.3f s, longest %.3f s\n",
                bench::median(pings),
                pings.empty() ? 0.0 : *std::max_element(pings.begin(), pings.end()));
    if (!ok) std::fprintf(stderr, "a run did not complete with the right result\n");
    return ok ? 0 : 1;
}
