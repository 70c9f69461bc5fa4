#pragma once
// The clock the waits and elapsed times read, the waits built on it, and event pumping that
// does not burn a core.

namespace serial {

class Clock {
public:
    virtual ~Clock() = default;
    //! Seconds from an arbitrary zero on a clock that only moves forward at a steady rate: it is
    //! never set, and neither a daylight-saving change nor a step of the wall clock moves it.
    virtual double seconds() const = 0;
};

//! The system's monotonic clock. It holds no state: whoever needs another clock (a test that
//! lets time run fast) hands its own to the object that waits.
const Clock& systemClock();
inline double now() { return systemClock().seconds(); }

// now - start; never negative. A now below start is taken as a day's clock that passed midnight
// (86400 - start + now), which readings of the monotonic clock never give.
double ElapsedSeconds(double start, double now);

// Processes pending window events; when none are pending, sleeps until the next event or at
// most maxWaitMs and processes it.
void PumpEvents(int maxWaitMs);

// Waits hundredths of a second, measured on clock, while processing window events; returns at
// once for <= 0.
void Delay(int hundredths, const Clock& clock = systemClock());

}  // namespace serial
