/*
 * Tracks one job's progress across its phases and turns it into the bar's texts. The first
 * beginPhase after end starts the clock and zeroes the counts, and each later phase only widens
 * the known total. update takes the programmer's done and total, and percent, remainingMs and
 * timeText all read those same counters. Without end between jobs, the next job keeps the old
 * clock and counts.
 */
#include "transferprogress.h"

#include <algorithm>

void TransferProgress::beginPhase(const QString& what, int deviceBytes, int offset, qint64 nowMs)
{
    if (!running_) {
        running_ = true;
        started_ms_ = nowMs;
        done_ = 0;
        total_ = 0;
    }
    what_ = what;
    device_bytes_ = deviceBytes;
    offset_ = offset;
    // Until the first chunk reports, the job is known to reach at least this phase's end.
    total_ = std::max(total_, offset + deviceBytes);
    // With an 8192-byte write done, a verify starting at offset 8192 lifts done to at least 8192
    // and total to at least 16384 before its first report.
    done_ = std::max(done_, offset);
}

void TransferProgress::update(int done, int total)
{
    if (!running_ || total <= 0) return;
    total_ = total;
    // The bar never goes back, whatever order reports come in.
    done_ = std::clamp(std::max(done_, done), 0, total);
}

void TransferProgress::end() { running_ = false; }

int TransferProgress::percent() const
{
    if (total_ <= 0) return 0;
    // The product is taken in 64 bits so done times 100 cannot overflow int; 3712 of 8192 gives
    // 45.
    return int(qint64(done_) * 100 / total_);
}

int TransferProgress::phaseBytes() const { return std::clamp(done_ - offset_, 0, device_bytes_); }

QString TransferProgress::barText() const
{
    return QStringLiteral("%1 % \u00B7 %2/%3 bytes")
        .arg(percent())
        .arg(phaseBytes())
        .arg(device_bytes_);
}

std::optional<qint64> TransferProgress::remainingMs(qint64 nowMs) const
{
    if (done_ <= 0 || total_ <= 0) return std::nullopt;
    const qint64 elapsed = std::max<qint64>(0, nowMs - started_ms_);
    // The time left is the elapsed time scaled by the share still to do: 4000 ms for 4096 of 16384
    // bytes leaves 12000 ms.
    return elapsed * (total_ - done_) / done_;
}

QString TransferProgress::timeText(qint64 nowMs) const
{
    const QString elapsed = clockText(std::max<qint64>(0, nowMs - started_ms_));
    const std::optional<qint64> left = remainingMs(nowMs);
    if (!left) return QStringLiteral("%1 %2").arg(what_, elapsed);
    return QStringLiteral("%1 %2, %3 left").arg(what_, elapsed, clockText(*left));
}

QString TransferProgress::clockText(qint64 ms)
{
    const qint64 seconds = std::max<qint64>(0, ms) / 1000;
    const qint64 hours = seconds / 3600;
    const QString mmss = QStringLiteral("%1:%2")
                             .arg(hours > 0 ? (seconds / 60) % 60 : seconds / 60, hours > 0 ? 2 : 1,
                                  10, QLatin1Char('0'))
                             .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    return hours > 0 ? QStringLiteral("%1:%2").arg(hours).arg(mmss) : mmss;
}
