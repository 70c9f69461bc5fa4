#pragma once
// The clock (seconds since midnight), the waits built on it, and event pumping that does not
// burn a core.

namespace serial {

class Clock {
public:
    virtual ~Clock() = default;
    virtual double secondsSinceMidnight() const = 0;
};

// The clock every wait reads. setClock(nullptr) restores the system clock.
const Clock& clock();
void setClock(const Clock* clock);
inline double now() { return clock().secondsSinceMidnight(); }

// now - start, across midnight; never negative.
double ElapsedSeconds(double start, double now);

// Processes pending window events; when none are pending, sleeps until the next event or at
// most maxWaitMs and processes it.
void PumpEvents(int maxWaitMs);

// Waits hundredths of a second while processing window events; returns at once for <= 0.
void Delay(int hundredths);

// Waits about seconds without processing window events (sleeps rather than spins).
// A negative value only forces a new calibration of the short waits.
void BusyWait(double seconds);

}  // namespace serial
