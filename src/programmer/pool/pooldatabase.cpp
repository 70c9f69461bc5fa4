/*
 * Opens and keeps one named Qt SQL connection to a pool database, either a SQLite file or a
 * PostgreSQL server, and brings its tables to schema version 1. connect first opens the connection
 * and applies the session settings in openConnection, then runs migrate, which creates the tables
 * inside a write transaction. begin, commit and rollback track in_transaction_ so that error paths
 * can end a transaction without ending one twice. run executes every statement: it substitutes
 * %NOW%, keeps PostgreSQL's prepared statements per connection, and on error rolls back and turns
 * the error into a Report through failure. timeValue and timeOf store and read times as
 * TIMESTAMPTZ on PostgreSQL and as fixed-width ISO text on SQLite.
 */
#include "pooldatabase.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSqlError>
#include <QStringList>
#include <QThread>

#include <atomic>

namespace production {

namespace {

// The version migrate writes into schema_version: a database that reports a higher one is refused,
// and a lower one is brought up to this one.
constexpr int kSchemaVersion = 1;
// Serialises the schema's creation among stations that start at once (PostgreSQL's own
// catalogue refuses two concurrent CREATE TABLE of one name instead of waiting).
constexpr qint64 kSchemaLockKey = 0x65657072676cLL;

// Caption of every Report built in this file.
const QString kCaption = QStringLiteral("Serial-number pool");

// Version 1, written once for both databases: %ROWID%, %TIME% and %REAL% are each database's
// words for a generated row key, a time and a floating-point number.
const QStringList kVersion1 = {
    QStringLiteral("CREATE TABLE schema_version (version INTEGER NOT NULL)"),
    QStringLiteral("CREATE TABLE pool ("
                   " name TEXT PRIMARY KEY,"
                   " first_id BIGINT NOT NULL CHECK (first_id >= 0),"
                   " last_id BIGINT CHECK (last_id >= first_id),"
                   " step BIGINT NOT NULL CHECK (step >= 1),"
                   " id_length INTEGER, id_dest INTEGER,"
                   " crc_begin INTEGER, crc_end INTEGER, crc_dest INTEGER,"
                   " image_hash TEXT,"
                   " next_id BIGINT NOT NULL,"
                   " exhausted SMALLINT NOT NULL DEFAULT 0 CHECK (exhausted IN (0, 1)),"
                   " created_at %TIME% NOT NULL)"),
    QStringLiteral(
        "CREATE TABLE serial ("
        " row_id %ROWID%,"
        " pool TEXT NOT NULL REFERENCES pool (name),"
        " id BIGINT NOT NULL CHECK (id >= 0),"
        " state TEXT NOT NULL CHECK (state IN ('reserved', 'committed', 'released', 'void')),"
        " station TEXT NOT NULL, port TEXT NOT NULL, device TEXT NOT NULL,"
        " image_hash TEXT NOT NULL, crc INTEGER, reason TEXT,"
        " reserved_at %TIME% NOT NULL, settled_at %TIME%, seconds %REAL%,"
        " UNIQUE (pool, id))"),
    QStringLiteral("CREATE INDEX serial_by_state ON serial (pool, state, id)"),
    QStringLiteral("CREATE TABLE history ("
                   " seq %ROWID%,"
                   " pool TEXT NOT NULL, id BIGINT NOT NULL,"
                   " state TEXT NOT NULL CHECK (state IN ('committed', 'released', 'void')),"
                   " station TEXT NOT NULL, port TEXT NOT NULL, device TEXT NOT NULL,"
                   " image_hash TEXT NOT NULL, crc INTEGER, reason TEXT,"
                   " reserved_at %TIME% NOT NULL, settled_at %TIME% NOT NULL, seconds %REAL%)"),
    QStringLiteral("CREATE INDEX history_by_id ON history (pool, id)"),
    QStringLiteral("CREATE INDEX history_by_time ON history (settled_at)"),
};

// Appended after kVersion1, so the history table exists before these triggers name it; any UPDATE
// or DELETE on it aborts.
const QStringList kVersion1Sqlite = {
    QStringLiteral("CREATE TRIGGER history_no_update BEFORE UPDATE ON history "
                   "BEGIN SELECT RAISE(ABORT, 'the history is append-only'); END"),
    QStringLiteral("CREATE TRIGGER history_no_delete BEFORE DELETE ON history "
                   "BEGIN SELECT RAISE(ABORT, 'the history is append-only'); END"),
};

// The function has to be created before the trigger that calls it, so the order of this list
// matters.
const QStringList kVersion1Postgres = {
    QStringLiteral("CREATE FUNCTION history_append_only() RETURNS trigger LANGUAGE plpgsql AS "
                   "$$ BEGIN RAISE EXCEPTION 'the history is append-only'; END $$"),
    QStringLiteral("CREATE TRIGGER history_append_only BEFORE UPDATE OR DELETE ON history "
                   "FOR EACH ROW EXECUTE FUNCTION history_append_only()"),
};

// Gives each PoolDatabase its own Qt connection name ("eeprog-pool-0", "eeprog-pool-1", ...),
// because adding a connection under a name already in use replaces that connection. The counter is
// atomic, so objects built on different threads never draw the same number.
QString nextConnectionName()
{
    static std::atomic<quint64> counter{0};
    return QStringLiteral("eeprog-pool-%1").arg(counter.fetch_add(1));
}

// Milliseconds as seconds for messages, with at most four significant digits: 5000 gives "5" and
// 1500 gives "1.5".
QString seconds(int ms) { return QString::number(ms / 1000.0, 'g', 4); }

}  // namespace

// Opens nothing; the connection name is fixed for the object's life, and subject_ begins every
// message it reports.
PoolDatabase::PoolDatabase(PoolUrl url, PoolTimeouts timeouts)
    : url_(std::move(url)), timeouts_(timeouts), connection_name_(nextConnectionName()),
      subject_(QStringLiteral("The pool database %1").arg(url_.display()))
{}

// Does nothing when no connection was ever added. Otherwise it ends any open transaction and drops
// the cached prepared queries, which also use the connection, before the name is removed.
PoolDatabase::~PoolDatabase()
{
    if (!db_.isValid()) return;
    rollback();
    prepared_.clear();
    db_.close();
    db_ = QSqlDatabase();  // the last handle goes before the connection is removed
    QSqlDatabase::removeDatabase(connection_name_);
}

// Returns at once when already open, so callers can call it before every use; create only matters
// for SQLite, where it lets a missing file be made.
bool PoolDatabase::connect(bool create, Report* failure)
{
    if (db_.isValid() && db_.isOpen()) return true;
    return openConnection(create, failure) && migrate(failure);
}

bool PoolDatabase::openConnection(bool create, Report* failure)
{
    const QString driver = isPostgres() ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE");
    // The driver is registered once per object; a later reconnect, after failure closed db_,
    // reuses it and sets its parameters again.
    if (!db_.isValid()) {
        if (!QSqlDatabase::isDriverAvailable(driver)) {
            if (failure) {
                *failure =
                    plain(QStringLiteral(" cannot be used: the Qt SQL driver %1 is not "
                                         "installed (Debian: %2).")
                              .arg(driver, isPostgres() ? "libqt6sql6-psql" : "libqt6sql6-sqlite"));
            }
            return false;
        }
        db_ = QSqlDatabase::addDatabase(driver, connection_name_);
    }
    // The connect timeout has a floor of 2 seconds: a connectSeconds of 0 or 1 becomes 2.
    if (isPostgres()) {
        db_.setHostName(url_.host);
        db_.setPort(url_.port);
        db_.setUserName(url_.user);
        db_.setDatabaseName(url_.database);
        // No password is set: libpq then takes it from PGPASSWORD or ~/.pgpass.
        QString options = QStringLiteral("connect_timeout=%1;application_name=eeprom-programmer")
                              .arg(qMax(2, timeouts_.connectSeconds));
        // sslmode is passed only when the URL gives one; otherwise libpq keeps its own default.
        if (!url_.sslmode.isEmpty()) options += QStringLiteral(";sslmode=") + url_.sslmode;
        db_.setConnectOptions(options);
    } else {
        // Without create, a missing file is refused instead of letting open make an empty
        // database, for example when a mistyped path is given to show.
        if (!create && !QFileInfo::exists(url_.path)) {
            if (failure) {
                *failure = Report::plain(
                    kCaption,
                    QStringLiteral("There is no pool database %1. Create a pool in it first "
                                   "(eeprom-cli pool create --pool %1 --first N).")
                        .arg(url_.display()));
            }
            return false;
        }
        db_.setDatabaseName(url_.path);
        // SQLite waits up to lockMs for a locked file before returning BUSY; begin sets this to
        // zero for its own retry loop.
        db_.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(timeouts_.lockMs));
    }
    // After a failed open, db_ stays registered but closed, so the next connect tries again.
    if (!db_.open()) {
        const QSqlError error = db_.lastError();
        if (failure) *failure = this->failure(QStringLiteral("connecting"), error);
        db_.close();
        return false;
    }
    // A committed row must survive a power cut: SQLite syncs its WAL at every commit, and a
    // PostgreSQL server set to commit asynchronously is overruled for this session. SQLite's
    // WAL also keeps stations that read the record from holding up the one that reserves.
    // PostgreSQL waits for a held row lock as long as SQLite waits for its file lock.
    const QStringList setup =
        isPostgres() ? QStringList{QStringLiteral("SET lock_timeout = %1").arg(timeouts_.lockMs),
                                   QStringLiteral("SET synchronous_commit = on"),
                                   QStringLiteral("SET TIME ZONE 'UTC'")}
                     : QStringList{QStringLiteral("PRAGMA journal_mode = WAL"),
                                   QStringLiteral("PRAGMA synchronous = FULL"),
                                   QStringLiteral("PRAGMA foreign_keys = ON")};
    // A failed setup statement closes the connection (run has already filled failure), so connect
    // reports false and the next call starts from the open again.
    for (const QString& sql : setup) {
        if (!run(sql, {}, QStringLiteral("connecting"), failure)) {
            db_.close();
            return false;
        }
    }
    return true;
}

bool PoolDatabase::migrate(Report* failure)
{
    // The usual case, an up-to-date database, costs one read and no lock.
    if (auto q =
            run(QStringLiteral("SELECT version FROM schema_version"), {}, QString(), nullptr)) {
        // A failed read here, as on a new file without tables, is ignored (no failure is passed)
        // and leads to the locked path below.
        if (q->next() && q->value(0).toInt() == kSchemaVersion) return true;
    }
    const QString doing = QStringLiteral("bringing its tables up to date");
    // The version is read again inside a write transaction, so two stations that both missed the
    // fast path do not both create the tables. SQLite's BEGIN IMMEDIATE already holds the write
    // lock; PostgreSQL takes an advisory lock that lasts until the transaction ends.
    if (!begin(doing, failure)) return false;
    if (isPostgres()
        && !run(QStringLiteral("SELECT pg_advisory_xact_lock(?)"), {kSchemaLockKey}, doing,
                failure)) {
        rollback();
        return false;
    }
    int version = 0;
    // Checking the table list avoids a SELECT that would fail here, because run's rollback on that
    // failure would end this transaction.
    if (db_.tables().contains(QStringLiteral("schema_version"))) {
        auto q = run(QStringLiteral("SELECT version FROM schema_version"), {}, doing, failure);
        if (!q) {
            rollback();
            return false;
        }
        // An existing but empty schema_version leaves the version at 0, so everything is created
        // and the row is inserted.
        if (q->next()) version = q->value(0).toInt();
    }
    // A newer schema is left untouched; the transaction is ended before the report is written.
    if (version > kSchemaVersion) {
        rollback();
        if (failure) {
            *failure = plain(QStringLiteral(" holds tables of a newer version of the program "
                                            "(schema %1; this one knows up to %2). Use that "
                                            "version or a newer one.")
                                 .arg(version)
                                 .arg(kSchemaVersion));
        }
        return false;
    }
    // Placeholders are filled per database: on SQLite %TIME% becomes TEXT, which holds the text
    // that timeValue and %NOW% write.
    if (version < 1) {
        QStringList statements = kVersion1;
        statements += isPostgres() ? kVersion1Postgres : kVersion1Sqlite;
        // sql is taken by value, so replace changes a copy and not the shared lists.
        for (QString sql : statements) {
            sql.replace(QLatin1String("%ROWID%"),
                        isPostgres() ? "BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY"
                                     : "INTEGER PRIMARY KEY AUTOINCREMENT");
            sql.replace(QLatin1String("%TIME%"), isPostgres() ? "TIMESTAMPTZ" : "TEXT");
            sql.replace(QLatin1String("%REAL%"), isPostgres() ? "DOUBLE PRECISION" : "REAL");
            if (!run(sql, {}, doing, failure)) {
                rollback();
                return false;
            }
        }
    }
    // Later versions add their steps here, each from the one before.
    const QString store = version == 0 ? QStringLiteral("INSERT INTO schema_version VALUES (?)")
                                       : QStringLiteral("UPDATE schema_version SET version = ?");
    // The version row is written in the same transaction as the tables, so the version and the
    // tables are committed together. Version 0 inserts the first row, and any other version below
    // kSchemaVersion updates it.
    if (version != kSchemaVersion && !run(store, {kSchemaVersion}, doing, failure)) {
        rollback();
        return false;
    }
    return commit(doing, failure);
}

// in_transaction_ is set only on success, so rollback never sends ROLLBACK for a transaction that
// never began.
bool PoolDatabase::begin(const QString& doing, Report* failure)
{
    if (isPostgres()) {
        if (!run(QStringLiteral("BEGIN"), {}, doing, failure)) return false;
        in_transaction_ = true;
        return true;
    }
    // SQLite's own busy handler sleeps longer and longer (up to 100 ms) between its attempts,
    // so a station waiting for the write lock loses it again and again to stations that ask in
    // between, for seconds when several are busy. Asking every millisecond or so keeps the
    // waits short and about fair; the connection's time-out is for the rarer waits of reads.
    QSqlQuery q(db_);
    // With SQLite's own waiting turned off, BEGIN IMMEDIATE fails at once with BUSY, and the loop
    // below controls the retries.
    q.exec(QStringLiteral("PRAGMA busy_timeout = 0"));
    QElapsedTimer waited;
    waited.start();
    bool done = false;
    // Retries only while the error is 5 (BUSY) or 6 (LOCKED) and lockMs has not passed, sleeping a
    // random 200 to 999 µs between attempts so that waiting stations do not retry in step. Any
    // other error stops at once.
    while (!(done = q.exec(QStringLiteral("BEGIN IMMEDIATE")))) {
        const QString code = q.lastError().nativeErrorCode();
        const bool busy = code == QLatin1String("5") || code == QLatin1String("6");
        if (!busy || waited.elapsed() >= timeouts_.lockMs) break;
        QThread::usleep(200 + QRandomGenerator::global()->bounded(800));
    }
    const QSqlError error = q.lastError();
    // The connection's busy timeout is restored whether or not the transaction began, so later
    // reads wait lockMs again.
    QSqlQuery(db_).exec(QStringLiteral("PRAGMA busy_timeout = %1").arg(timeouts_.lockMs));
    if (!done) {
        if (failure) *failure = this->failure(doing, error);
        return false;
    }
    in_transaction_ = true;
    return true;
}

bool PoolDatabase::commit(const QString& doing, Report* failure)
{
    // On a failed COMMIT, run has already rolled back and cleared in_transaction_, so the rollback
    // after it does nothing more; in either case no transaction is left marked open.
    const bool done = run(QStringLiteral("COMMIT"), {}, doing, failure) != nullptr;
    if (!done) rollback();
    in_transaction_ = false;
    return done;
}

void PoolDatabase::rollback()
{
    // Safe to call from any error path or from the destructor: it does nothing unless begin
    // succeeded, and it clears the flag before sending ROLLBACK.
    if (!in_transaction_) return;
    in_transaction_ = false;
    if (db_.isOpen()) QSqlQuery(db_).exec(QStringLiteral("ROLLBACK"));
}

std::shared_ptr<QSqlQuery> PoolDatabase::run(const QString& sql, const QVariantList& values,
                                             const QString& doing, Report* failure)
{
    QString text = sql;
    // Milliseconds, as QDateTime holds them: a time read back and used as a bound finds its row.
    text.replace(QLatin1String("%NOW%"),
                 isPostgres() ? QStringLiteral("date_trunc('milliseconds', now())")
                              : QStringLiteral("strftime('%Y-%m-%dT%H:%M:%fZ', 'now')"));
    std::shared_ptr<QSqlQuery> q;
    bool done = false;
    // Without values, a new query is run directly each time and never cached.
    if (values.isEmpty()) {
        // PostgreSQL prepares only queries and data changes, not BEGIN, SET or CREATE.
        q = std::make_shared<QSqlQuery>(db_);
        q->setForwardOnly(true);
        done = q->exec(text);
    } else {
        // PostgreSQL: preparing takes a round trip to the server (and freeing one more), so each
        // statement is prepared once per connection and kept.
        if (isPostgres()) q = prepared_.value(text);
        bool prepared = q != nullptr;
        if (!prepared) {
            q = std::make_shared<QSqlQuery>(db_);
            q->setForwardOnly(true);
            prepared = q->prepare(text);
            // Only queries that prepared successfully are kept; a failed prepare leaves done false
            // and goes to the error path.
            if (prepared && isPostgres()) prepared_.insert(text, q);
        }
        if (prepared) {
            // Values are bound by position, in the order of the ? marks in the text.
            for (qsizetype i = 0; i < values.size(); ++i) q->bindValue(int(i), values[i]);
            done = q->exec();
        }
    }
    if (!done) {
        const QSqlError error = q->lastError();
        // Ended while q still exists: PostgreSQL frees a prepared statement only outside a
        // failed transaction.
        rollback();
        if (failure) *failure = this->failure(doing, error);
        else this->failure(doing, error);  // still closes a broken connection
        return nullptr;
    }
    return q;
}

// The detail comes from the database's text, then the driver's, then a fixed phrase. The native
// code decides between a lock time-out, an unreachable database and any other refusal, and the
// message is chosen in that order.
Report PoolDatabase::failure(const QString& doing, const QSqlError& error)
{
    const QString code = error.nativeErrorCode();
    QString detail = error.databaseText().simplified();
    if (detail.isEmpty()) detail = error.text().simplified();
    if (detail.isEmpty()) detail = QStringLiteral("no reason given");

    bool locked = false;
    bool unreachable = false;
    if (isPostgres()) {
        locked = code == QLatin1String("55P03");  // lock_not_available: lock_timeout passed
        // No SQLSTATE at all: the connection itself failed (closed by the server, or never made).
        unreachable =
            !locked
            && (error.type() == QSqlError::ConnectionError || code.isEmpty()
                || code.startsWith(QLatin1String("08")) || code.startsWith(QLatin1String("57P")));
        // The prepared statements belonged to the lost session, so they are dropped with the
        // connection; the next connect opens it from scratch.
        if (unreachable) {
            in_transaction_ = false;
            prepared_.clear();
            db_.close();
        }
    } else {
        locked = code == QLatin1String("5") || code == QLatin1String("6");  // BUSY, LOCKED
        unreachable = !locked
                      && (error.type() == QSqlError::ConnectionError
                          || code == QLatin1String("14"));  // CANTOPEN
    }

    // With lockMs 5000 and doing "connecting", this reads "...for more than 5 s while connecting;
    // nothing was changed...".
    if (locked) {
        return Report::plain(
            kCaption,
            QStringLiteral("%1: the database stayed locked by another connection for more "
                           "than %2 s while %3; nothing was changed. Another station may be "
                           "stuck in the middle of a transaction: when it has finished or been "
                           "stopped, run again.")
                .arg(subject_, seconds(timeouts_.lockMs), doing));
    }
    if (unreachable && isPostgres()) {
        return Report::plain(
            kCaption,
            QStringLiteral("%1 cannot be reached while %2 (%3). Check that the database server "
                           "runs and that its address, the user name and the password "
                           "(PGPASSWORD or ~/.pgpass) are right; then run again.")
                .arg(subject_, doing, detail));
    }
    if (unreachable) {
        return Report::plain(
            kCaption,
            QStringLiteral("%1 cannot be opened while %2 (%3). Check that its folder exists and "
                           "can be written, on a local disk (a network share cannot lock it "
                           "safely); then run again.")
                .arg(subject_, doing, detail));
    }
    return Report::plain(kCaption, QStringLiteral("%1: the database refused %2 (%3); nothing was "
                                                  "changed.")
                                       .arg(subject_, doing, detail));
}

// subject_ is prepended directly, so each message given here starts with a space.
Report PoolDatabase::plain(const QString& message) const
{
    return Report::plain(kCaption, subject_ + message);
}

// If reading the pool names fails, that failure is ignored and the message says the database
// "holds none"; with pools a and b it says: it holds "a", "b".
Report PoolDatabase::noSuchPool(const QString& name)
{
    QStringList names;
    if (auto q =
            run(QStringLiteral("SELECT name FROM pool ORDER BY name"), {}, QString(), nullptr)) {
        while (q->next()) names << u'"' + q->value(0).toString() + u'"';
    }
    return Report::plain(
        kCaption, QStringLiteral("There is no pool named \"%1\" in %2 (%3). Create it first "
                                 "(eeprom-cli pool create --pool %2 --name %1 --first N).")
                      .arg(name, url_.display(),
                           names.isEmpty() ? QStringLiteral("it holds none")
                                           : QStringLiteral("it holds ") + names.join(u", ")));
}

// PostgreSQL gets a QDateTime for its TIMESTAMPTZ columns. SQLite gets fixed-width UTC text with
// milliseconds and a trailing Z, the same shape that %NOW% writes, so comparing the text also
// compares the times.
QVariant PoolDatabase::timeValue(const QDateTime& utc) const
{
    if (isPostgres()) return utc.toUTC();
    return utc.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

// A null value gives an invalid QDateTime. A value the driver returns as a date-time is used as it
// is; text is parsed as ISO with milliseconds. Both results are in UTC.
QDateTime PoolDatabase::timeOf(const QVariant& value)
{
    if (value.isNull()) return {};
    if (value.metaType().id() == QMetaType::QDateTime) return value.toDateTime().toUTC();
    return QDateTime::fromString(value.toString(), Qt::ISODateWithMs).toUTC();
}

}  // namespace production
