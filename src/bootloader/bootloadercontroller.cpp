#include "bootloadercontroller.h"

#include "adaptercommands.h"
#include "adapterlink.h"
#include "commandecho.h"
#include "portcontroller.h"
#include "timing.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>

#include <algorithm>
#include <cmath>

namespace bootloader {

namespace {

const QString kCr = QStringLiteral("\r");
const QString kCrLf = QStringLiteral("\r\n");

// The boot loader's answers: "!", two letters, CR.
constexpr int kAnswerChars = 4;

// Frames the boot loader sends unasked, which answer no command (the announcement of its entry
// only answers the jump into it, and the entry wait looks for that one by name).
bool answersNothing(const QString& body)
{
    return body == adapter::kWaiting || body == adapter::kEntered;
}

}  // namespace

BootLoaderController::BootLoaderController(std::unique_ptr<PortController> port, QObject* parent)
    : QObject(parent), link_(std::make_unique<AdapterLink>(std::move(port)))
{
    connect(link_.get(), &AdapterLink::frame, this, &BootLoaderController::onFrame);
    connect(link_.get(), &AdapterLink::failed, this, &BootLoaderController::report);
}

BootLoaderController::~BootLoaderController() = default;

const serial::Clock& BootLoaderController::clock() const
{
    return clock_ ? *clock_ : serial::systemClock();
}

bool BootLoaderController::openPort(const QString& name, const QString& settings)
{
    return link_->open(name, settings);
}

void BootLoaderController::closePort() { link_->close(); }

bool BootLoaderController::portOpen() const { return link_->isOpen(); }

void BootLoaderController::setErrorList(const QString& text)
{
    errorlist_ = text;
    emit fieldChanged(Field::ErrorList);
}

void BootLoaderController::setCodeFileName(const QString& path)
{
    codefilename_ = path;
    emit fieldChanged(Field::CodeFileName);
}

void BootLoaderController::setRxBuffer(const QString& text)
{
    rxbufferbox_ = text;
    emit fieldChanged(Field::RxBuffer);
}

void BootLoaderController::clearProgress()
{
    progress_ = 0.0;
    emit fieldChanged(Field::Progress);
}

void BootLoaderController::drawProgress(double pct)
{
    // The box is never cleared between lines: a narrower bar leaves the wider one standing.
    if (pct <= progress_) return;
    progress_ = pct;
    emit fieldChanged(Field::Progress);
}

void BootLoaderController::setCounter(int& counter, int value, Field field)
{
    counter = value;
    emit fieldChanged(field);
}

void BootLoaderController::clearstats()
{
    setErrorList(QString());
    setCounter(blockswritten_, 0, Field::BlocksWritten);
    setCounter(commentlines_, 0, Field::CommentLines);
    setCounter(dataerrors_, 0, Field::DataErrors);
    setCounter(highrompointers_, 0, Field::HighRomPointers);
    setCounter(highromblocks_, 0, Field::HighRomBlocks);
    setCounter(eofrecords_, 0, Field::EofRecords);
    reset_responses();
    cancel_requested_ = false;
    programtime_ = QStringLiteral("---");
    emit fieldChanged(Field::ProgramTime);
}

void BootLoaderController::reset_responses()
{
    responsecode_ = QStringLiteral("-");
    responsecode_colour_ = colours::kWhite;
    emit fieldChanged(Field::ResponseCode);
    responsedecode_ = QStringLiteral("---");
    emit fieldChanged(Field::ResponseDecode);
    setRxBuffer(QString());
    txbufferbox_.clear();
    emit fieldChanged(Field::TxBuffer);
    serial::PumpEvents(0);
}

void BootLoaderController::comwrite(const QString& txdata, int timetowait)
{
    txbufferbox_ = serial::shownCommand(txdata);
    emit fieldChanged(Field::TxBuffer);

    if (!link_->isOpen()) {
        setRxBuffer(adapter::kNoPort);
        return;
    }
    // A failure is reported by the link, which closes the port.
    if (link_->send(txdata, QStringLiteral("ComWrite error")) && timetowait > 0)
        serial::Delay(timetowait);
}

bool BootLoaderController::waitFor(const QString& body, double limit,
                                   const std::function<bool()>& done)
{
    answers_.clear();
    last_response_.clear();
    const QString command = QLatin1Char('$') + body + kCr;
    txbufferbox_ = serial::shownCommand(command);
    emit fieldChanged(Field::TxBuffer);
    if (!link_->isOpen()) {
        setRxBuffer(adapter::kNoPort);
        return true;  // nothing can answer
    }

    // What arrived before the command goes out answers something else (a duplicate, a status
    // frame): the exchange takes it in and shows it but it is not collected, and the start of
    // a frame not yet complete is dropped, so that nothing of it is paired with this command.
    // Window events (repaints, Cancel) run throughout the wait.
    AdapterLink::Await await;
    await.answers = [&done](const QString&) { return done(); };
    await.seconds = limit + link_->characterSeconds() * double(command.size() + kAnswerChars);
    await.runEvents = true;
    await.stop = [this] { return cancel_requested_; };
    await.failureCaption = QStringLiteral("ComWrite error");
    await.clock = clock_;
    waiting_ = true;
    const AdapterLink::Exchange exchanged = link_->exchange(command, await);
    waiting_ = false;
    switch (exchanged.outcome) {
    case AdapterLink::Exchanged::Answered:
    case AdapterLink::Exchanged::Stopped: return false;
    case AdapterLink::Exchanged::TimedOut:
    case AdapterLink::Exchanged::NotSent:
    case AdapterLink::Exchanged::PortLost: return true;
    }
    return true;
}

const BootLoaderController::Answer* BootLoaderController::firstAnswer() const
{
    for (const Answer& a : answers_) {
        if (!answersNothing(a.body)) return &a;
    }
    return nullptr;
}

bool BootLoaderController::answered(const QString& body) const
{
    return std::any_of(answers_.begin(), answers_.end(),
                       [&body](const Answer& a) { return a.body == body; });
}

void BootLoaderController::addError(const QString& text)
{
    setCounter(dataerrors_, dataerrors_ + 1, Field::DataErrors);
    const QString line = number_pad(dataerrors_, 2) + text;
    errorlist_.prepend(line + kCrLf);
    emit errorLineAdded(line);
}

void BootLoaderController::waitErrors(bool timedOut)
{
    if (cancel_requested_) {
        addError(QStringLiteral("  -  User interrupt"));
        emit beep();
    }
    if (timedOut) {
        addError(QStringLiteral("  -  Timeout waiting for serial response"));
        emit beep();
    }
}

bool BootLoaderController::appentry()
{
    const QString& entered = adapter::kEntered;
    const bool timedOut =
        waitFor(adapter::kBootLoaderEntry, kEntryLimit, [&] { return answered(entered); });
    waitErrors(timedOut);
    if (answered(entered) && !cancel_requested_ && !timedOut) return true;
    if (cancel_requested_) {
        setErrorList(QStringLiteral("User abort"));
    } else if (timedOut) {
        setErrorList(QStringLiteral("Bootload fail: Timeout waiting for BL entry response"));
    }
    return false;
}

bool BootLoaderController::booterase()
{
    const bool timedOut =
        waitFor(adapter::kErase, kEraseLimit, [this] { return firstAnswer() != nullptr; });
    waitErrors(timedOut);
    if (answered(adapter::kErased) && !cancel_requested_ && !timedOut) return true;
    if (cancel_requested_) {
        setErrorList(QStringLiteral("User abort"));
    } else if (timedOut) {
        setErrorList(QStringLiteral("Bootload fail: Timeout waiting for erase response"));
    } else if (const Answer* other = firstAnswer()) {
        // Said in both ways: in the quiet way nothing else shows the answer.
        setCounter(dataerrors_, dataerrors_ + 1, Field::DataErrors);
        setErrorList(QStringLiteral("Bootload fail: the erase was answered \"%1\", not \"%2\". "
                                    "The boot loader still runs: try Boot Write.")
                         .arg(other->body, adapter::kErased));
        emit beep();
    }
    return false;
}

void BootLoaderController::bootload(const QString& path, const QStringList& lines)
{
    clearProgress();
    const double start = clock().seconds();
    setCodeFileName(path);

    int rejected = 0;
    bool stopped = false;  //!< by a time-out or a cancel, which beep for themselves
    const qsizetype count = lines.size();
    for (qsizetype i = 1; i <= count; ++i) {
        drawProgress(std::min(100.0, double(i) * 100.0 / double(count)));
        const bool timedOut =
            waitFor(lines.at(i - 1), kLineLimit, [this] { return firstAnswer() != nullptr; });
        stopped = timedOut || cancel_requested_;
        bool last = stopped;
        waitErrors(timedOut);

        const Answer* answer = firstAnswer();
        const QString resp = answer ? answer->body : QString();
        if (!answer) {
            // time-out or cancel without an answer
        } else if (resp == QLatin1String("Ba")) {
            setCounter(blockswritten_, blockswritten_ + 1, Field::BlocksWritten);
        } else if (resp == QLatin1String("Bx")) {
            setCounter(highrompointers_, highrompointers_ + 1, Field::HighRomPointers);
        } else if (resp == QLatin1String("Bh")) {
            setCounter(highromblocks_, highromblocks_ + 1, Field::HighRomBlocks);
        } else if (resp == QLatin1String("Bi")) {
            setCounter(commentlines_, commentlines_ + 1, Field::CommentLines);
        } else if (resp == QLatin1String("Bc")) {
            setCounter(eofrecords_, eofrecords_ + 1, Field::EofRecords);
            last = true;
        } else {
            // The line shows the code and message as the decoding display left them for this
            // answer, and the echo of the rejected line from column 57 on.
            ++rejected;
            QString head =
                QStringLiteral("  ") + answer->code + QStringLiteral("  ") + answer->message;
            setCounter(dataerrors_, dataerrors_ + 1, Field::DataErrors);
            head.prepend(number_pad(dataerrors_, 2));
            if (head.size() < 56) {
                head = head.leftJustified(56, QLatin1Char(' '));
            } else {
                head += QLatin1Char(' ');
            }
            const QString line = head + txbufferbox_;
            errorlist_.prepend(line + kCrLf);
            emit errorLineAdded(line);
            if (!run_with_errors_) {
                emit beep();
                return;
            }
        }
        if (last) break;
    }
    programtime_ = QString::number(serial::ElapsedSeconds(start, clock().seconds()), 'f', 3);
    emit fieldChanged(Field::ProgramTime);
    // "Programming complete" after rejected lines is no success: the end must sound different.
    if (rejected > 0 && !stopped) emit beep();
}

void BootLoaderController::onFrame(const QString& resp)
{
    // The quiet way touches no field, so a long download is not slowed by screen updates.
    if (show_progress_) displayAnswer(resp);
    last_response_ = resp;
    if (!waiting_) return;
    answers_.push_back({resp, responsecode_, responsedecode_});
    // A wait may be about to sleep after the event that delivered this answer; wake it so the
    // next line goes out at once.
    if (auto* dispatcher = QAbstractEventDispatcher::instance()) dispatcher->wakeUp();
}

void BootLoaderController::displayAnswer(const QString& resp)
{
    setRxBuffer(QLatin1Char('!') + resp + QStringLiteral("[cr]"));
    if (const auto shown = decode_answer(resp)) {
        responsecode_ = shown->code;
        responsecode_colour_ = shown->colour;
        emit fieldChanged(Field::ResponseCode);
        responsedecode_ = shown->message;
        emit fieldChanged(Field::ResponseDecode);
    }
}

}  // namespace bootloader
