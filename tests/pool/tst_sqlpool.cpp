// The serial-number pool against real databases: a SQLite file, and the throwaway PostgreSQL
// server that pgcluster.sh runs. One suite, run once per database (EEPROG_POOL_BACKEND sqlite or
// postgresql; both when unset). The checks read the tables through a connection of their own,
// as a quality engineer would, not through the pool under test.

#include "pooladmin.h"
#include "sqlserialpool.h"
#include "testdatabase.h"

#include <QJsonDocument>
#include <QProcess>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <algorithm>
#include <memory>

#include <unistd.h>

using namespace production;

namespace {

// The image hash every use has unless a test sets another: 64 hex digits, the length of a SHA-256.
const QString kHash = QString(64, u'a');
// The layout makeUse gives, and the one refusedLayout expects a pool to keep from its first open.
const IdLayout kLayout{4, 0x7F0, CrcRange{0, 0x7FD, 0x7FE}};
// Part of the reason poolworker gives when it voids what it left unsettled; concurrentStations
// looks for it in the void rows.
const QString kCrashReason = QStringLiteral("the station stopped before settling it");

// Aggregate order: station, port, device, layout, image hash, policy. A reservation belongs to the
// pair of station and port, so tests vary one or both to act as another station.
PoolUse makeUse(FailurePolicy policy = FailurePolicy::Reuse,
                const QString& station = QStringLiteral("bench-1"),
                const QString& port = QStringLiteral("ttyUSB0"))
{
    return {station, port, QStringLiteral("24AA16"), kLayout, kHash, policy};
}

// Aggregate order: name, first, last, step. Without a last ID, a pool ends only at what fits the
// ID length or at kLargestPoolId.
PoolSettings settings(const QString& name, quint64 first, std::optional<quint64> last = {},
                      quint64 step = 1)
{
    return {name, first, last, step};
}

// Aggregate order: reason, CRC, seconds. This one is a failure with a reason, no CRC and 1 s.
Settlement failed(const QString& reason) { return {reason, std::nullopt, 1.0}; }

struct Row {
    QString state;
    QString reason;
    QString station;
};

}  // namespace

// The suite is run once per backend, which db_ picks. Every test makes a pool with a new name, and
// under SQLite init gives each test a new file too, so no test sees another's rows.
class SqlPoolTest : public QObject {
    Q_OBJECT
public:
    explicit SqlPoolTest(bool postgres) : db_(postgres) {}

private:
    // A fresh pool in the database of this test; its name is new for every call.
    QString createFresh(quint64 first, std::optional<quint64> last = {}, quint64 step = 1)
    {
        // freshName includes the process ID, so a PostgreSQL database that keeps pools from
        // earlier runs causes no clash.
        const QString name = db_.freshName();
        Report failure;
        // A failed create only warns; the test then fails at its open with the pool's own message.
        if (!createPool(db_.url(), settings(name, first, last, step), &failure))
            qWarning("%s", qPrintable(failure.message));
        return name;
    }

    // Returns nullopt when the pool has no row for the ID; settlementChangesExactlyOneRow relies
    // on this for ID 999. Callers that dereference the result assume the row exists.
    std::optional<Row> serialRow(const QString& pool, quint64 id)
    {
        QSqlQuery q =
            db_.query("SELECT state, reason, station FROM serial WHERE pool = ? AND id = ?",
                      {pool, qint64(id)});
        if (!q.next()) return std::nullopt;
        return Row{q.value(0).toString(), q.value(1).toString(), q.value(2).toString()};
    }

    // The settlements of one ID, oldest first, as "state:reason".
    QStringList history(const QString& pool, quint64 id)
    {
        // Ordering by seq gives the settlements in the order they were made.
        QSqlQuery q = db_.query("SELECT state, reason FROM history WHERE pool = ? AND id = ? "
                                "ORDER BY seq",
                                {pool, qint64(id)});
        QStringList list;
        while (q.next()) list << q.value(0).toString() + u':' + q.value(1).toString();
        return list;
    }

    qint64 serialCount(const QString& pool)
    {
        QSqlQuery q = db_.query("SELECT COUNT(*) FROM serial WHERE pool = ?", {pool});
        // Returns -1 when the query gives no row, a value no real count equals, so the comparison
        // that follows fails.
        return q.next() ? q.value(0).toLongLong() : -1;
    }

    TestDatabase db_;

private slots:
    void initTestCase()
    {
        QString problem;
        // Without the PostgreSQL cluster or the temporary folder no test could run, so a failure
        // here stops the suite with the reason.
        if (!db_.start(&problem)) QFAIL(qPrintable(problem));
    }

    // Under SQLite, nextFile closes the raw connection and names a new file, so the raw connection
    // reopens on the new file at first use.
    void init() { db_.nextFile(); }

    // Closing after each test means a test's raw connection never outlives its database file.
    void cleanup() { db_.closeRaw(); }

    // The cycle's three steps under both policies: a failed chip's ID comes back first under
    // reuse and never under void; every settlement is in the history with its reason.
    void reserveCommitRelease_data()
    {
        QTest::addColumn<bool>("reuse");
        QTest::newRow("reuse") << true;
        QTest::newRow("void") << false;
    }
    // The pool starts at 100 in steps of 5, so the three reservations are 100, 105 and 110.
    // Committing 100 and releasing 105 leaves 110 reserved. Next comes 105 again under reuse, or
    // 115 under void. Once d is reserved, next is 115 or 120.
    void reserveCommitRelease()
    {
        QFETCH(bool, reuse);
        const QString name = createFresh(100, std::nullopt, 5);
        SqlSerialPool pool(db_.url(), name);
        Report failure;
        QVERIFY2(pool.open(makeUse(reuse ? FailurePolicy::Reuse : FailurePolicy::Void), &failure),
                 qPrintable(failure.message));
        QCOMPARE(pool.peekNext(&failure), std::optional<quint64>(100));

        const auto a = pool.reserve(&failure);
        const auto b = pool.reserve(&failure);
        const auto c = pool.reserve(&failure);
        QVERIFY(a && b && c);
        QCOMPARE(QList<quint64>({a->id, b->id, c->id}), QList<quint64>({100, 105, 110}));
        QCOMPARE(serialRow(name, 105)->state, QStringLiteral("reserved"));

        QVERIFY2(pool.commit(*a, {QString(), 0x1234, 1.5}, &failure), qPrintable(failure.message));
        QVERIFY(
            pool.release(*b, {QStringLiteral("verify failed at 0x010"), 0x4321, 2.0}, &failure));
        const quint64 expected = reuse ? 105 : 115;
        QCOMPARE(pool.peekNext(&failure), std::optional<quint64>(expected));
        // A release records "released" under reuse and "void" under void, and the row keeps the
        // reason either way.
        QCOMPARE(serialRow(name, 105)->state, reuse ? QStringLiteral("released") : "void");
        QCOMPARE(serialRow(name, 105)->reason, QStringLiteral("verify failed at 0x010"));

        const auto d = pool.reserve(&failure);
        QVERIFY(d);
        QCOMPARE(d->id, expected);
        QCOMPARE(pool.peekNext(&failure), std::optional<quint64>(reuse ? 115 : 120));
        QCOMPARE(history(name, 100), QStringList{"committed:"});
        QCOMPARE(history(name, 105), QStringList{(reuse ? "released" : "void")
                                                 + QStringLiteral(":verify failed at 0x010")});
        // The commit's CRC and duration, 0x1234 and 1.5 s, are kept in the history.
        QSqlQuery q =
            db_.query("SELECT crc, seconds FROM history WHERE pool = ? AND id = 100", {name});
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toInt(), 0x1234);
        QCOMPARE(q.value(1).toDouble(), 1.5);

        // The counts are one committed (100) and two reserved: 110 and d, which is 105 again under
        // reuse or 115 under void. Released is 0 because under reuse d took 105 back. There is one
        // failure in both modes, and yield() is 0.5 from one commit and one failure.
        const auto summary = showPool(db_.url(), name, &failure);
        QVERIFY2(summary, qPrintable(failure.message));
        QCOMPARE(summary->committed, 1);
        QCOMPARE(summary->reserved, 2);
        QCOMPARE(summary->released, 0);
        QCOMPARE(summary->voided, reuse ? 0 : 1);
        QCOMPARE(summary->failures, 1);
        QCOMPARE(summary->yield(), std::optional<double>(0.5));
        QCOMPARE(summary->next, std::optional<quint64>(reuse ? 115 : 120));
        QCOMPARE(summary->layout, std::optional<IdLayout>(kLayout));
    }

    // A settlement changes the one reserved row of this station and port, or nothing.
    void settlementChangesExactlyOneRow()
    {
        // Two pool objects share one pool as different stations and ports. Only the one that
        // reserved may settle. After its commit, a second commit, a release and a void are all
        // refused, and the history keeps the one commit.
        const QString name = createFresh(1);
        SqlSerialPool mine(db_.url(), name);
        SqlSerialPool other(db_.url(), name);
        Report failure;
        QVERIFY(mine.open(makeUse(), &failure));
        QVERIFY(other.open(makeUse(FailurePolicy::Reuse, "bench-2", "ttyUSB1"), &failure));
        const auto r = mine.reserve(&failure);
        QVERIFY(r);

        QVERIFY(!other.commit(*r, {}, &failure));
        QVERIFY2(failure.message.contains("reserved by station bench-1 on port ttyUSB0"),
                 qPrintable(failure.message));
        QCOMPARE(serialRow(name, r->id)->state, QStringLiteral("reserved"));

        QVERIFY(mine.commit(*r, {}, &failure));
        QVERIFY(!mine.commit(*r, {}, &failure));
        QVERIFY2(failure.message.contains("is committed already"), qPrintable(failure.message));
        QVERIFY(!mine.release(*r, failed("late"), &failure));
        QVERIFY(!mine.voidReservation(*r, QStringLiteral("late"), &failure));
        QCOMPARE(serialRow(name, r->id)->state, QStringLiteral("committed"));
        QCOMPARE(history(name, r->id), QStringList{"committed:"});

        // The handle is real but ID 999 was never reserved, so the commit must be refused and make
        // no row.
        QVERIFY(!mine.commit(Reservation{999, r->handle, "bench-1", "ttyUSB0"}, {}, &failure));
        QVERIFY2(failure.message.contains("never handed out"), qPrintable(failure.message));
        QVERIFY(!serialRow(name, 999));
    }

    // The counter stops at the last ID, or at the largest that fits the ID length, without
    // reserving anything more; released IDs still go out under reuse.
    void exhausted_data()
    {
        // Each row gives the pool settings, the ID length, the IDs that should come out and why
        // the counter stops. In "step passes last", 14 would pass 13. In "two bytes", 65540 passes
        // 65535 before the last ID of 70000, so the byte limit wins. In "first too large", 256 is
        // over one byte, so nothing comes out.
        QTest::addColumn<quint64>("first");
        QTest::addColumn<std::optional<quint64>>("last");
        QTest::addColumn<quint64>("step");
        QTest::addColumn<int>("idLength");
        QTest::addColumn<QList<quint64>>("ids");
        QTest::addColumn<QString>("why");
        const quint64 top = kLargestPoolId;
        QTest::newRow("last reached") << quint64(10) << std::optional<quint64>(12) << quint64(1)
                                      << 4 << QList<quint64>{10, 11, 12} << "up to its last ID, 12";
        QTest::newRow("step passes last") << quint64(10) << std::optional<quint64>(13) << quint64(2)
                                          << 4 << QList<quint64>{10, 12} << "up to its last ID, 13";
        QTest::newRow("two bytes")
            << quint64(65530) << std::optional<quint64>(70000) << quint64(5) << 2
            << QList<quint64>{65530, 65535} << "that fits in 2 bytes (up to 65535)";
        QTest::newRow("one byte") << quint64(253) << std::optional<quint64>() << quint64(1) << 1
                                  << QList<quint64>{253, 254, 255}
                                  << "that fits in 1 byte (up to 255)";
        QTest::newRow("first too large")
            << quint64(256) << std::optional<quint64>() << quint64(1) << 1 << QList<quint64>{}
            << "that fits in 1 byte (up to 255)";
        // The ID length is 8 bytes, so kLargestPoolId, not the bytes, ends the counter.
        QTest::newRow("top of the range")
            << top - 2 << std::optional<quint64>() << quint64(1) << 8
            << QList<quint64>{top - 2, top - 1, top}
            << "up to the largest ID a pool holds, 9223372036854775807";
        // After top-10 and top-3, the next step would reach top+4, past the top.
        QTest::newRow("step past the top")
            << top - 10 << std::optional<quint64>() << quint64(7) << 8
            << QList<quint64>{top - 10, top - 3} << "up to the largest ID a pool holds";
    }
    // The test reserves until the pool refuses. The refusal must name the pool in quotes, say "no
    // ID left" and give the reason. serialCount proves nothing more was reserved, and peekNext
    // must agree with the same message. Under reuse, a released ID still comes out after the
    // counter is spent.
    void exhausted()
    {
        QFETCH(quint64, first);
        QFETCH(std::optional<quint64>, last);
        QFETCH(quint64, step);
        QFETCH(int, idLength);
        QFETCH(QList<quint64>, ids);
        QFETCH(QString, why);
        const QString name = createFresh(first, last, step);
        SqlSerialPool pool(db_.url(), name);
        PoolUse use = makeUse();
        use.layout = {idLength, 0, std::nullopt};
        Report failure;
        QVERIFY2(pool.open(use, &failure), qPrintable(failure.message));
        QList<quint64> got;
        std::optional<Reservation> last_reserved;
        while (const auto r = pool.reserve(&failure)) {
            got << r->id;
            last_reserved = r;
            // The loop stops once more IDs come out than expected, so a pool that never runs out
            // cannot keep it going.
            QVERIFY(got.size() <= ids.size());
        }
        QCOMPARE(got, ids);
        QVERIFY2(failure.message.contains(QStringLiteral("\"%1\"").arg(name))
                     && failure.message.contains("no ID left") && failure.message.contains(why),
                 qPrintable(failure.message));
        QCOMPARE(serialCount(name), qint64(ids.size()));
        Report peek;
        QCOMPARE(pool.peekNext(&peek), std::optional<quint64>());
        QCOMPARE(peek.message, failure.message);
        QCOMPARE(showPool(db_.url(), name, &failure)->next, std::optional<quint64>());

        // The "first too large" row reserved nothing, so there is nothing to release.
        if (!last_reserved) return;
        QVERIFY(pool.release(*last_reserved, failed("no answer"), &failure));
        QCOMPARE(pool.peekNext(&failure), std::optional<quint64>(ids.last()));
        const auto again = pool.reserve(&failure);
        QVERIFY(again);
        QCOMPARE(again->id, ids.last());
    }

    // The first job's layout and image stay with the pool; a job unlike it is refused with both
    // named, and nothing is handed out to it.
    void refusedLayout_data()
    {
        // Each row changes one thing from what the pool keeps. The job column is the part of the
        // refusal that describes this job: only a prefix for most rows, and in full for the image
        // row.
        QTest::addColumn<IdLayout>("layout");
        QTest::addColumn<QString>("hash");
        QTest::addColumn<QString>("job");
        const QString describeBase =
            QStringLiteral("ID length 4 at 0x7F0, CRC over 0x0..0x7FD at 0x7FE");
        QTest::newRow("ID length")
            << IdLayout{2, 0x7F0, kLayout.crc} << kHash
            << "this job: ID length 2 at 0x7F0, CRC over 0x0..0x7FD at 0x7FE";
        QTest::newRow("ID address")
            << IdLayout{4, 0x7E0, kLayout.crc} << kHash << "this job: ID length 4 at 0x7E0";
        QTest::newRow("no CRC") << IdLayout{4, 0x7F0, std::nullopt} << kHash
                                << "this job: ID length 4 at 0x7F0, no CRC";
        QTest::newRow("CRC range")
            << IdLayout{4, 0x7F0, CrcRange{0, 0x7EF, 0x7FE}} << kHash
            << "this job: ID length 4 at 0x7F0, CRC over 0x0..0x7EF at 0x7FE";
        QTest::newRow("image") << kLayout << QString(64, u'b')
                               << "this job: " + describeBase + ", image SHA-256 "
                                      + QString(64, u'b');
    }
    // The first open, in its own block, makes the pool keep kLayout and kHash; that pool object is
    // gone at the block's end. A different use is then refused, with the kept layout and this
    // job's both named, and reserve and the row count show nothing went out.
    void refusedLayout()
    {
        QFETCH(IdLayout, layout);
        QFETCH(QString, hash);
        QFETCH(QString, job);
        const QString name = createFresh(1);
        Report failure;
        {
            SqlSerialPool first(db_.url(), name);
            QVERIFY2(first.open(makeUse(), &failure), qPrintable(failure.message));
        }
        SqlSerialPool pool(db_.url(), name);
        PoolUse use = makeUse();
        use.layout = layout;
        use.imageHash = hash;
        QVERIFY(!pool.open(use, &failure));
        QVERIFY2(failure.message.contains(
                     "stores ID length 4 at 0x7F0, CRC over 0x0..0x7FD at 0x7FE, image SHA-256 "
                     + kHash + "; " + job),
                 qPrintable(failure.message));
        QVERIFY(!pool.reserve(&failure));
        QCOMPARE(serialCount(name), 0);

        // Hash digits in capitals are the same image.
        PoolUse same = makeUse();
        // Capital hex digits are taken as the same hash, so this open succeeds on the pool that
        // refused use.
        same.imageHash = kHash.toUpper();
        QVERIFY2(pool.open(same, &failure), qPrintable(failure.message));
        // forgetPoolJob drops the kept layout and image, so the next open is accepted and its
        // layout becomes the one kept.
        QVERIFY(forgetPoolJob(db_.url(), name, &failure));
        QVERIFY2(pool.open(use, &failure), qPrintable(failure.message));
        QCOMPARE(showPool(db_.url(), name, &failure)->layout, std::optional<IdLayout>(layout));
    }

    // What a crash left is this station's and port's only, oldest first; a voided reservation
    // never goes out again, whatever the policy.
    void unsettledOldestFirst()
    {
        // On port 0 a gets 1 and b gets 3; c on port 1 gets 2. Both objects are destroyed
        // unsettled. The restarted port 0 must see only a and b, oldest first, with a's handle
        // intact.
        const QString name = createFresh(1);
        Report failure;
        std::optional<Reservation> a, b, c;
        {
            SqlSerialPool port0(db_.url(), name);
            SqlSerialPool port1(db_.url(), name);
            QVERIFY(port0.open(makeUse(), &failure));
            QVERIFY(port1.open(makeUse(FailurePolicy::Reuse, "bench-1", "ttyUSB1"), &failure));
            a = port0.reserve(&failure);
            c = port1.reserve(&failure);
            b = port0.reserve(&failure);
            QVERIFY(a && b && c);
        }  // a crash: nothing settled
        SqlSerialPool restarted(db_.url(), name);
        QVERIFY(restarted.open(makeUse(), &failure));
        const auto left = restarted.unsettled(&failure);
        QVERIFY2(left, qPrintable(failure.message));
        QCOMPARE(left->size(), 2);
        QCOMPARE(left->at(0).id, a->id);
        QCOMPARE(left->at(1).id, b->id);
        QCOMPARE(left->at(0).handle, a->handle);

        QVERIFY(restarted.voidReservation(left->at(0), QStringLiteral("no chip in the socket"),
                                          &failure));
        QVERIFY(restarted.commit(left->at(1), {}, &failure));
        QCOMPARE(restarted.unsettled(&failure)->size(), 0);
        QCOMPARE(serialRow(name, a->id)->state, QStringLiteral("void"));
        QCOMPARE(history(name, a->id), QStringList{"void:no chip in the socket"});
        const auto next = restarted.reserve(&failure);
        QVERIFY(next);
        // 4, not 1: the voided 1 does not go out again even under Reuse, and 2 stays reserved by
        // ttyUSB1.
        QCOMPARE(next->id, 4);
    }

    void createRefused_data()
    {
        QTest::addColumn<PoolSettings>("settings");
        QTest::addColumn<QString>("why");
        // Each row is a setting createPool must refuse, with a fragment of its message. A name of
        // a single space counts as no name.
        QTest::newRow("last below first")
            << settings("x", 10, 9) << "its last ID 9 is below its first 10";
        QTest::newRow("step 0") << settings("x", 1, {}, 0) << "the step must be 1";
        QTest::newRow("past 2^63-1") << settings("x", kLargestPoolId + 1) << "IDs go up to";
        QTest::newRow("no name") << settings(" ", 1) << "it needs a name";
    }
    void createRefused()
    {
        QFETCH(PoolSettings, settings);
        QFETCH(QString, why);
        Report failure;
        QVERIFY(!createPool(db_.url(), settings, &failure));
        QVERIFY2(failure.message.contains(why), qPrintable(failure.message));
    }

    // A second create under an existing name is refused and leaves the pool as it was (first ID 1,
    // not 5). An unknown name is refused with the existing pool's name and a pointer to "pool
    // create".
    void missingPool()
    {
        Report failure;
        const QString name = createFresh(1);
        QVERIFY(!createPool(db_.url(), settings(name, 5), &failure));
        QVERIFY2(failure.message.contains("holds a pool of that name already"),
                 qPrintable(failure.message));
        QCOMPARE(showPool(db_.url(), name, &failure)->first, 1);

        SqlSerialPool pool(db_.url(), QStringLiteral("no such pool"));
        QVERIFY(!pool.open(makeUse(), &failure));
        QVERIFY2(failure.message.contains("There is no pool named \"no such pool\"")
                     && failure.message.contains(QStringLiteral("\"%1\"").arg(name))
                     && failure.message.contains("pool create"),
                 qPrintable(failure.message));
        QVERIFY(!showPool(db_.url(), QStringLiteral("no such pool"), &failure));

        // Under PostgreSQL there is no file name to mistype.
        if (db_.postgres()) return;
        // A mistyped file name is not made into an empty database.
        const QString path = db_.filePath("typo.db");
        SqlSerialPool typo(QStringLiteral("sqlite:") + path, name);
        QVERIFY(!typo.open(makeUse(), &failure));
        QVERIFY2(failure.message.contains("There is no pool database"),
                 qPrintable(failure.message));
        QVERIFY(!QFile::exists(path));
    }

    // The record lists every settlement (a reused ID's attempts each) and what is unsettled;
    // the CSV and JSON forms keep IDs exact beyond 2^53.
    void record()
    {
        // The first ID is 2^53+1, 9007199254740993, with ID length 8 so that it fits. It is
        // released, reserved again (reuse) and committed with CRC 0xBEEF, and then first+1 is
        // reserved and left open, giving three record rows.
        const quint64 first = (quint64(1) << 53) + 1;  // a double would make it ...992
        const QString name = createFresh(first);
        SqlSerialPool pool(db_.url(), name);
        PoolUse use = makeUse();
        use.layout.idLength = 8;
        Report failure;
        QVERIFY2(pool.open(use, &failure), qPrintable(failure.message));
        const auto a = pool.reserve(&failure);
        QVERIFY(a);
        QVERIFY(pool.release(*a, {QStringLiteral("verify failed at 0x7F0, \"chip\" 0x00"), {}, 0.5},
                             &failure));
        const auto again = pool.reserve(&failure);
        QCOMPARE(again->id, a->id);
        QVERIFY(pool.commit(*again, {QString(), 0xBEEF, 1.25}, &failure));
        const auto open = pool.reserve(&failure);
        QVERIFY(open);

        const auto rows = listRecord(db_.url(), {name, std::nullopt, std::nullopt}, &failure);
        QVERIFY2(rows, qPrintable(failure.message));
        QCOMPARE(rows->size(), 3);
        QCOMPARE(rows->at(0).state, QStringLiteral("released"));
        QCOMPARE(rows->at(1).state, QStringLiteral("committed"));
        QCOMPARE(rows->at(2).state, QStringLiteral("reserved"));
        QCOMPARE(rows->at(2).result(), QStringLiteral("unsettled"));
        QCOMPARE(rows->at(1).id, first);
        // 2^53+1 is 0x20000000000001, padded to 16 digits for the 8-byte ID.
        QCOMPARE(rows->at(1).idHex(), QStringLiteral("0020000000000001"));
        QCOMPARE(rows->at(1).crc, std::optional<quint16>(0xBEEF));
        QVERIFY(rows->at(0).time <= rows->at(1).time);
        QVERIFY(rows->at(1).time.secsTo(QDateTime::currentDateTimeUtc()) < 60);

        // Filtering by ID gives both attempts at first.
        const auto one = listRecord(db_.url(), {name, std::nullopt, first}, &failure);
        QCOMPARE(one->size(), 2);
        // Filtering from the commit's time gives at least the commit and the open reservation; the
        // release may share that time.
        const auto since = listRecord(db_.url(), {name, rows->at(1).time, std::nullopt}, &failure);
        QVERIFY(since->size() >= 2);
        QCOMPARE(since->last().state, QStringLiteral("reserved"));
        // A minute after the last row, nothing is left.
        const auto later =
            listRecord(db_.url(), {name, rows->at(2).time.addSecs(60), std::nullopt}, &failure);
        QCOMPARE(later->size(), 0);

        const QList<QByteArray> csv = recordCsv(*rows).split('\n');
        // The header fixes the CSV column order.
        QCOMPARE(csv.at(0), QByteArray("time_utc,port,device,id,id_hex,crc,result,seconds,pool,"
                                       "station,state,image_sha256,reserved_utc"));
        // The released row has an empty CRC, a reason in quotes with its own quotes doubled, and
        // seconds with three decimals.
        QVERIFY2(csv.at(1).contains(",ttyUSB0,24AA16,9007199254740993,0020000000000001,,\"verify "
                                    "failed at 0x7F0, \"\"chip\"\" 0x00\",0.500,"),
                 csv.at(1).constData());
        QVERIFY2(csv.at(2).contains(",BEEF,passed,1.250,"), csv.at(2).constData());
        const QByteArray json = QJsonDocument(recordJson(*rows)).toJson(QJsonDocument::Compact);
        // The ID must appear as the exact integer, not rounded.
        QVERIFY2(json.contains("\"id\":9007199254740993"), json.constData());
        const QString path = db_.filePath("record.csv");
        // The saved file must equal recordCsv byte for byte.
        QVERIFY(saveRecordCsv(path, *rows, &failure));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), recordCsv(*rows));

        // The history keeps what happened: it takes no change.
        QSqlQuery q(db_.raw());
        // Both statements must fail even on the test's own connection, outside the pool, so the
        // database itself keeps the history unchanged.
        QVERIFY(!q.exec("UPDATE history SET reason = 'tidied'"));
        QVERIFY(!q.exec("DELETE FROM history"));
    }

    // A station stuck in a transaction holds the lock: the next reservation waits the time-out,
    // then says so and reserves nothing; once the lock goes, it works.
    void lockedBeyondTimeout()
    {
        // The 300 in PoolTimeouts is the time-out the refusal gives as 0.3 s.
        const QString name = createFresh(1);
        SqlSerialPool pool(db_.url(), name, PoolTimeouts{300, 2});
        Report failure;
        QVERIFY(pool.open(makeUse(), &failure));
        // The raw connection holds the lock. Under PostgreSQL it is a row lock on the pool's row
        // inside an open transaction; under SQLite, BEGIN IMMEDIATE takes the file's write lock.
        QSqlQuery hold(db_.raw());
        if (db_.postgres()) {
            QVERIFY(hold.exec("BEGIN"));
            QVERIFY(hold.prepare("SELECT name FROM pool WHERE name = ? FOR UPDATE"));
            hold.addBindValue(name);
            QVERIFY(hold.exec());
        } else {
            QVERIFY2(hold.exec("BEGIN IMMEDIATE"), qPrintable(hold.lastError().text()));
        }
        QVERIFY(!pool.reserve(&failure));
        QVERIFY2(failure.message.contains("locked by another connection for more than 0.3 s")
                     && failure.message.contains("nothing was changed")
                     && failure.message.contains("run again"),
                 qPrintable(failure.message));
        // Rolling back on the same raw connection ends its transaction and frees the lock.
        QVERIFY(QSqlQuery(db_.raw()).exec("ROLLBACK"));
        const auto r = pool.reserve(&failure);
        QVERIFY2(r, qPrintable(failure.message));
        // ID 1 shows that the attempt refused under the lock used up no ID.
        QCOMPARE(r->id, 1);
    }

    // The PostgreSQL URL points at the suite's temporary folder as a socket folder; the SQLite URL
    // points at a folder that does not exist. Both are tried only through createPool, and under
    // PostgreSQL through open and reserve too.
    void unreachable()
    {
        const QString url =
            db_.postgres() ? QStringLiteral("postgresql://eeprog@/eeprog_test?host=") + db_.folder()
                           : QStringLiteral("sqlite:") + db_.filePath("no-such-folder/pool.db");
        const QString words = db_.postgres() ? "cannot be reached" : "cannot be opened";
        Report failure;
        QVERIFY(!createPool(url, settings("default", 1), &failure));
        QVERIFY2(failure.message.contains(words) && failure.message.contains("run again"),
                 qPrintable(failure.message));
        if (!db_.postgres()) return;
        SqlSerialPool pool(url);
        QVERIFY(!pool.open(makeUse(), &failure));
        // The open's refusal must also point at PGPASSWORD.
        QVERIFY2(failure.message.contains(words) && failure.message.contains("PGPASSWORD"),
                 qPrintable(failure.message));
        QVERIFY(!pool.reserve(&failure));
    }

    // Sites are threads of one process, each with a pool object and connection of its own.
    void stationsOnThreads()
    {
        // Two threads, on ports ttyUSB0 and ttyUSB1, each reserve and commit 25 times. Sorted
        // together, the IDs must be exactly 1 to 50: no ID twice and none skipped.
        const QString name = createFresh(1);
        constexpr int kEach = 25;
        QList<quint64> ids[2];
        QString problems[2];
        std::unique_ptr<QThread> threads[2];
        for (int t = 0; t < 2; ++t) {
            // t is captured by value because the loop goes on changing it. The arrays are captured
            // by reference, and they outlive the threads because the test waits for both.
            threads[t].reset(QThread::create([&, t] {
                SqlSerialPool pool(db_.url(), name);
                Report failure;
                if (!pool.open(
                        makeUse(FailurePolicy::Reuse, "bench-1", QStringLiteral("ttyUSB%1").arg(t)),
                        &failure)) {
                    problems[t] = failure.message;
                    return;
                }
                for (int n = 0; n < kEach; ++n) {
                    const auto r = pool.reserve(&failure);
                    if (!r || !pool.commit(*r, {}, &failure)) {
                        problems[t] = failure.message;
                        return;
                    }
                    ids[t] << r->id;
                }
            }));
            threads[t]->start();
        }
        // Each thread gets up to two minutes; a thread's problem text is printed if it failed.
        for (auto& thread : threads) QVERIFY(thread->wait(120000));
        QVERIFY2(problems[0].isEmpty() && problems[1].isEmpty(),
                 qPrintable(problems[0] + problems[1]));
        QList<quint64> all = ids[0] + ids[1];
        std::sort(all.begin(), all.end());
        QList<quint64> expected;
        for (quint64 id = 1; id <= 2 * kEach; ++id) expected << id;
        QCOMPARE(all, expected);
    }

    // Four stations on one pool, one of them crashing between reserve and settle and one
    // killed at a moment of its own: no ID committed twice, no gap but voided IDs, each void
    // with its reason, nothing left unsettled once the stations ran again.
    void concurrentStations_data()
    {
        QTest::addColumn<bool>("reuse");
        QTest::newRow("reuse") << true;
        QTest::newRow("void") << false;
    }
    void concurrentStations()
    {
        QFETCH(bool, reuse);
        constexpr int kStations = 4;
        constexpr int kEach = 50;
        constexpr quint64 kFirst = 1000;
        constexpr quint64 kStep = 3;
        const QString name = createFresh(kFirst, std::nullopt, kStep);
        {
            // The pool keeps this layout and hash from here on, so every worker's open must match
            // them.
            SqlSerialPool setUp(db_.url(), name);  // the layout, as the workers have it
            PoolUse use = makeUse();
            use.layout = {4, 0xF0, CrcRange{0, 0xFB, 0xFC}};
            use.imageHash = QString(64, u'c');
            Report failure;
            QVERIFY2(setUp.open(use, &failure), qPrintable(failure.message));
        }

        // Holds a station's process, the lines it has printed so far and how many of them are
        // RESERVE.
        struct Station {
            QProcess process;
            QStringList lines;
            int reserved = 0;
        };
        Station stations[kStations];
        // The arguments follow poolworker's usage. The seed differs by station and by policy, and
        // EXIT_AFTER is passed only when positive.
        const auto run = [&](int k, int count, int exitAfter) {
            QStringList args{db_.url(),
                             name,
                             QStringLiteral("station-%1").arg(k),
                             QString::number(count),
                             reuse ? "reuse" : "void",
                             QString::number(7919 * (k + 1) + reuse)};
            if (exitAfter > 0) args << QString::number(exitAfter);
            stations[k].process.start(QStringLiteral(POOL_WORKER_PATH), args);
        };
        // Reads complete lines only; a partial line waits for the next call.
        const auto take = [&](Station& s) {
            while (s.process.canReadLine()) {
                const QString line = QString::fromUtf8(s.process.readLine()).trimmed();
                s.lines << line;
                if (line.startsWith("RESERVE")) ++s.reserved;
            }
        };
        const auto finish = [&](Station& s) {
            s.process.waitForFinished(240000);
            take(s);
        };

        // Station 0 ends itself right after its 20th reservation, and the others go on to 50.
        for (int k = 0; k < kStations; ++k) run(k, kEach, k == 0 ? 20 : 0);
        // Once station 1 has reserved ten IDs it is killed, at whatever step it is in.
        while (stations[1].reserved < 10) {
            QVERIFY2(stations[1].process.waitForReadyRead(60000), "station 1 fell silent");
            take(stations[1]);
        }
        stations[1].process.kill();
        for (Station& s : stations) finish(s);
        // poolworker exits with 3 right after printing its last RESERVE, so the number after
        // "RESERVE " is the crashed ID.
        QCOMPARE(stations[0].process.exitCode(), 3);  // the crash between reserve and settle
        const quint64 crashed = stations[0].lines.last().section(u' ', 1).toULongLong();
        // Stations 2 and 3 must have ended on their own, with code 0.
        for (int k = 2; k < kStations; ++k) {
            QVERIFY2(stations[k].process.exitStatus() == QProcess::NormalExit
                         && stations[k].process.exitCode() == 0,
                     qPrintable(stations[k].lines.join(u'\n')));
        }
        // The two stations start again: they settle what they left, then do the rest.
        QStringList before[2] = {stations[0].lines, stations[1].lines};
        // Each stopped station runs again for the rest of its 50; station 0, for example, runs
        // again for 30 after its 20. It first voids what it left reserved.
        for (int k : {0, 1}) {
            const int done = stations[k].reserved;
            stations[k].lines.clear();
            run(k, kEach - done, 0);
        }
        for (int k : {0, 1}) {
            finish(stations[k]);
            QVERIFY2(stations[k].process.exitCode() == 0,
                     qPrintable(stations[k].lines.join(u'\n')));
            stations[k].lines = before[k] + stations[k].lines;
        }
        // The restarted station 0 must have voided the ID it crashed on.
        QVERIFY(stations[0].lines.contains(QStringLiteral("VOID %1").arg(crashed)));

        // A COMMIT line repeated for one ID, by any station, fails here.
        QSet<quint64> committed;
        for (const Station& s : stations) {
            for (const QString& line : s.lines) {
                if (!line.startsWith("COMMIT")) continue;
                const quint64 id = line.section(u' ', 1).toULongLong();
                QVERIFY2(!committed.contains(id),
                         qPrintable(QStringLiteral("ID %1 twice").arg(id)));
                committed.insert(id);
            }
        }
        // The rows must be 1000, 1003, 1006 and so on with no gap, and none left reserved. Any row
        // not committed must have a reason and no COMMIT line. Under reuse it is released or a
        // crash leftover; under void it is void.
        QSqlQuery q =
            db_.query("SELECT id, state, reason FROM serial WHERE pool = ? ORDER BY id", {name});
        quint64 expected = kFirst;
        int inDatabase = 0;
        while (q.next()) {
            const quint64 id = quint64(q.value(0).toLongLong());
            const QString state = q.value(1).toString();
            QCOMPARE(id, expected);  // no gap
            expected += kStep;
            ++inDatabase;
            QVERIFY2(state != "reserved", qPrintable(QStringLiteral("ID %1 unsettled").arg(id)));
            if (state == "committed") continue;
            QVERIFY(!committed.contains(id));
            QVERIFY2(!q.value(2).toString().isEmpty(), qPrintable(QStringLiteral("ID %1").arg(id)));
            if (reuse) QVERIFY(state == "released" || q.value(2).toString().contains(kCrashReason));
            else QCOMPARE(state, QStringLiteral("void"));
        }
        // Half of the 4×50 reservations is a floor on the rows made; reuse makes fewer rows than
        // reservations.
        QVERIFY(inDatabase >= kStations * kEach / 2);
        for (const quint64 id : committed)
            QCOMPARE(serialRow(name, id)->state, QStringLiteral("committed"));
        QCOMPARE(serialRow(name, crashed)->state, QStringLiteral("void"));
        QVERIFY(serialRow(name, crashed)->reason.contains(kCrashReason));

        // Every history entry that is not a commit must have a reason, and the commits in the
        // history must equal the committed rows, so no ID was committed twice.
        QSqlQuery h = db_.query("SELECT state, reason FROM history WHERE pool = ?", {name});
        int committedSettlements = 0;
        while (h.next()) {
            if (h.value(0).toString() == "committed") ++committedSettlements;
            else QVERIFY(!h.value(1).toString().isEmpty());
        }
        QSqlQuery c =
            db_.query("SELECT COUNT(*) FROM serial WHERE pool = ? AND state = 'committed'", {name});
        QVERIFY(c.next());
        QCOMPARE(committedSettlements, c.value(0).toInt());
        QVERIFY(committed.size()
                >= committedSettlements - 1);  // the killed one's last line may be missing
    }
};

// Runs the suite for each chosen backend and returns the sum of failures. Each suite lives in its
// own block, so its temporary folder and connection are gone before the next suite starts.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QByteArray backend = qgetenv("EEPROG_POOL_BACKEND");
    int failed = 0;
    if (backend.isEmpty() || backend == "sqlite") {
        SqlPoolTest sqlite(false);
        // Both runs get the same arguments, so selecting tests on the command line applies to both
        // backends.
        failed += QTest::qExec(&sqlite, argc, argv);
    }
    if (backend.isEmpty() || backend == "postgresql") {
        SqlPoolTest postgres(true);
        failed += QTest::qExec(&postgres, argc, argv);
    }
    return failed;
}

#include "tst_sqlpool.moc"
