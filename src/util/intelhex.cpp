/*
 * Parses and builds Intel HEX record lines. parseRecord checks a line in a fixed order and stops
 * at the first problem, reporting it through the optional problem pointer: the leading colon, the
 * length limit, that every character is a hex digit, an even digit count, at least five bytes, the
 * byte count, the checksum, and then the type and the length that type requires. Only a line that
 * passes every check is decoded into a Record. recordLine does the reverse: it appends the two's
 * complement of the byte sum as the checksum.
 */
#include "intelhex.h"

#include <array>

namespace intelhex {

namespace {

// Returns -1 for any character that is not a hex digit. parseRecord uses that as its signal to
// reject the line.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

QString hexByte(int value)
{
    // Two upper-case digits with a leading zero, so 10 gives "0A".
    return QStringLiteral("%1").arg(value, 2, 16, QLatin1Char('0')).toUpper();
}

std::optional<Record> fail(QString* problem, const QString& why)
{
    // problem may be null, and the caller then only learns that parsing failed.
    if (problem) *problem = why;
    return std::nullopt;
}

}  // namespace

std::optional<Record> parseRecord(QByteArrayView line, QString* problem)
{
    if (line.isEmpty() || line.front() != ':')
        return fail(problem, QStringLiteral("not an Intel HEX record (\":\")"));
    if (line.size() > kMaxRecordChars)
        return fail(problem, QStringLiteral("longer than %1 characters").arg(kMaxRecordChars));
    for (qsizetype i = 1; i < line.size(); ++i) {
        if (hexDigit(line[i]) < 0)
            return fail(problem,
                        QStringLiteral("character %1 is not a hexadecimal digit").arg(i + 1));
    }
    const qsizetype digits = line.size() - 1;
    if (digits % 2) return fail(problem, QStringLiteral("odd number of hexadecimal digits"));
    const qsizetype n = digits / 2;
    // Count, address (two bytes), type and checksum.
    if (n < 5) return fail(problem, QStringLiteral("too short for an Intel HEX record"));
    const auto byteAt = [&line](qsizetype k) {
        return hexDigit(line[1 + 2 * k]) * 16 + hexDigit(line[2 + 2 * k]);
    };
    const int count = byteAt(0);
    if (n - 5 != count) {
        return fail(problem,
                    QStringLiteral("the byte count says %1 data bytes, the record holds %2")
                        .arg(count)
                        .arg(n - 5));
    }
    int sum = 0;
    for (qsizetype k = 0; k + 1 < n; ++k) sum += byteAt(k);
    // The checksum makes all the bytes sum to 0 modulo 256. For ":00000001FF" the bytes 00 00 00
    // 01 sum to 1, so the checksum is (0x100 - 1) & 0xFF = 0xFF.
    const int checksum = (0x100 - (sum & 0xFF)) & 0xFF;
    if (byteAt(n - 1) != checksum) {
        return fail(problem, QStringLiteral("checksum %1, should be %2")
                                 .arg(hexByte(byteAt(n - 1)), hexByte(checksum)));
    }
    // Data bytes each record type carries; -1: any number.
    constexpr std::array<int, 6> kLength{-1, 0, 2, 4, 2, 4};
    const int type = byteAt(3);
    // A type is one byte and never negative, so only the upper bound needs a check; types 0x06 and
    // above are refused.
    if (type >= int(kLength.size()))
        return fail(problem, QStringLiteral("unknown record type %1").arg(hexByte(type)));
    if (kLength[type] >= 0 && count != kLength[type]) {
        return fail(problem, QStringLiteral("a record of type %1 must hold %2 data bytes, not %3")
                                 .arg(hexByte(type))
                                 .arg(kLength[type])
                                 .arg(count));
    }
    // The address field is big-endian: the bytes 12 34 give 0x1234.
    Record record{type, byteAt(1) << 8 | byteAt(2), {}};
    record.data.reserve(count);
    for (int k = 0; k < count; ++k) record.data.append(char(byteAt(4 + k)));
    return record;
}

QByteArray recordLine(int type, int address, QByteArrayView data)
{
    QByteArray raw;
    raw.reserve(5 + data.size());
    raw.append(char(data.size()));
    raw.append(char(address >> 8));
    raw.append(char(address));
    raw.append(char(type));
    raw.append(data);
    quint8 sum = 0;
    for (char c : raw) sum = quint8(sum + quint8(c));
    // A sum of 0 gives quint8(0x100), which is 0, the same value parseRecord expects.
    raw.append(char(quint8(0x100 - sum)));
    return ':' + raw.toHex().toUpper();
}

}  // namespace intelhex
