// What the write's early check for a write-protected chip costs, and what it saves: a Write of a
// 24AA16 and a 24AA64 through a session on the simulated adapter with realistic timing, with
// the check and without it (the check reads back the first chunk that changes the chip), and a
// Write to a write-protected chip, which the check ends after its first chunks. Median of the
// rounds given (default 3).

#include "benchrun.h"
#include "devicecatalogue.h"
#include "portsource.h"
#include "session.h"
#include "simprocess.h"
#include "transfer.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

QByteArray image(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int a = 0; a < size; ++a) bytes[a] = char(a * 7 + 5);
    return bytes;
}

// Seconds a Write takes, the median of rounds; a fresh simulated chip (erased) each round, so
// every chunk changes it.
double writeSeconds(const DeviceInfo& device, bool check, bool writeProtected, int rounds, bool* ok)
{
    std::vector<double> times;
    for (int r = 0; r < rounds; ++r) {
        SimProcess sim;
        QStringList args{"--device", device.name(), "--realistic"};
        if (writeProtected) args << "--write-protect";
        if (!sim.start(args)) {
            *ok = false;
            return 0;
        }
        const PortSource ports;
        Session session(ports);
        if (!session.open(sim.path(), nullptr)) {
            *ok = false;
            return 0;
        }
        Transfer transfer(session.master(), device);
        transfer.setWriteCheck(check);
        bench::Run run;
        TransferResult result;
        bench::measure(run, [&] { result = transfer.write(image(device.size)); });
        *ok = *ok && (writeProtected ? result.writeProtected : result.complete());
        times.push_back(run.wall);
    }
    return bench::median(times);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? QByteArray(argv[1]).toInt() : 3;
    if (rounds <= 0 || rounds > 50) {
        std::fprintf(stderr, "usage: bench_writecheck [rounds 1..50]\n");
        return 2;
    }
    bool ok = true;
    std::printf("Write with the early write-protect check, realistic adapter at 115200 baud, "
                "median of %d\n",
                rounds);
    std::printf("%-8s %12s %12s %8s %18s\n", "device", "without s", "with s", "cost %",
                "protected chip s");
    for (const char* name : {"24aa16", "24aa64"}) {
        const DeviceInfo& device = *findDevice(QString::fromLatin1(name));
        const double without = writeSeconds(device, false, false, rounds, &ok);
        const double with = writeSeconds(device, true, false, rounds, &ok);
        const double stopped = writeSeconds(device, true, true, rounds, &ok);
        std::printf("%-8s %12.3f %12.3f %8.2f %18.3f\n", qPrintable(device.name()), without, with,
                    100.0 * (with - without) / without, stopped);
        std::fflush(stdout);
    }
    if (!ok) std::fprintf(stderr, "bench_writecheck: a write did not end as it should\n");
    return ok ? 0 : 1;
}
