#include "report.h"
#include "settingsfile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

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
    void modes();
    void failuresReportedAndGoOn_data();
    void failuresReportedAndGoOn();
    void fileExists_data();
    void fileExists();
    void pathBesideProgram();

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
    QCOMPARE(failed->message, kMessage);
    QCOMPARE(s[5], QStringLiteral("kept"));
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
    QTest::newRow("ends before 0: dot") << "c." << false;
    QTest::newRow("ends before 0: blank") << "d " << false;
}

void TestSettingsFile::fileExists()
{
    QFETCH(QString, name);
    QFETCH(bool, exists);
    writeAll(dir_->filePath(QStringLiteral("a.ini")), "x");
    writeAll(dir_->filePath(QStringLiteral("c.")), "x");
    writeAll(dir_->filePath(QStringLiteral("d ")), "x");
    QVERIFY(QDir(dir_->path()).mkdir(QStringLiteral("sub")));
    QCOMPARE(file_exists(name.isEmpty() ? name : dir_->filePath(name)), exists);
}

void TestSettingsFile::pathBesideProgram()
{
    // The test program's folder is writable, so the file sits beside it.
    QCOMPARE(settingsFilePath(),
             QCoreApplication::applicationDirPath() + QStringLiteral("/tst_settingsfile.ini"));
}

QTEST_GUILESS_MAIN(TestSettingsFile)
#include "tst_settingsfile.moc"
