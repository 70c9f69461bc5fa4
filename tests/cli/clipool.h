#pragma once
// What the tests of eeprom-cli on a serial-number pool share: the program run as a process, the
// database under test (a SQLite file, or the throwaway PostgreSQL cluster that pgcluster.sh
// runs) with a connection of the test's own to read its tables as a quality engineer would,
// and the image a chip must hold once stamped, worked out here independently of the program.

#include "pgcluster.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantList>

#include <optional>

#include <unistd.h>

namespace clipool {

struct Result {
    int code = -1;  //!< -1: it did not end normally
    QString out;
    QString err;
};

//! eeprom-cli without a display; input goes to its standard input.
inline Result cli(const QStringList& args, const QByteArray& input = {})
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(name);
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(CLI_PATH), args);
    if (!p.waitForStarted(10000)) return {};
    if (!input.isEmpty()) p.write(input);
    p.closeWriteChannel();
    p.waitForFinished(120000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromLocal8Bit(p.readAllStandardOutput()),
            QString::fromLocal8Bit(p.readAllStandardError())};
}

inline bool writeAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

inline QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

//! CRC-16/UMTS, bit by bit.
inline quint16 crc16(const QByteArray& bytes)
{
    quint16 crc = 0;
    for (char c : bytes) {
        crc ^= quint16(quint8(c) << 8);
        for (int i = 0; i < 8; ++i)
            crc = crc & 0x8000 ? quint16(crc << 1 ^ 0x8005) : quint16(crc << 1);
    }
    return crc;
}

//! Where the tests put a chip's ID and CRC: the ID little-endian at idDest, the CRC16 over
//! crcBegin..crcEnd low byte first at crcDest.
struct Layout {
    int idLength = 2;
    int idDest = 0;
    int crcBegin = 0;
    int crcEnd = 0;
    int crcDest = 0;
    QStringList args() const
    {
        return {
            "--id-length",
            QString::number(idLength),
            "--id-dest",
            QString::number(idDest, 16),
            "--crc",
            QStringLiteral("%1:%2@%3").arg(crcBegin, 0, 16).arg(crcEnd, 0, 16).arg(crcDest, 0, 16)};
    }
    QByteArray stamped(QByteArray image, quint64 id) const
    {
        for (int k = 0; k < idLength; ++k) image[idDest + k] = char(id >> (8 * k));
        const quint16 crc = crc16(image.mid(crcBegin, crcEnd - crcBegin + 1));
        image[crcDest] = char(crc & 0xFF);
        image[crcDest + 1] = char(crc >> 8);
        return image;
    }
    //! The ID a chip carries, whatever else it holds.
    quint64 idOf(const QByteArray& chip) const
    {
        quint64 id = 0;
        for (int k = idLength - 1; k >= 0; --k) id = id << 8 | quint8(chip[idDest + k]);
        return id;
    }
};

//! The database a suite runs on, and the test's own connection to it.
class Database {
public:
    explicit Database(bool postgres) : postgres_(postgres) {}
    ~Database() { closeRaw(); }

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

}  // namespace clipool
