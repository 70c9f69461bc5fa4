/*
 * Writes the production log as CSV: checkLogFile asks whether the path can take rows, and
 * appendLogRow builds one line per chip, headed by logHeader when the file is missing or empty,
 * and appends it through durablefile as UTF-8.
 */
#include "productionlog.h"

#include "durablefile.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

namespace production {

namespace {

bool fail(QString* problem, const QString& text)
{
    if (problem) *problem = text;
    return false;
}

// A CSV field: quoted when it holds a separator, a quote or a line end.
QString field(QString text)
{
    if (!text.contains(u',') && !text.contains(u'"') && !text.contains(u'\n')
        && !text.contains(u'\r'))
        return text;
    // Quotes inside are doubled within the surrounding quotes, so a"b is written as "a""b".
    return u'"' + text.replace(QStringLiteral("\""), QStringLiteral("\"\"")) + u'"';
}

}  // namespace

QString logHeader() { return QStringLiteral("time_utc,port,device,id,id_hex,crc,result,seconds"); }

bool checkLogFile(const QString& path, QString* problem)
{
    if (const auto failed = durablefile::checkWritable(path, durablefile::Way::Append))
        return fail(problem, failed->message);
    return true;
}

bool appendLogRow(const QString& path, const LogRow& row, QString* problem)
{
    const QFileInfo info(path);
    QString line;
    // A file that exists but is empty also gets the header, in the same append as its first row.
    if (!info.exists() || info.size() == 0) line = logHeader() + u'\n';
    // port, device and result go through field; the CRC is four upper-case hex digits, zero-padded
    // (0x1a2 gives 01A2), or empty when there is none.
    line +=
        QStringList{
            row.time.toUTC().toString(Qt::ISODate),
            field(row.port),
            field(row.device),
            QString::number(row.id),
            row.idHex,
            row.crc ? QString::number(*row.crc, 16).toUpper().rightJustified(4, u'0') : QString(),
            field(row.result),
            QString::number(row.seconds, 'f', 3),
        }
            .join(u',')
        + u'\n';
    if (const auto failed = durablefile::appendSynced(path, line.toUtf8()))
        return fail(problem, failed->message);
    return true;
}

}  // namespace production
