#include "hexlines.h"

#include <QFile>
#include <QFileInfo>

#include <array>

namespace bootloader {

namespace {

constexpr int kEndOfFile = 0x01;

int hexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

QString hexByte(int value)
{
    return QStringLiteral("%1").arg(value, 2, 16, QLatin1Char('0')).toUpper();
}

// Calls take(line) for each line of data, in order, until it returns false.
template <typename Take>
void forEachLine(const QByteArray& data, Take&& take)
{
    const QByteArrayView all(data);
    qsizetype start = 0;
    for (qsizetype i = 0; i < all.size(); ++i) {
        const char c = all[i];
        if (c != '\r' && c != '\n') continue;
        if (!take(all.sliced(start, i - start))) return;
        if (c == '\r' && i + 1 < all.size() && all[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < all.size()) take(all.sliced(start));
}

bool isEndOfFile(QByteArrayView record)
{
    return record.size() >= 9 && hexDigit(record[7]) * 16 + hexDigit(record[8]) == kEndOfFile;
}

QString commentProblem(QByteArrayView line)
{
    for (char c : line) {
        // The boot loader would take what follows a "$" as a command of its own.
        if (c == '$') return QStringLiteral("a comment line must not hold \"$\"");
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F)
            return QStringLiteral("a comment line must not hold control characters");
    }
    return QString();
}

QString recordProblem(QByteArrayView line)
{
    for (qsizetype i = 1; i < line.size(); ++i) {
        if (hexDigit(line[i]) < 0)
            return QStringLiteral("character %1 is not a hexadecimal digit").arg(i + 1);
    }
    const qsizetype digits = line.size() - 1;
    if (digits % 2) return QStringLiteral("odd number of hexadecimal digits");
    const qsizetype n = digits / 2;
    // Count, address (two bytes), type and checksum.
    if (n < 5) return QStringLiteral("too short for an Intel HEX record");
    const auto byteAt = [&line](qsizetype k) {
        return hexDigit(line[1 + 2 * k]) * 16 + hexDigit(line[2 + 2 * k]);
    };
    const int count = byteAt(0);
    if (n - 5 != count) {
        return QStringLiteral("the byte count says %1 data bytes, the record holds %2")
            .arg(count)
            .arg(n - 5);
    }
    int sum = 0;
    for (qsizetype k = 0; k + 1 < n; ++k) sum += byteAt(k);
    const int checksum = (0x100 - (sum & 0xFF)) & 0xFF;
    if (byteAt(n - 1) != checksum) {
        return QStringLiteral("checksum %1, should be %2")
            .arg(hexByte(byteAt(n - 1)), hexByte(checksum));
    }
    // Data bytes each record type carries; -1: any number.
    constexpr std::array<int, 6> kLength{-1, 0, 2, 4, 2, 4};
    const int type = byteAt(3);
    if (type >= int(kLength.size()))
        return QStringLiteral("unknown record type %1").arg(hexByte(type));
    if (kLength[type] >= 0 && count != kLength[type]) {
        return QStringLiteral("a record of type %1 must hold %2 data bytes, not %3")
            .arg(hexByte(type))
            .arg(kLength[type])
            .arg(count);
    }
    return QString();
}

QString lineProblem(QByteArrayView line)
{
    if (line.isEmpty()) return QStringLiteral("empty line");
    if (line.front() != ';' && line.front() != ':')
        return QStringLiteral("neither an Intel HEX record (\":\") nor a comment line (\";\")");
    if (line.size() > kMaxHexLineChars)
        return QStringLiteral("longer than %1 characters").arg(kMaxHexLineChars);
    return line.front() == ';' ? commentProblem(line) : recordProblem(line);
}

HexLines refused(const QString& why)
{
    HexLines result;
    result.error = why;
    return result;
}

}  // namespace

QStringList split_hex_lines(const QByteArray& data)
{
    QStringList lines;
    forEachLine(data, [&lines](QByteArrayView line) {
        lines.append(QString::fromLatin1(line));
        return true;
    });
    return lines;
}

HexLines check_hex_lines(const QByteArray& data)
{
    HexLines result;
    bool ended = false;
    forEachLine(data, [&](QByteArrayView line) {
        const qsizetype number = result.lines.size() + 1;
        if (number > kMaxHexLines) {
            result.error =
                QStringLiteral("The file has more than %1 lines: not sent").arg(kMaxHexLines);
            return false;
        }
        if (const QString why = lineProblem(line); !why.isEmpty()) {
            result.error =
                QStringLiteral("Line %1: %2. Nothing was sent.").arg(QString::number(number), why);
            return false;
        }
        result.lines.append(QString::fromLatin1(line));
        ended = line.front() == ':' && isEndOfFile(line);
        return !ended;
    });
    if (result.ok() && result.lines.isEmpty()) {
        result.error = QStringLiteral("The file is empty: nothing to send");
    } else if (result.ok() && !ended) {
        result.error =
            QStringLiteral("No end-of-file record (:00000001FF) in the file. Nothing was sent.");
    }
    if (!result.ok()) result.lines.clear();
    return result;
}

HexLines read_hex_lines(const QString& path)
{
    // A FIFO or a device would block the open or the read, or never end.
    const QFileInfo info(path);
    if (info.exists() && !info.isFile())
        return refused(QStringLiteral("Not a regular file: not sent"));
    const QString tooLarge =
        QStringLiteral("The file is larger than %1 MB: not sent").arg(kMaxHexFileBytes >> 20);
    if (info.size() > kMaxHexFileBytes) return refused(tooLarge);

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return refused(QStringLiteral("Cannot open the file: %1").arg(file.errorString()));
    // Read with a bound: the file may have grown since its size was looked at.
    const QByteArray data = file.read(kMaxHexFileBytes + 1);
    if (file.error() != QFileDevice::NoError)
        return refused(QStringLiteral("Cannot read the file: %1").arg(file.errorString()));
    if (data.size() > kMaxHexFileBytes) return refused(tooLarge);
    return check_hex_lines(data);
}

}  // namespace bootloader
