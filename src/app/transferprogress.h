#pragma once
// How far the window's running transfer has got, for its progress bar: the share of the job
// done, the bytes of the device passed, the time since it started and the time left at the pace
// so far. Fed with the programmer layer's integer progress, never with texts; needs no widget.
//
// A job may have phases: "Program next device" writes and then verifies, and its progress
// counts both as one job (done of twice the device). Each phase says where it starts in the
// job, so the bytes shown are those of the device in the phase running, while the percentage
// and the time left speak of the whole job.

#include <QString>
#include <QtGlobal>

#include <optional>

class TransferProgress {
public:
    //! A phase named what ("Read", "Write", "Verify") starts at offset of the job and passes
    //! deviceBytes. The first phase starts the job; a later one keeps its clock and progress.
    void beginPhase(const QString& what, int deviceBytes, int offset, qint64 nowMs);
    //! The job has passed done of total.
    void update(int done, int total);
    //! Nothing runs any more.
    void end();

    bool running() const { return running_; }
    //! 0..100, rounded down: 100 only once everything is done.
    int percent() const;
    //! Bytes of the device the running phase has passed.
    int phaseBytes() const;
    //! The bar's text: "45 % · 3712/8192 bytes", the bytes of the device in the phase running.
    QString barText() const;
    //! "Write 0:04, 0:05 left": the phase, the time so far and, once some of the job is done,
    //! the time left.
    QString timeText(qint64 nowMs) const;
    //! Milliseconds the job may still take at its pace so far; none before anything is done.
    std::optional<qint64> remainingMs(qint64 nowMs) const;

    //! m:ss (h:mm:ss from an hour on), rounded down to the second.
    static QString clockText(qint64 ms);

private:
    bool running_ = false;
    QString what_;
    int device_bytes_ = 0;
    int offset_ = 0;
    int done_ = 0;
    int total_ = 0;
    qint64 started_ms_ = 0;
};
