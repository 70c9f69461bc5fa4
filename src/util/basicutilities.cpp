/*
 * Cleans and converts user text and adapter replies: key filters, hexadecimal parsing and
 * formatting built on hex_digits, field splitting, message extraction from a receive buffer, a CRC
 * and a leading-number reader. Only response_extract keeps state, in the buffer the caller passes
 * in and gets back trimmed.
 */
#include "basicutilities.h"

#include <QList>

#include <cmath>

namespace util {

namespace {

int hex_digit(QChar c)
{
    const ushort u = c.unicode();
    if (u >= '0' && u <= '9') return u - '0';
    if (u >= 'A' && u <= 'F') return u - 'A' + 10;
    if (u >= 'a' && u <= 'f') return u - 'a' + 10;
    return -1;
}

// The hexadecimal digits of text, in order, as values 0..15.
QList<int> hex_digits(const QString& text)
{
    QList<int> digits;
    digits.reserve(text.size());
    for (QChar c : text) {
        const int d = hex_digit(c);
        if (d >= 0) digits.append(d);
    }
    return digits;
}

}  // namespace

qint16 key_decimal(qint16 key)
{
    // Digits and the codes 13, 8 and 127 pass unchanged; every other key becomes 0.
    if ((key >= '0' && key <= '9') || key == 13 || key == 8 || key == 127) return key;
    return 0;
}

qint16 key_hex(qint16 key)
{
    if ((key >= '0' && key <= '9') || (key >= 'A' && key <= 'F')) return key;
    if (key == 13 || key == 8 || key == 127) return key;
    if (key >= 'a' && key <= 'f') return static_cast<qint16>(key - 32);
    return 0;
}

double hex_value(const QString& text)
{
    QList<int> digits = hex_digits(text);
    // Only the last 200 digits count, which keeps the sum within a double's range.
    if (digits.size() > 200) digits = digits.mid(digits.size() - 200);
    double sum = 0.0;
    double place = 1.0;
    // Sums from the rightmost digit with a growing place value: "1G2" gives digits 1 and 2, so 2 +
    // 1*16 = 18.
    for (qsizetype i = digits.size() - 1; i >= 0; --i) {
        sum += digits[i] * place;
        place *= 16.0;
    }
    return sum;
}

quint8 hex_byte(const QString& text)
{
    const QList<int> digits = hex_digits(text);
    const int n = static_cast<int>(digits.size());
    // "1F3" gives 0xF3 and "7" gives 0x07; text with no digits gives 0.
    const int hi = n >= 2 ? digits[n - 2] : 0;
    const int lo = n >= 1 ? digits[n - 1] : 0;
    return static_cast<quint8>(hi * 16 + lo);
}

QString hex_text(double value)
{
    constexpr double kMax = 2251799813685247.0;   // 2^51 - 1
    constexpr double kMin = -2251799813685248.0;  // -2^51
    QString mark;
    double v = value;
    if (v > kMax) {
        v = kMax;
        mark = QStringLiteral("X");
    }
    if (v < kMin) {
        v = kMin;
        mark = QStringLiteral("X");
    }
    static const char kDigits[] = "0123456789ABCDEF";
    QString out = mark;
    bool started = false;
    // Fourteen places, 16^13 down to 16^0, with leading zeros skipped; place 0 always prints, so 0
    // gives "0" and 255 gives "FF". The floor at place 0 drops any fraction.
    for (int i = 13; i >= 0; --i) {
        const double p = std::ldexp(1.0, 4 * i);
        const double digit = std::floor(v / p);
        v -= digit * p;
        // A negative value leaves -1 at the top place (never printed), then its complement
        // modulo 16^13 in the places below.
        const int d = static_cast<int>(digit);
        if (d > 0 || started || i == 0) {
            out += QLatin1Char(kDigits[d & 15]);
            started = true;
        }
    }
    return out;
}

QString hex_fixed(double value, int width)
{
    if (width <= 0) return {};
    // Pads on the left and keeps the rightmost width characters: 0x1F at width 4 gives "001F", and
    // 0x12345 gives "2345".
    const QString s = QString(width, QLatin1Char('0')) + hex_text(value);
    return s.right(width);
}

QString zero_pad(const QString& text, int width)
{
    if (width <= 0) return {};
    return (QString(width, QLatin1Char('0')) + text).right(width);
}

QString text_field(const QString& text, qint32 field, const QString& separator)
{
    QString t = text;
    QChar sep;
    // A blank or empty separator shrinks runs of blanks to one and drops leading blanks, so "  a
    // b" becomes "a b"; one trailing blank stays.
    if (separator.isEmpty() || separator.at(0) == QLatin1Char(' ')) {
        sep = QLatin1Char(' ');
        QString compact;
        compact.reserve(t.size());
        bool lastBlank = true;  // drops leading blanks
        for (QChar c : t) {
            if (c == sep) {
                if (!lastBlank) compact += c;
                lastBlank = true;
            } else {
                compact += c;
                lastBlank = false;
            }
        }
        t = compact;
    } else {
        sep = separator.at(0);
    }

    if (field == 0) {
        if (t.isEmpty()) return QStringLiteral("0");
        const qsizetype n = t.count(sep);
        if (n == 0) return QStringLiteral("1");
        // The count is separators plus one, less one for a trailing separator, so "a,b," counts 2.
        return QString::number(n + 1 - (t.endsWith(sep) ? 1 : 0));
    }
    // A negative field, one above 8000 or one past the last field gives empty text.
    if (field < 0 || field > 8000) return {};
    if (!t.contains(sep)) return field == 1 ? t : QString();

    qsizetype start = 0;
    for (qint32 k = 1; k < field; ++k) {
        const qsizetype pos = t.indexOf(sep, start);
        if (pos < 0) return {};
        start = pos + 1;
    }
    const qsizetype end = t.indexOf(sep, start);
    return end < 0 ? t.mid(start) : t.mid(start, end - start);
}

QString response_extract(const QString& marker, const QString& terminator, QString& buffer)
{
    if (buffer.isEmpty() || marker.isEmpty() || terminator.isEmpty()) return {};
    // Only the first character of marker and of terminator is used.
    const QChar term = terminator.at(0);
    const QChar mark = marker.at(0);

    auto dropLeadingTerminators = [&](QString& b) {
        qsizetype i = 0;
        while (i < b.size() && b.at(i) == term) ++i;
        if (i > 0) b.remove(0, i);
    };

    dropLeadingTerminators(buffer);
    for (;;) {
        const qsizetype t = buffer.indexOf(term);
        if (t < 0) {
            // With no complete message yet, text before the last marker is dropped so the partial
            // message waits at the front.
            const qsizetype m = buffer.lastIndexOf(mark);
            if (m > 0) buffer.remove(0, m);
            return {};
        }
        // The last marker before the first terminator starts the message. With marker "#" and
        // terminator CR, "xx#AB\r#C" yields "AB" and leaves "#C".
        const qsizetype m = buffer.lastIndexOf(mark, t);
        if (m >= 0) {
            const QString message = buffer.mid(m + 1, t - m - 1);
            buffer.remove(0, t + 1);
            if (!buffer.isEmpty() && !buffer.contains(mark)) buffer.clear();
            return message;
        }
        // A terminator with no marker before it goes, with everything before it, and the search
        // repeats while another terminator remains.
        buffer.remove(0, t + 1);
        if (!buffer.contains(term)) {
            dropLeadingTerminators(buffer);
            return {};
        }
    }
}

quint16 crc16_compute(const QByteArray& bytes)
{
    // Register machine over the message followed by two zero bytes.
    quint16 reg = 0;
    auto feed = [&reg](quint8 byte) {
        for (int bit = 7; bit >= 0; --bit) {
            const bool top = reg & 0x8000;
            reg = static_cast<quint16>((reg << 1) | ((byte >> bit) & 1));
            if (top) reg ^= 0x8005;
        }
    };
    for (char c : bytes) feed(static_cast<quint8>(c));
    // The two zero bytes push the message's last 16 bits through the register, so the register
    // then holds the CRC.
    feed(0);
    feed(0);
    return reg;
}

double leading_number(const QString& text)
{
    const QString t = text.trimmed();
    qsizetype i = 0;
    if (i < t.size() && (t.at(i) == QLatin1Char('-') || t.at(i) == QLatin1Char('+'))) ++i;
    const qsizetype digitsStart = i;
    while (i < t.size() && t.at(i).isDigit() && t.at(i).unicode() < 128) ++i;
    if (i < t.size() && t.at(i) == QLatin1Char('.')) {
        ++i;
        while (i < t.size() && t.at(i).unicode() >= '0' && t.at(i).unicode() <= '9') ++i;
    }
    // Takes a sign, ASCII digits and an optional fraction, so "-.5x" gives -0.5; a lone "." fails
    // to convert and gives 0, and a sign alone also gives 0.
    if (i == digitsStart) return 0.0;
    bool ok = false;
    const double v = t.left(i).toDouble(&ok);
    return ok ? v : 0.0;
}

}  // namespace util
