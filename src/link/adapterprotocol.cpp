#include "adapterprotocol.h"

#include "adaptercommands.h"
#include "adapterlink.h"
#include "basicutilities.h"
#include "commandlink.h"
#include "devicecatalogue.h"
#include "imageeditor.h"
#include "transferguard.h"

namespace {

constexpr double kAnswerTimeLimit = 1.0;  // seconds per command

// Names of the transfers, in the order of AdapterProtocol::Direction.
const char* const kOperation[] = {"Read", "Verify", "Write"};

}  // namespace

AdapterProtocol::AdapterProtocol(ImageEditor& editor, CommandLink& link, TransferGuard& guard,
                                 QObject* parent)
    : QObject(parent), editor_(editor), link_(link), guard_(guard)
{
    link_.setProcessor([this](qint16 index, const QString& body) { return process(index, body); });
    connect(&link_.link(), &AdapterLink::portLost, this, [this] { port_lost_ = true; });
}

AdapterProtocol::~AdapterProtocol() { link_.setProcessor({}); }

void AdapterProtocol::Read() { transfer(Direction::Read); }

void AdapterProtocol::Verify() { transfer(Direction::Verify); }

void AdapterProtocol::Write() { transfer(Direction::Write); }

void AdapterProtocol::Ping() { link_.ComWrite(adapter::kPing + adapter::kCr, 10); }

void AdapterProtocol::RstQuery() { link_.ComWrite(adapter::kResetCause + adapter::kCr, 10); }

void AdapterProtocol::RstForce() { link_.ComWrite(adapter::kReset + adapter::kCr, 10); }

bool AdapterProtocol::mayStart()
{
    if (guard_.running()) {
        // A click that arrived while window events ran inside the transfer.
        emit beep();
        return false;
    }
    if (!link_.link().isOpen()) {
        link_.ComWrite(QStringLiteral(" "), 1);  // shows "[No port is selected]"
        emit beep();
        return false;
    }
    if (!editor_.device()) {
        // Only before the device list has made its first choice: there is nothing to move.
        emit beep();
        return false;
    }
    return true;
}

bool AdapterProtocol::stopRequested() const
{
    return guard_.abortRequested() || port_lost_ || !link_.link().isOpen();
}

void AdapterProtocol::prepare()
{
    link_.ComWriteFast(adapter::kPrepare + adapter::kCr, adapter::kPrepareAnswer, kAnswerTimeLimit,
                       true);
    if (stopRequested()) return;
    link_.ComWriteFast(adapter::kPrepareScript + adapter::kCr, adapter::kScriptAnswer,
                       kAnswerTimeLimit, true);
}

void AdapterProtocol::sendChunk(Chunk& chunk, int answerChars)
{
    in_flight_ = &chunk;
    link_.ComWriteFast(chunk.script.command(), adapter::kScriptAnswer, kAnswerTimeLimit, true,
                       answerChars);
    in_flight_ = nullptr;
}

void AdapterProtocol::transfer(Direction direction)
{
    if (!mayStart()) return;

    // The guard is held until the report below has been answered, so that no second transfer
    // starts from inside the alert's event loop.
    const TransferGuard::Scope running(guard_);
    struct Reset {
        ~Reset()
        {
            p.transfer_state_ = 0;
            p.in_flight_ = nullptr;
            p.chunks_.clear();
        }
        AdapterProtocol& p;
    } reset{*this};

    const bool writing = direction == Direction::Write;
    port_lost_ = false;
    damaged_ = 0;
    first_damage_.clear();
    refused_.reset();
    if (writing) editor_.buffer_sync();
    else verify_mode_ = direction == Direction::Verify ? -1 : 0;
    setBytecounter(0);
    editor_.setErrorsText(QStringLiteral("0"));
    editor_.dropVerifyResult();
    transfer_state_ = 0;

    const DeviceInfo& device = *editor_.device();
    const int chunkSize = writing ? kWriteChunkBytes : kReadChunkBytes;
    chunks_.assign(std::size_t(device.size / chunkSize), Chunk{});
    for (std::size_t i = 0; i < chunks_.size(); ++i) {
        const int a = int(i) * chunkSize;
        chunks_[i].address = a;
        chunks_[i].script =
            writing ? i2c::writeChunk(device.addressBytes, a,
                                      QByteArrayView(editor_.image().data() + a, chunkSize))
                    : i2c::readChunk(device.addressBytes, a, chunkSize);
    }
    // Every chunk's answer has the same length: "!" + body + CR.
    const int answerChars = chunks_.empty() ? 0 : chunks_.front().script.answerLength() + 2;

    prepare();
    for (Chunk& chunk : chunks_) {
        // After a byte the chip did not acknowledge nothing more is sent: the chunks behind it
        // would meet the same missing chip.
        if (stopRequested() || refused_) break;
        transfer_state_ = writing ? 2 : 1;
        sendChunk(chunk, answerChars);
    }
    transfer_state_ = 0;

    if (!writing) {
        // "Errors" holds every differing byte of the device, so a difference on another page
        // is not missed, and paging afterwards does not count it twice. One repaint for the
        // whole transfer paints the shown page, red where the chip differs.
        editor_.countWholeDevice();
        editor_.refresh_data();
    }
    // The result shows before the report of what went wrong, so the alert is read beside it.
    if (direction == Direction::Verify) editor_.setVerifyResult(verifyResult());
    if (!guard_.abortRequested() && !port_lost_) reportEnd(direction, chunkSize);
}

VerifyResult AdapterProtocol::verifyResult() const
{
    // Judged from the answered chunks alone: what the chip copy holds elsewhere is older than
    // this Verify and says nothing about the chip now.
    VerifyResult result;
    result.judged = true;
    const ImageBytes& image = editor_.image();
    const ImageBytes& chip = editor_.chipCopy();
    for (const Chunk& chunk : chunks_) {
        // The chunk the chip refused was answered without data.
        const bool compared = chunk.answered && !(refused_ && chunk.address >= refused_->address);
        if (!compared) {
            if (result.firstUncompared < 0) result.firstUncompared = chunk.address;
            result.uncompared += kReadChunkBytes;
            continue;
        }
        result.compared += kReadChunkBytes;
        for (int a = chunk.address; a < chunk.address + kReadChunkBytes; ++a) {
            if (image[a] == chip[a]) continue;
            if (result.differences++ == 0) {
                result.firstDifference = a;
                result.chipByte = chip[a];
                result.imageByte = image[a];
            }
        }
    }
    return result;
}

void AdapterProtocol::setBytecounter(int value)
{
    bytecounter_ = value;
    emit bytecounterChanged(bytecounter());
}

bool AdapterProtocol::process(qint16 index, const QString& body)
{
    if (index != 255) return false;
    const bool scriptAnswer =
        body.left(4).compare(adapter::kScriptAnswer, Qt::CaseInsensitive) == 0;
    if (!scriptAnswer || transfer_state_ == 0) return true;
    return takeChunkAnswer(body);
}

bool AdapterProtocol::takeChunkAnswer(const QString& body)
{
    // Between chunks nothing is in flight: a late or repeated answer belongs to no one.
    if (!in_flight_ || in_flight_->answered) return false;
    const i2c::Answer answer = i2c::parseAnswer(in_flight_->script, body);
    if (answer.notAcknowledged) {
        // The chunk is answered, with nothing to store: the adapter gave the script up.
        in_flight_->answered = true;
        refused_ = Refusal{in_flight_->address, *answer.notAcknowledged};
        return true;
    }
    if (!answer.ok) {
        // An answer to an earlier chunk, or a damaged one: set aside, the chunk waits on.
        if (damaged_++ == 0) first_damage_ = answer.problem;
        return false;
    }

    in_flight_->answered = true;
    const int a = in_flight_->address;
    if (transfer_state_ == 1) {
        ImageBytes& image = editor_.image();
        ImageBytes& chip = editor_.chipCopy();
        for (qsizetype j = 0; j < answer.bytes.size(); ++j) {
            const auto v = static_cast<quint8>(answer.bytes[j]);
            chip[a + j] = v;
            if (verify_mode_ == 0) image[a + j] = v;
        }
        setBytecounter(bytecounter_ + int(answer.bytes.size()));
    } else {
        setBytecounter(bytecounter_ + kWriteChunkBytes);
    }
    return true;
}

void AdapterProtocol::reportEnd(Direction direction, int chunkSize)
{
    const int d = static_cast<int>(direction);
    const QString operation = QString::fromLatin1(kOperation[d]);
    // Chunks behind a refused one were never sent; they are covered by the refusal's report.
    const int sent = refused_ ? refused_->address / chunkSize : int(chunks_.size());
    int missing = 0;
    int first = -1;
    for (int i = 0; i < sent; ++i) {
        if (chunks_[std::size_t(i)].answered) continue;
        if (first < 0) first = i;
        ++missing;
    }
    if (missing == 0 && !refused_) return;

    static const char* const kConsequence[] = {
        "The image holds its old bytes there.",
        "Those bytes were not compared with the chip.",
        "Those bytes may not have reached the chip.",
    };
    static const char* const kNotMoved[] = {
        "the image holds its old bytes from there on",
        "the bytes from there on were not compared with the chip",
        "the bytes from there on were not written",
    };
    const QString device = editor_.device()->name();
    QString message;
    QString check;  // what the user can do; it ends the message
    if (refused_) {
        const i2c::NotAcknowledged& n = refused_->byte;
        const QString where = util::hex_fixed(refused_->address, 5);
        // A chip that refused a data byte may still write the bytes it took before it.
        const QString notMoved =
            direction == Direction::Write && !n.control
                ? QStringLiteral("the bytes from there on may not have reached the chip")
                : QString::fromLatin1(kNotMoved[d]);
        if (n.control) {
            message = QStringLiteral("%1: no chip answered to control byte %2 (chunk at address "
                                     "0x%3). Nothing more was sent; %4.")
                          .arg(operation, util::hex_fixed(n.byte, 2), where, notMoved);
            check = QStringLiteral("Check that the chip is seated, that it is a %1 as the device "
                                   "list says, and that its address pins A2..A0 are tied low")
                        .arg(device);
        } else {
            message = QStringLiteral("%1: the chip did not acknowledge byte %2 sent (%3) of the "
                                     "chunk at address 0x%4. Nothing more was sent; %5.")
                          .arg(operation)
                          .arg(n.send)
                          .arg(util::hex_fixed(n.byte, 2), where, notMoved);
            check = QStringLiteral("Check that the chip is seated and that it is a %1 as the "
                                   "device list says")
                        .arg(device);
        }
        if (missing > 0) {
            message += QStringLiteral("\r\n\r\nBefore that, %1 chunk(s) were not answered; the "
                                      "first at address 0x%2. %3")
                           .arg(missing)
                           .arg(util::hex_fixed(first * chunkSize, 5),
                                QString::fromLatin1(kConsequence[d]));
        }
    } else {
        message =
            QStringLiteral("%1: %2 of %3 chunks were not answered; the first at address 0x%4. %5")
                .arg(operation)
                .arg(missing)
                .arg(int(chunks_.size()))
                .arg(util::hex_fixed(first * chunkSize, 5), QString::fromLatin1(kConsequence[d]));
        // No answer, or answers that do not check, come from the line as often as from the chip.
        check = QStringLiteral("Check the cable and that the port selected is the adapter's, "
                               "that the chip is seated and that it is a %1 as the device list "
                               "says")
                    .arg(device);
    }
    if (damaged_ > 0) {
        message +=
            QStringLiteral("\r\n\r\n%1 answer(s) did not match the command in flight and were "
                           "set aside; the first: %2.")
                .arg(damaged_)
                .arg(first_damage_);
    }
    message += QStringLiteral("\r\n\r\n%1, then run the %2 again.").arg(check, operation);
    emit report(Report::plain(operation + QStringLiteral(" error"), message));
}
