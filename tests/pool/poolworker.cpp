// One station of the concurrency test: settles what an earlier run of it left unsettled (there
// is no chip to read, so it voids them), then makes COUNT reservations, each passing or failing
// at random as a chip would. Every step is a line on standard output, flushed at once, so that
// a test that kills it knows how far it got:
//   VOID id | RESERVE id | COMMIT id | RELEASE id | ERROR message
//
//   poolworker URL POOL STATION COUNT reuse|void SEED [EXIT_AFTER]
// EXIT_AFTER: ends the process right after that many reservations, before settling the last
// (a crash between reserve and settle).

#include "sqlserialpool.h"

#include <QCoreApplication>
#include <QRandomGenerator>

#include <cstdio>
#include <unistd.h>

namespace {

void say(const char* what, quint64 id)
{
    std::printf("%s %llu\n", what, static_cast<unsigned long long>(id));
    std::fflush(stdout);
}

int fail(const Report& report)
{
    std::printf("ERROR %s\n", qPrintable(report.message));
    std::fflush(stdout);
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 7) {
        std::fprintf(stderr,
                     "usage: poolworker URL POOL STATION COUNT reuse|void SEED [EXIT_AFTER]\n");
        return 2;
    }
    const int count = args[4].toInt();
    const int exitAfter = args.size() > 7 ? args[7].toInt() : -1;
    QRandomGenerator random(args[6].toUInt());

    production::PoolUse use;
    use.station = args[3];
    use.port = QStringLiteral("ttyUSB0");
    use.device = QStringLiteral("24AA02");
    use.layout = {4, 0xF0, production::CrcRange{0, 0xFB, 0xFC}};
    use.imageHash = QString(64, u'c');
    use.policy = args[5] == QLatin1String("void") ? production::FailurePolicy::Void
                                                  : production::FailurePolicy::Reuse;

    production::SqlSerialPool pool(args[1], args[2]);
    Report report;
    if (!pool.open(use, &report)) return fail(report);
    const auto left = pool.unsettled(&report);
    if (!left) return fail(report);
    for (const production::Reservation& r : *left) {
        if (!pool.voidReservation(r,
                                  QStringLiteral("the station stopped before settling it; "
                                                 "no chip to read"),
                                  &report))
            return fail(report);
        say("VOID", r.id);
    }
    for (int n = 1; n <= count; ++n) {
        const auto r = pool.reserve(&report);
        if (!r) return fail(report);
        say("RESERVE", r->id);
        if (n == exitAfter) _exit(3);
        production::Settlement settlement;
        settlement.seconds = 1.25;
        if (random.bounded(10) < 7) {
            settlement.crc = quint16(r->id);
            if (!pool.commit(*r, settlement, &report)) return fail(report);
            say("COMMIT", r->id);
        } else {
            settlement.reason = QStringLiteral("verify failed at 0x%1, \"chip\" 0xFF")
                                    .arg(random.bounded(256), 2, 16, QLatin1Char('0'));
            if (!pool.release(*r, settlement, &report)) return fail(report);
            say("RELEASE", r->id);
        }
    }
    return 0;
}
