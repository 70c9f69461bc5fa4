/*
 * Reads and replaces the serial file and appends rows to the production log. readNextId checks the
 * file's existence, size and content before trusting the number in it. storeNextId writes through
 * QSaveFile, so the old file stays in place until the new one is committed. appendLogRow opens the
 * log for appending, writes the header into an empty file and quotes free-text fields as CSV
 * needs. Every failure passes through fail, which fills problem when one is given.
 */
#include "productionfiles.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

namespace production {

namespace {

// A file larger than this is refused before it is read.
constexpr qint64 kSerialFileMax = 64;  // one number and its line end, with room to spare
constexpr double kLargestId = 2251799813685247.0;  // IDs are exact up to 2^51 - 1

bool fail(QString* problem, const QString& text)
{
    if (problem) *problem = text;
    return false;
}

// A CSV field: quoted when it holds a separator, a quote or a line end.
QString field(QString text)
{
    // Text without a comma, quote or line end goes out as it is; `say "hi"` becomes `"say
    // ""hi"""`.
    if (!text.contains(u',') && !text.contains(u'"') && !text.contains(u'\n')
        && !text.contains(u'\r'))
        return text;
    return u'"' + text.replace(QStringLiteral("\""), QStringLiteral("\"\"")) + u'"';
}

}  // namespace

std::optional<double> readNextId(const QString& path, QString* problem)
{
    const QFileInfo info(path);
    if (!info.exists()) {
        fail(problem,
             QStringLiteral("%1: no such file; it must hold the next device ID").arg(path));
        return std::nullopt;
    }
    if (!info.isFile() || info.size() > kSerialFileMax) {
        fail(problem,
             QStringLiteral("%1: not a serial file (one decimal number on one line)").arg(path));
        return std::nullopt;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        fail(problem, QStringLiteral("%1: %2").arg(path, file.errorString()));
        return std::nullopt;
    }
    // At most 65 bytes are read; trimmed() removes the line end and any surrounding spaces.
    const QString text = QString::fromLatin1(file.read(kSerialFileMax + 1)).trimmed();
    // Only 1 to 16 plain digits pass: no sign, decimal point or inner space.
    static const QRegularExpression number(QStringLiteral("^[0-9]{1,16}$"));
    // Sixteen digits can still exceed the limit, e.g. "9999999999999999" matches the pattern but
    // is refused here.
    if (!number.match(text).hasMatch() || text.toDouble() > kLargestId) {
        fail(problem, QStringLiteral("%1: holds \"%2\", not the next device ID as a decimal number")
                          .arg(path, text.left(20)));
        return std::nullopt;
    }
    return text.toDouble();
}

bool storeNextId(const QString& path, double next, QString* problem)
{
    // Checked before anything is opened, so a refused value leaves the old file untouched.
    if (next > kLargestId) {
        return fail(problem, QStringLiteral("%1: the next device ID would be beyond the largest "
                                            "one handled exactly (2^51 - 1)")
                                 .arg(path));
    }
    QSaveFile file(path);
    // For example, 1001 is written as "1001\n", the form readNextId accepts.
    const QByteArray text = QByteArray::number(next, 'f', 0) + '\n';
    // Without commit() QSaveFile discards its temporary file, so a failed open or a short write
    // leaves the old serial file as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
        return fail(problem, QStringLiteral("%1: %2").arg(path, file.errorString()));
    return true;
}

QString logHeader() { return QStringLiteral("time_utc,port,device,id,id_hex,crc,result,seconds"); }

bool appendLogRow(const QString& path, const LogRow& row, QString* problem)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return fail(problem, QStringLiteral("%1: %2").arg(path, file.errorString()));
    QString line;
    // The header is written only when the file is empty at open, whether it is new or was
    // truncated.
    if (file.size() == 0) line = logHeader() + u'\n';
    line +=
        QStringList{
            row.time.toUTC().toString(Qt::ISODate),
            field(row.port),
            field(row.device),
            QString::number(row.id, 'f', 0),
            row.idHex,
            row.crc ? QString::number(*row.crc, 16).toUpper().rightJustified(4, u'0') : QString(),
            field(row.result),
            QString::number(row.seconds, 'f', 3),
        }
            .join(u',')
        + u'\n';
    const QByteArray bytes = line.toUtf8();
    // Flushed here so the row reaches the file before success is reported.
    if (file.write(bytes) != bytes.size() || !file.flush())
        return fail(problem, QStringLiteral("%1: %2").arg(path, file.errorString()));
    return true;
}

}  // namespace production
