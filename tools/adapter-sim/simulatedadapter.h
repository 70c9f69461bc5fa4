#pragma once
// The simulated adapter behind a pseudo-terminal, served from a thread of its own, so the host
// opens portPath() like any serial port and cannot tell it from the board. Used by the
// adapter-sim program and by the programmer's own simulation mode.
//
// The terminal stays usable while the host closes and reopens it (the port scan does that
// many times). Only the hang-up fault takes it away, as an unplugged cable would. The line runs
// at the speed the host set on the terminal, read whenever bytes arrive.

#include "simoptions.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class AdapterSim;
class QFile;

class SimulatedAdapter {
public:
    SimulatedAdapter();
    ~SimulatedAdapter();
    SimulatedAdapter(const SimulatedAdapter&) = delete;
    SimulatedAdapter& operator=(const SimulatedAdapter&) = delete;

    // Opens the terminal and starts serving it. False, with errorString(), when the terminal,
    // the traffic log or the link cannot be made.
    bool start(const SimOptions& options);
    // Stops serving, closes the terminal, removes the link and writes the dump and statistics
    // files. False, with errorString(), when a file could not be written. Harmless when not
    // running.
    bool stop();

    // True from start() until stop() or the hang-up fault.
    bool isRunning() const { return running_; }
    QString portPath() const { return portPath_; }
    QString errorString() const { return error_; }

    // Snapshots, safe while the service runs and after it stopped.
    SimStats stats() const;
    QByteArray chipImage() const;
    QByteArray flashImage() const;

    // Runs on the service thread once the hang-up fault has closed the terminal.
    void setHangupCallback(std::function<void()> callback) { onHangup_ = std::move(callback); }

private:
    void serve();
    // False when stop() was called meanwhile.
    bool waitUntilHostRead(const std::function<qint64()>& nowNs);
    void closeTerminal();
    bool fail(const QString& message);

    SimOptions options_;
    std::unique_ptr<AdapterSim> sim_;  //!< guarded by mutex_ while the service runs
    std::unique_ptr<QFile> trafficLog_;
    mutable std::mutex mutex_;
    std::thread thread_;
    std::atomic<bool> running_ = false;
    std::function<void()> onHangup_;
    QString portPath_;
    QString linkPath_;  //!< the link this object made, removed at stop
    QString error_;
    int master_ = -1;
    int slave_ = -1;            //!< held open so the host may close and reopen its side
    int wake_ = -1;             //!< eventfd: stop() wakes the service's poll with it
    bool filesWritten_ = true;  //!< the files of the last run are out
};
