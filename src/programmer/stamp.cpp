/*
 * Stamps a 64-bit ID, and a CRC16 when the layout has a range, into a chip's image through the
 * stamping helpers, and reads both back. stamp() works on a copy and writes it back only once
 * every step has succeeded. readStamp() first checks that the fields lie inside both the device
 * and the bytes it is given, then reads them least significant byte first.
 */
#include "stamp.h"

#include "stamping.h"

namespace production {

namespace {

// Uppercase hexadecimal with no prefix and no padding, as the stamping helpers below are given
// addresses: 4096 gives "1000".
QString hex(int value) { return QString::number(value, 16).toUpper(); }

}  // namespace

QString checkLayout(const IdLayout& layout)
{
    // With no CRC range there is nothing for the ID to overlap, so the layout passes.
    if (!layout.crc) return {};
    return stamping::id_crc_overlap(layout.idDest, layout.idLength, layout.crc->dest);
}

std::optional<Stamped> stamp(ImageBytes& image, const DeviceInfo& device, const IdLayout& layout,
                             quint64 id, QString* refusal)
{
    // Each refusal stores its words only when the caller gave a place for them, and yields no
    // Stamped.
    const auto refuse = [refusal](const QString& why) -> std::optional<Stamped> {
        if (refusal) *refusal = why;
        return std::nullopt;
    };
    const QString layoutProblem = checkLayout(layout);
    if (!layoutProblem.isEmpty()) return refuse(layoutProblem);
    // An ID whose value needs more bytes than idLength is refused before any copy is made.
    const QString tooLarge = stamping::id_too_large(id, layout.idLength);
    if (!tooLarge.isEmpty()) return refuse(tooLarge);
    // Stamped into a copy: the image takes the ID and its CRC both or neither.
    ImageBytes staged = image;
    const QString length = QString::number(layout.idLength);
    // The hexadecimal text is made from the whole number, not through a floating-point value.
    const QString idHex = QString::number(id, 16).toUpper();
    const stamping::DeviceIdResult stamped = stamping::memory_device(
        staged, {QString::number(id), idHex, length, hex(layout.idDest), false}, device);
    if (!stamped.ok) return refuse(stamped.message);
    Stamped result{stamped.hex, std::nullopt};
    if (layout.crc) {
        const CrcRange& c = *layout.crc;
        const ImageOutcome crc =
            stamping::memory_crc16(staged, hex(c.begin), hex(c.end), hex(c.dest), device);
        if (!crc.ok) return refuse(crc.message);
        // Read back from the staged bytes low byte first: 0x34 at dest and 0x12 after it give
        // 0x1234.
        result.crc = quint16(staged[c.dest] | staged[c.dest + 1] << 8);
    }
    // The caller's image changes only here, after the ID and any CRC have both gone into the copy.
    image = staged;
    return result;
}

std::optional<StampReadBack> readStamp(const QByteArray& image, const DeviceInfo& device,
                                       const IdLayout& layout)
{
    const int end = layout.idDest + layout.idLength;
    // idLength 1..8 keeps the value within a quint64, and the field must end inside both the
    // device and the image given, or nothing is read.
    if (layout.idLength < 1 || layout.idLength > 8 || layout.idDest < 0 || end > device.size
        || end > image.size())
        return std::nullopt;
    StampReadBack back;
    // From the highest byte down, each shifted in below the last, so the first byte ends up least
    // significant: bytes 01 02 with idLength 2 give 0x0201.
    for (int j = layout.idLength - 1; j >= 0; --j)
        back.id = back.id << 8 | quint8(image[layout.idDest + j]);
    if (layout.crc) {
        const int d = layout.crc->dest;
        if (d < 0 || d + 2 > device.size || d + 2 > image.size()) return std::nullopt;
        back.crc = quint16(quint8(image[d]) | quint8(image[d + 1]) << 8);
    }
    return back;
}

QString addressText(int address)
{
    // Padded to at least four digits, never cut: 0x1F gives "0x001F", 0x12345 stays "0x12345".
    return QStringLiteral("0x") + QString::number(address, 16).toUpper().rightJustified(4, u'0');
}

}  // namespace production
