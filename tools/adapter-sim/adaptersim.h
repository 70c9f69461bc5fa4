#pragma once
// The adapter board's firmware, without a terminal: bytes from the host go in with the time
// they arrived, answer bytes come out with the time each is due on the wire. The runner (or a
// test) decides how time passes; nothing here waits or needs an event loop.
//
// The same timeline is modelled with and without realistic timing: the serial line paces the
// bytes in and out, scripts take their time on the I2C bus, a write cycle makes the next
// transfer wait, the boot loader takes its time per record. Realistic timing only decides
// whether answers are held back until the modelled moment or sent as soon as possible.

#include "bootflash.h"
#include "simchip.h"
#include "simoptions.h"

#include <QByteArray>
#include <QByteArrayView>

#include <deque>
#include <optional>

class QIODevice;

class AdapterSim {
public:
    enum class Mode { Application, BootLoader };

    explicit AdapterSim(const SimOptions& options);

    // Bytes that arrived from the host at time now (nanoseconds, never decreasing).
    void receive(QByteArrayView bytes, qint64 now);
    // The line's speed from now on, as the host set it; bytes received and answers scheduled
    // afterwards take their time at it.
    void setBaud(int baud);

    bool hasOutput() const { return !out_.empty(); }
    qint64 nextDue() const { return out_.empty() ? -1 : out_.front().due; }
    // When the runner next hands bytes to the host: the oldest waiting byte's due time plus
    // the packet latency, or earlier when a CR ends an answer before that.
    qint64 nextRelease() const;
    // Answer bytes due at or before now, in order.
    QByteArray takeDue(qint64 now);
    // Everything scheduled, due or not.
    QByteArray takeAll();
    // The hang-up command has been answered and its answer is out: time to close the line.
    bool hangupDue() const { return hangupPending_ && out_.empty(); }

    // The chip's socket. An empty socket acknowledges no byte, as with no chip on the bus.
    bool chipSeated() const { return seated_; }
    // The chip is taken out; returns its content (empty when the socket was empty already).
    QByteArray removeChip();
    // A fresh chip of the kind the adapter started with is seated, in place of any chip there:
    // filled with fill or the address pattern, then over laid on from address 0.
    void insertChip(SimOptions::Content content, quint8 fill, const QByteArray& over = {});
    // The board lost its supply (the cable was pulled): answers not yet sent and a frame half
    // received are gone. It comes back in its application with the power-up reset cause when
    // the host next sends; the chip keeps its content. Commands go on being counted.
    void powerOff();

    Mode mode() const { return mode_; }
    int resetCause() const { return resetCause_; }
    // The seated chip, or the last one taken out.
    const SimChip& chip() const { return *chip_; }
    const BootFlash& flash() const { return flash_; }
    const SimStats& stats() const { return stats_; }
    // I2C scripts carried out so far: each addressed the socket as it was at that moment.
    quint64 scriptsRun() const { return scripts_; }

    // Frames in and out are written here as they pass, one line each (not owned).
    void setTrafficLog(QIODevice* log) { log_ = log; }

private:
    struct OutByte {
        qint64 due;
        char byte;
    };

    void handleFrame(const QByteArray& frame, qint64 arrived, qint64 now);
    // Each returns the answer body, or nothing when the command goes unanswered; t is the
    // model's clock and advances by the time the command takes.
    std::optional<QByteArray> application(const QByteArray& body, qint64& t);
    std::optional<QByteArray> bootLoader(const QByteArray& body, qint64& t);
    // An I2C script (command "10", without its "0010"). The answer follows "0010" with one echo
    // per operation: nothing for the opening start, "R" for a repeated start, "01" and the
    // byte for a byte sent and acknowledged, "02" or "03" and the byte for a byte read with or
    // without acknowledge, "P" for a stop, "72" and its two bytes for the adapter setting. A
    // byte sent that nothing acknowledges ends the script: "N" and the byte, then a stop on the
    // bus and its "P"; the rest is not carried out. A malformed script does nothing: "E".
    QByteArray runScript(QByteArrayView payload, qint64& t);
    void waitForChip(qint64& t);
    void resetToApplication();
    // hold: without realistic timing, how long a long operation (the erase) holds the answer
    // back; with it, ready already includes that time. late: the late faults' extra time.
    void send(const QByteArray& frame, qint64 ready, qint64 now, qint64 hold, qint64 late);
    void logLine(qint64 t, const char* direction, QByteArrayView bytes);

    SimOptions options_;
    std::optional<SimChip> chip_;  //!< always engaged: the seated chip or the last one out
    bool seated_ = true;
    BootFlash flash_;
    SimStats stats_;
    QIODevice* log_ = nullptr;

    Mode mode_ = Mode::Application;
    int resetCause_ = 1;    //!< power-up after start
    bool busHeld_ = false;  //!< a start without its stop yet: the next start is a repeated one
    int pings_ = 0;
    int commands_ = 0;
    quint64 scripts_ = 0;
    int hexLines_ = 0;
    bool hangupPending_ = false;

    QByteArray frame_;  //!< "$" and what followed, while inside a frame
    bool inFrame_ = false;
    bool overlong_ = false;
    qint64 rxFree_ = 0;       //!< model time the previous input byte was complete
    qint64 adapterFree_ = 0;  //!< model time the previous command was done
    qint64 txFree_ = 0;       //!< model time the line out is free
    qint64 lastDue_ = 0;      //!< answers never overtake one another
    qint64 holdNs_ = 0;       //!< time the command being handled holds its answer back
    std::deque<OutByte> out_;
};
