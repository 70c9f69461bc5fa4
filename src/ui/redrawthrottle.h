#pragma once
// Redraws at a steady rate instead of with every change: during a transfer or a download the
// boxes that follow the adapter change with every answer, and repainting each time would sit
// between an answer and the next command. A window keeps what is stale and hands the throttle
// its flush, which sets the boxes and paints them at once.
//
// Two ways get a flush done: a timer, at most an interval after the first change; and idle(),
// which a window calls when it knows the adapter is busy for a while (a command has just gone
// out and its answer is a wire time away). idle() flushes a little before the timer would, so
// that during a transfer the painting happens while the line is busy, not after an answer.

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>

class RedrawThrottle : public QObject {
    Q_OBJECT
public:
    //! Ten times a second looks live and costs a small share of the time.
    static constexpr int kIntervalMs = 100;

    explicit RedrawThrottle(std::function<void()> flush, QObject* parent = nullptr)
        : QObject(parent), flush_(std::move(flush))
    {
        timer_.setSingleShot(true);
        timer_.setInterval(kIntervalMs);
        connect(&timer_, &QTimer::timeout, this, &RedrawThrottle::flushNow);
        since_flush_.start();
    }

    //! Something is stale: it is drawn with the next flush.
    void request()
    {
        stale_ = true;
        if (!timer_.isActive()) timer_.start();
    }
    //! The adapter is busy for a while: flushes when the last flush is most of an interval ago.
    void idle()
    {
        if (stale_ && since_flush_.elapsed() >= kIntervalMs * 3 / 4) flushNow();
    }
    //! Draws what is stale now, as at the end of a command.
    void flushNow()
    {
        timer_.stop();
        stale_ = false;
        since_flush_.restart();
        flush_();
    }

private:
    std::function<void()> flush_;
    QTimer timer_;
    QElapsedTimer since_flush_;
    bool stale_ = false;
};
