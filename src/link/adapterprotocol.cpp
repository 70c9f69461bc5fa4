#include "adapterprotocol.h"

#include "alert.h"
#include "apperror.h"
#include "basicutilities.h"
#include "commandlink.h"
#include "devicecatalogue.h"
#include "imageeditor.h"

#include <QCoreApplication>

#include <exception>

namespace {

const QString kCr = QStringLiteral("\r");
const QString kCrLf = QStringLiteral("\r\n");
const QString kScriptAnswer = QStringLiteral("0010");

constexpr int kReadChunk = 16;
constexpr int kWriteChunk = 8;
constexpr double kAnswerTimeLimit = 1.0;  // seconds per command

// Control bytes carry the 256-byte block number (address bits 8..10) in their bits 1..3.
int blockField(int address) { return (address & 0x700) / 128; }
QString writeControl(int address) { return util::hex_fixed(0xA0 | blockField(address), 2); }
QString readControl(int address) { return util::hex_fixed(0xA1 | blockField(address), 2); }
QString lowAddress(int address) { return util::hex_fixed(address & 0xFF, 2); }

// Script: start, control byte, low address, repeated start, read control byte, fifteen reads
// with acknowledge, one without, stop.
QString readChunkCommand(int address)
{
    return QStringLiteral("$00101A00") + QStringLiteral("01") + writeControl(address)
           + QStringLiteral("01") + lowAddress(address) + QStringLiteral("00")
           + QStringLiteral("01") + readControl(address)
           + QStringLiteral("0202020202020202020202020202020304") + kCr;
}

// Script: start, control byte, low address, eight data bytes, stop.
QString writeChunkCommand(int address, const ImageBytes& image)
{
    QString text = QStringLiteral("$00101700") + QStringLiteral("01") + writeControl(address)
                   + QStringLiteral("01") + lowAddress(address);
    for (int j = 0; j < kWriteChunk; ++j)
        text += QStringLiteral("01") + util::hex_fixed(image[address + j], 2);
    return text + QStringLiteral("04") + kCr;
}

// 1-based character positions of a read answer's body, as the adapter lays them out.
constexpr int kBlockDigitAt = 8;
constexpr int kLowAddressAt = 11;
int dataPairAt(int j) { return 20 + 4 * j; }

// Names of the transfers, in the order of AdapterProtocol::Direction.
const char* const kOperation[] = {"Read", "Verify", "Write"};

QString deviceName(int size)
{
    for (const DeviceInfo& device : kDeviceCatalogue) {
        if (device.size == size) return device.name();
    }
    return QStringLiteral("selected device");
}

}  // namespace

AdapterProtocol::AdapterProtocol(ImageEditor& editor, CommandLink& link, QObject* parent)
    : QObject(parent), editor_(editor), link_(link)
{
    link_.setProcessor([this](qint16& index, QString& datain) { process(index, datain); });
    connect(&link_, &CommandLink::portLost, this, [this] { port_lost_ = true; });
}

AdapterProtocol::~AdapterProtocol()
{
    link_.setProcessor({});
}

void AdapterProtocol::Read() { transfer(Direction::Read); }

void AdapterProtocol::Verify() { transfer(Direction::Verify); }

void AdapterProtocol::Write() { transfer(Direction::Write); }

void AdapterProtocol::abort()
{
    if (busy_) abort_ = true;
}

void AdapterProtocol::Ping() { link_.ComWrite(QStringLiteral("$0000") + kCr, 10); }

void AdapterProtocol::RstQuery() { link_.ComWrite(QStringLiteral("$0006") + kCr, 10); }

void AdapterProtocol::RstForce() { link_.ComWrite(QStringLiteral("$0007") + kCr, 10); }

bool AdapterProtocol::mayStart(Direction direction)
{
    if (busy_) {
        // A click that arrived while window events ran inside the transfer.
        emit beep();
        return false;
    }
    if (!link_.port_open) {
        link_.ComWrite(QStringLiteral(" "), 1);  // shows "[No port is selected]"
        emit beep();
        return false;
    }
    if (!editor_.hasTransfers()) {
        // The adapter's scripts carry one address byte: devices above 2048 bytes need two.
        dialogs::ShowAlert(
            QString::fromLatin1(kOperation[static_cast<int>(direction)]),
            QStringLiteral("The %1 cannot be read, verified or written through the adapter: "
                           "its commands reach devices of up to 2048 bytes only. Nothing was "
                           "sent.\r\n\r\nThe image can still be edited, saved and loaded.")
                .arg(deviceName(editor_.device_size())),
            0, dialogs::kAlertPlain, 12);
        return false;
    }
    return true;
}

bool AdapterProtocol::stopRequested() const { return abort_ || port_lost_ || !link_.port_open; }

void AdapterProtocol::prepare()
{
    link_.ComWriteFast(QStringLiteral("$0017") + kCr, QStringLiteral("0017"), kAnswerTimeLimit,
                       true);
    if (stopRequested()) return;
    link_.ComWriteFast(QStringLiteral("$001004720664") + kCr, kScriptAnswer, kAnswerTimeLimit,
                       true);
}

void AdapterProtocol::transfer(Direction direction)
{
    if (!mayStart(direction)) return;

    // busy_ stays set until the report below has been answered, so that no second transfer
    // starts from inside the alert's event loop.
    struct BusyScope {
        explicit BusyScope(AdapterProtocol& p) : p(p) { p.busy_ = true; }
        ~BusyScope()
        {
            p.transfer_state_ = 0;
            p.write_chunk_ = -1;
            p.answered_.clear();
            p.busy_ = false;
        }
        AdapterProtocol& p;
    } scope(*this);

    const bool writing = direction == Direction::Write;
    abort_ = false;
    port_lost_ = false;
    if (writing) editor_.buffer_sync();
    else verify_mode_ = direction == Direction::Verify ? -1 : 0;
    setBytecounter(0);
    editor_.setErrorsText(QStringLiteral("0"));
    transfer_state_ = 0;

    const int size = editor_.device_size();
    const int chunkSize = writing ? kWriteChunk : kReadChunk;
    answered_.assign(std::size_t(size / chunkSize), false);
    prepare();
    for (int a = 0; a + chunkSize <= size && !stopRequested(); a += chunkSize) {
        if (writing) {
            transfer_state_ = 2;
            write_chunk_ = a / chunkSize;
            link_.ComWriteFast(writeChunkCommand(a, editor_.image()), kScriptAnswer,
                               kAnswerTimeLimit, true);
            write_chunk_ = -1;
            QCoreApplication::processEvents();
        } else {
            transfer_state_ = 1;
            link_.ComWriteFast(readChunkCommand(a), kScriptAnswer, kAnswerTimeLimit, true);
        }
    }
    transfer_state_ = 0;

    if (!writing) {
        // One repaint for the whole transfer: the shown page is painted (red where the chip
        // differs) and its red cells added to "Errors"; after a Verify the counter then holds
        // every differing byte of the device, so a difference on another page is not missed.
        editor_.refresh_data();
        if (direction == Direction::Verify)
            editor_.setErrorsText(QString::number(editor_.countDifferences()));
    }
    if (!abort_ && !port_lost_) reportUnanswered(direction, chunkSize);
}

void AdapterProtocol::setBytecounter(int value)
{
    bytecounter_ = value;
    emit bytecounterChanged(bytecounter());
}

void AdapterProtocol::addBytes(int count)
{
    if (count > 0) setBytecounter(bytecounter_ + count);
}

void AdapterProtocol::process(qint16& index, QString& datain)
{
    Q_UNUSED(datain);
    if (index != 255) return;

    QString body;
    try {
        for (;;) {
            const qsizetype before = link_.rx_buffer.size();
            body = util::response_extract(QStringLiteral("!"), kCr, link_.rx_buffer);
            if (body.isEmpty()) {
                // An empty answer ("!" right before CR) is skipped, so that an answer behind
                // it in the same arrival is not left waiting for the next one.
                if (link_.rx_buffer.size() < before) continue;
                break;
            }
            emit link_.rxText(QStringLiteral("!") + body + QStringLiteral("[cr]"));

            const QString code = body.left(4);
            if (code.compare(kScriptAnswer, Qt::CaseInsensitive) == 0) {
                if (transfer_state_ == 1 && editor_.hasTransfers()) {
                    storeReadAnswer(body);
                    QCoreApplication::processEvents();
                } else if (transfer_state_ == 2 && write_chunk_ >= 0
                           && write_chunk_ < int(answered_.size()) && !answered_[write_chunk_]) {
                    answered_[write_chunk_] = true;
                    addBytes(kWriteChunk);
                }
            }
            link_.last_response = code;
        }
    } catch (const AppError& e) {
        reportProcessError(e.number, e.description, index, body);
    } catch (const std::exception& e) {
        reportProcessError(0, QString::fromLocal8Bit(e.what()), index, body);
    }
}

void AdapterProtocol::storeReadAnswer(const QString& body)
{
    const int lo = int(util::hex_value(body.mid(kLowAddressAt - 1, 2)));
    const int blk = (int(util::hex_value(body.mid(kBlockDigitAt - 1, 1))) & 14) / 2;
    const int base = blk * 256 + lo;

    ImageBytes& image = editor_.image();
    ImageBytes& chip = editor_.chipCopy();
    // Only pairs that arrived are stored: a cut-off answer leaves the rest of the chunk as it
    // was instead of filling it with zeros. A pair of non-hex characters still reads as 0.
    int stored = 0;
    for (int j = 0; j < kReadChunk && dataPairAt(j) + 1 <= body.size(); ++j) {
        const auto v = static_cast<quint8>(util::hex_value(body.mid(dataPairAt(j) - 1, 2)));
        chip[base + j] = v;
        if (verify_mode_ == 0) image[base + j] = v;
        ++stored;
    }
    addBytes(stored);

    if (stored == kReadChunk && base % kReadChunk == 0) {
        const auto chunk = std::size_t(base / kReadChunk);
        if (chunk < answered_.size()) answered_[chunk] = true;
    }
}

void AdapterProtocol::reportUnanswered(Direction direction, int chunkSize) const
{
    const auto total = int(answered_.size());
    int missing = 0;
    int first = -1;
    for (int i = 0; i < total; ++i) {
        if (answered_[i]) continue;
        if (first < 0) first = i;
        ++missing;
    }
    if (missing == 0) return;

    static const char* const kConsequence[] = {
        "The image holds its old bytes there.",
        "Those bytes were not compared with the chip.",
        "Those bytes may not have reached the chip.",
    };
    const int d = static_cast<int>(direction);
    const QString message =
        QStringLiteral("%1: %2 of %3 chunks were not answered; the first at address 0x%4. %5")
            .arg(QString::fromLatin1(kOperation[d]))
            .arg(missing)
            .arg(total)
            .arg(util::hex_fixed(first * chunkSize, 5),
                 QString::fromLatin1(kConsequence[d]));
    dialogs::ShowAlert(QString::fromLatin1(kOperation[d]) + QStringLiteral(" error"), message, 0,
                       dialogs::kAlertPlain, 12);
}

void AdapterProtocol::reportProcessError(qint32 number, const QString& description, qint16 index,
                                         const QString& body) const
{
    QString message;
    if (number != 46) {
        message = QStringLiteral("Index:    ") + QStringLiteral(" %1").arg(index) + kCrLf
                  + QStringLiteral("Response: ") + body + kCrLf + QStringLiteral("Buffer:   ")
                  + QStringLiteral(" %1").arg(link_.rx_buffer.size());
    }
    dialogs::ShowAlert(QStringLiteral("Process error"), message, number, dialogs::kAlertError, 12,
                       description);
}
