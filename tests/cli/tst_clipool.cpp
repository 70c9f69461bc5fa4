// eeprom-cli on a serial-number pool, run as a bench runs it: separate processes against
// adapter-sim on pseudo-terminals, on a real SQLite file and on the throwaway PostgreSQL server
// (EEPROG_POOL_BACKEND sqlite or postgresql; both when unset). The tables are read through the
// test's own connection; the simulator's chip dump is the account of what reached the chip.

#include "clipool.h"
#include "simprocess.h"
#include "sqlserialpool.h"

#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSet>
#include <QSysInfo>
#include <QTimer>
#include <QtTest>

#include <memory>

using namespace clipool;

namespace {

// Builds a buffer of size bytes in which each offset a holds byte(a). The tests pass writePattern
// for images and simPattern for what the simulator starts with, so a chip that still equals
// pattern(128, simPattern) was never written.
QByteArray pattern(int size, quint8 (*byte)(int))
{
    QByteArray b(size, 0);
    for (int a = 0; a < size; ++a) b[a] = char(byte(a));
    return b;
}

// Gives the lower-case hexadecimal SHA-256 of the bytes. This is the form written into job files
// and into the pool's use record, so the CLI's check of the image can be made to match or to
// differ.
QString sha256(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Parses the command's standard output as one JSON object. Output that is not an object gives an
// empty one, whose value() lookups then read as zero or empty and fail the comparisons instead of
// crashing.
QJsonObject json(const Result& r) { return QJsonDocument::fromJson(r.out.toUtf8()).object(); }

// A 24AA01 with its ID and CRC at the top, and a 24AA00 with the same at its end.
const Layout k24AA01{2, 0x70, 0, 0x6F, 0x7E};
// The fields follow the job file's keys: ID length, ID destination, then the CRC's first and last
// covered address and where it is stored. A job writes these for the 24AA01 as "0:6F@7E".
const Layout k24AA00{2, 0x08, 0, 0x0B, 0x0E};

}  // namespace

// Runs each test function against one backend. main builds one object per backend, and every pool
// URL and table read goes through db_.
class CliPoolTest : public QObject {
    Q_OBJECT
public:
    explicit CliPoolTest(bool postgres) : db_(postgres) {}

private:
    QString file(const QString& name) const { return dir_.filePath(name); }
    // Creates a pool under a fresh name so that no two test functions or rows share one. A failed
    // create only warns and returns the name anyway, leaving the later run to fail with its own
    // message. The default range starts at 1 with no last ID.
    QString makePool(const QStringList& range = {"--first", "1"})
    {
        const QString name = db_.freshName();
        const Result r =
            cli(QStringList{"pool", "create", "--pool", db_.url(), "--name", name} + range);
        if (r.code != 0) qWarning("%s", qPrintable(r.err));
        return name;
    }

    Database db_;
    // Holds images, logs, job files and the folder used as an unopenable SQLite pool; everything
    // in it goes when the object does.
    QTemporaryDir dir_;

private slots:
    void initTestCase()
    {
        QString problem;
        // QFAIL here stops every test function for this backend, since none can run without the
        // database.
        if (!db_.start(&problem)) QFAIL(qPrintable(problem));
    }
    // Runs after every test function, so the test's own connection, used for reads and for the
    // lock case, is closed between them.
    void cleanup() { db_.closeRaw(); }

    // A pool made, shown and used by one bench, and its record exported: the export begins
    // with the production log's columns and agrees with that log row for row.
    void createShowAndRecord()
    {
        const QString name = db_.freshName();
        const QStringList create{"pool",    "create", "--pool", db_.url(), "--name", name,
                                 "--first", "1000",   "--last", "1009",    "--step", "3"};
        const Result made = cli(create);
        QVERIFY2(made.code == 0, qPrintable(made.err));
        QVERIFY2(made.out.contains(QStringLiteral("created pool \"%1\"").arg(name)),
                 qPrintable(made.out));
        // Running the identical create again must be refused with exit code 4, the code every
        // refusal in this test expects.
        const Result again = cli(create);
        QCOMPARE(again.code, 4);
        QVERIFY2(again.err.contains("holds a pool of that name already"), qPrintable(again.err));

        const QStringList show{"pool", "show", "--pool", db_.url(), "--name", name, "--json"};
        const QJsonObject fresh = json(cli(show));
        QCOMPARE(fresh.value("next").toInteger(), 1000);
        QCOMPARE(fresh.value("last").toInteger(), 1009);
        QCOMPARE(fresh.value("step").toInteger(), 3);
        // A fresh pool has no layout; id_length only appears once a run has stored it.
        QVERIFY(!fresh.contains("id_length"));

        const QString image = file("record.bin");
        QVERIFY(writeAll(image, pattern(128, writePattern)));
        const QString log = file("record-log.csv");
        // Standard input "\nq\n" continues once after the first chip and then quits. Two chips are
        // therefore programmed: 1000, then 1000 plus step 3, which is 1003.
        const Result run = cli(QStringList{"program", image, "--pool", db_.url(), "--pool-name",
                                           name, "--simulate", "--device", "24AA01", "--log", log,
                                           "--repeat", "--yes", "--reprogram", "--quiet"}
                                   + k24AA01.args(),
                               "\nq\n");
        QVERIFY2(run.code == 0, qPrintable(run.err));
        QVERIFY(run.out.contains("passed: ID 1000 (0x03E8)"));
        QVERIFY(run.out.contains("passed: ID 1003 (0x03EB)"));

        const QJsonObject used = json(cli(show));
        // Two IDs taken at step 3 from 1000 leave next at 1006. Both passed, so the yield is 2 of
        // 2, or 1.0, and the stored layout is k24AA01's.
        QCOMPARE(used.value("next").toInteger(), 1006);
        QCOMPARE(used.value("committed").toInt(), 2);
        QCOMPARE(used.value("yield").toDouble(), 1.0);
        QCOMPARE(used.value("id_length").toInt(), 2);
        QCOMPARE(used.value("id_dest").toInt(), 0x70);

        const QString csv = file("record.csv");
        const Result exported =
            cli({"log", "--pool", db_.url(), "--pool-name", name, "--csv", csv});
        QVERIFY2(exported.code == 0, qPrintable(exported.err));
        const QStringList record = QString::fromUtf8(readAll(csv)).trimmed().split(u'\n');
        const QStringList logged = QString::fromUtf8(readAll(log)).trimmed().split(u'\n');
        // Each file has a header plus one row per chip. The export's header extends the log's
        // header with further columns.
        QCOMPARE(record.size(), 3);
        QCOMPARE(logged.size(), 3);
        QVERIFY(record[0].startsWith(logged[0] + u','));
        for (int i = 1; i < 3; ++i) {
            // ID, its hexadecimal form, CRC and result; the time and port are each side's own.
            QCOMPARE(record[i].split(u',').mid(3, 4), logged[i].split(u',').mid(3, 4));
            // Column 9 of the export is the station, which is the test's own machine since the CLI
            // ran on it.
            QCOMPARE(record[i].section(u',', 9, 9), QSysInfo::machineHostName());
        }

        // Fetches the pool's record as JSON with extra filter arguments and returns its rows
        // array, which is empty when the output does not parse.
        const auto rows = [&](const QStringList& filter) {
            const Result r = cli(
                QStringList{"log", "--pool", db_.url(), "--pool-name", name, "--json"} + filter);
            return json(r).value("rows").toArray();
        };
        QCOMPARE(rows({"--id", "1003"}).size(), 1);
        QCOMPARE(rows({"--id", "1003"}).first().toObject().value("state").toString(), "committed");
        // Both chips were programmed after 2000 and before 2999, so the first bound keeps both
        // rows and the second keeps none.
        QCOMPARE(rows({"--since", "2000-01-01"}).size(), 2);
        QCOMPARE(rows({"--since", "2999-01-01T00:00:00Z"}).size(), 0);
    }

    void refusedBeforeTheChip_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("words");
        // Each row names a setup in what and a phrase expected in the refusal on standard error.
        QTest::newRow("layout differs") << "layout"
                                        << "stores ID length 2 at 0x70";
        QTest::newRow("image differs") << "image"
                                       << "A pool serves one layout and one image";
        QTest::newRow("exhausted") << "exhausted"
                                   << "has no ID left up to its last ID, 1";
        QTest::newRow("no such pool") << "missing"
                                      << "There is no pool named";
        QTest::newRow("cannot be reached")
            << "unreachable" << (db_.postgres() ? "cannot be reached" : "cannot be opened");
        QTest::newRow("locked beyond the time-out")
            << "locked"
            << "stayed locked by another connection for more than 1 s";
        QTest::newRow("job whose image changed") << "job"
                                                 << "the image has changed";
    }

    // A pool that cannot serve the chip is said plainly, with exit code 4, and the chip is
    // never written.
    void refusedBeforeTheChip()
    {
        QFETCH(QString, what);
        QFETCH(QString, words);
        const QString image = file("refused.bin");
        QVERIFY(writeAll(image, pattern(128, writePattern)));
        // The exhausted case uses a pool holding only ID 1. The first run below takes it, so
        // nothing is left up to the last ID.
        QString name = makePool(what == "exhausted" ? QStringList{"--first", "1", "--last", "1"}
                                                    : QStringList{"--first", "1"});
        // A first run sets the pool's layout and image.
        const QStringList first =
            QStringList{"program", image,        "--pool",   db_.url(), "--pool-name",
                        name,      "--simulate", "--device", "24AA01"}
            + k24AA01.args();
        // The first run, simulated, stores the layout and image in the pool. Every case then
        // differs from it in one respect.
        QCOMPARE(cli(first).code, 0);

        SimProcess sim;
        QVERIFY(
            sim.start({"--device", "24AA01", "--pattern", "--chip-dump", sim.file("chip.bin")}));
        QString url = db_.url();
        QString programmed = image;
        Layout layout = k24AA01;
        QStringList args;
        // Bound to the test's own connection; only the locked case uses it.
        QSqlQuery lock(db_.raw());
        if (what == "layout") {
            // A length of 3 against the stored length of 2.
            layout.idLength = 3;
        } else if (what == "image") {
            programmed = file("other.bin");
            // Different bytes from the image the first run stored, so its hash differs.
            QVERIFY(writeAll(programmed, pattern(128, simPattern)));
        } else if (what == "missing") {
            name += QStringLiteral("_missing");
        } else if (what == "unreachable") {
            // For PostgreSQL, a socket folder that does not exist. For SQLite, the temporary
            // folder itself, which is a directory and not a database file.
            url = db_.postgres() ? QStringLiteral("postgresql://eeprog@/eeprog_test?host=%1")
                                       .arg(file("no-such-socket-folder"))
                                 : QStringLiteral("sqlite:") + dir_.path();  // a folder
        } else if (what == "locked") {
            // BEGIN IMMEDIATE takes SQLite's write lock on the whole file at once. PostgreSQL
            // needs the row lock below on the pool's row, which is held until the rollback.
            QVERIFY(lock.exec(db_.postgres() ? "BEGIN" : "BEGIN IMMEDIATE"));
            if (db_.postgres()) {
                QVERIFY(lock.prepare("SELECT name FROM pool WHERE name = ? FOR UPDATE"));
                lock.addBindValue(name);
                QVERIFY(lock.exec());
            }
        } else if (what == "job") {
            const QString job = file("refused-job.json");
            // The job pins the image by the hash of its bytes as they are now. Flipping every bit
            // of byte 5 afterwards makes the file disagree with that hash.
            QVERIFY(writeAll(job, QJsonDocument(QJsonObject{
                                                    {"device", "24AA01"},
                                                    {"image", image},
                                                    {"image_sha256", sha256(readAll(image))},
                                                    {"id_length", 2},
                                                    {"id_dest", "70"},
                                                    {"crc", "0:6F@7E"},
                                                    {"pool", db_.url()},
                                                    {"pool_name", name},
                                                })
                                      .toJson()));
            QByteArray changed = readAll(image);
            changed[5] = char(~changed[5]);
            QVERIFY(writeAll(image, changed));
            args = QStringList{"program", "--job", job, "--port", sim.path()};
        }
        // Every case but the job one programs with the given image, URL and layout. A lock
        // time-out of one second makes the locked case end after about a second.
        if (args.isEmpty()) {
            args = QStringList{"program",  programmed, "--pool", url,        "--pool-name",    name,
                               "--device", "24AA01",   "--port", sim.path(), "--lock-timeout", "1"}
                   + layout.args();
        }

        const Result r = cli(args);
        // Released before the checks, since a failing QCOMPARE returns at once and would leave the
        // lock held.
        if (what == "locked") lock.exec("ROLLBACK");
        QCOMPARE(r.code, 4);
        QVERIFY2(r.err.contains(words), qPrintable(r.err));
        // Exactly one line on standard error: the refusal appears once and is not repeated.
        QCOMPARE(r.err.count(QStringLiteral("\n")), 1);  // said once
        QVERIFY(!r.out.contains("passed"));
        sim.stop();
        // The chip still holds its starting pattern, so the refusal came before any write.
        QCOMPARE(sim.read("chip.bin"), pattern(128, simPattern));
    }

    void settledAtStart_data()
    {
        QTest::addColumn<QString>("socket");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("said");
        QTest::addColumn<QString>("state");
        // For each socket content, the row gives the CLI's exit code, the settlement line on
        // standard output, and the state ID 50 must end in.
        QTest::newRow("the chip holds the ID and verifies")
            << "stamped" << 1
            << "settled ID 50, left reserved by a run that ended early: committed, the chip in "
               "the socket holds it and verifies"
            << "committed";
        QTest::newRow("the chip holds something else")
            << "pattern" << 0
            << "settled ID 50, left reserved by a run that ended early: void, the chip in the "
               "socket does not hold ID 50"
            << "void";
        QTest::newRow("the socket is empty")
            << "empty" << 3
            << "settled ID 50, left reserved by a run that ended early: void, no chip in the socket"
            << "void";
    }

    // A reservation a crashed run left for this station and port is settled by the next run's
    // first step, by reading the chip in the socket, and never handed out again.
    void settledAtStart()
    {
        QFETCH(QString, socket);
        QFETCH(int, code);
        QFETCH(QString, said);
        QFETCH(QString, state);
        const QByteArray bytes = pattern(128, writePattern);
        const QString image = file("settle.bin");
        QVERIFY(writeAll(image, bytes));
        const QString name = makePool({"--first", "50"});
        QStringList simArgs{"--device", "24AA01", "--pattern"};
        if (socket == "stamped") {
            // The chip starts as a pass with ID 50 would leave it. This is the same stamped form
            // later expected for ID 51.
            QVERIFY(writeAll(file("settle-chip.bin"), k24AA01.stamped(bytes, 50)));
            simArgs << "--content" << file("settle-chip.bin");
        }
        if (socket == "empty") simArgs << "--no-chip";
        SimProcess sim;
        QVERIFY(sim.start(simArgs + QStringList{"--chip-dump", sim.file("chip.bin")}));

        // What a run killed between the reservation and its settlement leaves.
        {
            // Opens the pool with the same station name, port, device, layout and image hash as
            // the CLI run below, so the reservation is one that run counts as its own.
            production::SqlSerialPool crashed(db_.url(), name);
            const production::PoolUse use{QSysInfo::machineHostName(),
                                          sim.path(),
                                          "24AA01",
                                          {2, 0x70, production::CrcRange{0, 0x6F, 0x7E}},
                                          sha256(bytes),
                                          production::FailurePolicy::Reuse};
            Report failure;
            QVERIFY2(crashed.open(use, &failure), qPrintable(failure.message));
            // Reserves the pool's first ID, 50. Nothing here commits or releases it before the
            // object leaves scope.
            const auto r = crashed.reserve(&failure);
            QVERIFY(r);
            QCOMPARE(r->id, quint64(50));
        }

        // One chip and no --repeat, so the settlement has to happen on this run's first step.
        const Result r = cli(QStringList{"program", image, "--pool", db_.url(), "--pool-name", name,
                                         "--device", "24AA01", "--port", sim.path()}
                             + k24AA01.args());
        QVERIFY2(r.code == code, qPrintable(r.err));
        QVERIFY2(r.out.contains(said), qPrintable(r.out));
        // ID 50 is in the row's state, and no reservation is left over.
        QCOMPARE(db_.ids(name, state), QList<quint64>{50});
        QVERIFY(db_.ids(name, "reserved").isEmpty());
        sim.stop();
        const QByteArray chip = sim.read("chip.bin");
        if (socket == "stamped") {
            // The chip already held ID 50 and was left as it was, as the unchanged dump shows.
            QVERIFY2(r.err.contains("already serialised: ID 50"), qPrintable(r.err));
            QCOMPARE(chip, k24AA01.stamped(bytes, 50));
        } else if (socket == "pattern") {
            // The chip gets the next ID; 50 is never handed out again.
            QVERIFY2(r.out.contains("passed: ID 51"), qPrintable(r.out));
            // With 50 void, the next reservation is 51, one step on.
            QCOMPARE(chip, k24AA01.stamped(bytes, 51));
        } else {
            // Nothing was in the socket, so the dump holds nothing.
            QVERIFY(chip.isEmpty());
        }
    }

    // Everything from a job file: its device, image, layout, pool (a SQLite path relative to
    // the job's folder) and failure policy.
    void jobFile()
    {
        QDir(dir_.path()).mkpath("job");
        const QByteArray bytes = pattern(128, writePattern);
        QVERIFY(writeAll(file("job/product.bin"), bytes));
        // SQLite: a pool file beside the job, named relative to it.
        const QString poolUrl =
            db_.postgres() ? db_.url() : QStringLiteral("sqlite:") + file("job/serials.db");
        const QString name = db_.freshName();
        const Result made =
            cli({"pool", "create", "--pool", poolUrl, "--name", name, "--first", "300"});
        QVERIFY2(made.code == 0, qPrintable(made.err));
        const QString job = file("job/sensor.json");
        QVERIFY(writeAll(
            job, QJsonDocument(QJsonObject{
                                   {"name", "sensor board rev C"},
                                   {"device", "24AA01"},
                                   {"image", "product.bin"},
                                   {"image_sha256", sha256(bytes)},
                                   {"id_length", 2},
                                   {"id_dest", "0x70"},
                                   {"crc", "0:6F@7E"},
                                   {"pool", db_.postgres() ? db_.url() : "sqlite:serials.db"},
                                   {"pool_name", name},
                                   {"failure_policy", "void"},
                               })
                     .toJson()));

        SimProcess good;
        QVERIFY(good.start({"--device", "24AA01", "--chip-dump", good.file("chip.bin")}));
        // Only the job and a port are given: the device, image, layout, pool and policy all come
        // from the file.
        const Result passed = cli({"program", "--job", job, "--port", good.path(), "--json"});
        QVERIFY2(passed.code == 0, qPrintable(passed.err));
        const QJsonObject result = json(passed);
        QCOMPARE(result.value("job").toString(), QStringLiteral("sensor board rev C"));
        QCOMPARE(result.value("chips").toArray().first().toObject().value("id").toInteger(), 300);
        good.stop();
        QCOMPARE(good.read("chip.bin"), k24AA01.stamped(bytes, 300));

        // The job's policy: the ID of a chip that failed is never handed out again.
        SimProcess locked;
        // A write-protected chip fails, taking ID 301 with it.
        QVERIFY(locked.start({"--device", "24AA01", "--write-protect"}));
        const Result failed = cli({"program", "--job", job, "--port", locked.path()});
        QCOMPARE(failed.code, 1);
        QVERIFY2(failed.err.contains("the chip failed, ID 301"), qPrintable(failed.err));
        const Result next = cli({"pool", "show", "--pool", poolUrl, "--name", name, "--json"});
        // Under the job's void policy, 301 is not given back, so next moves on to 302.
        QCOMPARE(json(next).value("next").toInteger(), 302);
        const Result record =
            cli({"log", "--pool", poolUrl, "--pool-name", name, "--id", "301", "--json"});
        const QJsonArray rows = json(record).value("rows").toArray();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].toObject().value("state").toString(), QStringLiteral("void"));
        QVERIFY2(rows[0].toObject().value("reason").toString().contains("write-protected"),
                 qPrintable(record.out));
    }

    void fourStationsShareAPool_data()
    {
        QTest::addColumn<QString>("policy");
        QTest::newRow("failed IDs reused") << "reuse";
        QTest::newRow("failed IDs voided") << "void";
    }

    // Four benches, each an adapter of its own and a process of its own, serialise 50 chips each
    // from one pool. A few of the adapters' answers are damaged, so some chips fail on the way.
    // Afterwards: 200 distinct committed IDs, the pool's IDs without a gap but those of failed
    // chips, and every failure recorded with its reason in the pool and in the bench's log.
    void fourStationsShareAPool()
    {
        QFETCH(QString, policy);
        constexpr int kBenches = 4;
        constexpr int kChips = 50;
        const QString name = makePool({"--first", "7000"});
        // 16 bytes hold the 24AA00 layout: the ID at 0x08 and the CRC at 0x0E.
        const QByteArray bytes = pattern(16, writePattern);
        const QString image = file("shared.bin");
        QVERIFY(writeAll(image, bytes));
        // The seed is printed so a failing draw can be traced to its damaged positions.
        const quint32 seed = QRandomGenerator::global()->generate();
        qInfo("damaged answers drawn with seed %u", seed);
        QRandomGenerator random(seed);

        // One bench: its simulator, its CLI process and its log file, along with all of its merged
        // output, how far that output has been scanned for prompts, and how many passes were
        // counted.
        struct Bench {
            SimProcess sim;
            QProcess cli;
            QString log;
            QString said;  //!< standard output and error, in the order they were written
            qsizetype scanned = 0;
            int passed = 0;
        };
        std::vector<std::unique_ptr<Bench>> benches;
        QEventLoop loop;
        int running = kBenches;
        for (int b = 0; b < kBenches; ++b) {
            auto bench = std::make_unique<Bench>();
            // About fourteen commands per chip, a third of them chunks: six damaged answers
            // among the first 500.
            QStringList simArgs{"--device", "24AA00", "--realistic"};
            for (int k = 0; k < 6; ++k)
                simArgs << "--damage" << QStringLiteral("%1:extra").arg(12 + random.bounded(488));
            QVERIFY(bench->sim.start(simArgs));
            bench->log = file(QStringLiteral("bench%1-%2.csv").arg(b).arg(policy));
            // Removes a log left by an earlier run, so its rows count only this run's chips.
            QFile::remove(bench->log);
            // The lambdas keep this raw pointer, while the unique_ptr in benches keeps the Bench
            // alive until the function ends, after the loop.
            Bench* raw = bench.get();
            // One stream, so that a chip's result always comes before the prompt after it.
            raw->cli.setProcessChannelMode(QProcess::MergedChannels);
            // Output arrives in pieces, so a prompt split across reads is found on a later call.
            // Each whole prompt found after scanned counts the passes before it and moves scanned
            // past it. It then answers with a newline for another chip until 50 have passed, and
            // with q after that.
            connect(&raw->cli, &QProcess::readyRead, &loop, [raw] {
                raw->said += QString::fromLocal8Bit(raw->cli.readAll());
                const QString prompt = QStringLiteral("Insert the next chip");
                for (qsizetype at; (at = raw->said.indexOf(prompt, raw->scanned)) >= 0;) {
                    raw->passed += raw->said.mid(raw->scanned, at - raw->scanned)
                                       .count(QStringLiteral("passed: ID"));
                    raw->scanned = at + prompt.size();
                    raw->cli.write(raw->passed < kChips ? "\n" : "q\n");
                }
            });
            // Each finished process counts down, and the last one ends the loop.
            connect(&raw->cli, &QProcess::finished, &loop, [&] {
                if (--running == 0) loop.quit();
            });
            raw->cli.start(QStringLiteral(CLI_PATH),
                           QStringList{"program", image, "--pool", db_.url(), "--pool-name", name,
                                       "--port", raw->sim.path(), "--device", "24AA00",
                                       "--failure-policy", policy, "--reprogram", "--log", raw->log,
                                       "--repeat", "--yes", "--quiet"}
                               + k24AA00.args());
            benches.push_back(std::move(bench));
        }
        // Four minutes at most. If the loop ends this way, a CLI is still running and the state
        // check below fails.
        QTimer::singleShot(240000, &loop, &QEventLoop::quit);
        loop.exec();

        QSet<quint64> passedIds;
        int failures = 0;
        for (const auto& bench : benches) {
            QCOMPARE(bench->cli.state(), QProcess::NotRunning);
            QCOMPARE(bench->cli.exitStatus(), QProcess::NormalExit);
            // 3: a chip of the run failed on the way; anything else is a failure of the run.
            QVERIFY2(bench->cli.exitCode() == 0 || bench->cli.exitCode() == 3,
                     qPrintable(bench->said));
            QCOMPARE(bench->said.count(QStringLiteral("passed: ID")), kChips);
            const QStringList rows = QString::fromUtf8(readAll(bench->log)).trimmed().split(u'\n');
            // Column 3 is the ID and column 6 the result. A passed ID may appear only once across
            // all four logs.
            for (const QString& row : rows.mid(1)) {
                const quint64 id = row.section(u',', 3, 3).toULongLong();
                if (row.section(u',', 6, 6) == QLatin1String("passed")) {
                    QVERIFY2(!passedIds.contains(id), qPrintable(row));
                    passedIds.insert(id);
                } else {
                    // Everything from the result column on must carry more than ten characters:
                    // the result plus a reason.
                    QVERIFY2(row.section(u',', 6).size() > 10, qPrintable(row));  // a reason
                    ++failures;
                }
            }
        }

        const QList<quint64> committed = db_.ids(name, "committed");
        const QList<quint64> released = db_.ids(name, "released");
        const QList<quint64> voided = db_.ids(name, "void");
        QCOMPARE(committed.size(), kBenches * kChips);
        // The pool's committed IDs are exactly the ones the logs say passed.
        QCOMPARE(QSet<quint64>(committed.cbegin(), committed.cend()), passedIds);
        QVERIFY(db_.ids(name, "reserved").isEmpty());
        // Under reuse, a failed ID goes back as released and none is void; under void, the
        // reverse.
        QVERIFY(policy == "reuse" ? voided.isEmpty() : released.isEmpty());
        // Twenty-four damaged answers: some land in a write's or a verify's chunks.
        QVERIFY(failures > 0);

        // No gap but the IDs of failed chips: together they are every ID from the first on.
        QList<quint64> all = committed + released + voided;
        // Sorted, the committed, released and voided IDs together must run 7000, 7001 and on
        // without a gap.
        std::sort(all.begin(), all.end());
        for (qsizetype i = 0; i < all.size(); ++i) QCOMPARE(all[i], quint64(7000 + i));
        // The number of non-committed history rows must equal the failures counted in the logs,
        // and none of those rows may lack a reason.
        QSqlQuery q = db_.query("SELECT COUNT(*), SUM(CASE WHEN reason IS NULL OR reason = '' "
                                "THEN 1 ELSE 0 END) FROM history WHERE pool = ? AND "
                                "state <> 'committed'",
                                {name});
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toInt(), failures);
        QCOMPARE(q.value(1).toInt(), 0);
        // No ID in the serial table that is not committed may lack a reason.
        QSqlQuery open = db_.query("SELECT COUNT(*) FROM serial WHERE pool = ? AND state <> "
                                   "'committed' AND (reason IS NULL OR reason = '')",
                                   {name});
        QVERIFY(open.next());
        QCOMPARE(open.value(0).toInt(), 0);
    }
};

// Runs the whole test object once for each backend selected by EEPROG_POOL_BACKEND, and for both
// when it is unset. The exit code is the sum of the runs' failure counts, so it is zero only if
// every run passed.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QByteArray backend = qgetenv("EEPROG_POOL_BACKEND");
    int failed = 0;
    if (backend.isEmpty() || backend == "sqlite") {
        CliPoolTest sqlite(false);
        failed += QTest::qExec(&sqlite, argc, argv);
    }
    if (backend.isEmpty() || backend == "postgresql") {
        CliPoolTest postgres(true);
        failed += QTest::qExec(&postgres, argc, argv);
    }
    return failed;
}

#include "tst_clipool.moc"
