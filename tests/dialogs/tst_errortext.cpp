/*
 * Tests util::ErrorText, which turns an error number and a description into the text shown to the
 * user, and the fileerror helpers that map a system errno and a QFileDevice error to such a
 * number. Table rows check that each known number gets its own explanation without quoting the
 * description, and the exact wording for some numbers and for the fallback used for unknown ones.
 * Further rows check the errno mapping, including errno values equal to explained numbers. Real
 * failed QFile opens in a temporary folder must still report the right number through errno.
 */
#include "errortext.h"
#include "fileerror.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <unistd.h>

using namespace fileerror;

class TestErrorText : public QObject {
    Q_OBJECT
private slots:
    void knownNumbers_data();
    void knownNumbers();
    void exactTexts_data();
    void exactTexts();
    void fileErrorNumbers_data();
    void fileErrorNumbers();
    void fileErrorFromFailedOpen_data();
    void fileErrorFromFailedOpen();
};

namespace {
// Part of the fallback text for unknown numbers; when it is absent, the number was recognised.
const QString kNoHandler = QStringLiteral("no handler is available");
}

// Every number of the table has its own explanation (a mistyped constant would fall through to
// the no-handler text), and the description is only quoted for unknown numbers.
void TestErrorText::knownNumbers_data()
{
    QTest::addColumn<qint32>("number");
    QTest::addColumn<QString>("fragment");
    // Fragments instead of whole texts, so each row only checks that the number reaches its own
    // entry.
    QTest::newRow("overflow") << 6 << "overflow condition.";
    QTest::newRow("locked") << 70 << "locked for access by another program.";
    QTest::newRow("not ready") << 71 << "target drive is not ready.";
    QTest::newRow("rename") << 74 << "different drive letter that its current path.";
    QTest::newRow("path access") << 75 << "directory that does not exist.";
    QTest::newRow("path not found") << 76 << "directory that does not exist.";
    QTest::newRow("dialog cancel") << 32755 << "The selected file is not available for access.";
    QTest::newRow("open missing port")
        << qint32(-2147417848) << "open a serial port that does not exist.";
    QTest::newRow("port failed") << qint32(-2147418113) << "unplugging the USB cable";
    QTest::newRow("open busy port") << qint32(-2147220987) << "already open or does not exist.";
    QTest::newRow("port not permitted") << errnum::kPortPermission << "sudo usermod -aG dialout";
    QTest::newRow("write missing port")
        << qint32(-2147220986) << "write to a serial port that does not exist.";
}

void TestErrorText::knownNumbers()
{
    QFETCH(qint32, number);
    QFETCH(QString, fragment);
    // A marker that shows up only if the number falls through to the fallback, which quotes the
    // description.
    const QString text = util::ErrorText(number, QStringLiteral("DESCRIPTION"));
    QVERIFY2(text.contains(fragment), qPrintable(text));
    QVERIFY(!text.contains(kNoHandler));
    QVERIFY(!text.contains(QStringLiteral("DESCRIPTION")));
}

void TestErrorText::exactTexts_data()
{
    QTest::addColumn<qint32>("number");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("expected");
    const QString directory = QStringLiteral(
        "A file access error occured typical of an attempt to write a file to a directory that "
        "does not exist.  Check that the directory expected by this program actually exists.");
    QTest::newRow("75") << 75 << QString() << directory;
    QTest::newRow("76 same as 75") << 76 << QString() << directory;
    QTest::newRow("70") << 70 << QString()
                        << "A file access error occurred typical of an attempt to write to a file "
                           "locked for access by another program.  Check that files written to by "
                           "this program are not open in another program (such as Excel) and if so "
                           "close that program.";
    QTest::newRow("unplugged, Enter quoted")
        << qint32(-2147418113) << QString()
        << "A serial port error occurred typical of unplugging the USB cable while the port was "
           "open.  Reconnect the cable, rescan the ports (By hitting \"Enter\" with the cursor in the "
           "port select list) and then re-open the desired port.";
    // Unknown numbers quote the description in square brackets, then two CRLFs and a request to
    // report the error.
    QTest::newRow("unknown quotes description")
        << 9 << "Subscript out of range"
        << "An error has occured for which no handler is available: [Subscript out of range]\r\n"
           "\r\nReport this error so that it may be fixed.";
    // An empty description still yields the brackets, with nothing between them.
    QTest::newRow("unknown, empty description")
        << 0 << QString()
        << "An error has occured for which no handler is available: []\r\n\r\nReport this error "
           "so that it may be fixed.";
    // -2147220985 lies next to the explained -2147220987 and -2147220986 yet gets the fallback, so
    // the lookup is by exact value.
    QTest::newRow("port-like unknown") << qint32(-2147220985) << "x"
                                       << "An error has occured for which no handler is available: "
                                          "[x]\r\n\r\nReport this error so that it may be fixed.";
}

void TestErrorText::exactTexts()
{
    QFETCH(qint32, number);
    QFETCH(QString, description);
    QFETCH(QString, expected);
    QCOMPARE(util::ErrorText(number, description), expected);
}

void TestErrorText::fileErrorNumbers_data()
{
    QTest::addColumn<int>("systemError");
    QTest::addColumn<int>("fileError");
    QTest::addColumn<qint32>("number");
    // Different kinds of refused access all map to 70.
    QTest::newRow("permission denied") << EACCES << int(QFileDevice::OpenError) << 70;
    QTest::newRow("busy") << EBUSY << int(QFileDevice::OpenError) << 70;
    QTest::newRow("read-only file system") << EROFS << int(QFileDevice::OpenError) << 70;
    QTest::newRow("no medium") << ENOMEDIUM << int(QFileDevice::OpenError) << 71;
    QTest::newRow("rename across devices") << EXDEV << int(QFileDevice::RenameError) << 74;
    QTest::newRow("is a directory") << EISDIR << int(QFileDevice::OpenError) << 75;
    QTest::newRow("name too long") << ENAMETOOLONG << int(QFileDevice::OpenError) << 75;
    QTest::newRow("no such file") << ENOENT << int(QFileDevice::OpenError) << 76;
    QTest::newRow("not a directory") << ENOTDIR << int(QFileDevice::OpenError) << 76;
    // An errno with no explanation of its own is passed on as the number itself; for example,
    // ENOSPC stays ENOSPC.
    QTest::newRow("disk full keeps errno") << ENOSPC << int(QFileDevice::WriteError) << ENOSPC;
    QTest::newRow("I/O error keeps errno") << EIO << int(QFileDevice::ReadError) << EIO;
    // errno values that equal explained numbers must not borrow those explanations.
    QTest::newRow("ECOMM is not 'locked'") << ECOMM << int(QFileDevice::WriteError) << kFileFailure;
    QTest::newRow("EOVERFLOW is not 'path'")
        << EOVERFLOW << int(QFileDevice::ReadError) << kFileFailure;
    // With errno 0, the QFileDevice error decides: a permissions error maps to 70, and a write
    // error maps to kFileFailure.
    QTest::newRow("no errno, permissions") << 0 << int(QFileDevice::PermissionsError) << 70;
    QTest::newRow("no errno, write") << 0 << int(QFileDevice::WriteError) << kFileFailure;
}

void TestErrorText::fileErrorNumbers()
{
    QFETCH(int, systemError);
    QFETCH(int, fileError);
    QFETCH(qint32, number);
    QCOMPARE(FileErrorNumber(systemError, QFileDevice::FileError(fileError)), number);
}

// Real failures: errno read right after QFile::open still names the cause.
void TestErrorText::fileErrorFromFailedOpen_data()
{
    QTest::addColumn<QString>("relativePath");
    QTest::addColumn<bool>("needsNonRoot");
    QTest::addColumn<qint32>("number");
    QTest::newRow("folder missing") << "missing/a.txt" << false << 76;
    QTest::newRow("a folder, not a file") << "folder" << false << 75;
    QTest::newRow("read-only folder") << "locked/a.txt" << true << 70;
}

void TestErrorText::fileErrorFromFailedOpen()
{
    QFETCH(QString, relativePath);
    QFETCH(bool, needsNonRoot);
    QFETCH(qint32, number);
    // Root is not stopped by the folder's missing write permission, so the open would succeed and
    // the row could not fail as intended.
    if (needsNonRoot && geteuid() == 0) QSKIP("root ignores folder permissions");

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Opening "folder" for writing fails because it is a directory; "locked" gets read and execute
    // without write, so creating a.txt inside it fails.
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder")));
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("locked")));
    QVERIFY(QFile::setPermissions(dir.filePath(QStringLiteral("locked")),
                                  QFileDevice::ReadOwner | QFileDevice::ExeOwner));

    QFile file(dir.filePath(relativePath));
    // errno is cleared first, so the value read after the failed open can only come from that
    // open.
    errno = 0;
    QVERIFY(!file.open(QIODevice::WriteOnly));
    // errno is read straight after the open, before any other call could change it.
    const AppError error = FileError(file, errno);
    QCOMPARE(error.number, number);
    // The description is taken from the QFile's own error string.
    QCOMPARE(error.description, file.errorString());
    QVERIFY(!error.description.isEmpty());

    // Write permission is restored so that QTemporaryDir can remove the locked folder when it goes
    // out of scope.
    QFile::setPermissions(dir.filePath(QStringLiteral("locked")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// No QApplication is needed: nothing here shows a widget.
QTEST_APPLESS_MAIN(TestErrorText)
#include "tst_errortext.moc"
