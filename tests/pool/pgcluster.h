#pragma once
// The throwaway PostgreSQL cluster that pgcluster.sh started, as its state file describes it:
// a socket folder, a user and a database, trusted on the socket. Header-only: the benchmark
// uses it too.

#include <QFile>
#include <QString>

#include <optional>

struct PgCluster {
    QString socket;  //!< the folder of its Unix socket
    QString user;
    QString database;

    QString url() const
    {
        return QStringLiteral("postgresql://%1@/%2?host=%3").arg(user, database, socket);
    }
};

//! Nothing, with the problem in words, when there is no state file or it lacks a line.
inline std::optional<PgCluster> readPgCluster(const QString& stateFile, QString* problem)
{
    QFile file(stateFile);
    if (!file.open(QIODevice::ReadOnly)) {
        *problem = QStringLiteral("%1: %2 (the cluster is started by the postgres_start test, "
                                  "or by tests/pool/pgcluster.sh start %1)")
                       .arg(stateFile, file.errorString());
        return std::nullopt;
    }
    PgCluster cluster;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QString text = QString::fromUtf8(line);
        if (text.startsWith(QLatin1String("SOCKET="))) cluster.socket = text.mid(7);
        if (text.startsWith(QLatin1String("USER="))) cluster.user = text.mid(5);
        if (text.startsWith(QLatin1String("DATABASE="))) cluster.database = text.mid(9);
    }
    if (cluster.socket.isEmpty() || cluster.user.isEmpty() || cluster.database.isEmpty()) {
        *problem = stateFile + QStringLiteral(": no SOCKET, USER and DATABASE lines");
        return std::nullopt;
    }
    return cluster;
}
