#include "timing.h"

#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <ctime>

namespace {

// A clock that moves on by step at every reading, wrapping at midnight.
class SteppingClock final : public serial::Clock {
public:
    SteppingClock(double start, double step) : now_(start), step_(step) {}
    double seconds() const override
    {
        const double t = now_;
        now_ += step_;
        if (now_ >= 86400.0) now_ -= 86400.0;
        ++readings_;
        return t;
    }
    int readings() const { return readings_; }

private:
    mutable double now_;
    double step_;
    mutable int readings_ = 0;
};

}  // namespace

class TestTiming : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { tz_ = qgetenv("TZ"); }
    void cleanup() { setTimeZone(tz_); }

    void elapsedSeconds_data()
    {
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("now");
        QTest::addColumn<double>("elapsed");
        QTest::newRow("same day") << 100.25 << 101.0 << 0.75;
        QTest::newRow("no time") << 5.0 << 5.0 << 0.0;
        QTest::newRow("across midnight") << 86399.9 << 0.05 << 0.15;
    }
    void elapsedSeconds()
    {
        QFETCH(double, start);
        QFETCH(double, now);
        QFETCH(double, elapsed);
        QVERIFY(qAbs(serial::ElapsedSeconds(start, now) - elapsed) < 1e-6);
    }

    void delayAcrossMidnightEndsOnTime_data()
    {
        QTest::addColumn<double>("start");
        QTest::newRow("before midnight") << 86399.95;
        QTest::newRow("in the afternoon") << 50000.0;
    }
    void delayAcrossMidnightEndsOnTime()
    {
        QFETCH(double, start);
        SteppingClock clock(start, 0.01);
        serial::Delay(10, clock);
        // 0.1 s at 0.01 s a reading: the start, ten readings to reach it, give or take one.
        QVERIFY2(clock.readings() >= 11 && clock.readings() <= 13,
                 qPrintable(QString::number(clock.readings())));
    }

    void delayProcessesEvents()
    {
        bool fired = false;
        QTimer::singleShot(0, this, [&] { fired = true; });
        serial::Delay(2);
        QVERIFY(fired);
    }

    // The local time steps by an hour when daylight saving starts or ends (here the time zone
    // changes under the running program, as it does then); a wait and the time it measures
    // must not notice.
    void systemClockIgnoresLocalTimeSteps_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("after");
        QTest::newRow("an hour ahead") << QByteArray("UTC0") << QByteArray("UTC-1");
        QTest::newRow("an hour back") << QByteArray("UTC-1") << QByteArray("UTC0");
    }
    void systemClockIgnoresLocalTimeSteps()
    {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        setTimeZone(before);
        QElapsedTimer timer;
        timer.start();
        const double start = serial::now();
        QTimer::singleShot(10, this, [&] { setTimeZone(after); });
        serial::Delay(30);
        const double elapsed = serial::ElapsedSeconds(start, serial::now());
        QVERIFY2(timer.elapsed() >= 300, qPrintable(QString::number(timer.elapsed())));
        QVERIFY2(elapsed >= 0.3 && elapsed < 60, qPrintable(QString::number(elapsed)));
    }

    void delayOfNothingReturnsAtOnce()
    {
        SteppingClock clock(0.0, 0.01);
        serial::Delay(0, clock);
        serial::Delay(-5, clock);
        QCOMPARE(clock.readings(), 0);
    }

private:
    static void setTimeZone(const QByteArray& tz)
    {
        if (tz.isNull()) qunsetenv("TZ");
        else qputenv("TZ", tz);
        tzset();
    }

    QByteArray tz_;
};

QTEST_GUILESS_MAIN(TestTiming)
#include "tst_timing.moc"
