#pragma once
// The database a pool suite runs on (a SQLite file, or the throwaway PostgreSQL cluster that
// pgcluster.sh runs) and a connection of the test's own to it, to read its tables as a quality
// engineer would rather than through the pool under test.

#include "pgcluster.h"

#include <QList>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QTemporaryDir>
#include <QVariantList>

#include <unistd.h>

//! The database a suite runs on, and the test's own connection to it.
class TestDatabase {
public:
    explicit TestDatabase(bool postgres) : postgres_(postgres) {}
    ~TestDatabase() { closeRaw(); }

    bool postgres() const { return postgres_; }
    const QString& url() const { return url_; }
    const PgCluster& cluster() const { return cluster_; }

    //! Finds the cluster (PostgreSQL) or names the file (SQLite); the problem in words when
    //! there is none.
    bool start(QString* problem)
    {
        if (!postgres_) {
            url_ = QStringLiteral("sqlite:") + dir_.filePath(QStringLiteral("serials.db"));
            return dir_.isValid();
        }
        const auto cluster = readPgCluster(QStringLiteral(PG_STATE_FILE), problem);
        if (!cluster) return false;
        cluster_ = *cluster;
        url_ = cluster_.url();
        return true;
    }

    //! SQLite: the next test gets a file of its own; PostgreSQL keeps its one database.
    void nextFile()
    {
        if (postgres_) return;
        closeRaw();
        url_ = QStringLiteral("sqlite:") + filePath(QStringLiteral("t%1.db").arg(++names_));
    }

    //! A path in the suite's own temporary folder.
    QString filePath(const QString& name) const { return dir_.filePath(name); }
    QString folder() const { return dir_.path(); }

    //! A pool name no other test and no other run has used.
    QString freshName() { return QStringLiteral("p%1_%2").arg(::getpid()).arg(++names_); }

    QSqlDatabase raw()
    {
        if (raw_.isOpen()) return raw_;
        raw_ = QSqlDatabase::addDatabase(postgres_ ? "QPSQL" : "QSQLITE",
                                         QStringLiteral("raw-%1").arg(++names_));
        if (postgres_) {
            raw_.setHostName(cluster_.socket);
            raw_.setUserName(cluster_.user);
            raw_.setDatabaseName(cluster_.database);
        } else {
            raw_.setDatabaseName(url_.mid(7));
        }
        if (!raw_.open()) qWarning("%s", qPrintable(raw_.lastError().text()));
        return raw_;
    }

    QSqlQuery query(const QString& sql, const QVariantList& values = {})
    {
        QSqlQuery q(raw());
        if (!q.prepare(sql)) qWarning("%s", qPrintable(q.lastError().text()));
        for (const QVariant& v : values) q.addBindValue(v);
        if (!q.exec()) qWarning("%s: %s", qPrintable(sql), qPrintable(q.lastError().text()));
        return q;
    }

    //! The IDs of pool in state, ascending.
    QList<quint64> ids(const QString& pool, const QString& state)
    {
        QSqlQuery q =
            query("SELECT id FROM serial WHERE pool = ? AND state = ? ORDER BY id", {pool, state});
        QList<quint64> list;
        while (q.next()) list << quint64(q.value(0).toLongLong());
        return list;
    }

    void closeRaw()
    {
        if (!raw_.isValid()) return;
        const QString name = raw_.connectionName();
        raw_.close();
        raw_ = QSqlDatabase();
        QSqlDatabase::removeDatabase(name);
    }

private:
    const bool postgres_;
    QTemporaryDir dir_;
    QString url_;
    PgCluster cluster_;
    QSqlDatabase raw_;
    int names_ = 0;
};
