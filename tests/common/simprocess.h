#pragma once
// The simulated adapter as a separate program (so that its time and its CPU are its own), as
// the tests and the benchmarks start it: up to its ready line ("READY <terminal>"), which comes
// once the terminal is open, so nothing is sent before the adapter is there. Files it is asked
// to write (chip dump, traffic log, statistics) go into a temporary folder of its own; it writes
// them when it ends, so they are read after stop().
//
// Header-only: the benchmarks use it too, and they are built without the tests' libraries.
// ADAPTER_SIM_PATH names the program (the build hands it to every user).

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#ifndef ADAPTER_SIM_PATH
#error "ADAPTER_SIM_PATH must name the adapter-sim program"
#endif

class SimProcess {
public:
    //! timeoutMs bounds each wait: for the start, for the ready line, for the end.
    explicit SimProcess(int timeoutMs = 10000) : timeout_ms_(timeoutMs) {}
    ~SimProcess() { stop(); }
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    //! False when the program does not start, or ends or falls silent before a ready line, or
    //! its first line is something else.
    bool start(const QStringList& arguments)
    {
        if (!dir_.isValid()) return false;
        process_.start(QStringLiteral(ADAPTER_SIM_PATH), arguments);
        if (!process_.waitForStarted(timeout_ms_)) return false;
        while (!process_.canReadLine()) {
            if (!process_.waitForReadyRead(timeout_ms_)) return false;
        }
        const QByteArray line = process_.readLine().trimmed();
        if (!line.startsWith("READY ")) return false;
        path_ = QString::fromLocal8Bit(line.mid(6));
        return true;
    }

    //! Ends the program as a user would (SIGTERM), so that it writes its files; one that does not
    //! end in time is killed.
    void stop()
    {
        if (process_.state() == QProcess::NotRunning) return;
        process_.terminate();
        if (!process_.waitForFinished(timeout_ms_)) kill();
    }

    //! Ends the program at once: it writes nothing.
    void kill()
    {
        if (process_.state() == QProcess::NotRunning) return;
        process_.kill();
        process_.waitForFinished(timeout_ms_);
    }

    //! The terminal its ready line named; empty before a successful start().
    const QString& path() const { return path_; }
    QProcess& process() { return process_; }

    //! A path in the program's own folder, for the arguments that name files it writes or reads.
    QString file(const QString& name) const { return dir_.filePath(name); }
    //! The content of such a file; empty when there is none.
    QByteArray read(const QString& name) const
    {
        QFile f(file(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private:
    const int timeout_ms_;
    QTemporaryDir dir_;
    QProcess process_;
    QString path_;
};

//! The wire time a --stats file reports (its wire_time_us line), in seconds; 0 when it has none.
inline double simWireSeconds(const QByteArray& stats)
{
    for (const QByteArray& line : stats.split('\n')) {
        if (line.startsWith("wire_time_us=")) return line.mid(13).toDouble() / 1e6;
    }
    return 0;
}

//! What --pattern fills the simulated chip with, written out independently of the simulator.
inline quint8 simPattern(int address)
{
    return quint8((address & 0xFF) + 0x3B * (address >> 8) + 0x5A);
}

//! What the tests and benchmarks write: differs from simPattern() in every block and from block
//! to block, so a block-select mistake shows.
inline quint8 writePattern(int address) { return quint8(address * 7 + 0x29 * (address >> 8) + 3); }
