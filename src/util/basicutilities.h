#pragma once
// Conversion helpers shared by every window. They never reject input: odd characters are
// ignored, passed through or swallowed, because the text boxes rely on them for cleaning.

#include <QByteArray>
#include <QString>
#include <cstdint>

namespace util {

// Key filters: return the key code to deliver, or 0 to swallow the key.
qint16 key_decimal(qint16 key);
qint16 key_hex(qint16 key);

// Hexadecimal digits of text (others dropped, a..f upper-cased), last 200 digits, as a double.
double hex_value(const QString& text);
// The last two hexadecimal digits of text as a byte; missing digits count as leading zeros.
quint8 hex_byte(const QString& text);
// Upper-case hexadecimal without leading zeros; "X" prefix when the value had to be clamped.
QString hex_text(double value);
// Exactly width characters of hex_text(value): zero-padded or cut on the left.
QString hex_fixed(double value, int width);
// Exactly width characters: "0"-padded or cut on the left; the text is not cleaned.
QString zero_pad(const QString& text, int width);
// Field n (from 1) of text split at separator, or the field count as text for n = 0.
// A blank or empty separator compacts runs of blanks first.
QString text_field(const QString& text, qint32 field, const QString& separator);
// Takes the next complete "marker ... terminator" message out of buffer (updated in place).
QString response_extract(const QString& marker, const QString& terminator, QString& buffer);

// CRC-16/UMTS (poly 0x8005, init 0, unreflected, no final XOR); check value 0xFEE8.
quint16 crc16_compute(const QByteArray& bytes);

// Leading decimal number of a text ("12ab" -> 12, "abc" -> 0), as text boxes are read.
double leading_number(const QString& text);

}  // namespace util
