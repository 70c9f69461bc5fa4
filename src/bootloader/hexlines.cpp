#include "hexlines.h"

#include <QFile>

#include <limits>

namespace bootloader {

namespace {

// Appends the lines of data to lines, stopping once more than limit lines have been found.
void split_into(const QByteArray& data, QStringList& lines, qsizetype limit)
{
    qsizetype start = 0;
    const qsizetype n = data.size();
    for (qsizetype i = 0; i < n && lines.size() <= limit; ++i) {
        if (data.at(i) != '\r') continue;
        lines.append(QString::fromLatin1(data.constData() + start, i - start));
        if (i + 1 < n && data.at(i + 1) == '\n') ++i;
        start = i + 1;
    }
    if (start < n && lines.size() <= limit) {
        lines.append(QString::fromLatin1(data.constData() + start, n - start));
    }
}

}  // namespace

QStringList split_hex_lines(const QByteArray& data)
{
    QStringList lines;
    split_into(data, lines, std::numeric_limits<qsizetype>::max() - 1);
    return lines;
}

HexLines read_hex_lines(const QString& path)
{
    HexLines result;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        result.error = QStringLiteral("Cannot open the file: %1").arg(file.errorString());
        return result;
    }
    const QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        result.error = QStringLiteral("Cannot read the file: %1").arg(file.errorString());
        return result;
    }
    split_into(data, result.lines, kMaxHexLines);
    if (result.lines.isEmpty()) {
        result.error = QStringLiteral("The file is empty: nothing to send");
    } else if (result.lines.size() > kMaxHexLines) {
        result.error =
            QStringLiteral("The file has more than %1 lines: not sent").arg(kMaxHexLines);
    }
    if (!result.ok()) result.lines.clear();
    return result;
}

}  // namespace bootloader
