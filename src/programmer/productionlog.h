#pragma once
// The production log: a CSV file with one row per chip, passed or not. A row is on disk (synced)
// before the chip is said to have passed, so the log never knows less than the operator saw.

#include <QDateTime>
#include <QString>

#include <optional>

namespace production {

struct LogRow {
    QDateTime time;  //!< when the chip was done, in UTC
    QString port;
    QString device;
    quint64 id = 0;
    QString idHex;
    std::optional<quint16> crc;
    QString result;  //!< "passed", or the reason it failed
    double seconds = 0;
};

//! The log's first line, written when the file is new or empty.
QString logHeader();

//! Whether path can take rows: a regular file that can be appended to, or a new file in a
//! folder that can be written. False, with the problem, otherwise (a FIFO, a folder, a device,
//! no right to write).
bool checkLogFile(const QString& path, QString* problem);

//! Appends row (and the header to a new file) and syncs it; false, with the problem, when any
//! of that failed.
bool appendLogRow(const QString& path, const LogRow& row, QString* problem);

}  // namespace production
