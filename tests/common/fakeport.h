#pragma once
// An in-process port component for unit tests. Port names exist only once added to the fake
// system (shared by every FakePort, since the scan makes its own port from the port source).
// What the far end sends is queued and arrives asynchronously through DataReceived, one piece
// per event-loop pass; WaitForData takes the next piece without raising DataReceived, as the
// real port does.

#include "portcontroller.h"
#include "portsource.h"

#include <QElapsedTimer>
#include <QStringList>
#include <QTimer>
#include <deque>
#include <functional>

class FakePort;

// A port name as the fake system knows it, and the device at its far end.
struct FakeDevice {
    // Answer to each write (the written text in, the far end's reply out; empty: no reply).
    std::function<QString(const QString& written)> responder;
    int pieceSize = 0;           //!< replies arrive in pieces of this many characters; 0: whole
    int latencyMs = 0;           //!< replies arrive this long after the write
    int pieceGapMs = 0;          //!< and their pieces this long after each other
    int hangupAfter = 0;         //!< the port fails once the reply to write n has arrived
    bool busy = false;           //!< opening fails with errnum::kPortOpenBusy
    qint32 openError = 0;        //!< non-zero: opening fails with this number
    QStringList written;         //!< every WriteText to this name, by any FakePort
    int opens = 0;               //!< successful OpenPort calls
    QString settings;            //!< settings text of the last successful OpenPort
    FakePort* openBy = nullptr;  //!< the FakePort that has it open
};

class FakePort : public PortController {
    Q_OBJECT
public:
    using Responder = std::function<QString(const QString& written)>;

    explicit FakePort(QObject* parent = nullptr);
    ~FakePort() override;

    // The fake system's port names. addPort returns the existing device for a known name.
    static FakeDevice& addPort(const QString& name, Responder responder = {});
    static FakeDevice* device(const QString& name);
    // Forgets every name (ports still open keep working until closed).
    static void resetPorts();
    // A factory of FakePorts, for a PortSource.
    static PortFactory factory();

    void OpenPort(const QString& name, const QString& settings) override;
    void ClosePort() override;
    void WriteText(const QString& text, int arg1 = 0, int arg2 = 0) override;
    QString ReadText() override;
    bool isOpen() const override { return state_ != State::Closed; }
    bool WaitForData(int msecs) override;

    // Text that arrives from the far end as one piece, as soon as events are processed.
    void inject(const QString& text);
    // The port fails while open, as when a USB cable is pulled: DataReceived once, then
    // ReadText and WriteText throw errnum::kPortFailed until ClosePort.
    void unplug();

    QString name() const { return name_; }
    QString settings() const { return settings_; }
    QStringList written() const { return written_; }  //!< everything this port wrote

private:
    enum class State { Closed, Open, Failed };
    struct Piece {
        QString text;
        qint64 dueMs;
    };

    void queue(const QString& text, int pieceSize, qint64 dueMs, int gapMs = 0);
    void armTimer();
    void deliver();
    bool takeDuePiece();
    void hangUpWhenDrained();
    [[noreturn]] void throwFailed();

    State state_ = State::Closed;
    QString name_;
    QString settings_;
    QStringList written_;
    QString received_;           //!< arrived, not yet read
    std::deque<Piece> pending_;  //!< sent by the far end, not yet arrived
    bool hangup_ = false;        //!< unplug once everything pending has arrived
    QTimer timer_;
    QElapsedTimer clock_;
};
