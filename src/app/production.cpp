/*
 * Runs whole-chip transfers through an AdapterSession and builds the stamp, write and verify cycle
 * on top of them. runTransfer connects the link, command and protocol report signals to a local
 * QObject, so every report emitted during the call is gathered into its result. stamp writes the
 * ID and an optional CRC into a copy and copies it back only when both succeed. writeAndVerify
 * puts the image into the editor, runs Write and then Verify, and compares the chip copy with the
 * image through differences. describe turns the first report of a failed transfer into the cycle's
 * reason.
 */
#include "production.h"

#include "adapterlink.h"
#include "adapterprotocol.h"
#include "adaptersession.h"
#include "commandlink.h"
#include "errortext.h"
#include "imageeditor.h"
#include "stamping.h"

#include <QObject>

namespace production {

namespace {

// Uppercase hexadecimal with no prefix or padding, e.g. 255 gives "FF"; the stamping calls take
// their addresses in this form.
QString hex(int value) { return QString::number(value, 16).toUpper(); }

}  // namespace

TransferResult runTransfer(AdapterSession& session, Transfer transfer)
{
    TransferResult result;
    // Without an open port the protocol is never called; the one report is enough to make ok()
    // false.
    if (!session.link().isOpen()) {
        result.reports << Report::plain(QStringLiteral("No port"),
                                        QStringLiteral("No port is open to the adapter."));
        return result;
    }
    // Qt drops all three connections when context is destroyed at return, so reports emitted later
    // never reach the finished result.
    QObject context;
    // Reports are appended in the order they are emitted, so reports.first() is the earliest one.
    const auto collect = [&result](const Report& r) { result.reports << r; };
    QObject::connect(&session.link(), &AdapterLink::failed, &context, collect);
    QObject::connect(&session.commands(), &CommandLink::failed, &context, collect);
    QObject::connect(&session.protocol(), &AdapterProtocol::report, &context, collect);
    switch (transfer) {
    case Transfer::Read: session.protocol().Read(); break;
    case Transfer::Write: session.protocol().Write(); break;
    case Transfer::Verify: session.protocol().Verify(); break;
    }
    return result;
}

QString addressText(int address)
{
    // rightJustified pads but does not cut, so 0x1F gives "0x001F" and 0x12345 gives "0x12345".
    return QStringLiteral("0x") + QString::number(address, 16).toUpper().rightJustified(4, u'0');
}

QList<Difference> differences(const ImageEditor& editor, int max, int* total)
{
    QList<Difference> found;
    int count = 0;
    for (int a = 0; a < editor.device_size(); ++a) {
        const quint8 chip = editor.chipCopy()[a];
        const quint8 image = editor.image()[a];
        if (chip == image) continue;
        // count is the running total of differing bytes and only the first max are kept; with max
        // 0 the list is empty but the total is still right.
        if (count++ < max) found.append({a, chip, image});
    }
    if (total) *total = count;
    return found;
}

std::optional<Stamped> stamp(ImageBytes& image, const DeviceInfo& device,
                             const StampRequest& request, QString* refusal)
{
    const auto refuse = [refusal](const QString& why) -> std::optional<Stamped> {
        if (refusal) *refusal = why;
        return std::nullopt;
    };
    // Stamped into a copy: the image takes the ID and its CRC both or neither.
    ImageBytes staged = image;
    // The ID is formatted with no fraction digits, e.g. 1234.0 becomes "1234".
    const QString decimal = QString::number(request.id, 'f', 0);
    const QString length = QString::number(request.idLength);
    const stamping::DeviceIdResult id = stamping::memory_device(
        staged,
        {decimal, stamping::device_hex(decimal, length), length, hex(request.idDest), false},
        device);
    if (!id.ok) return refuse(id.message);
    Stamped stamped{id.hex, std::nullopt};
    if (request.crc) {
        const StampRequest::Crc& c = *request.crc;
        const ImageOutcome crc =
            stamping::memory_crc16(staged, hex(c.begin), hex(c.end), hex(c.dest), device);
        if (!crc.ok) return refuse(crc.message);
        // Read back from staged low byte first: 0x34 at dest and 0x12 at dest + 1 give 0x1234.
        stamped.crc = quint16(staged[c.dest] | staged[c.dest + 1] << 8);
    }
    // Reached only after the ID and any CRC both succeeded; every refusal returns earlier and
    // leaves image unchanged.
    image = staged;
    return stamped;
}

CycleResult writeAndVerify(AdapterSession& session, ImageEditor& editor, const ImageBytes& image)
{
    CycleResult result;
    // Set before Write, so the Write sends this image and differences compares the chip against
    // it.
    editor.image() = image;
    const auto failed = [&result](const TransferResult& t, const char* what) {
        result.outcome = CycleResult::Outcome::AdapterFailed;
        result.reason =
            QStringLiteral("%1: %2").arg(QLatin1String(what), describe(t.reports.first()));
        return result;
    };
    const TransferResult write = runTransfer(session, Transfer::Write);
    // A failed Write skips Verify and the comparison altogether.
    if (!write.ok()) return failed(write, "Write");
    const TransferResult verify = runTransfer(session, Transfer::Verify);
    if (!verify.ok()) return failed(verify, "Verify");
    // At most 20 differences are kept; differenceCount holds them all.
    result.firstDifferences = differences(editor, 20, &result.differenceCount);
    if (result.differenceCount > 0) {
        // The loop runs upward from address 0, so first() is the lowest differing address.
        const Difference& d = result.firstDifferences.first();
        result.outcome = CycleResult::Outcome::Different;
        result.reason =
            QStringLiteral("Verify: %1 byte(s) differ; the first at 0x%2: the chip "
                           "holds %3, the image %4")
                .arg(result.differenceCount)
                .arg(hex(d.address))
                .arg(hex(d.chip).rightJustified(2, u'0'), hex(d.image).rightJustified(2, u'0'));
        return result;
    }
    result.outcome = CycleResult::Outcome::Passed;
    return result;
}

QString describe(const Report& report)
{
    // The number is explained by ErrorText only when the report has no message of its own.
    QString text = report.message.isEmpty() ? util::ErrorText(report.number, report.description)
                                            : report.message;
    if (!report.message.isEmpty() || report.number == 0) {
        // A message of its own says what happened; the caption names where.
    } else if (!report.description.isEmpty() && !text.contains(report.description)) {
        text += QStringLiteral(" (%1)").arg(report.description);
    }
    text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    // Line ends become spaces and simplified() collapses runs of whitespace, so the result fits on
    // one log or status line.
    return text.simplified();
}

}  // namespace production
