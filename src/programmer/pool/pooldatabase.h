#pragma once
// One connection to a pool database, a SQLite file or a PostgreSQL server, with its schema
// brought up to date and its failures put in the words a bench needs ("locked by another
// station for more than 5 s", "cannot be reached", each with what to do).
//
// The schema (version 1):
//   schema_version  one row: the version of the tables below
//   pool     name, first_id, last_id (NULL: none), step, the job's layout (id_length, id_dest,
//            crc_begin/crc_end/crc_dest; all NULL until a job first uses the pool; crc_* NULL
//            after it: no CRC), image_hash, next_id (the counter), exhausted (0/1: the counter
//            has handed out the last ID it may), created_at
//   serial   one row per ID ever handed out: UNIQUE(pool, id); state reserved, committed,
//            released (handed out again under the reuse policy) or void (never again); the
//            station, port, device and image hash of its latest reservation, crc, reason,
//            reserved_at, settled_at, seconds
//   history  append-only (triggers refuse UPDATE and DELETE): one row per settlement, a copy
//            of the serial row as it was settled, so every attempt on a reused ID stays traceable
// IDs are BIGINT (SQLite INTEGER): exact from 0 to 2^63 - 1, the range a pool may span. Times
// are the database's own clock in UTC (PostgreSQL TIMESTAMPTZ; SQLite ISO 8601 text with
// milliseconds, "2024-05-01T12:00:00.123Z", which sorts as it reads).
//
// A connection belongs to the thread that opened it (Qt SQL's rule): use the object from that
// thread only. Each object has a connection of its own, named uniquely, removed with it.

#include "poolurl.h"
#include "report.h"

#include <QDateTime>
#include <QHash>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <memory>
#include <optional>

namespace production {

inline constexpr quint64 kLargestPoolId = 9223372036854775807ULL;  // 2^63 - 1

struct PoolTimeouts {
    int lockMs = 5000;       //!< how long a locked pool is waited for before it is reported
    int connectSeconds = 5;  //!< PostgreSQL: how long a connection attempt may take (libpq: >= 2)
};

class PoolDatabase {
public:
    PoolDatabase(PoolUrl url, PoolTimeouts timeouts);
    ~PoolDatabase();
    PoolDatabase(const PoolDatabase&) = delete;
    PoolDatabase& operator=(const PoolDatabase&) = delete;

    //! What reports name first, e.g. "Pool \"default\" in sqlite:/srv/serials.db".
    void setSubject(const QString& subject) { subject_ = subject; }
    const QString& subject() const { return subject_; }
    const PoolUrl& url() const { return url_; }
    bool isPostgres() const { return url_.backend == PoolUrl::Backend::Postgres; }
    const PoolTimeouts& timeouts() const { return timeouts_; }

    //! Opens the connection unless it is open, and brings the schema up to date. A SQLite file
    //! that does not exist is made only when create is set; otherwise it is refused with the
    //! advice to create a pool first.
    bool connect(bool create, Report* failure);

    //! A read-then-write transaction: SQLite's BEGIN IMMEDIATE takes the write lock at once
    //! (waiting up to the lock time-out), so a later write cannot fail on a lock it waited for.
    bool begin(const QString& doing, Report* failure);
    bool commit(const QString& doing, Report* failure);
    //! Ends an open transaction without its changes; harmless without one.
    void rollback();

    //! Prepares sql with positional placeholders (?), binds values and executes it. The SQL's
    //! %NOW% stands for the database's current time (to the millisecond). On failure: nothing,
    //! failure filled, and an open transaction rolled back.
    //! The query is the connection's own when it is kept prepared: read it before the next run.
    std::shared_ptr<QSqlQuery> run(const QString& sql, const QVariantList& values,
                                   const QString& doing, Report* failure);

    //! The failure of a statement as a report: locked, unreachable, or refused. A PostgreSQL
    //! connection found broken is closed, so the next connect() opens a new one.
    Report failure(const QString& doing, const QSqlError& error);
    //! A report of the program's own about the pool: the subject, then message (which starts
    //! with its own separator, " has no ID left" or ": ...").
    Report plain(const QString& message) const;

    //! There is no pool named name here: the report names the pools there are.
    Report noSuchPool(const QString& name);

    //! A time as the database stores it, and back.
    QVariant timeValue(const QDateTime& utc) const;
    static QDateTime timeOf(const QVariant& value);

private:
    bool openConnection(bool create, Report* failure);
    bool migrate(Report* failure);

    const PoolUrl url_;
    const PoolTimeouts timeouts_;
    const QString connection_name_;
    QString subject_;
    QSqlDatabase db_;
    //! PostgreSQL: the statements prepared on this connection, by SQL text.
    QHash<QString, std::shared_ptr<QSqlQuery>> prepared_;
    bool in_transaction_ = false;
};

//! An ID as the database holds it (IDs are at most 2^63 - 1), and back.
inline QVariant idValue(quint64 id) { return QVariant(qint64(id)); }
inline quint64 idOf(const QVariant& value) { return quint64(value.toLongLong()); }

}  // namespace production
