// What a bench writes to name its pool and its job: pool URLs (a password is refused and never
// repeated) and job files (paths relative to the job, the image checked against its hash).

#include "jobfile.h"
#include "poolurl.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

using namespace production;

namespace {

// Returns true only when the file opened and every byte was written, so a short write counts as a
// failure and a caller that checks the result knows the file holds exactly bytes.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Gives 64 lowercase hex digits, since toHex writes lowercase; jobDefaults writes this upper-cased
// into its job file to check that readJob takes either case.
QString sha256(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

}  // namespace

// Every test works under dir_, one temporary folder for the whole object. Most tests use a
// subfolder of their own (a, b, min, changed, refused). jobRefused rewrites its one folder on
// every data row.
class PoolConfigTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    // The explicit length 18 keeps the leading zero byte, where the plain string constructor would
    // stop at it. The 18 counts the four escaped bytes and the 14 characters after them.
    const QByteArray image_ = QByteArray("\x00\x11\x22\x33 product image", 18);

    // A job in folder with its image beside it.
    Job makeJob(const QString& folder)
    {
        // mkpath also succeeds when the folder is there already, so makeJob can run again on the
        // same folder, as jobRefused does once per row.
        QDir().mkpath(folder);
        // The image is written from the same bytes whose hash goes into the job, so a job made
        // here passes readJob's hash check until a test changes the file.
        writeFile(folder + "/product.bin", image_);
        Job job;
        job.name = QStringLiteral("sensor board rev C");
        job.device = QStringLiteral("24AA16");
        job.imagePath = folder + "/product.bin";
        job.imageSha256 = sha256(image_);
        // An ID of 4 bytes at 0x7F0, with a CRC over 0x0..0x7FD written at 0x7FE.
        job.layout = {4, 0x7F0, CrcRange{0, 0x7FD, 0x7FE}};
        // An absolute path inside folder; jobRoundTrip expects it to come back under the renamed
        // folder, so the job file cannot keep it as written here.
        job.poolUrl = QStringLiteral("sqlite:") + folder + "/serials.db";
        job.poolName = QStringLiteral("line 1");
        job.policy = FailurePolicy::Void;
        return job;
    }

private slots:
    // Each row is the URL text, then what parsePoolUrl should make of it: the backend, host, port
    // (-1 when absent), user and database ("" when absent), and display(), the form shown back to
    // a user.
    void poolUrl_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("postgres");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("database");
        QTest::addColumn<QString>("display");
        QTest::newRow("sqlite absolute") << "sqlite:/srv/serials.db" << false << "" << -1 << ""
                                         << ""
                                         << "sqlite:/srv/serials.db";
        // All parts are given, so display() returns the text unchanged.
        QTest::newRow("tcp") << "postgresql://bench@db.line:5433/serials" << true << "db.line"
                             << 5433 << "bench"
                             << "serials"
                             << "postgresql://bench@db.line:5433/serials";
        QTest::newRow("short scheme, defaults")
            << "postgres://db.line/serials" << true << "db.line" << -1 << ""
            << "serials"
            << "postgresql://db.line/serials";
        // An empty host before the slash plus host=/run/pg in the query makes the socket folder
        // the host; PgCluster::url builds URLs of this form.
        QTest::newRow("socket") << "postgresql://bench@/serials?host=/run/pg&port=5444" << true
                                << "/run/pg" << 5444 << "bench"
                                << "serials"
                                << "postgresql://bench@/serials?host=/run/pg&port=5444";
        // The brackets of an IPv6 address are dropped from host, and display() puts them back.
        QTest::newRow("IPv6") << "postgresql://[::1]:6000/serials" << true << "::1" << 6000 << ""
                              << "serials"
                              << "postgresql://[::1]:6000/serials";
        // %40 is decoded to @ in the user and %20 to a space in the database, while display()
        // keeps the text as written.
        QTest::newRow("percent-encoded")
            << "postgresql://qa%40line@db/line%201" << true << "db" << -1 << "qa@line"
            << "line 1"
            << "postgresql://qa%40line@db/line%201";
    }
    // If parsing fails, QVERIFY2 ends the row with the parser's reason before any url-> is
    // reached.
    void poolUrl()
    {
        QFETCH(QString, text);
        QFETCH(bool, postgres);
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(QString, user);
        QFETCH(QString, database);
        QFETCH(QString, display);
        QString problem;
        const auto url = parsePoolUrl(text, &problem);
        QVERIFY2(url, qPrintable(problem));
        QCOMPARE(url->backend == PoolUrl::Backend::Postgres, postgres);
        QCOMPARE(url->host, host);
        QCOMPARE(url->port, port);
        QCOMPARE(url->user, user);
        QCOMPARE(url->database, database);
        QCOMPARE(url->display(), display);
    }

    // Each row gives a fragment the refusal must contain. All three password rows point at
    // PGPASSWORD, whatever the password, an empty one included.
    void poolUrlRefused_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("why");
        QTest::newRow("password") << "postgresql://bench:s3cr3t@db/serials"
                                  << "PGPASSWORD";
        QTest::newRow("empty password") << "postgresql://bench:@db/serials"
                                        << "PGPASSWORD";
        QTest::newRow("password parameter") << "postgresql://db/serials?password=s3cr3t"
                                            << "PGPASSWORD";
        QTest::newRow("other scheme") << "mysql://db/serials"
                                      << "is not a pool URL";
        QTest::newRow("no database") << "postgresql://db"
                                     << "no database name";
        // 99999 is above the largest TCP port, so the refusal must give the allowed range.
        QTest::newRow("bad port") << "postgresql://db:99999/serials"
                                  << "1..65535";
        QTest::newRow("unknown parameter") << "postgresql://db/serials?options=x"
                                           << "unknown parameter \"options\"";
        QTest::newRow("bad sslmode") << "postgresql://db/serials?sslmode=maybe"
                                     << "sslmode takes";
        // SQLite needs the path of a real file: an empty path and ":memory:" get the same refusal.
        QTest::newRow("sqlite without path") << "sqlite:"
                                             << "needs the path of a file";
        QTest::newRow("sqlite in memory") << "sqlite::memory:"
                                          << "needs the path of a file";
    }
    // Besides the reason, the problem text must not repeat the password, so that a refused URL can
    // be printed as it is.
    void poolUrlRefused()
    {
        QFETCH(QString, text);
        QFETCH(QString, why);
        QString problem;
        QVERIFY(!parsePoolUrl(text, &problem));
        QVERIFY2(problem.contains(why), qPrintable(problem));
        QVERIFY2(!problem.contains("s3cr3t"), qPrintable(problem));
    }

    // Written, moved with its image to another folder, read back: the paths follow the job.
    void jobRoundTrip()
    {
        // The job is written in a, folder a is renamed to b, and the job is read from b. imagePath
        // and poolUrl must come back under b, so they are resolved against the job file's folder
        // when it is read.
        const Job job = makeJob(dir_.filePath("a"));
        Report failure;
        QVERIFY2(writeJob(dir_.filePath("a/job.json"), job, &failure), qPrintable(failure.message));
        QVERIFY(QDir().rename(dir_.filePath("a"), dir_.filePath("b")));
        const auto read = readJob(dir_.filePath("b/job.json"), &failure);
        QVERIFY2(read, qPrintable(failure.message));
        QCOMPARE(read->name, job.name);
        QCOMPARE(read->device, job.device);
        QCOMPARE(read->imagePath, dir_.filePath("b/product.bin"));
        QCOMPARE(read->imageSha256, job.imageSha256);
        QCOMPARE(read->layout, job.layout);
        QCOMPARE(read->poolUrl, QStringLiteral("sqlite:") + dir_.filePath("b/serials.db"));
        QCOMPARE(read->poolName, job.poolName);
        QCOMPARE(read->policy, FailurePolicy::Void);
        // use() combines the job with the station and port a bench supplies; the hash, layout and
        // policy must come through unchanged.
        const PoolUse use = read->use(QStringLiteral("bench-1"), QStringLiteral("ttyUSB0"));
        QCOMPARE(use.imageHash, job.imageSha256);
        QCOMPARE(use.layout, job.layout);
        QCOMPARE(use.policy, FailurePolicy::Void);
    }

    // The least a job says, with everything else at its default.
    void jobDefaults()
    {
        // The job file is the least that readJob accepts. It has a device, an image relative to
        // the file, a hash in capitals, ID length 2 and id_dest as bare hex "F0". It has no name,
        // crc, pool, pool name or policy.
        const QString folder = dir_.filePath("min");
        QDir().mkpath(folder);
        writeFile(folder + "/p.bin", image_);
        writeFile(folder + "/line-7.json",
                  QStringLiteral(R"({"device": "24AA02", "image": "p.bin", "image_sha256": "%1",
                                     "id_length": 2, "id_dest": "F0"})")
                      .arg(sha256(image_).toUpper())
                      .toUtf8());
        Report failure;
        const auto job = readJob(folder + "/line-7.json", &failure);
        QVERIFY2(job, qPrintable(failure.message));
        // Without a name, the job is named after the file's base name, "line-7.json" giving
        // "line-7".
        QCOMPARE(job->name, QStringLiteral("line-7"));
        // Without a crc key the layout has no CRC, and the bare "F0" reads as 0xF0.
        QCOMPARE(job->layout, (IdLayout{2, 0xF0, std::nullopt}));
        // Without a pool key the pool is the SQLite file serials.db beside the job file.
        QCOMPARE(job->poolUrl, QStringLiteral("sqlite:") + folder + "/serials.db");
        QCOMPARE(job->poolName, QStringLiteral("default"));
        QCOMPARE(job->policy, FailurePolicy::Reuse);
        // A hash written in capitals comes back in lowercase, equal to sha256().
        QCOMPARE(job->imageSha256, sha256(image_));
    }

    // After the job is written, the image gains one byte. Reading must then fail, naming the image
    // path, the hash the image now has and the hash the job expects.
    void jobImageChanged()
    {
        const QString folder = dir_.filePath("changed");
        const Job job = makeJob(folder);
        Report failure;
        QVERIFY(writeJob(folder + "/job.json", job, &failure));
        const QByteArray other = image_ + "!";
        writeFile(folder + "/product.bin", other);
        QVERIFY(!readJob(folder + "/job.json", &failure));
        QVERIFY2(failure.message.contains(folder + "/product.bin")
                     && failure.message.contains(sha256(other))
                     && failure.message.contains(job.imageSha256),
                 qPrintable(failure.message));
        // With the image gone, the message must say it cannot be read, rather than report a hash
        // mismatch.
        QFile::remove(folder + "/product.bin");
        QVERIFY(!readJob(folder + "/job.json", &failure));
        QVERIFY2(failure.message.contains("product.bin cannot be read"),
                 qPrintable(failure.message));
    }

    // Each row sets one key of an otherwise valid job to a bad value. A misspelt key (hyphen for
    // underscore) is refused, not ignored. "4" as text is refused where a number is expected.
    // "7G0" is not hex. A dash where BEGIN:END@DEST wants a colon is refused.
    void jobRefused_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QString>("why");
        QTest::newRow("misspelt key")
            << "failure-policy" << QJsonValue("void") << "unknown key \"failure-policy\"";
        QTest::newRow("no device") << "device" << QJsonValue("") << "names no device";
        QTest::newRow("ID length 0") << "id_length" << QJsonValue(0) << "1 to 8";
        QTest::newRow("ID length 9") << "id_length" << QJsonValue(9) << "1 to 8";
        QTest::newRow("ID length as text") << "id_length" << QJsonValue("4") << "1 to 8";
        QTest::newRow("ID address") << "id_dest" << QJsonValue("7G0") << "\"id_dest\"";
        QTest::newRow("CRC form") << "crc" << QJsonValue("0-7FD@7FE") << "BEGIN:END@DEST";
        QTest::newRow("policy") << "failure_policy" << QJsonValue("retry") << "reuse or void";
        QTest::newRow("hash") << "image_sha256" << QJsonValue("abc") << "64 hexadecimal digits";
        QTest::newRow("pool password")
            << "pool" << QJsonValue("postgresql://a:s3cr3t@db/x") << "PGPASSWORD";
    }
    // A valid job is written first, then one key is inserted or replaced in its JSON. The refusal
    // must begin with the file path and a colon, contain the reason, and leave out the password of
    // the pool row.
    void jobRefused()
    {
        QFETCH(QString, key);
        QFETCH(QJsonValue, value);
        QFETCH(QString, why);
        const QString folder = dir_.filePath("refused");
        Report failure;
        QVERIFY(writeJob(folder + "/job.json", makeJob(folder), &failure));
        QFile file(folder + "/job.json");
        QVERIFY(file.open(QIODevice::ReadOnly));
        QJsonObject o = QJsonDocument::fromJson(file.readAll()).object();
        file.close();
        o.insert(key, value);
        // toJson writes indented JSON, which readJob must read like any other.
        QVERIFY(writeFile(folder + "/job.json", QJsonDocument(o).toJson()));
        QVERIFY(!readJob(folder + "/job.json", &failure));
        QVERIFY2(failure.message.startsWith(folder + "/job.json: ")
                     && failure.message.contains(why),
                 qPrintable(failure.message));
        QVERIFY2(!failure.message.contains("s3cr3t"), qPrintable(failure.message));
    }

    // Text that is not JSON and a file that is not there must give two different messages.
    void jobNotJson()
    {
        const QString path = dir_.filePath("broken.json");
        QVERIFY(writeFile(path, "[device = 24AA16"));
        Report failure;
        QVERIFY(!readJob(path, &failure));
        QVERIFY2(failure.message.contains("not JSON"), qPrintable(failure.message));
        QVERIFY(!readJob(dir_.filePath("missing.json"), &failure));
        QVERIFY2(failure.message.contains("no such file"), qPrintable(failure.message));
    }
};

QTEST_GUILESS_MAIN(PoolConfigTest)

#include "tst_poolconfig.moc"
