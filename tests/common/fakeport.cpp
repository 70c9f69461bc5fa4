/*
 * Simulates serial ports inside the test process. A static registry maps port names to FakeDevice
 * records that every FakePort shares, and a port opens a device by name and marks itself as its
 * holder. A write is recorded on the port and on the device, then passed to the device's
 * responder. Any reply is cut into timed pieces on a queue. A single-shot timer moves one due
 * piece per pass into the received buffer and emits DataReceived, while WaitForData sleeps until
 * the front piece is due and takes it without the signal. When the device's write count reaches
 * hangupAfter and the queue empties, the port fails through unplug.
 */
#include "fakeport.h"

#include "apperror.h"
#include "serialportcontroller.h"

#include <QThread>
#include <map>

namespace {

std::map<QString, FakeDevice>& devices()
{
    // A function-local static, so the registry is built on first use; entries leave it only
    // through resetPorts.
    static std::map<QString, FakeDevice> d;
    return d;
}

}  // namespace

FakePort::FakePort(QObject* parent) : PortController(parent)
{
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &FakePort::deliver);
    clock_.start();
}

FakePort::~FakePort()
{
    // The device is released only if this port still holds it, so a port that no longer holds the
    // name leaves the device alone.
    if (FakeDevice* d = device(name_); d && d->openBy == this) d->openBy = nullptr;
}

FakeDevice& FakePort::addPort(const QString& name, Responder responder)
{
    // operator[] creates a default device for a new name and returns the existing one otherwise;
    // an empty responder keeps the one already set.
    FakeDevice& d = devices()[name];
    if (responder) d.responder = std::move(responder);
    return d;
}

FakeDevice* FakePort::device(const QString& name)
{
    auto it = devices().find(name);
    return it == devices().end() ? nullptr : &it->second;
}

void FakePort::resetPorts()
{
    for (auto& [name, d] : devices()) {
        // After this, the holder looks up devices under an empty name instead of reaching into the
        // cleared map through its old name.
        if (d.openBy) d.openBy->name_.clear();  // detached from the forgotten device
    }
    devices().clear();
}

PortFactory FakePort::factory()
{
    return [](QObject* parent) { return std::make_unique<FakePort>(parent); };
}

void FakePort::OpenPort(const QString& name, const QString& settings)
{
    // Failed counts as not closed, so a failed port must be closed before it can open again.
    if (state_ != State::Closed) throw AppError(errnum::kPortOpenBusy, name_ + ": already open");
    PortSettings::parse(settings);
    FakeDevice* d = device(name);
    if (!d) throw AppError(errnum::kPortOpenMissing, name + ": no such serial port");
    // A simulated error is checked before busy or held, so it wins when both are set.
    if (d->openError != 0) throw AppError(d->openError, name + ": simulated failure");
    if (d->busy || d->openBy) throw AppError(errnum::kPortOpenBusy, name + ": port busy");
    d->openBy = this;
    ++d->opens;
    d->settings = settings;
    name_ = name;
    settings_ = settings;
    state_ = State::Open;
}

void FakePort::ClosePort()
{
    if (FakeDevice* d = device(name_); d && d->openBy == this) d->openBy = nullptr;
    state_ = State::Closed;
    hangup_ = false;
    received_.clear();
    pending_.clear();
    timer_.stop();
}

void FakePort::throwFailed()
{
    throw AppError(errnum::kPortFailed, name_ + ": the port has failed");
}

void FakePort::WriteText(const QString& text, int, int)
{
    if (state_ == State::Failed) throwFailed();
    if (state_ != State::Open) throw AppError(errnum::kPortWriteMissing, "No serial port is open");
    const QString line = QString::fromLatin1(text.toLatin1());  // 8 bits on the wire
    written_ << line;
    FakeDevice* d = device(name_);
    // A device forgotten by resetPorts gets nothing: the text stays only in this port's own list,
    // and no reply comes.
    if (!d) return;
    d->written << line;
    const QString answer = d->responder ? d->responder(line) : QString();
    if (!answer.isEmpty())
        queue(answer, d->pieceSize, clock_.elapsed() + d->latencyMs, d->pieceGapMs);
    // The test is equality, so only the write whose count is exactly hangupAfter schedules the
    // hang-up; for example, hangupAfter 2 fails the port once the second write's reply has fully
    // arrived.
    if (d->hangupAfter > 0 && d->written.size() == d->hangupAfter) {
        hangup_ = true;
        // With no reply queued, no piece delivery will call hangUpWhenDrained, so the call is
        // posted to the event loop instead.
        if (pending_.empty()) {
            QMetaObject::invokeMethod(this, &FakePort::hangUpWhenDrained, Qt::QueuedConnection);
        }
    }
}

void FakePort::hangUpWhenDrained()
{
    if (hangup_ && pending_.empty()) {
        hangup_ = false;
        unplug();
    }
}

QString FakePort::ReadText()
{
    if (!received_.isEmpty()) return std::exchange(received_, QString());
    if (state_ == State::Failed) throwFailed();
    return QString();
}

bool FakePort::WaitForData(int msecs)
{
    // Failed answers true so that the caller goes on to ReadText, which throws the failure.
    if (!received_.isEmpty() || state_ == State::Failed) return true;
    if (state_ != State::Open) return false;
    const qint64 until = clock_.elapsed() + qMax(0, msecs);
    // Only the front piece counts. For example, with the front piece due at 120 ms, the clock at
    // 100 and msecs 50, this sleeps 20 ms and returns true.
    if (!pending_.empty() && pending_.front().dueMs <= until) {
        const qint64 wait = pending_.front().dueMs - clock_.elapsed();
        if (wait > 0) QThread::msleep(static_cast<unsigned long>(wait));
        return takeDuePiece();
    }
    if (msecs > 0) QThread::msleep(static_cast<unsigned long>(msecs));
    return false;
}

void FakePort::inject(const QString& text)
{
    // Piece size 0 keeps the text whole and due now, so the next timer pass delivers it; closed or
    // failed ports drop it.
    if (state_ == State::Open) queue(text, 0, clock_.elapsed());
}

void FakePort::unplug()
{
    if (state_ != State::Open) return;
    state_ = State::Failed;
    pending_.clear();
    timer_.stop();
    // The signal is queued for a later event-loop pass and is skipped if ClosePort ran in between.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (state_ == State::Failed) emit DataReceived();
        },
        Qt::QueuedConnection);
}

void FakePort::queue(const QString& text, int pieceSize, qint64 dueMs, int gapMs)
{
    // For example, a 10-character reply with pieceSize 4, due at 50 ms with a gap of 5, gives
    // pieces of 4, 4 and 2 characters due at 50, 55 and 60 ms.
    const qsizetype step = pieceSize > 0 ? pieceSize : text.size();
    for (qsizetype i = 0; i < text.size(); i += step, dueMs += gapMs)
        pending_.push_back({text.mid(i, step), dueMs});
    armTimer();
}

void FakePort::armTimer()
{
    if (pending_.empty()) return;
    // Restarting the single-shot timer replaces any earlier schedule; an overdue piece gets 0 ms,
    // that is, the next pass.
    timer_.start(int(qMax<qint64>(0, pending_.front().dueMs - clock_.elapsed())));
}

bool FakePort::takeDuePiece()
{
    if (pending_.empty() || pending_.front().dueMs > clock_.elapsed()) return false;
    received_ += pending_.front().text;
    pending_.pop_front();
    // Checked after every taken piece, so a pending hang-up fires right after the last one
    // arrives.
    hangUpWhenDrained();
    return true;
}

void FakePort::deliver()
{
    // One piece per pass, so a reply in pieces takes several DataReceived events.
    if (state_ == State::Open && takeDuePiece()) emit DataReceived();
    armTimer();
}
