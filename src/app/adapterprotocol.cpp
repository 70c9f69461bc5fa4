#include "adapterprotocol.h"

#include "adaptercommands.h"
#include "adapteri2cmaster.h"
#include "adapterlink.h"
#include "basicutilities.h"
#include "commandlink.h"
#include "cycle.h"
#include "diagnosis.h"
#include "imageeditor.h"
#include "transferguard.h"

AdapterProtocol::AdapterProtocol(ImageEditor& editor, CommandLink& link, TransferGuard& guard,
                                 QObject* parent)
    : QObject(parent), editor_(editor), link_(link), guard_(guard),
      master_(std::make_unique<AdapterI2cMaster>(link))
{}

AdapterProtocol::~AdapterProtocol() = default;

I2cMaster& AdapterProtocol::master() { return *master_; }

void AdapterProtocol::Read() { transfer(TransferKind::Read); }

void AdapterProtocol::Verify() { transfer(TransferKind::Verify); }

void AdapterProtocol::Write() { transfer(TransferKind::Write); }

void AdapterProtocol::Ping()
{
    link_.ComWrite(adapter::queryCommand(adapter::Query::Ping) + adapter::kCr, 10);
}

void AdapterProtocol::RstQuery()
{
    link_.ComWrite(adapter::queryCommand(adapter::Query::ResetCause) + adapter::kCr, 10);
}

void AdapterProtocol::RstForce()
{
    link_.ComWrite(adapter::queryCommand(adapter::Query::Reset) + adapter::kCr, 10);
}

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

void AdapterProtocol::beginTransfer(TransferKind kind)
{
    const QString device = editor_.device() ? editor_.device()->name() : QString();
    if (device != last_device_) {
        last_read_.reset();
        before_write_.reset();
        last_device_ = device;
    }
    if (kind == TransferKind::Write) {
        // What the chip held, when a Read or Verify had shown it: its Verify can tell a chip
        // that kept it.
        before_write_ = last_read_;
        last_read_.reset();
    }
    if (kind == TransferKind::Write) editor_.buffer_sync();
    else verify_mode_ = kind == TransferKind::Verify ? -1 : 0;
    setBytecounter(0);
    editor_.setErrorsText(QStringLiteral("0"));
    editor_.dropVerifyResult();
    transfer_state_ = kind == TransferKind::Write ? 2 : 1;
    emit transferStarted(kind);
}

void AdapterProtocol::storeChunk(int address, const QByteArray& bytes)
{
    ImageBytes& image = editor_.image();
    ImageBytes& chip = editor_.chipCopy();
    for (qsizetype j = 0; j < bytes.size(); ++j) {
        const auto v = static_cast<quint8>(bytes[j]);
        chip[address + j] = v;
        if (verify_mode_ == 0) image[address + j] = v;
    }
    // What the chip gave back replaces whatever was typed there.
    if (verify_mode_ == 0) editor_.settleEdits(address, int(bytes.size()));
}

void AdapterProtocol::endTransfer(const TransferResult& result)
{
    transfer_state_ = 0;
    if (result.kind == TransferKind::Write) {
        // Only the chunks whose answer checked are known to be on the chip.
        for (std::size_t i = 0; i < result.chunks.size(); ++i) {
            if (result.chunks[i] == TransferResult::Chunk::Answered)
                editor_.settleEdits(int(i) * result.chunkSize, result.chunkSize);
        }
    } else {
        // "Errors" holds every differing byte of the device, so a difference on another page
        // is not missed, and paging afterwards does not count it twice. One repaint for the
        // whole transfer paints the shown page, red where the chip differs.
        editor_.countWholeDevice();
        editor_.refresh_data();
    }
    // The result shows before the report of what went wrong, so the alert is read beside it.
    const QByteArrayView image(reinterpret_cast<const char*>(editor_.image().data()), result.size);
    if (result.kind == TransferKind::Verify) {
        VerifyResult judged = result.compare(image);
        const diagnosis::Differences why =
            diagnosis::differences(result, image, before_write_ ? &*before_write_ : nullptr);
        judged.chunks = why.chunks;
        judged.cause = why.sentence;
        editor_.setVerifyResult(judged);
    }
    if (result.kind != TransferKind::Write && result.complete()) {
        last_read_ = result.chip;
        if (result.kind == TransferKind::Verify) before_write_.reset();
    }
}

void AdapterProtocol::transfer(TransferKind kind)
{
    if (!mayStart()) return;

    // The guard is held until the report below has been answered, so that no second transfer
    // starts from inside the alert's event loop.
    const TransferGuard::Scope running(guard_);
    struct Reset {
        ~Reset() { p.transfer_state_ = 0; }
        AdapterProtocol& p;
    } reset{*this};

    beginTransfer(kind);
    const DeviceInfo& device = *editor_.device();
    Transfer transfer(*master_, device);
    transfer.setStopCheck([this] { return guard_.abortRequested(); });
    connect(&transfer, &Transfer::bytesMoved, this, &AdapterProtocol::setBytecounter);
    connect(&transfer, &Transfer::chunkRead, this, &AdapterProtocol::storeChunk);
    connect(&transfer, &Transfer::progress, this, &AdapterProtocol::progress);
    const QByteArrayView image(reinterpret_cast<const char*>(editor_.image().data()), device.size);
    const TransferResult result = kind == TransferKind::Write  ? transfer.write(image)
                                  : kind == TransferKind::Read ? transfer.read()
                                                               : transfer.verify();
    endTransfer(result);
    if (result.stopped && guard_.stopRequested()) {
        emit report(stoppedReport(result));
        return;
    }
    if (guard_.abortRequested()) return;
    if (result.report) {
        emit report(*result.report);
    } else if (kind == TransferKind::Read && result.complete()) {
        // A chip whose content repeats with a smaller device's size is likely that device.
        const QString wrong = diagnosis::repeatingContent(result.chip, device);
        if (!wrong.isEmpty()) emit report(Report::plain(QStringLiteral("Read"), wrong));
    }
}

Report AdapterProtocol::stoppedReport(const TransferResult& result)
{
    static const char* const kAgain[] = {
        "Run the Read again to read the whole chip.",
        "Run the Write again to write the whole chip.",
        "Run the Verify again to compare the whole chip.",
    };
    return Report::plain(transferName(result.kind) + QStringLiteral(" stopped"),
                         stoppedText(result) + QStringLiteral("\r\n\r\n")
                             + QString::fromLatin1(kAgain[static_cast<int>(result.kind)]));
}

QString AdapterProtocol::stoppedText(const TransferResult& result)
{
    const QString operation = transferName(result.kind);
    const int chunks = int(result.chunks.size());
    int reached = chunks;  // the first chunk not carried out
    int missing = 0;       // chunks before it without an answer that checked
    int firstMissing = -1;
    for (int i = 0; i < chunks; ++i) {
        const TransferResult::Chunk c = result.chunks[std::size_t(i)];
        if (c == TransferResult::Chunk::NotSent) {
            reached = i;
            break;
        }
        if (c != TransferResult::Chunk::Answered) {
            if (firstMissing < 0) firstMissing = i;
            ++missing;
        }
    }
    const int at = reached * result.chunkSize;
    const QString from = util::hex_fixed(at, 5);
    QString message = QStringLiteral("%1: stopped at your request after %2 of %3 bytes.")
                          .arg(operation)
                          .arg(at)
                          .arg(result.size);
    switch (result.kind) {
    case TransferKind::Read:
        message += QStringLiteral(" The image holds its old bytes from address 0x%1 on.").arg(from);
        break;
    case TransferKind::Write:
        message +=
            at > 0 && missing == 0
                ? QStringLiteral(" The image up to address 0x%1 was written; the bytes "
                                 "from 0x%2 on were not.")
                      .arg(util::hex_fixed(at - 1, 5), from)
                : QStringLiteral(" The bytes from address 0x%1 on were not written.").arg(from);
        break;
    case TransferKind::Verify:
        message += QStringLiteral(" The bytes from address 0x%1 on were not compared with the "
                                  "chip.")
                       .arg(from);
        break;
    }
    if (missing > 0) {
        static const char* const kConsequence[] = {
            "The image holds its old bytes there.",
            "Those bytes may not have reached the chip.",
            "Those bytes were not compared with the chip.",
        };
        message += QStringLiteral("\r\n\r\nBefore that, %1 chunk(s) were not answered; the first "
                                  "at address 0x%2. %3")
                       .arg(missing)
                       .arg(util::hex_fixed(firstMissing * result.chunkSize, 5),
                            QString::fromLatin1(kConsequence[static_cast<int>(result.kind)]));
    }
    return message;
}

void AdapterProtocol::follow(production::Cycle& cycle)
{
    connect(&cycle, &production::Cycle::transferStarted, this,
            [this](TransferKind kind, const QByteArray& image) {
                if (kind == TransferKind::Write) {
                    std::copy(image.cbegin(), image.cend(), editor_.image().begin());
                }
                beginTransfer(kind);
            });
    connect(&cycle, &production::Cycle::bytesMoved, this, &AdapterProtocol::setBytecounter);
    connect(&cycle, &production::Cycle::chunkRead, this, &AdapterProtocol::storeChunk);
    connect(&cycle, &production::Cycle::progress, this, &AdapterProtocol::progress);
    connect(&cycle, &production::Cycle::transferEnded, this, &AdapterProtocol::endTransfer);
}

void AdapterProtocol::setBytecounter(int value)
{
    bytecounter_ = value;
    emit bytecounterChanged(bytecounter());
}
