/*
 * Implements the device ID and CRC16 stamps and the key and normalising rules of their fields.
 * Every stamp or pull first turns the field texts into numbers, then checks the range with
 * id_range_problem or the CRC checks; only a range that passes touches the image. The hex text is
 * what gets stamped, so device_pull and memory_device both rebuild it through device_hex.
 */
#include "stamping.h"

#include "basicutilities.h"

#include <QByteArray>

#include <algorithm>
#include <cmath>

namespace stamping {

namespace {

constexpr double kLastIndex = kImageEntries - 1;
constexpr qint16 kEnter = 13;

// devicelength's value: its leading decimal number rounded to an integer (halves to even).
double id_length(const QString& text) { return std::nearbyint(util::leading_number(text)); }

// The decimal text of an ID: whole numbers without fraction or exponent.
QString decimal_text(double value)
{
    // Whole values print with no fraction or exponent, so 1e6 gives "1000000"; other values print
    // with 15 significant digits.
    if (value == std::floor(value)) return QString::number(value, 'f', 0);
    return QString::number(value, 'g', 15);
}

// Why length bytes from dest cannot be stamped or pulled; empty when they lie at or below
// last, the last address of where (the image, or the device).
QString id_range_problem(double dest, double length, double last, const QString& where)
{
    if (length < 0) {
        return QStringLiteral("Device ID length %1 is negative").arg(decimal_text(length));
    }
    // A zero length never lies outside. Example: dest 0x1FFFE with length 4 covers
    // 0x1FFFE..0x20001, which is refused when last is 0x1FFFF.
    if (length > 0 && dest + length - 1 > last) {
        return QStringLiteral("Device ID bytes %1..%2 lie outside %3 (last address %4)")
            .arg(outcome_address(dest), outcome_address(dest + length - 1), where,
                 outcome_address(last));
    }
    return {};
}

QString deviceWhere(const DeviceInfo& device) { return QStringLiteral("the ") + device.name(); }

DeviceIdResult refused_id(const QString& problem, const QString& decimal, const QString& hex)
{
    DeviceIdResult r;
    r.ok = false;
    r.message = problem;
    r.decimal = decimal;
    r.hex = hex;
    return r;
}

}  // namespace

QString device_hex(const QString& decimal, const QString& length)
{
    // No ID can be longer than the image; the cap keeps an absurd length from allocating
    // gigabytes of zeros on every keystroke.
    const double digits = 2 * std::min(id_length(length), double(kImageEntries));
    // Example: length "2" asks for 4 digits, so decimal "258" gives a four-digit hex text.
    return util::hex_fixed(util::leading_number(decimal), int(digits));
}

qint16 decimal_key(qint16 key, QString& text)
{
    const qint16 k = util::key_decimal(key);
    // Enter never reaches the field: it normalises the text and returns 0, so the field treats the
    // key as swallowed.
    if (k == kEnter) {
        text = decimal_normalised(text);
        return 0;
    }
    return k;
}

QString decimal_normalised(const QString& text)
{
    return text.isEmpty() ? QStringLiteral("0") : text;
}

qint16 dest_key(qint16 key, QString& text)
{
    const qint16 k = util::key_hex(key);
    if (k == kEnter) {
        text = dest_normalised(text);
        return 0;
    }
    return k;
}

QString dest_normalised(const QString& text)
{
    const QString t = text.isEmpty() ? QStringLiteral("0") : text;
    // Going through the numeric value drops leading zeros: "00A0" becomes "A0".
    return util::hex_text(util::hex_value(t));
}

DeviceIdResult device_pull(const ImageBytes& image, const QString& length, const QString& dest)
{
    const double n = id_length(length);
    const double d = util::hex_value(dest);
    const QString problem = id_range_problem(d, n, kLastIndex, QStringLiteral("the image"));
    if (!problem.isEmpty()) return refused_id(problem, {}, {});

    const int first = int(d);
    QString hex;
    // Reads from the highest address down, so the hex text puts the most significant byte first.
    // Example: 0x34 at dest and 0x12 at dest + 1 give "1234", which is decimal 4660.
    for (int i = int(n) - 1; i >= 0; --i) hex += util::hex_fixed(image[first + i], 2);

    DeviceIdResult r;
    r.decimal = decimal_text(util::hex_value(hex));
    r.hex = device_hex(r.decimal, length);
    return r;
}

DeviceIdResult memory_device(ImageBytes& image, const DeviceIdFields& fields,
                             const DeviceInfo& device)
{
    const double n = id_length(fields.length);
    const double d = util::hex_value(fields.dest);
    // Checked against the device's last address, not the image's, so a stamp lands only where
    // Write takes it.
    const QString problem = id_range_problem(d, n, device.size - 1, deviceWhere(device));
    if (!problem.isEmpty()) return refused_id(problem, fields.decimal, fields.hex);

    DeviceIdResult r;
    r.decimal = fields.decimal;
    r.hex = fields.hex;
    // The incremented ID is the one stamped and returned, so each stamp writes the next ID.
    if (fields.autoIncrement) {
        r.decimal = decimal_text(util::leading_number(fields.decimal) + 1);
        r.hex = device_hex(r.decimal, fields.length);
    }

    const int bytes = int(n);
    const int first = int(d);
    r.hex = util::zero_pad(r.hex, 2 * bytes);
    for (int j = 0; j < bytes; ++j) {
        // Digit pair j, counting from the most significant, goes to first + bytes - 1 - j.
        // Example: "1234" at dest 0x10 puts 0x12 at 0x11 and 0x34 at 0x10.
        image[first + bytes - 1 - j] = util::hex_byte(r.hex.mid(2 * j, 2));
    }
    return r;
}

qint16 crc_address_key(qint16 key, QString& text)
{
    const qint16 k = util::key_hex(key);
    if (k == kEnter) {
        text = crc_address_normalised(text);
        return 0;
    }
    return k;
}

QString crc_address_normalised(const QString& text) { return util::zero_pad(text, 5); }

ImageOutcome memory_crc16(ImageBytes& image, const QString& begin, const QString& end,
                          const QString& dest, const DeviceInfo& device)
{
    const double b = util::hex_value(begin);
    const double e = util::hex_value(end);
    const double d = util::hex_value(dest);
    const double last = device.size - 1;
    // An empty range (begin after end) reads nothing, so it is not checked against the device.
    if (b <= e && e > last) {
        return ImageOutcome::refused(
            QStringLiteral("CRC range %1..%2 lies outside %3 (last address %4)")
                .arg(outcome_address(b), outcome_address(e), deviceWhere(device),
                     outcome_address(last)));
    }
    if (d + 1 > last) {
        return ImageOutcome::refused(
            QStringLiteral("CRC bytes %1..%2 lie outside %3 (last address %4)")
                .arg(outcome_address(d), outcome_address(d + 1), deviceWhere(device),
                     outcome_address(last)));
    }

    const int at = int(d);
    QByteArray bytes;
    if (b <= e) {
        for (int a = int(b); a <= int(e); ++a) {
            // Leaves out the CRC's own two bytes, so the stored CRC does not depend on what was
            // there before.
            if (a != at && a != at + 1) bytes.append(char(image[a]));
        }
    }
    const quint16 crc = util::crc16_compute(bytes);
    image[at] = quint8(crc & 0xFF);
    image[at + 1] = quint8(crc >> 8);
    return ImageOutcome::success();
}

QString id_crc_overlap(double idDest, double idLength, double crcDest)
{
    if (idLength < 1) return {};
    const double idLast = idDest + idLength - 1;
    // The ID covers idDest..idLast and the CRC covers crcDest..crcDest + 1. Example: an ID at 0x10
    // of length 4 meets a CRC at 0x0F, because 0x0F + 1 reaches 0x10.
    if (crcDest > idLast || crcDest + 1 < idDest) return {};
    return QStringLiteral("The device ID (%1..%2) and the CRC16 (%3..%4) share bytes: each chip "
                          "would get the same bytes there. Move the ID or the CRC16")
        .arg(outcome_address(idDest), outcome_address(idLast), outcome_address(crcDest),
             outcome_address(crcDest + 1));
}

QString id_too_large(quint64 id, int length)
{
    // Eight or more bytes hold any quint64, and stopping there keeps the shift below 64 bits.
    if (length >= 8 || (length >= 0 && (id >> (8 * length)) == 0)) return {};
    int needed = 1;
    while (needed < 8 && (id >> (8 * needed)) != 0) ++needed;
    return QStringLiteral("Device ID %1 needs %2 bytes, but the ID length is %3 byte(s)")
        .arg(id)
        .arg(needed)
        .arg(length);
}

}  // namespace stamping
