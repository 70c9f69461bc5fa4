#pragma once
// Pools as an administrator handles them, for the command line: make one, show one, list the
// record of what every chip got. Nothing here prints: results come back as values, failures as
// a Report. Each call opens a connection of its own and closes it before it returns.

#include "pooldatabase.h"
#include "serialpool.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace production {

struct PoolSettings {
    QString name = QStringLiteral("default");
    quint64 first = 0;
    std::optional<quint64> last;  //!< none: up to 2^63 - 1 (or what the job's ID length holds)
    quint64 step = 1;
};

struct PoolSummary {
    QString name;
    quint64 first = 0;
    std::optional<quint64> last;
    quint64 step = 1;
    std::optional<quint64> next;  //!< the counter's next ID; none once it has given its last
    //! The lowest released ID: under the reuse policy it goes out before next.
    std::optional<quint64> firstReleased;
    std::optional<IdLayout> layout;  //!< none until a job first used the pool
    QString imageHash;               //!< empty until then
    qint64 reserved = 0;             //!< IDs in each state now
    qint64 committed = 0;
    qint64 released = 0;
    qint64 voided = 0;
    //! Settlements of chips that did not pass (released or voided, a crash's void included),
    //! every attempt counted, also on IDs that were handed out again and passed later.
    qint64 failures = 0;
    //! committed / (committed + failures): the share of settled attempts that passed; none
    //! before the first settlement.
    std::optional<double> yield() const;
};

struct RecordFilter {
    QString pool;                    //!< empty: every pool in the database
    std::optional<QDateTime> since;  //!< rows settled (unsettled: reserved) at or after
    std::optional<quint64> id;
};

//! One settlement of the history, or a reservation not settled yet (state "reserved").
struct RecordRow {
    QDateTime time;  //!< UTC: when it was settled; for an unsettled one when it was reserved
    QString pool;
    quint64 id = 0;
    int idLength = 0;  //!< the pool's, for the hexadecimal form; 0 before its first job
    QString state;     //!< committed, released, void or reserved
    QString station;
    QString port;
    QString device;
    QString imageHash;
    std::optional<quint16> crc;
    QString reason;
    QDateTime reservedAt;
    std::optional<double> seconds;

    //! The ID in hexadecimal, two digits per byte of the ID length, most significant first.
    QString idHex() const;
    //! "passed", the reason a chip failed, or "unsettled".
    QString result() const;
};

//! Makes a pool; an existing name, an empty range or IDs past 2^63 - 1 are refused. A SQLite
//! file (and its tables) is made by the first pool created in it.
bool createPool(const QString& url, const PoolSettings& settings, Report* failure,
                PoolTimeouts timeouts = {});

//! The pool's settings and counts; nothing, with failure, when it does not exist.
std::optional<PoolSummary> showPool(const QString& url, const QString& name, Report* failure,
                                    PoolTimeouts timeouts = {});

//! Clears the layout and image hash the pool's first job stored, so that the next job to open
//! it stores its own (a new image version for the same product); its IDs carry on.
bool forgetPoolJob(const QString& url, const QString& name, Report* failure,
                   PoolTimeouts timeouts = {});

//! The record, oldest first (by time, then ID).
std::optional<QList<RecordRow>> listRecord(const QString& url, const RecordFilter& filter,
                                           Report* failure, PoolTimeouts timeouts = {});

//! The record as CSV: a header line, then one line per row (UTF-8, fields quoted where needed).
//! Its first eight columns are the production log's.
QByteArray recordCsv(const QList<RecordRow>& rows);
//! Writes recordCsv(rows) to path, replacing it whole or not at all.
bool saveRecordCsv(const QString& path, const QList<RecordRow>& rows, Report* failure);

QJsonArray recordJson(const QList<RecordRow>& rows);
QJsonObject summaryJson(const PoolSummary& summary);

}  // namespace production
