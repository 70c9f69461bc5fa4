#include "filesizelimit.h"
#include "filetexts.h"
#include "report.h"
#include "settingsfile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>

#include <sys/stat.h>

namespace {

using filetexts::readAll;

void writeAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

QByteArray numberedLines(int count)
{
    QByteArray text;
    for (int n = 1; n <= count; ++n) text += "line " + QByteArray::number(n) + "\r\n";
    return text;
}

const QString kMessage = QStringLiteral(
    "This is usually the result of another program taking over the INI file for this program.  "
    "This can typically be resolved by deleting the INI file in this program's directory and "
    "then re-starting the program");

}  // namespace

class TestSettingsFile : public QObject {
    Q_OBJECT
private slots:
    void init();
    void firstStartCreatesFileAndSaveWrites100Lines();
    void load_data();
    void load();
    void saveOverwritesReadOnlyFile();
    void textRoundTrip();
    void foreignBytesKept();
    void lineBreakInEntryShiftsNothing();
    void linkToMissingFileIsCreated();
    void modes();
    void failuresReportedAndGoOn_data();
    void failuresReportedAndGoOn();
    void saveFailureKeepsTheOldFile();
    void notASettingsFile_data();
    void notASettingsFile();
    void fileExists_data();
    void fileExists();
    void pathBesideProgram();
    void systemFolders_data();
    void systemFolders();

private:
    std::unique_ptr<QTemporaryDir> dir_;
    QString path_;
};

void TestSettingsFile::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    path_ = dir_->filePath(QStringLiteral("eeprom-programmer.ini"));
}

void TestSettingsFile::firstStartCreatesFileAndSaveWrites100Lines()
{
    SettingsArray s;
    settings_file(QStringLiteral("load"), path_, s);
    QCOMPARE(readAll(path_), QByteArray(" \r\n \r\n"));
    QCOMPARE(s[1], QStringLiteral(" "));
    QCOMPARE(s[2], QStringLiteral(" "));
    for (int n = 3; n <= 100; ++n) QVERIFY(s[n].isEmpty());

    s[4] = QStringLiteral(" 2");
    s[100] = QStringLiteral("last");
    s[0] = QStringLiteral("never stored");
    settings_file(QStringLiteral("save"), path_, s);
    const QByteArray saved = readAll(path_);
    QCOMPARE(saved.count("\r\n"), 100);
    QVERIFY(saved.endsWith("last\r\n"));
    QVERIFY(saved.startsWith(" \r\n \r\n\r\n 2\r\n\r\n"));
    QVERIFY(!saved.contains("never stored"));
    QCOMPARE(saved.count('\n'), 100);  // no bare line feeds
}

void TestSettingsFile::load_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("entries");   // entries 1.. after the load
    QTest::addColumn<QByteArray>("fileAfter");  // empty: unchanged

    QTest::newRow("empty file treated as missing")
        << QByteArray() << QStringList{" ", " ", "old"} << QByteArray(" \r\n \r\n");
    QTest::newRow("non-numeric entries kept as text")
        << QByteArray("C:\\data\r\n0x1F!\r\nzz\r\n -3\r\n")
        << QStringList{"C:\\data", "0x1F!", "zz", " -3"} << QByteArray();
    QTest::newRow("last line without line end")
        << QByteArray("a\r\nb") << QStringList{"a", "b", "old"} << QByteArray();
    QTest::newRow("bare line feeds")
        << QByteArray("a\nb\n") << QStringList{"a", "b", "old"} << QByteArray();
    QTest::newRow("bare carriage returns")
        << QByteArray("a\rb\r\rd") << QStringList{"a", "b", "", "d", "old"} << QByteArray();
    QTest::newRow("line ends mixed")
        << QByteArray("a\r\n\r\rb\n\nc\r\n") << QStringList{"a", "", "", "b", "", "c", "old"}
        << QByteArray();
    QTest::newRow("empty lines are entries")
        << QByteArray("\r\n\r\nc\r\n") << QStringList{"", "", "c", "old"} << QByteArray();
    QTest::newRow("entry 4 outside the device list")
        << QByteArray("\r\n\r\n\r\n 42\r\n") << QStringList{"", "", "", " 42", "old"}
        << QByteArray();
}

void TestSettingsFile::load()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, entries);
    QFETCH(QByteArray, fileAfter);
    writeAll(path_, content);
    SettingsArray s;
    s.fill(QStringLiteral("old"));  // entries past the last line keep what they held
    settings_file(QStringLiteral("load"), path_, s);
    for (int n = 1; n <= entries.size(); ++n) QCOMPARE(s[n], entries[n - 1]);
    QCOMPARE(readAll(path_), fileAfter.isEmpty() ? content : fileAfter);
}

void TestSettingsFile::saveOverwritesReadOnlyFile()
{
    // 150 lines: the first 100 are read, the next save writes 100.
    writeAll(path_, numberedLines(150));
    SettingsArray s;
    settings_file(QStringLiteral("load"), path_, s);
    QCOMPARE(s[1], QStringLiteral("line 1"));
    QCOMPARE(s[100], QStringLiteral("line 100"));

    QVERIFY(QFile::setPermissions(path_, QFileDevice::ReadOwner | QFileDevice::ReadGroup));
    s[3] = QStringLiteral("00ABC");
    QCOMPARE(settings_file(QStringLiteral("save"), path_, s), std::nullopt);
    QByteArray expected = numberedLines(100);
    expected.replace("line 3\r\n", "00ABC\r\n");
    QCOMPARE(readAll(path_), expected);
}

void TestSettingsFile::textRoundTrip()
{
    SettingsArray s;
    s[1] = QStringLiteral("/home/jürgen/Ölfeld images");
    s[2] = QStringLiteral("  padded  ");
    settings_file(QStringLiteral("save"), path_, s);
    SettingsArray back;
    settings_file(QStringLiteral("load"), path_, back);
    QCOMPARE(back, s);
}

// Lines of other programs and other encodings come back byte for byte after a load and a save.
void TestSettingsFile::foreignBytesKept()
{
    const QList<QByteArray> odd = {
        "C:\\Programme\\M\xFCller",      // Latin-1
        "caf\xC3\xA9 \xF0\x9F\x98\x80",  // valid UTF-8, with a character beyond 16 bits
        "\xEF\xBB\xBF"
        "bom",                   // a byte order mark
        "caf\xC3\xA9 and \xE9",  // valid and invalid in one line
        "\xED\xB2\x80",          // a surrogate written as UTF-8: not valid UTF-8
        "cut \xF0\x9F\x98",      // a character cut short
        QByteArray("nul\0inside", 10),
        "\x80\xFF\xC0\xAF",
    };
    QByteArray content;
    for (int n = 1; n <= 100; ++n) {
        const QByteArray line = n == 1 || n >= 9 ? odd[n % odd.size()] : QByteArray::number(n);
        content += line + "\r\n";
    }
    writeAll(path_, content);
    SettingsArray s;
    QCOMPARE(settings_file(QStringLiteral("load"), path_, s), std::nullopt);
    QCOMPARE(s[2], QStringLiteral("2"));
    QCOMPARE(s[1],
             QStringLiteral("caf\u00E9 \U0001F600"));  // what this program writes reads as text
    QCOMPARE(settings_file(QStringLiteral("save"), path_, s), std::nullopt);
    QCOMPARE(readAll(path_), content);
}

// A folder whose name holds a line break cannot be one line of the file: the entry is saved
// empty, and every other entry stays on its own line.
void TestSettingsFile::lineBreakInEntryShiftsNothing()
{
    SettingsArray s;
    for (int n = 1; n <= 100; ++n) s[n] = QString::number(n);
    s[1] = QStringLiteral("/home/u/two\nlines");
    s[3] = QStringLiteral("cr\rinside");
    QCOMPARE(settings_file(QStringLiteral("save"), path_, s), std::nullopt);
    SettingsArray back;
    QCOMPARE(settings_file(QStringLiteral("load"), path_, back), std::nullopt);
    QCOMPARE(back[1], QString());
    QCOMPARE(back[2], QStringLiteral("2"));
    QCOMPARE(back[3], QString());
    for (int n = 4; n <= 100; ++n) QCOMPARE(back[n], QString::number(n));
}

// A settings file that is a link to a file not yet there is created through the link, as a
// missing one is.
void TestSettingsFile::linkToMissingFileIsCreated()
{
    const QString target = dir_->filePath(QStringLiteral("elsewhere.ini"));
    QVERIFY(QFile::link(target, path_));
    SettingsArray s;
    QCOMPARE(settings_file(QStringLiteral("load"), path_, s), std::nullopt);
    QCOMPARE(readAll(target), QByteArray(" \r\n \r\n"));
    QCOMPARE(s[1], QStringLiteral(" "));
}

void TestSettingsFile::modes()
{
    SettingsArray s;
    settings_file(QStringLiteral("erase"), path_, s);
    QVERIFY(!QFile::exists(path_));
    settings_file(QStringLiteral("LoAd"), path_, s);
    QCOMPARE(s[1], QStringLiteral(" "));
    s[1] = QStringLiteral("x");
    settings_file(QStringLiteral("SAVE"), path_, s);
    QVERIFY(readAll(path_).startsWith("x\r\n"));
}

void TestSettingsFile::failuresReportedAndGoOn_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("where");
    QTest::addColumn<QString>("code");
    QTest::newRow("save into a missing folder") << "save"
                                                << "missing/x.ini"
                                                << "0000004C";
    QTest::newRow("load from a missing folder") << "load"
                                                << "missing/x.ini"
                                                << "0000004C";
    QTest::newRow("load a folder") << "load"
                                   << "folder.ini"
                                   << "0000004B";
}

void TestSettingsFile::failuresReportedAndGoOn()
{
    QFETCH(QString, mode);
    QFETCH(QString, where);
    QFETCH(QString, code);
    QVERIFY(QDir(dir_->path()).mkdir(QStringLiteral("folder.ini")));
    SettingsArray s;
    s[5] = QStringLiteral("kept");
    const std::optional<Report> failed = settings_file(mode, dir_->filePath(where), s);
    QVERIFY(failed);
    QCOMPARE(failed->caption, QStringLiteral("Ini file load/save error"));
    QCOMPARE(failed->mode, report_mode::kError);
    QCOMPARE(QStringLiteral("%1").arg(quint32(failed->number), 8, 16, QLatin1Char('0')).toUpper(),
             code);
    // The fixed words, then the file and the system's reason.
    QVERIFY2(failed->message.startsWith(kMessage + QStringLiteral("\r\n\r\n"))
                 && failed->message.contains(QDir::toNativeSeparators(dir_->filePath(where))),
             qPrintable(failed->message));
    QCOMPARE(s[5], QStringLiteral("kept"));
}

// As on a full disk: the save is reported, and the file keeps the entries it had, so the next
// start still finds the last device ID that was stored.
void TestSettingsFile::saveFailureKeepsTheOldFile()
{
    SettingsArray s;
    for (int n = 1; n <= 100; ++n) s[n] = QString::number(n);
    QCOMPARE(settings_file(QStringLiteral("save"), path_, s), std::nullopt);
    const QByteArray stored = readAll(path_);
    s[8] = QStringLiteral("1000");

    std::optional<Report> failed;
    {
        FileSizeLimit limit(100);
        if (!limit.active()) QSKIP("the file-size limit cannot be set here");
        failed = settings_file(QStringLiteral("save"), path_, s);
    }
    QVERIFY(failed);
    QCOMPARE(failed->caption, QStringLiteral("Ini file load/save error"));
    QCOMPARE(failed->number, qint32(EFBIG));
    QVERIFY2(failed->message.contains(QDir::toNativeSeparators(path_)),
             qPrintable(failed->message));
    QCOMPARE(readAll(path_), stored);
    QCOMPARE(QDir(dir_->path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{"eeprom-programmer.ini"});
}

void TestSettingsFile::notASettingsFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("pipe") << "pipe";
    QTest::newRow("link loop") << "loop";
    QTest::newRow("larger than 1 MB") << "huge";
    QTest::newRow("line longer than 32 KB") << "long line";
}

// Whatever sits at the path, load and save come back at once with the report, and no entry takes
// anything from it. Loading a pipe used to wait for a writer forever, before any window showed;
// a huge file was read whole and its first line handed to the file dialog.
void TestSettingsFile::notASettingsFile()
{
    QFETCH(QString, kind);
    if (kind == QLatin1String("pipe")) {
        QCOMPARE(::mkfifo(QFile::encodeName(path_).constData(), 0600), 0);
    } else if (kind == QLatin1String("loop")) {
        QVERIFY(QFile::link(path_, path_));
    } else if (kind == QLatin1String("huge")) {
        writeAll(path_, "first\r\n");
        QFile file(path_);
        QVERIFY(file.resize((1 << 20) + 1));  // sparse: quick to make
    } else {
        writeAll(path_, "first\r\n" + QByteArray(32 * 1024 + 1, 'x') + "\r\nthird\r\n");
    }

    SettingsArray s;
    s.fill(QStringLiteral("default"));
    const std::optional<Report> loaded = settings_file(QStringLiteral("load"), path_, s);
    QVERIFY(loaded);
    QCOMPARE(loaded->caption, QStringLiteral("Ini file load/save error"));
    QVERIFY2(loaded->message.startsWith(kMessage + QStringLiteral("\r\n\r\n"))
                 && loaded->message.contains(QDir::toNativeSeparators(path_)),
             qPrintable(loaded->message));
    QCOMPARE(s, [] {
        SettingsArray d;
        d.fill(QStringLiteral("default"));
        return d;
    }());

    // What cannot take settings is not written either; a regular file is replaced.
    const std::optional<Report> saved = settings_file(QStringLiteral("save"), path_, s);
    const bool regular = QFileInfo(path_).isFile();
    QCOMPARE(bool(saved), !regular);
    if (regular) QVERIFY(readAll(path_).startsWith("default\r\ndefault\r\n"));
}

void TestSettingsFile::fileExists_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("exists");
    QTest::newRow("empty path") << "" << false;
    QTest::newRow("existing file") << "a.ini" << true;
    QTest::newRow("missing file") << "b.ini" << false;
    QTest::newRow("folder") << "sub" << false;
    QTest::newRow("ends with /") << "sub/" << false;
    QTest::newRow("ends with backslash") << "sub\\" << false;
    // Names whose last character sorts before "0" are as good as any.
    for (const char* name : {"c.", "d ", "chip(1)", "image-", "x!", "y+", "z#"})
        QTest::addRow("ends in \"%c\"", name[qstrlen(name) - 1]) << name << true;
}

void TestSettingsFile::fileExists()
{
    QFETCH(QString, name);
    QFETCH(bool, exists);
    for (const char* file : {"a.ini", "c.", "d ", "chip(1)", "image-", "x!", "y+", "z#"})
        writeAll(dir_->filePath(QString::fromLatin1(file)), "x");
    QVERIFY(QDir(dir_->path()).mkdir(QStringLiteral("sub")));
    QCOMPARE(file_exists(name.isEmpty() ? name : dir_->filePath(name)), exists);
}

void TestSettingsFile::pathBesideProgram()
{
    // The test program's folder is writable, so the file sits beside it.
    QCOMPARE(settingsFilePath(),
             QCoreApplication::applicationDirPath() + QStringLiteral("/tst_settingsfile.ini"));
}

void TestSettingsFile::systemFolders_data()
{
    QTest::addColumn<QString>("dir");
    QTest::addColumn<bool>("system");
    QTest::newRow("/usr/bin") << "/usr/bin" << true;
    QTest::newRow("/usr/local/bin") << "/usr/local/bin" << true;
    QTest::newRow("/opt/vendor/bin") << "/opt/vendor/bin" << true;
    QTest::newRow("/usr itself") << "/usr" << true;
    QTest::newRow("through a dot-dot") << "/home/../usr/bin" << true;
    QTest::newRow("a name starting with usr") << "/usrlocal/bin" << false;
    QTest::newRow("a name starting with opt") << "/optical/bin" << false;
    QTest::newRow("a build tree") << "/home/dev/eeprom/build/release/src/app" << false;
}

// An installed program, even one run as root from a folder it may write, keeps its settings in
// the user's configuration folder, never beside itself.
void TestSettingsFile::systemFolders()
{
    QFETCH(QString, dir);
    QFETCH(bool, system);
    QCOMPARE(isSystemFolder(dir), system);
}

QTEST_GUILESS_MAIN(TestSettingsFile)
#include "tst_settingsfile.moc"
