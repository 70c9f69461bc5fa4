#pragma once
// The files of a production run: the serial file, which holds the next device ID as a decimal
// number on one line and is replaced atomically (a new file renamed over the old), so a crash
// or a killed run never leaves it half written and never hands out an ID twice; and the
// production log, a CSV file with one row per chip.

#include <QDateTime>
#include <QString>

#include <optional>

namespace production {

//! The next ID from the serial file; nothing, with the problem in words, when the file is
//! missing, unreadable or holds anything but one decimal number.
std::optional<double> readNextId(const QString& path, QString* problem);
//! Replaces the serial file with next; false, with the problem, when it could not be written
//! (the old file then stays as it was).
bool storeNextId(const QString& path, double next, QString* problem);

struct LogRow {
    QDateTime time;  //!< when the chip was done, in UTC
    QString port;
    QString device;
    double id = 0;
    QString idHex;
    std::optional<quint16> crc;
    QString result;  //!< "passed", or the reason it failed
    double seconds = 0;
};
//! The log's first line, written when the file is new or empty.
QString logHeader();
//! Appends row (and the header to a new file); false, with the problem, when it failed.
bool appendLogRow(const QString& path, const LogRow& row, QString* problem);

}  // namespace production
