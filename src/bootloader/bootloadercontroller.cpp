#include "bootloadercontroller.h"

#include "adaptercommands.h"
#include "adapterlink.h"
#include "commandecho.h"
#include "intelhex.h"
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

// The boot loader's answers to a line that bootload tells apart.
const QString kAccepted = QStringLiteral("Ba");
const QString kExtended = QStringLiteral("Bx");
const QString kHighRom = QStringLiteral("Bh");
const QString kComment = QStringLiteral("Bi");
const QString kComplete = QStringLiteral("Bc");
const QString kLimitReached = QStringLiteral("Bl");

// Frames the boot loader sends unasked, which answer no command (the announcement of its entry
// only answers the jump into it, and the entry wait looks for that one by name).
bool answersNothing(const QString& body)
{
    return body == adapter::kWaiting || body == adapter::kEntered;
}

// The code and message shown for an answer: its decoding, or what was received.
AnswerDecoding shownAnswer(const QString& resp)
{
    if (auto decoded = decode_answer(resp)) return *decoded;
    return {resp, colours::kRed, QStringLiteral("Answer not understood")};
}

// An answer in plain words: "Bs" (':nn' Checksum mismatch, frame rejected).
QString described(const QString& resp)
{
    if (const auto decoded = decode_answer(resp))
        return QStringLiteral("\"%1\" (%2)").arg(resp, decoded->message);
    return QStringLiteral("\"%1\", which is no answer of the boot loader").arg(resp);
}

bool isEndRecord(const QString& line)
{
    if (!line.startsWith(QLatin1Char(':'))) return false;
    const auto record = intelhex::parseRecord(line.toLatin1(), nullptr);
    return record && record->type == intelhex::kEndOfFile;
}

// The data bytes a record line holds, by its byte count; 0 for a line that is no record.
int recordBytes(const QString& line)
{
    bool ok = false;
    const int count = line.mid(1, 2).toInt(&ok, 16);
    return line.startsWith(QLatin1Char(':')) && ok ? count : 0;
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
    complete_ = false;
    seconds_ = -1;
    first_error_.clear();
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
    // Frames taken in before the command went out are not this command's answers.
    await.sent = [this] { waiting_ = true; };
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

const QString* BootLoaderController::firstAnswer() const
{
    for (const QString& a : answers_) {
        if (!answersNothing(a)) return &a;
    }
    return nullptr;
}

bool BootLoaderController::answered(const QString& body) const
{
    return std::find(answers_.begin(), answers_.end(), body) != answers_.end();
}

void BootLoaderController::noteFirstError(const QString& text)
{
    if (first_error_.isEmpty()) first_error_ = text;
}

void BootLoaderController::addError(const QString& text)
{
    setCounter(dataerrors_, dataerrors_ + 1, Field::DataErrors);
    const QString line = number_pad(dataerrors_, 2) + text;
    errorlist_.prepend(line + kCrLf);
    emit errorLineAdded(line);
}

void BootLoaderController::addAnswerError(const QString& resp, const QString& tail)
{
    const AnswerDecoding shown = shownAnswer(resp);
    setCounter(dataerrors_, dataerrors_ + 1, Field::DataErrors);
    QString head = number_pad(dataerrors_, 2) + QStringLiteral("  ") + shown.code
                   + QStringLiteral("  ") + shown.message;
    if (head.size() < 56) {
        head = head.leftJustified(56, QLatin1Char(' '));
    } else {
        head += QLatin1Char(' ');
    }
    const QString line = head + tail;
    errorlist_.prepend(line + kCrLf);
    emit errorLineAdded(line);
}

bool BootLoaderController::reportUnasked()
{
    if (unasked_.isEmpty()) return false;
    for (const auto& [resp, after] : std::as_const(unasked_)) {
        const QString where = after > 0 ? QStringLiteral("after line %1").arg(after)
                                        : QStringLiteral("before the first line");
        addAnswerError(resp, QStringLiteral("answer with no line waiting, %1").arg(where));
        noteFirstError(QStringLiteral("an answer came when no line was waiting for one, %1 of "
                                      "the file: %2. The answers may not belong to the lines "
                                      "they were taken for")
                           .arg(where, described(resp)));
    }
    unasked_.clear();
    return true;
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
    noteFirstError(errorlist_);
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
    } else if (const QString* other = firstAnswer()) {
        // Said in both ways: in the quiet way nothing else shows the answer.
        setCounter(dataerrors_, dataerrors_ + 1, Field::DataErrors);
        setErrorList(QStringLiteral("Bootload fail: the erase was answered \"%1\", not \"%2\". "
                                    "The boot loader still runs: try Boot Write.")
                         .arg(*other, adapter::kErased));
        emit beep();
    }
    noteFirstError(errorlist_);
    return false;
}

DownloadResult BootLoaderController::bootload(const QString& path, const QStringList& lines,
                                              const QList<int>& fileLines)
{
    clearProgress();
    const double start = clock().seconds();
    setCodeFileName(path);
    complete_ = false;
    seconds_ = -1;
    unasked_.clear();
    answered_line_ = 0;
    downloading_ = true;
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{downloading_};

    const int errorsBefore = dataerrors_;
    bool stopped = false;  //!< by a time-out or a cancel, which beep for themselves
    int fileLine = 0;
    const qsizetype count = lines.size();
    for (qsizetype i = 1; i <= count; ++i) {
        drawProgress(std::min(100.0, double(i) * 100.0 / double(count)));
        const QString& sent = lines.at(i - 1);
        fileLine = i - 1 < fileLines.size() ? fileLines.at(i - 1) : int(i);
        const bool endRecord = isEndRecord(sent);
        const bool timedOut =
            waitFor(sent, kLineLimit, [this] { return firstAnswer() != nullptr; });
        answered_line_ = fileLine;
        stopped = timedOut || cancel_requested_;
        bool last = stopped;
        waitErrors(timedOut);
        if (cancel_requested_) {
            noteFirstError(QStringLiteral("cancelled at line %1 of the file").arg(fileLine));
        } else if (timedOut) {
            noteFirstError(QStringLiteral("no answer to line %1 of the file within %2 s (Timeout "
                                          "waiting for serial response)")
                               .arg(fileLine)
                               .arg(kLineLimit));
        }

        // One answer per line: what came behind it in the same wait answers no line.
        const QString* answer = firstAnswer();
        if (answer) {
            const auto behind = std::find_if(answers_.begin(), answers_.end(),
                                             [answer](const QString& a) { return &a == answer; });
            for (auto a = behind + 1; a != answers_.end(); ++a) {
                if (!answersNothing(*a)) unasked_.append({*a, fileLine});
            }
        }
        const QString resp = answer ? *answer : QString();
        QString wrong;  //!< why the answer is an error, in plain words; empty when it is not
        QString note;   //!< what the error line says after the echo of the line
        if (!answer) {
            // time-out or cancel without an answer
        } else if (endRecord && resp == kComplete) {
            setCounter(eofrecords_, eofrecords_ + 1, Field::EofRecords);
            complete_ = true;
            last = true;
        } else if (endRecord) {
            wrong = QStringLiteral("the boot loader answered the end-of-file record (line %1 of "
                                   "the file) with %2, not with \"Bc\" (Programming complete)")
                        .arg(fileLine)
                        .arg(described(resp));
            note = QStringLiteral(" - the end-of-file record needs \"Bc\"");
        } else if (resp == kComplete) {
            wrong = QStringLiteral("the boot loader answered line %1 of the file with %2, which "
                                   "only the end-of-file record may be answered with")
                        .arg(fileLine)
                        .arg(described(resp));
            note = QStringLiteral(" - only the end-of-file record completes");
        } else if (resp == kAccepted) {
            setCounter(blockswritten_, blockswritten_ + 1, Field::BlocksWritten);
        } else if (resp == kExtended) {
            setCounter(highrompointers_, highrompointers_ + 1, Field::HighRomPointers);
        } else if (resp == kHighRom) {
            setCounter(highromblocks_, highromblocks_ + 1, Field::HighRomBlocks);
        } else if (resp == kComment) {
            setCounter(commentlines_, commentlines_ + 1, Field::CommentLines);
        } else {
            wrong = QStringLiteral("the boot loader rejected line %1 of the file with %2")
                        .arg(fileLine)
                        .arg(described(resp));
        }
        if (!wrong.isEmpty()) {
            // The boot loader's data line limit: every later line would meet it too (a record
            // as long, or the room it has), so the download ends here whatever "Run w/Errors"
            // says. The limit itself is the boot loader's and not known beforehand.
            const bool limitReached = resp == kLimitReached;
            if (limitReached) {
                wrong += QStringLiteral("; the line's record holds %1 data bytes. The download "
                                        "stopped there")
                             .arg(recordBytes(sent));
            }
            // The line shows the answer decoded (what was received, when it decodes to
            // nothing), and the echo of the line from column 57 on.
            addAnswerError(resp, txbufferbox_ + note);
            noteFirstError(wrong);
            if (limitReached) {
                const QString why =
                    QStringLiteral("Stopped at line %1 of the file (a record of %2 data bytes): "
                                   "the boot loader's data line limit is reached, and every "
                                   "later line would meet it too. Nothing after it was sent.")
                        .arg(fileLine)
                        .arg(recordBytes(sent));
                errorlist_.prepend(why + kCrLf);
                emit errorLineAdded(why);
            }
            if (!run_with_errors_ || limitReached) {
                reportUnasked();
                emit beep();
                return result();
            }
        }
        if (reportUnasked() && !run_with_errors_) {
            emit beep();
            return result();
        }
        if (last) break;
    }
    // Answers already there once the download ended answer no line either; after a time-out
    // or a cancel the download has failed already, and a late answer adds nothing.
    if (!stopped && link_->isOpen()) {
        link_->poll(0, QStringLiteral("PortController error"));
        reportUnasked();
    }
    if (!complete_) {
        noteFirstError(QStringLiteral("the file ended without its end-of-file record being "
                                      "answered \"Bc\""));
    }
    seconds_ = serial::ElapsedSeconds(start, clock().seconds());
    programtime_ = QString::number(seconds_, 'f', 3);
    emit fieldChanged(Field::ProgramTime);
    // "Programming complete" after errors is no success: the end must sound different.
    if (dataerrors_ > errorsBefore && !stopped) emit beep();
    return result();
}

DownloadResult BootLoaderController::firmwareUpdate(const QString& path, const HexLines& file,
                                                    bool enterBootLoader)
{
    clearstats();
    if ((!enterBootLoader || appentry()) && booterase())
        return bootload(path, file.lines, file.numbers);
    return result();
}

DownloadResult BootLoaderController::result() const
{
    DownloadResult r;
    r.complete = complete_ && dataerrors_ == 0 && first_error_.isEmpty();
    r.blocks = blockswritten_;
    r.errors = dataerrors_;
    r.seconds = seconds_;
    r.firstError = first_error_;
    if (!r.complete && r.firstError.isEmpty())
        r.firstError = QStringLiteral("the firmware was not programmed");
    return r;
}

void BootLoaderController::onFrame(const QString& resp)
{
    // The quiet way touches no field, so a long download is not slowed by screen updates.
    if (show_progress_) displayAnswer(resp);
    last_response_ = resp;
    if (!waiting_) {
        if (downloading_ && !answersNothing(resp)) unasked_.append({resp, answered_line_});
        return;
    }
    answers_.push_back(resp);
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
