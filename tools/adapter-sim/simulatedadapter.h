#pragma once
// The simulated adapter behind a pseudo-terminal, served from a thread of its own, so the host
// opens portPath() like any serial port and cannot tell it from the board. Used by the
// adapter-sim program and by the programmer's own simulation mode.
//
// The terminal stays usable while the host closes and reopens it (the port scan does that
// many times). unplug() takes it away as a pulled USB cable would, plug() serves a new one;
// the hang-up fault takes it away for good. The line runs at the speed the host set on the
// terminal, read whenever bytes arrive.
//
// Apart from start() and stop(), every public function may be called from any thread while
// the service runs.

#include "simoptions.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <condition_variable>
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

    // Opens the terminal and starts serving it. False, with errorString(), when the state file
    // cannot be read or does not hold the chip's size, or the terminal, the traffic log or the
    // link cannot be made.
    bool start(const SimOptions& options);
    // Stops serving, closes the terminal, removes the link and writes the state, dump and
    // statistics files. False, with errorString(), when a file could not be written. Harmless
    // when not running.
    bool stop();

    // True from start() until stop() or the hang-up fault, plugged in or not.
    bool isRunning() const { return running_; }
    // The terminal; empty while unplugged.
    QString portPath() const;
    QString errorString() const;

    // The chip's socket, as an operator's hands. An empty socket acknowledges no byte.
    // The chip is taken out; returns its content (empty when the socket was empty already).
    QByteArray removeChip();
    // A fresh chip of the same kind is seated, in place of any chip there, with the content
    // the adapter started with (without the state file) ...
    void insertChip();
    // ... or filled with fill, or with the address pattern.
    void insertChip(SimOptions::Content content, quint8 fill = 0xFF);
    bool chipSeated() const;
    // Waits until count more I2C scripts of the host have been carried out, each on the socket
    // as it is by then: an operator who made a change and watched the programmer look at it.
    // False after timeoutMs, or when the service ends first.
    bool waitForScripts(int count, int timeoutMs);

    // The USB cable. unplug() closes the terminal at once (the host's reads and writes fail,
    // it sees a hang-up; answers not yet read are lost) and removes the link; the board loses
    // its supply. plug() serves a new terminal, points the link at it and the board starts
    // afresh (reset cause: power-up); the chip keeps its content. Each returns once done;
    // false, with errorString(), when not running or the terminal or the link cannot be made
    // (the adapter then stays unplugged). Either is harmless when already done.
    bool unplug();
    bool plug();
    bool isPlugged() const;

    // Snapshots, safe while the service runs and after it stopped. chipImage() is the seated
    // chip's content, empty with the socket empty.
    SimStats stats() const;
    QByteArray chipImage() const;
    QByteArray flashImage() const;

    // Runs on the service thread once the hang-up fault has closed the terminal.
    void setHangupCallback(std::function<void()> callback) { onHangup_ = std::move(callback); }

private:
    enum class Request { None, Unplug, Plug };

    void serve();
    // Carries out request_ on the service thread; mutex_ is held.
    void handleRequest(QByteArray& pending);
    bool lineRequest(Request request);
    // False when stop() was called meanwhile.
    bool waitUntilHostRead(const std::function<qint64()>& nowNs);
    // The terminal and the link to it; mutex_ is held once the service runs.
    bool openTerminal();
    void closeTerminal();
    bool makeLink();
    void removeLink();
    void ring();
    bool fail(const QString& message);

    SimOptions options_;
    std::unique_ptr<AdapterSim> sim_;  //!< guarded by mutex_ while the service runs
    std::unique_ptr<QFile> trafficLog_;
    mutable std::mutex mutex_;
    std::condition_variable requestDone_;
    // Told each time bytes of the host were carried out.
    std::condition_variable received_;
    std::mutex requestMutex_;          //!< held by the caller of unplug() or plug() throughout
    Request request_ = Request::None;  //!< guarded by mutex_; the service clears it when done
    bool requestOk_ = false;           //!< guarded by mutex_
    bool serving_ = false;             //!< guarded by mutex_: the service takes requests
    std::thread thread_;
    std::atomic<bool> running_ = false;
    std::atomic<bool> stopping_ = false;
    std::function<void()> onHangup_;
    // Guarded by mutex_ while the service runs.
    QString portPath_;
    bool linked_ = false;  //!< the link at options_.linkPath is this object's
    QString error_;
    int master_ = -1;
    int slave_ = -1;  //!< held open so the host may close and reopen its side
    int wake_ = -1;   //!< eventfd: stop(), unplug() and plug() wake the service's poll with it
    bool filesWritten_ = true;  //!< the files of the last run are out
};
