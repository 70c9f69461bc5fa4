// Reading and checking a firmware file before anything is sent: which lines go out, and why a
// file is refused.

#include "filetexts.h"
#include "hexlines.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using bootloader::check_hex_lines;
using bootloader::read_hex_lines;
using bootloader::split_hex_lines;

namespace {

// Takes the address before the type so that rows read in address order, and hands them on to
// filetexts::hexRecord in its own order, type then address then data.
QByteArray record(quint16 address, quint8 type, const QByteArray& data)
{
    return filetexts::hexRecord(type, address, data);
}

// A well-formed data record of 8 bytes at 0x0100. It serves as the known-good line around which
// the refused rows place their one fault, and as the first line of most accepted files.
const QByteArray kData = record(0x0100, 0x00, QByteArray::fromHex("0102030405060708"));
// The end-of-file record spelled out literally. It is the line after which nothing more is looked
// at or sent.
const QByteArray kEnd = ":00000001FF";

}  // namespace

// Data-driven tests: QTest calls each *_data slot once to fill a table, then runs the slot of the
// same name once per row, fetching the row's columns with QFETCH or comparing them with QTEST.
class TestHexLines : public QObject {
    Q_OBJECT
private slots:
    void lineEnds_data();
    void lineEnds();
    void accepted_data();
    void accepted();
    void blanksPassedOver_data();
    void blanksPassedOver();
    void refused_data();
    void refused();
    void fileRefusedUnread_data();
    void fileRefusedUnread();

private:
    // Writes content to a file of the given name in dir_ and returns its path, or an empty string
    // when the file cannot be opened for writing.
    QString write(const QString& name, const QByteArray& content);
    // One temporary folder for every row of every test, removed with the test object. The FIFO,
    // the large file and the empty file are made here.
    QTemporaryDir dir_;
};

// Line ends: CR, LF and CR LF each end a line, and a pair counts only in that order. A final
// terminator adds no empty line, so ":A\r:B\r" gives two lines, not three, and a last line without
// a terminator still counts.
void TestHexLines::lineEnds_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QStringList>("lines");
    const QStringList two{":A", ":B"};
    QTest::newRow("CR") << QByteArray(":A\r:B\r") << two;
    QTest::newRow("CR LF") << QByteArray(":A\r\n:B\r\n") << two;
    QTest::newRow("bare LF") << QByteArray(":A\n:B\n") << two;
    QTest::newRow("mixed, no terminator at the end")
        << QByteArray(":A\n:B\r\n:C") << QStringList{":A", ":B", ":C"};
    // LF CR is not a pair: two line ends around an empty line.
    QTest::newRow("LF CR") << QByteArray(":A\n\r:B") << QStringList{":A", "", ":B"};
    // The first CR ends ":A", and the CR LF right after it is a single end that closes an empty
    // line, so the result is ":A", "" and ":B".
    QTest::newRow("empty line inside") << QByteArray(":A\r\r\n:B\r") << QStringList{":A", "", ":B"};
    // A terminator with nothing before it closes one empty line, while input with no bytes at all
    // gives no lines.
    QTest::newRow("a lone terminator") << QByteArray("\r\n") << QStringList{""};
    QTest::newRow("nothing") << QByteArray() << QStringList();
    // Splitting looks only at line ends: the line need not start with ":", and bytes 0xE9 and 0xFF
    // come back as the Latin-1 characters of the same value.
    QTest::newRow("bytes above 127 unchanged")
        << QByteArray(";\xe9\xff\r") << QStringList{QString::fromLatin1(";\xe9\xff")};
}

void TestHexLines::lineEnds()
{
    QFETCH(QByteArray, data);
    // QTEST compares the result with the current row's "lines" column.
    QTEST(split_hex_lines(data), "lines");
}

// Each row holds a file that must be accepted, and the number of its lines, counted from the top,
// that are sent.
void TestHexLines::accepted_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("sent");  // lines that go out, up to the end-of-file record

    // Four lines, namely a comment, an address record of type 04 with its 2 data bytes, kData and
    // kEnd. All four are sent, because comment lines go out with the records.
    const QByteArray file = "; made by hand\r\n" + record(0, 0x04, QByteArray::fromHex("0001"))
                            + "\r\n" + kData + "\r\n" + kEnd + "\r\n";
    QTest::newRow("records and a comment, CR LF") << file << 4;
    // The copy is needed because file is const and replace works in place.
    QTest::newRow("bare LF, as Linux tools write") << QByteArray(file).replace("\r\n", "\n") << 4;
    // Lower-case hexadecimal digits are accepted, and the file ends at kEnd with no line end after
    // it.
    QTest::newRow("lower-case digits") << kData.toLower() + "\n" + kEnd << 2;
    // Types 02, 03 and 05 with the 2, 4 and 4 data bytes each is given here, followed by the end
    // record: four lines, all sent.
    QTest::newRow("every record type")
        << record(0, 0x02, QByteArray::fromHex("1000")) + "\n"
               + record(0, 0x03, QByteArray::fromHex("00000100")) + "\n"
               + record(0, 0x05, QByteArray::fromHex("00000100")) + "\n" + kEnd
        << 4;
    // What follows the end is neither looked at nor sent: a stray command there is harmless.
    QTest::newRow("lines after the end-of-file record")
        << kData + "\n" + kEnd + "\nE\n\x01\x02garbage" << 2;
    // With 255 data bytes, the most a one-byte count can state, the record is 1 + 2 + 4 + 2 + 510
    // + 2 = 521 characters, the length the "a line too long" row gives as the limit.
    QTest::newRow("the longest record")
        << record(0, 0x00, QByteArray(255, '\x5A')) + "\n" + kEnd << 2;
    // kMaxHexLines - 1 comment lines and then the end record make exactly kMaxHexLines lines. The
    // limit itself is still accepted, while one line more is refused in refused_data.
    QByteArray many;
    for (int i = 1; i < bootloader::kMaxHexLines; ++i) many += ";\r\n";
    QTest::newRow("10000 lines") << many + kEnd << bootloader::kMaxHexLines;
}

void TestHexLines::accepted()
{
    QFETCH(QByteArray, data);
    QFETCH(int, sent);
    const bootloader::HexLines result = check_hex_lines(data);
    QVERIFY2(result.ok(), qPrintable(result.error));
    // Lines are sent as the file spells them, in lower case if need be, and mid(0, sent) leaves
    // out whatever follows the end record.
    QCOMPARE(result.lines, split_hex_lines(data).mid(0, sent));
}

// Lines of nothing but blanks are dropped and trailing blanks are cut off, while numbers keep each
// sent line's place in the file, counted from 1.
void TestHexLines::blanksPassedOver_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QStringList>("lines");   // what goes out
    QTest::addColumn<QList<int>>("numbers");  // their lines in the file

    const QString data = QString::fromLatin1(kData);
    const QString end = QString::fromLatin1(kEnd);
    QTest::newRow("an empty line before the end record")
        << kData + "\r\n\r\n" + kEnd + "\r\n"
        << QStringList{data, end} << QList<int>{1, 3};
    // The trailing tab and space of "; note" are cut, so no control character is left in it. A tab
    // inside a comment is refused, as the refused rows show.
    QTest::newRow("blanks after a record and a comment")
        << kData + "  \t\n; note\t \n" + kEnd + " \n"
        << QStringList{data, QStringLiteral("; note"), end} << QList<int>{1, 2, 3};
    QTest::newRow("a line of blanks")
        << "\n \t \n" + kData + "\n" + kEnd << QStringList{data, end} << QList<int>{3, 4};
}

void TestHexLines::blanksPassedOver()
{
    QFETCH(QByteArray, data);
    const bootloader::HexLines result = check_hex_lines(data);
    QVERIFY2(result.ok(), qPrintable(result.error));
    QTEST(result.lines, "lines");
    QTEST(result.numbers, "numbers");
}

// Each row holds a file and the exact message that refuses it. A fault on a line is named with its
// line number, counted from 1, and ends with "Nothing was sent."
void TestHexLines::refused_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("error");

    const QByteArray ok = kData + "\n";
    auto line2 = [](const char* why) {
        return QStringLiteral("Line 2: %1. Nothing was sent.").arg(QLatin1String(why));
    };
    const char* notHex = "neither an Intel HEX record (\":\") nor a comment line (\";\")";

    // The boot loader would carry this line out as its erase command, in mid-download.
    QTest::newRow("a stray E line") << ok + "E\n" + kEnd << line2(notHex);
    QTest::newRow("a binary file")
        << QByteArray::fromHex("7F454C4602010100000000000000000002003E00") + "\n" + kEnd
        << QStringLiteral("Line 1: %1. Nothing was sent.").arg(QLatin1String(notHex));
    // A leading blank is not cut away as trailing blanks are, so the line no longer starts with
    // ":".
    QTest::newRow("a blank in front of a record") << ok + " " + kEnd << line2(notHex);
    // kData.left(9) is ":" and 8 digits, so the blank is character 10, counting the colon as
    // character 1.
    QTest::newRow("a blank inside a record")
        << ok + kData.left(9) + " " + kData.mid(9) + "\n" + kEnd
        << line2("character 10 is not a hexadecimal digit");
    QTest::newRow("a command in a comment")
        << ok + "; then $E\n" + kEnd << line2("a comment line must not hold \"$\"");
    QTest::newRow("a control character in a comment")
        << ok + ";a\tb\n" + kEnd << line2("a comment line must not hold control characters");
    // Counting the colon as 1, the count takes 2-3, the address 4-7, the type 8-9 and "01" 10-11,
    // which puts the "G" at character 12.
    QTest::newRow("not a hexadecimal digit")
        << ok + ":0400000001G20304F2\n" + kEnd << line2("character 12 is not a hexadecimal digit");
    // One digit too many leaves the digits unable to pair into bytes.
    QTest::newRow("an odd number of digits")
        << ok + kData + "0\n" + kEnd << line2("odd number of hexadecimal digits");
    // The line holds count, address and type but no checksum byte.
    QTest::newRow("too short") << ok + ":00000001\n" + kEnd
                               << line2("too short for an Intel HEX record");
    // The bytes are 03 0000 00 01 02 03 05 F2. The checksum is right, since 03+01+02+03+05 = 0x0E
    // and 0x0E + 0xF2 = 0x100, so only the count is at fault: it says 3, and there are four bytes
    // between the type and the checksum.
    QTest::newRow("byte count off")
        << ok + ":0300000001020305F2\n" + kEnd
        << line2("the byte count says 3 data bytes, the record holds 4");
    // The bytes 04+01+02+03+04 add up to 0x0E, and the byte that brings the sum to 0x100 is F2,
    // not the F3 given.
    QTest::newRow("checksum wrong")
        << ok + ":0400000001020304F3\n" + kEnd << line2("checksum F3, should be F2");
    QTest::newRow("unknown record type")
        << ok + record(0, 0x06, "") + "\n" + kEnd << line2("unknown record type 06");
    QTest::newRow("end-of-file record carrying data")
        << ok + record(0, 0x01, "\x55") + "\n"
        << line2("a record of type 01 must hold 0 data bytes, not 1");
    QTest::newRow("address record of the wrong length")
        << ok + record(0, 0x04, "\x01") + "\n" + kEnd
        << line2("a record of type 04 must hold 2 data bytes, not 1");
    // One ";" and kMaxHexLineChars letters make one character over the limit. Comment lines are
    // held to the same length as records.
    QTest::newRow("a line too long")
        << ok + ";" + QByteArray(bootloader::kMaxHexLineChars, 'c') + "\n" + kEnd
        << line2("longer than 521 characters");
    QTest::newRow("no end-of-file record")
        << ok
        << QStringLiteral("No end-of-file record (:00000001FF) in the file. Nothing was sent.");
    // An empty file is refused as a whole, with no line number and no "Nothing was sent." at the
    // end.
    QTest::newRow("empty") << QByteArray() << QStringLiteral("The file is empty: nothing to send");
    QByteArray many;
    // kMaxHexLines + 1 comment lines come before the end record, one more than the accepted "10000
    // lines" row allows.
    for (int i = 0; i <= bootloader::kMaxHexLines; ++i) many += ";\r\n";
    QTest::newRow("more than 10000 lines before the end")
        << many + kEnd << QStringLiteral("The file has more than 10000 lines: not sent");
}

void TestHexLines::refused()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, error);
    const bootloader::HexLines result = check_hex_lines(data);
    QCOMPARE(result.error, error);
    // A refused file gives no lines at all, never the part before the fault.
    QVERIFY(result.lines.isEmpty());
}

QString TestHexLines::write(const QString& name, const QByteArray& content)
{
    const QString path = dir_.filePath(name);
    QFile f(path);
    // The QFile is closed when f goes out of scope, so the content is on disk before the path is
    // read.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return QString();
    f.write(content);
    return path;
}

void TestHexLines::fileRefusedUnread_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("error");
    // The FIFO and the files below are made inside dir_, so it must exist.
    QVERIFY(dir_.isValid());

    // Opening a FIFO for reading would wait until something writes into it.
    const QString fifo = dir_.filePath(QStringLiteral("pipe.hex"));
    // mkfifo fails if the path already exists, and QCOMPARE returns from this function on a
    // failure, which leaves the table without its rows.
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QTest::newRow("a FIFO") << fifo << QStringLiteral("Not a regular file: not sent");
    // The temporary folder itself stands as the input that is a folder and not a file.
    QTest::newRow("a folder") << dir_.path() << QStringLiteral("Not a regular file: not sent");

    // Well-formed all through, but too large to be read into memory.
    QByteArray large;
    // 502-byte comment lines are added until the size is past kMaxHexFileBytes, so every line is
    // valid and only the size can cause the refusal.
    const QByteArray comment = ";" + QByteArray(500, 'c') + "\n";
    while (large.size() <= bootloader::kMaxHexFileBytes) large += comment;
    QTest::newRow("larger than 4 MB") << write(QStringLiteral("large.hex"), large + kEnd)
                                      << QStringLiteral("The file is larger than 4 MB: not sent");
    // A path in dir_ that nothing ever creates.
    QTest::newRow("missing") << dir_.filePath(QStringLiteral("absent.hex"))
                             << QStringLiteral("Cannot open the file");
    QTest::newRow("empty") << write(QStringLiteral("empty.hex"), QByteArray())
                           << QStringLiteral("The file is empty");
}

void TestHexLines::fileRefusedUnread()
{
    QFETCH(QString, path);
    QFETCH(QString, error);
    const bootloader::HexLines result = read_hex_lines(path);
    // Only the start of each message is fixed, so any text that follows, such as a reason from the
    // system, does not fail the row.
    QVERIFY2(result.error.startsWith(error), qPrintable(result.error));
    QVERIFY(result.lines.isEmpty());
}

// Runs the tests under a QCoreApplication, with no window system.
QTEST_GUILESS_MAIN(TestHexLines)
#include "tst_hexlines.moc"
