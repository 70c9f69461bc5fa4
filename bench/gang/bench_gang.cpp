// Gang programming: eeprom-cli program --auto on one adapter-sim and on four at once, each a
// 24AA16 with realistic timing and a chip seated, one chip per site, and prints for each:
//   wall     - seconds from the start of the process until every site's chip has ended
//   cycle    - the longest cycle of a chip (its --json seconds: reservation to settlement)
//   limit    - the wire-time limit of the busiest site's traffic, as its simulator counted it
//   ratio    - wall against the one-site run's wall (target for four sites: at most 1.10)
//   cpu      - CPU seconds of the whole process, and their share of one core per site over
//              the process's life (target: under 3 %)
// The sites' lines are their own, so four sites should take as long as one; what they share
// is the computer and the pool.
//
// Usage: bench_gang [rounds] (default 3; the median follows).

#include "benchrun.h"
#include "simprocess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int kSize = 2048;

struct GangRun {
    double wall = 0;   //!< start until the last chip ended
    double life = 0;   //!< start until the process ended
    double cycle = 0;  //!< the longest chip's cycle
    double limit = 0;
    double cpu = 0;
    bool ok = false;
};

GangRun gang(int sites, const QTemporaryDir& dir)
{
    GangRun run;
    std::vector<std::unique_ptr<SimProcess>> sims;
    QStringList args{"program",
                     dir.filePath("image.bin"),
                     "-d",
                     "24AA16",
                     "--serial-file",
                     dir.filePath("serial.txt"),
                     "--id-length",
                     "4",
                     "--id-dest",
                     "7F0",
                     "--crc",
                     "0:7EF@7FE",
                     "--auto",
                     "--json",
                     "-q"};
    for (int i = 0; i < sites; ++i) {
        sims.push_back(std::make_unique<SimProcess>());
        SimProcess& sim = *sims.back();
        if (!sim.start({"--realistic", "--device", "24AA16", "--stats", sim.file("stats.txt")}))
            return run;
        args << "--port" << sim.path();
    }
    {
        QFile serial(dir.filePath("serial.txt"));
        if (!serial.open(QIODevice::WriteOnly) || serial.write("1000\n") != 5) return run;
    }

    QProcess p;
    const double cpu0 = bench::cpuSeconds(RUSAGE_CHILDREN);
    QElapsedTimer clock;
    clock.start();
    p.start(QStringLiteral(CLI_PATH), args);
    QSet<qint64> ids;
    bool passed = true;
    while (ids.size() < sites) {
        while (!p.canReadLine()) {
            if (!p.waitForReadyRead(60000)) return run;
        }
        const QJsonObject chip = QJsonDocument::fromJson(p.readLine()).object();
        if (!chip.contains("site")) continue;
        passed = passed && chip.value("result").toString() == "passed";
        ids.insert(chip.value("id").toInteger());
        run.cycle = std::max(run.cycle, chip.value("seconds").toDouble());
    }
    run.wall = double(clock.nsecsElapsed()) / 1e9;
    ::kill(p.processId(), SIGINT);
    p.waitForFinished(60000);
    run.life = double(clock.nsecsElapsed()) / 1e9;
    run.cpu = bench::cpuSeconds(RUSAGE_CHILDREN) - cpu0;
    for (const auto& sim : sims) {
        sim->stop();
        run.limit = std::max(run.limit, simWireSeconds(sim->read("stats.txt")));
    }
    run.ok = passed && p.exitCode() == 0;
    return run;
}

void row(int sites, double wall, double cycle, double limit, double ratio, double cpu, double share)
{
    std::printf("%5d %9.3f %9.3f %9.3f %7.3f %9.3f %10.2f\n", sites, wall, cycle, limit, ratio, cpu,
                share);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? QByteArray(argv[1]).toInt() : 3;
    if (rounds <= 0 || rounds > 100) {
        std::fprintf(stderr, "usage: bench_gang [rounds 1..100]\n");
        return 2;
    }
    QTemporaryDir dir;
    {
        QFile f(dir.filePath("image.bin"));
        QByteArray bytes(kSize, 0);
        for (int a = 0; a < kSize; ++a) bytes[a] = char(writePattern(a));
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != kSize) return 1;
    }

    std::printf(
        "eeprom-cli program --auto, a 24AA16 per site, realistic adapters at 115200 baud\n");
    std::printf("%5s %9s %9s %9s %7s %9s %10s\n", "sites", "wall s", "cycle s", "limit s", "ratio",
                "cpu s", "cpu %/site");
    constexpr int kCounts[] = {1, 4};
    std::vector<double> wall[2], cycle[2], limit[2], ratio[2], cpu[2], share[2];
    bool ok = true;
    for (int round = 0; round < rounds; ++round) {
        double one = 0;
        for (int k = 0; k < 2; ++k) {
            const int sites = kCounts[k];
            const GangRun run = gang(sites, dir);
            ok = ok && run.ok;
            if (k == 0) one = run.wall;
            const double r = one > 0 ? run.wall / one : 0;
            const double s = run.life > 0 ? 100.0 * run.cpu / run.life / sites : 0;
            row(sites, run.wall, run.cycle, run.limit, r, run.cpu, s);
            wall[k].push_back(run.wall);
            cycle[k].push_back(run.cycle);
            limit[k].push_back(run.limit);
            ratio[k].push_back(r);
            cpu[k].push_back(run.cpu);
            share[k].push_back(s);
        }
    }
    if (rounds > 1) {
        std::printf("median of %d rounds\n", rounds);
        for (int k = 0; k < 2; ++k) {
            row(kCounts[k], bench::median(wall[k]), bench::median(cycle[k]),
                bench::median(limit[k]), bench::median(ratio[k]), bench::median(cpu[k]),
                bench::median(share[k]));
        }
    }
    if (!ok) std::fprintf(stderr, "a run did not end with every chip passed\n");
    return ok ? 0 : 1;
}
