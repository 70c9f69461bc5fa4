// What the serial-number pool adds to each chip's cycle: a reservation before the first byte
// and a commit after the verify, each a durable transaction. Measured on a SQLite file on the
// local disk and on a local PostgreSQL server (a throwaway cluster started for the run with
// tests/pool/pgcluster.sh, stopped at the end), for one station and for four stations at once
// (four threads, each with its own pool object and connection, as sites run). The floor rows
// are what the disk alone costs: two bare durable transactions per chip.
//
//   bench_pool [chips]     chips per row, 200 by default

#include "pgcluster.h"
#include "pooladmin.h"
#include "sqlserialpool.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using namespace production;

namespace {

struct Figures {
    std::vector<double> ms;  //!< reserve + commit of each chip
    double wall = 0;         //!< seconds for all of them
    bool ok = true;
};

// One station's chips on the pool: each a reserve and a commit, timed together.
void station(const QString& url, const QString& pool, int index, int chips, Figures& figures)
{
    SqlSerialPool serials(url, pool);
    Report failure;
    PoolUse use{QStringLiteral("bench-%1").arg(index),
                QStringLiteral("ttyUSB0"),
                QStringLiteral("24AA16"),
                IdLayout{4, 0x7F0, CrcRange{0, 0x7FD, 0x7FE}},
                QString(64, u'a'),
                FailurePolicy::Reuse};
    if (!serials.open(use, &failure)) {
        std::fprintf(stderr, "%s\n", qPrintable(failure.message));
        figures.ok = false;
        return;
    }
    for (int n = 0; n < chips; ++n) {
        QElapsedTimer timer;
        timer.start();
        const auto r = serials.reserve(&failure);
        if (!r || !serials.commit(*r, {QString(), quint16(r->id), 1.0}, &failure)) {
            std::fprintf(stderr, "%s\n", qPrintable(failure.message));
            figures.ok = false;
            return;
        }
        figures.ms.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
}

Figures run(const QString& url, const QString& pool, int stations, int chips)
{
    std::vector<Figures> each(stations);
    QElapsedTimer wall;
    wall.start();
    std::vector<std::unique_ptr<QThread>> threads;
    for (int s = 0; s < stations; ++s) {
        threads.emplace_back(QThread::create(
            [&, s] { station(url, pool, s, chips / stations, each[std::size_t(s)]); }));
        threads.back()->start();
    }
    for (auto& thread : threads) thread->wait();
    Figures all;
    all.wall = double(wall.nsecsElapsed()) / 1e9;
    for (const Figures& f : each) {
        all.ok = all.ok && f.ok;
        all.ms.insert(all.ms.end(), f.ms.begin(), f.ms.end());
    }
    std::sort(all.ms.begin(), all.ms.end());
    return all;
}

// The least any store that syncs its reservation and its commit pays per chip on this disk:
// two bare durable transactions, each changing one row (SQLite in WAL with synchronous=FULL,
// PostgreSQL as it is set up).
Figures floor(bool postgres, const QString& target, const PgCluster& pg, int chips)
{
    Figures f;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(postgres ? "QPSQL" : "QSQLITE", "floor");
        if (postgres) {
            db.setHostName(pg.socket);
            db.setUserName(pg.user);
            db.setDatabaseName(pg.database);
        } else {
            db.setDatabaseName(target);
        }
        QSqlQuery q(db);
        const QStringList setUp =
            postgres
                ? QStringList{"CREATE TABLE floor (n BIGINT)", "INSERT INTO floor VALUES (0)"}
                : QStringList{"PRAGMA journal_mode = WAL", "PRAGMA synchronous = FULL",
                              "CREATE TABLE floor (n INTEGER)", "INSERT INTO floor VALUES (0)"};
        f.ok = db.open();
        for (const QString& sql : setUp) f.ok = f.ok && q.exec(sql);
        QElapsedTimer wall;
        wall.start();
        for (int n = 0; f.ok && n < chips; ++n) {
            QElapsedTimer timer;
            timer.start();
            for (int t = 0; t < 2; ++t) {
                f.ok = f.ok && q.exec(postgres ? "BEGIN" : "BEGIN IMMEDIATE")
                       && q.exec("UPDATE floor SET n = n + 1") && q.exec("COMMIT");
            }
            f.ms.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
        f.wall = double(wall.nsecsElapsed()) / 1e9;
        if (!f.ok) std::fprintf(stderr, "%s\n", qPrintable(q.lastError().text()));
    }
    QSqlDatabase::removeDatabase("floor");
    std::sort(f.ms.begin(), f.ms.end());
    return f;
}

void row(const char* database, const char* stations, const Figures& f, double target)
{
    if (!f.ok || f.ms.empty()) {
        std::printf("%-11s %-9s failed\n", database, stations);
        return;
    }
    const auto at = [&](double share) {
        return f.ms[std::size_t(share * double(f.ms.size() - 1))];
    };
    double sum = 0;
    for (double ms : f.ms) sum += ms;
    std::printf("%-11s %-9s %6zu %9.2f %9.2f %9.2f %9.2f %10.0f %9s\n", database, stations,
                f.ms.size(), at(0.5), sum / double(f.ms.size()), at(0.95), f.ms.back(),
                double(f.ms.size()) / f.wall,
                target > 0 ? qPrintable(QString::number(target)) : "-");
    std::fflush(stdout);
}

bool cluster(const char* action, const QString& state)
{
    QProcess script;
    script.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    script.start(QStringLiteral(PGCLUSTER_SCRIPT), {QString::fromLatin1(action), state});
    return script.waitForFinished(120000) && script.exitStatus() == QProcess::NormalExit
           && script.exitCode() == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int chips = argc > 1 ? qMax(4, QByteArray(argv[1]).toInt()) : 200;
    QTemporaryDir dir;  // on the local disk, so that SQLite's syncs are real
    const QString state = QStringLiteral(PGCLUSTER_STATE);

    std::printf("Serial-number pool: reserve + commit per chip (ms), %d chips per row\n", chips);
    std::printf("%-11s %-9s %6s %9s %9s %9s %9s %10s %9s\n", "database", "stations", "chips",
                "median", "mean", "p95", "max", "chips/s", "target");

    int failed = 0;
    const QString sqlite = QStringLiteral("sqlite:") + dir.filePath(QStringLiteral("serials.db"));
    Report failure;
    for (const int stations : {1, 4}) {
        const QString pool = QStringLiteral("bench%1").arg(stations);
        if (!createPool(sqlite, {pool, 1, std::nullopt, 1}, &failure)) {
            std::fprintf(stderr, "%s\n", qPrintable(failure.message));
            return 1;
        }
        const Figures f = run(sqlite, pool, stations, chips);
        row("SQLite", stations == 1 ? "1" : "4 at once", f, 5);
        failed += !f.ok;
    }
    row("SQLite", "floor", floor(false, dir.filePath(QStringLiteral("floor.db")), {}, chips), 0);

    if (!cluster("start", state)) {
        std::fprintf(stderr, "bench_pool: the PostgreSQL cluster did not start\n");
        return 1;
    }
    QString problem;
    const auto pg = readPgCluster(state, &problem);
    for (const int stations : {1, 4}) {
        const QString pool = QStringLiteral("bench%1").arg(stations);
        if (!pg || !createPool(pg->url(), {pool, 1, std::nullopt, 1}, &failure)) {
            std::fprintf(stderr, "%s\n", qPrintable(pg ? failure.message : problem));
            ++failed;
            break;
        }
        const Figures f = run(pg->url(), pool, stations, chips);
        row("PostgreSQL", stations == 1 ? "1" : "4 at once", f, 20);
        failed += !f.ok;
    }
    if (pg) row("PostgreSQL", "floor", floor(true, QString(), *pg, chips), 0);
    cluster("stop", state);
    return failed ? 1 : 0;
}
