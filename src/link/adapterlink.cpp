#include "adapterlink.h"

#include "basicutilities.h"
#include "portcontroller.h"
#include "serialportcontroller.h"
#include "timing.h"

#include <QThread>

#include <cmath>

#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#endif

namespace {

const QString kMarker = QStringLiteral("!");
const QString kTerminator = QStringLiteral("\r");

// Line time of one character: start bit, data bits, parity, stop bits.
qint64 characterNs(const PortSettings& s)
{
    const double stop = s.stopBits == QSerialPort::OneStop   ? 1.0
                        : s.stopBits == QSerialPort::TwoStop ? 2.0
                                                             : 1.5;
    const double bits = 1.0 + int(s.dataBits) + (s.parity == QSerialPort::NoParity ? 0 : 1) + stop;
    return qint64(bits * 1e9 / s.baudRate);
}

}  // namespace

AdapterLink::AdapterLink(std::unique_ptr<PortController> port, QObject* parent)
    : QObject(parent), port_(std::move(port))
{
    connect(port_.get(), &PortController::DataReceived, this, &AdapterLink::onDataReceived);
}

AdapterLink::~AdapterLink()
{
    // The port goes with the link; it must not notify a half-destroyed link.
    disconnect(port_.get(), nullptr, this, nullptr);
    port_->ClosePort();
}

bool AdapterLink::open(const QString& name, const QString& settings)
{
    AppError error(0, QString());
    if (tryOpen(name, settings, &error)) return true;
    open_ = true;  // so that the loss below is reported
    lose(Report::failure(QStringLiteral("PortSelect error"), error));
    return false;
}

bool AdapterLink::tryOpen(const QString& name, const QString& settings, AppError* error)
{
    try {
        port_->ClosePort();
        open_ = false;
        received_.clear();
        port_->OpenPort(name, settings);
        port_->setStatusFlag(false);
        port_->PostOpen1();
        port_->PostOpen2();
        charNs_ = characterNs(PortSettings::parse(settings));
        open_ = true;
    } catch (const AppError& e) {
        if (error) *error = e;
        try {
            port_->ClosePort();
        } catch (const AppError&) {
        }
    }
    return open_;
}

void AdapterLink::close()
{
    port_->ClosePort();
    open_ = false;
}

bool AdapterLink::send(const QString& text, const QString& failureCaption)
{
    if (!open_) return false;
    try {
        if (port_->StatusFlag()) port_->setStatusFlag(false);
        port_->WriteText(text, 0, 100);
        return true;
    } catch (const AppError& e) {
        lose(Report::failure(failureCaption, e));
        return false;
    }
}

QString AdapterLink::filterControl(const QString& text)
{
    QString kept;
    kept.reserve(text.size());
    for (QChar c : text) {
        if (c.unicode() > 31 || c == QLatin1Char('\r')) kept += c;
    }
    return kept;
}

bool AdapterLink::poll(int msecs, const QString& failureCaption, int frameChars)
{
    if (!open_) return false;
    try {
        if (frameChars > 0) restUntilFrameComplete(frameChars);
        port_->WaitForData(msecs);
        take(port_->ReadText());
        return open_;
    } catch (const AppError& e) {
        lose(Report::failure(failureCaption, e));
        return false;
    }
}

void AdapterLink::restUntilFrameComplete(int frameChars) const
{
    // Only once the frame has begun: before that, the adapter may still be busy on the bus, and
    // the wait wakes with its first character.
    const qsizetype marker = received_.lastIndexOf(QLatin1Char('!'));
    if (marker < 0 || received_.indexOf(QLatin1Char('\r'), marker) >= 0) return;
    // The rest comes at the line's pace. The last character is left to the wait itself, which
    // wakes the moment it is there.
    const qsizetype missing = frameChars - (received_.size() - marker);
    if (missing > 1) rest((missing - 1) * charNs_);
}

void AdapterLink::rest(qint64 ns)
{
    const auto us = static_cast<unsigned long>(ns / 1000);
#ifdef Q_OS_LINUX
    // Without the default slack of 50 us, which would make the wake-up late by up to that much.
    const int slack = ::prctl(PR_GET_TIMERSLACK);
    ::prctl(PR_SET_TIMERSLACK, 1UL);
    QThread::usleep(us);
    if (slack > 0) ::prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(slack));
#else
    QThread::usleep(us);
#endif
}

void AdapterLink::onDataReceived()
{
    if (!open_) {
        // Whatever a closed or failed port still held belongs to no command.
        try {
            port_->ReadText();
        } catch (const AppError&) {
        }
        return;
    }
    QString chunk;
    try {
        chunk = port_->ReadText();
    } catch (const AppError& e) {
        lose(Report::failure(QStringLiteral("PortController error"), e));
        return;
    }
    take(chunk);
}

void AdapterLink::take(const QString& chunk)
{
    if (chunk.isEmpty()) return;
    const QString piece = filter_ ? filterControl(chunk) : chunk;
    received_ += piece;
    if (waiting_ && !waiting_->answer && waiting_->await->answersText
        && waiting_->await->answersText(piece))
        waiting_->answer = piece;
    deliverFrames();
}

void AdapterLink::deliverFrames()
{
    // Handlers may run window events, and with them a nested delivery: each frame is taken out
    // of the buffer before it is handed on, so every frame goes out once and in order.
    for (;;) {
        const qsizetype before = received_.size();
        const QString body = util::response_extract(kMarker, kTerminator, received_);
        if (!body.isEmpty()) {
            emit frame(body);
            offerToExchange(body);
            continue;
        }
        // An empty frame ("!" right before CR) is skipped, so that a frame behind it in the
        // same arrival is not left waiting for the next one.
        if (received_.size() == before || received_.isEmpty()) break;
    }
}

void AdapterLink::offerToExchange(const QString& body)
{
    if (!waiting_ || waiting_->answer || !waiting_->await->answers) return;
    if (waiting_->await->answers(body)) waiting_->answer = body;
}

bool AdapterLink::drain(const QString& failureCaption)
{
    if (!open_) return false;
    // Frames handed on here are shown by whoever listens, but no exchange is waiting for them.
    Waiting* const outer = std::exchange(waiting_, nullptr);
    const bool ok = poll(0, failureCaption);
    waiting_ = outer;
    received_.clear();
    return ok;
}

AdapterLink::Exchange AdapterLink::exchange(const QString& command, const Await& await)
{
    if (!open_) return {Exchanged::NotSent, {}};
    if (await.drainFirst && !drain(await.failureCaption)) return {Exchanged::PortLost, {}};

    // A nested exchange (started from window events inside this one) has the frames while it
    // runs; this one gets them back afterwards.
    Waiting waiting{&await, std::nullopt};
    struct Scope {
        Scope(AdapterLink& l, Waiting* w, bool filter)
            : link(l), outer(std::exchange(l.waiting_, w)), outerFilter(l.filter_)
        {
            l.filter_ = filter;
        }
        ~Scope()
        {
            link.waiting_ = outer;
            link.filter_ = outerFilter;
        }
        AdapterLink& link;
        Waiting* outer;
        bool outerFilter;
    } scope(*this, &waiting, await.filter);

    if (!send(command, await.failureCaption)) {
        return {open_ ? Exchanged::NotSent : Exchanged::PortLost, {}};
    }
    const serial::Clock& clock = await.clock ? *await.clock : serial::systemClock();
    const double start = clock.seconds();
    if (await.sent) await.sent();

    // At least one turn, even with no time to wait: what has arrived by then is taken.
    for (bool first = true;; first = false) {
        if (waiting.answer) return {Exchanged::Answered, *waiting.answer};
        if (!open_) return {Exchanged::PortLost, {}};
        if (await.stop && await.stop()) return {Exchanged::Stopped, {}};
        const double left = await.seconds - serial::ElapsedSeconds(start, clock.seconds());
        if (left <= 0 && !first) return {Exchanged::TimedOut, {}};
        const int leftMs = int(qBound(0.0, std::ceil(left * 1000.0), 1e9));
        if (await.runEvents) {
            // Answers come through the port's notification; sleep until the next event, but
            // wake in time to notice the time-out and a cancel.
            serial::PumpEvents(qBound(1, leftMs, 10));
        } else {
            // The wait ends with the first character that arrives, so it may cover all the
            // time that is left: nothing but arrivals needs this loop.
            poll(leftMs, await.failureCaption, await.answerChars);
        }
    }
}

void AdapterLink::lose(const Report& report)
{
    if (!open_) return;  // already lost and reported
    // Closed before the report: nothing more arrives or fails while the user reads it.
    port_->ClosePort();
    open_ = false;
    received_.clear();
    emit failed(report);
    emit portLost();
}
