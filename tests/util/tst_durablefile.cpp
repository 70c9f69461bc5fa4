// Writing files so that a failure leaves the old file and a success means the bytes are there:
// replacing a file whole, appending a record to a log, and the check before either. Writes are
// made to fail with a file-size limit, which works for any user, root included.

#include "apperror.h"
#include "durablefile.h"
#include "filesizelimit.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

using durablefile::Way;

namespace {

// When the file cannot be opened, this returns the text "<unreadable>", so a missing file fails a
// comparison with the expected content instead of matching empty content.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return "<unreadable>";
    return f.readAll();
}

// Sets up content with plain QFile, truncating any existing file. Returns false unless every byte
// was written.
bool writeFile(const QString& path, const QByteArray& content)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(content) == content.size();
}

// Permission bits do not hold root back.
bool permissionsHold() { return ::geteuid() != 0; }

}  // namespace

class TestDurableFile : public QObject {
    Q_OBJECT
private slots:
    void init();
    void replaceWrites_data();
    void replaceWrites();
    void appendAdds();
    void failedWriteLeavesTheOldFile_data();
    void failedWriteLeavesTheOldFile();
    void refused_data();
    void refused();

private:
    QString path(const QString& name) const { return dir_->filePath(name); }
    //! Names in the folder, hidden ones included: no temporary may be left behind.
    QStringList names() const
    {
        return QDir(dir_->path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                       QDir::Name);
    }
    // Replaced by init before each run, so every test and data row starts in an empty folder of
    // its own.
    std::unique_ptr<QTemporaryDir> dir_;
};

// QtTest calls init before each test function and before each data row, so no run sees files left
// by another.
void TestDurableFile::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
}

void TestDurableFile::replaceWrites_data()
{
    QTest::addColumn<QString>("before");  // "none", "file" (mode 0640) or "link" to a file
    QTest::newRow("a new file") << "none";
    QTest::newRow("over a file, keeping its mode") << "file";
    QTest::newRow("through a link, which stays a link") << "link";
}

// replace must write the content whatever was at the path. An existing 0640 file must keep its
// mode. A symlink must still be a link afterwards while its target takes the content. The folder
// listing at the end checks that no temporary file is left beside the result.
void TestDurableFile::replaceWrites()
{
    QFETCH(QString, before);
    const QString file = path(QStringLiteral("image.txt"));
    const QString linked = path(QStringLiteral("real.txt"));
    if (before == QLatin1String("file")) {
        QVERIFY(writeFile(file, QByteArray(5000, 'o')));
        QCOMPARE(::chmod(QFile::encodeName(file).constData(), 0640), 0);
    } else if (before == QLatin1String("link")) {
        QVERIFY(writeFile(linked, "old"));
        QVERIFY(QFile::link(linked, file));
    }

    const QByteArray content = "new content\r\n";
    const std::optional<durablefile::Failure> failed = durablefile::replace(file, content);
    QVERIFY2(!failed, failed ? qPrintable(failed->message) : "");
    QCOMPARE(readFile(file), content);
    if (before == QLatin1String("file")) {
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(file).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, mode_t(0640));
    }
    if (before == QLatin1String("link")) {
        QVERIFY(QFileInfo(file).isSymLink());
        QCOMPARE(readFile(linked), content);
        QCOMPARE(names(), (QStringList{"image.txt", "real.txt"}));
    } else {
        QCOMPARE(names(), QStringList{"image.txt"});
    }
}

void TestDurableFile::appendAdds()
{
    const QString log = path(QStringLiteral("production.csv"));
    // Success is an empty optional. The first append creates the log, and the second adds its
    // record after the first.
    QCOMPARE(durablefile::appendSynced(log, "time,id\r\n"), std::nullopt);
    QCOMPARE(durablefile::appendSynced(log, "12:00,1000\r\n"), std::nullopt);
    QCOMPARE(readFile(log), QByteArray("time,id\r\n12:00,1000\r\n"));
    QCOMPARE(names(), QStringList{"production.csv"});
}

void TestDurableFile::failedWriteLeavesTheOldFile_data()
{
    QTest::addColumn<bool>("append");
    QTest::addColumn<bool>("existing");
    QTest::newRow("replace a file") << false << true;
    QTest::newRow("replace: a new file") << false << false;
    QTest::newRow("append to a log") << true << true;
    QTest::newRow("append: a new log") << true << false;
}

// As on a full disk: the failure names the file and the system's reason, the file is as it
// was (or still missing), nothing half written stays behind.
void TestDurableFile::failedWriteLeavesTheOldFile()
{
    QFETCH(bool, append);
    QFETCH(bool, existing);
    const QString file = path(QStringLiteral("serial.txt"));
    const QByteArray old = "1000\r\n";
    if (existing) QVERIFY(writeFile(file, old));
    // The content is four times the 1024 given to FileSizeLimit, so the write must fail part-way,
    // as on a full disk.
    const QByteArray more(4096, 'x');

    std::optional<durablefile::Failure> failed;
    {
        // The limit exists only inside this block, so the reads and listings below run after it
        // has gone out of scope. QSKIP ends the row where the limit cannot be set.
        FileSizeLimit limit(1024);
        if (!limit.active()) QSKIP("the file-size limit cannot be set here");
        failed = append ? durablefile::appendSynced(file, more) : durablefile::replace(file, more);
    }
    QVERIFY(failed);
    // Both the raw system error and the failure's number must be EFBIG. The message must name the
    // native path and the reason, and end with a sentence that depends on whether an old file
    // existed.
    QCOMPARE(failed->systemError, EFBIG);
    QCOMPARE(failed->number, qint32(EFBIG));
    QVERIFY2(failed->message.startsWith(QStringLiteral("Cannot write %1: %2.")
                                            .arg(QDir::toNativeSeparators(file), failed->reason)),
             qPrintable(failed->message));
    QVERIFY2(failed->message.endsWith(existing ? "The file keeps its previous content."
                                               : "No file was written."),
             qPrintable(failed->message));
    // An existing file must keep its old bytes and be the only entry. Otherwise the folder must be
    // empty, so any half-written file or temporary left behind fails the row.
    if (existing) {
        QCOMPARE(readFile(file), old);
        QCOMPARE(names(), QStringList{"serial.txt"});
    } else {
        QVERIFY(names().isEmpty());
    }
}

// Rows name what lies at or around the path, the error number the failure must carry, and whether
// the row depends on permission bits, which it skips for root.
void TestDurableFile::refused_data()
{
    QTest::addColumn<QString>("what");  // what lies at the path, or around it
    QTest::addColumn<qint32>("number");
    QTest::addColumn<bool>("needsPermissions");
    QTest::newRow("a folder") << "folder" << errnum::kPathAccess << false;
    QTest::newRow("a FIFO, not waited on") << "fifo" << errnum::kPathAccess << false;
    QTest::newRow("a missing folder") << "missing" << errnum::kPathNotFound << false;
    QTest::newRow("a read-only file") << "read-only file" << errnum::kFileLocked << true;
    QTest::newRow("a read-only folder") << "read-only folder" << errnum::kFileLocked << true;
}

// Refused before anything is written, by replace, by append and by the check alike; whatever
// was there stays.
void TestDurableFile::refused()
{
    QFETCH(QString, what);
    QFETCH(qint32, number);
    QFETCH(bool, needsPermissions);
    if (needsPermissions && !permissionsHold()) QSKIP("permission bits do not hold root back");

    // Each setup leaves the path unwritable: a folder, a FIFO with no reader, a parent folder that
    // does not exist, an owner-read-only file, or a file inside a folder with read and execute but
    // no write permission.
    QString file = path(QStringLiteral("out.txt"));
    const QByteArray kept = "kept\r\n";
    if (what == QLatin1String("folder")) {
        QVERIFY(QDir(dir_->path()).mkdir(QStringLiteral("out.txt")));
    } else if (what == QLatin1String("fifo")) {
        QCOMPARE(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
    } else if (what == QLatin1String("missing")) {
        file = path(QStringLiteral("nowhere/out.txt"));
    } else if (what == QLatin1String("read-only file")) {
        QVERIFY(writeFile(file, kept));
        QVERIFY(QFile::setPermissions(file, QFileDevice::ReadOwner));
    } else {
        QVERIFY(QDir(dir_->path()).mkdir(QStringLiteral("locked")));
        file = path(QStringLiteral("locked/out.txt"));
        QVERIFY(writeFile(file, kept));
        QVERIFY(QFile::setPermissions(path(QStringLiteral("locked")),
                                      QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    }
    // In a folder without write permission the file itself can still be written. So only the
    // replace-style calls are refused there, and checkWritable for Append must succeed;
    // appendSynced is not called in that row.
    const bool appendable = what == QLatin1String("read-only folder");

    // Each refusal must carry the row's number and name the path in native form.
    const auto check = [&](const std::optional<durablefile::Failure>& failed) {
        QVERIFY(failed);
        QCOMPARE(failed->number, number);
        QVERIFY2(failed->message.contains(QDir::toNativeSeparators(file)),
                 qPrintable(failed->message));
    };
    check(durablefile::replace(file, "new\r\n"));
    check(durablefile::checkWritable(file, Way::Replace));
    if (appendable) {
        // The file itself may be written: a log there takes its rows.
        QCOMPARE(durablefile::checkWritable(file, Way::Append), std::nullopt);
    } else {
        check(durablefile::appendSynced(file, "new\r\n"));
        check(durablefile::checkWritable(file, Way::Append));
    }
    // Gives the locked folder its write bit back so the temporary folder can be removed; the
    // read-only-file row has no such folder.
    if (what.startsWith(QLatin1String("read-only"))) {
        QCOMPARE(readFile(file), kept);
        QFile::setPermissions(path(QStringLiteral("locked")), QFileDevice::ReadOwner
                                                                  | QFileDevice::WriteOwner
                                                                  | QFileDevice::ExeOwner);
    }
    // After the refused calls, no entry whose name contains a tilde may remain.
    QVERIFY(!names().join(QLatin1Char(' ')).contains(QLatin1Char('~')));
}

// Creates a core application without a GUI and runs the tests.
QTEST_GUILESS_MAIN(TestDurableFile)
#include "tst_durablefile.moc"
