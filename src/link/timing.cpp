#include "timing.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <chrono>

namespace serial {

namespace {

class SystemClock final : public Clock {
public:
    double seconds() const override
    {
        const auto since = std::chrono::steady_clock::now().time_since_epoch();
        return std::chrono::duration<double>(since).count();
    }
};

const SystemClock kSystemClock;

}  // namespace

const Clock& systemClock() { return kSystemClock; }

double ElapsedSeconds(double start, double now)
{
    double e = now < start ? 86400.0 - start + now : now - start;
    return e < 0 ? 0.0 : e;
}

void PumpEvents(int maxWaitMs)
{
    if (!QCoreApplication::instance()) {
        if (maxWaitMs > 0) QThread::msleep(maxWaitMs);
        return;
    }
    if (maxWaitMs <= 0) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        return;
    }
    // One pass: pending events are handled without waiting; only when none are pending does
    // the pass block, until the next event or the timer that bounds the wait. (Handling the
    // pending events first and then waiting for more would sleep past an answer that a
    // pending event has just delivered.)
    QTimer wake;
    wake.setSingleShot(true);
    wake.start(maxWaitMs);
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

void Delay(int hundredths, const Clock& clock)
{
    if (hundredths <= 0) return;
    const double start = clock.seconds();
    const double span = hundredths / 100.0;
    for (;;) {
        const double left = span - ElapsedSeconds(start, clock.seconds());
        if (left <= 0) break;
        PumpEvents(qBound(1, int(left * 1000.0), 10));
    }
}

}  // namespace serial
