/*
 * Checks imagefiles' readers and writers against real files in a temporary folder. It covers the
 * names given to saved files, the choice between binary and text, the 57-byte line layout of text
 * images, which lines a text load takes or skips, binary and Intel HEX round trips, and the error
 * number and message of each refused or failed operation. Every load starts from a known image,
 * erased or patterned, and a refused load must leave it byte for byte the same. Expected images
 * are built by patching an erased copy, so each check compares whole arrays. Some tests use POSIX
 * calls such as mkfifo and setrlimit-style limits through FileSizeLimit.
 */
#include "apperror.h"
#include "filesizelimit.h"
#include "filetexts.h"
#include "imagefiles.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cerrno>

#include <sys/stat.h>

using namespace imagefiles;
using filetexts::textLine;

namespace {

// Every entry 255, the image the tests start loads from; entries a load does not reach keep this
// value.
ImageBytes erasedImage()
{
    ImageBytes image;
    image.fill(255);
    return image;
}

// Every byte depends on its address, so a line stored at the wrong place shows.
ImageBytes patternImage()
{
    ImageBytes image{};
    // a * 7 + 3 truncated to a byte: address 0 holds 0x03, 1 holds 0x0A and 2 holds 0x11, which
    // gives the "000000 03 0A 11 " that saveLayout expects.
    for (int a = 0; a < kImageEntries; ++a) image[a] = quint8(a * 7 + 3);
    return image;
}

// Returns an empty array when the file cannot be opened.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

// True only when the file opens and every byte is written.
bool writeFile(const QString& path, const QByteArray& content)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(content) == content.size();
}

// The image expected after writing bytes at address into before, nothing else changed.
ImageBytes patched(ImageBytes before, int address, const QByteArray& bytes)
{
    // before is a copy, so the caller's image is untouched; the bytes must fit between address and
    // the image's end.
    for (int i = 0; i < bytes.size(); ++i) before[address + i] = quint8(bytes[i]);
    return before;
}

}  // namespace

// dir_ is one folder shared by every test and row, and rows reuse file names, so each test writes
// its file before using it. A test that lists a folder's contents makes its own QTemporaryDir.
class TestImageFiles : public QObject {
    Q_OBJECT
private slots:
    void imageFileName_data();
    void imageFileName();
    void binaryByNameOrContent_data();
    void binaryByNameOrContent();
    void saveLayout_data();
    void saveLayout();
    void roundTripWholeImage();
    void loadLineRules_data();
    void loadLineRules();
    void loadRefusedLine_data();
    void loadRefusedLine();
    void loadBinary_data();
    void loadBinary();
    void noImageLine_data();
    void noImageLine();
    void binaryAndHexRoundTrip_data();
    void binaryAndHexRoundTrip();
    void hexMadeByObjcopy();
    void hexRefused_data();
    void hexRefused();
    void fileFailures_data();
    void fileFailures();
    void saveFailureKeepsTheOldFile_data();
    void saveFailureKeepsTheOldFile();
    void notLoadable_data();
    void notLoadable();
    void nameWithCharacter255();

private:
    QTemporaryDir dir_;
    QString path(const QString& name) const { return dir_.filePath(name); }
};

// A name keeps its extension when it already is the format's, in any letter case. Otherwise the
// format's extension is appended, even after another one. Only the file name's extension counts,
// so "/d.txt/dump" still gets ".txt", and ".txtx" is not ".txt".
void TestImageFiles::imageFileName_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("written");
    // The column holds an int, so Format values are passed as ints and cast back in the test.
    const int text = int(Format::Text);
    QTest::newRow("no extension") << text << "/d/dump"
                                  << "/d/dump.txt";
    QTest::newRow("upper case kept") << text << "/d/dump.TXT"
                                     << "/d/dump.TXT";
    QTest::newRow("mixed case kept") << text << "/d/dump.Txt"
                                     << "/d/dump.Txt";
    QTest::newRow("other extension") << text << "/d/dump.bin"
                                     << "/d/dump.bin.txt";
    QTest::newRow("folder ending .txt") << text << "/d.txt/dump"
                                        << "/d.txt/dump.txt";
    QTest::newRow(".txtx") << text << "/d/dump.txtx"
                           << "/d/dump.txtx.txt";
    QTest::newRow("binary") << int(Format::Binary) << "/d/dump"
                            << "/d/dump.bin";
    QTest::newRow("HEX kept") << int(Format::Hex) << "/d/dump.HEX"
                              << "/d/dump.HEX";
    QTest::newRow("HEX after .txt") << int(Format::Hex) << "/d/dump.txt"
                                    << "/d/dump.txt.hex";
}

void TestImageFiles::imageFileName()
{
    QFETCH(int, format);
    QFETCH(QString, chosen);
    QFETCH(QString, written);
    QCOMPARE(imagefiles::imageFileName(chosen, Format(format)), written);
}

// The extensions .bin, .txt and .hex decide whatever the file holds, in any letter case
// (chip.BIN). Other names are judged by content: UTF-8 letters and tabs are still text, while
// bytes 0xFF, a NUL or 0xF5 make the file binary.
void TestImageFiles::binaryByNameOrContent_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("binary");
    // One text line: six address digits, sixteen " XX" fields and a trailing space make 6 + 48 + 1
    // = 55 characters, and CR LF brings it to 57 bytes.
    const QByteArray line = "000000 00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF \r\n";
    const QByteArray erased(64, '\xFF');
    QTest::newRow(".bin, whatever it holds") << "chip.BIN" << line << true;
    QTest::newRow(".txt, whatever it holds") << "chip.txt" << erased << false;
    QTest::newRow(".hex, whatever it holds") << "chip.hex" << erased << false;
    QTest::newRow("text image") << "chip" << line << false;
    QTest::newRow("text with a UTF-8 comment and tabs")
        << "chip.dat" << QByteArray("; \xC3\xA9t\xC3\xA9\t2024\r\n") + line << false;
    QTest::newRow("erased bytes") << "chip.dat" << erased << true;
    QTest::newRow("a NUL among letters") << "chip" << QByteArray("ABC\0DEF", 7) << true;
    // Its first byte no text holds.
    QTest::newRow("binary bytes in the printable range") << "chip"
                                                         << QByteArray("\xF5"
                                                                       "ABC")
                                                         << true;
}

void TestImageFiles::binaryByNameOrContent()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(bool, binary);
    QVERIFY(writeFile(path(name), content));
    QCOMPARE(imagefiles::isBinaryImageFile(path(name)), binary);
}

void TestImageFiles::saveLayout_data()
{
    QTest::addColumn<int>("deviceSize");
    QTest::addColumn<int>("lines");
    // One 16-byte line per 16 bytes of device: 16 gives 1 line, 128 gives 8 and 8192 gives 512.
    QTest::newRow("24AA00") << 16 << 1;
    QTest::newRow("24AA01") << 128 << 8;
    QTest::newRow("24AA64") << 8192 << 512;
}

void TestImageFiles::saveLayout()
{
    QFETCH(int, deviceSize);
    QFETCH(int, lines);

    const ImageBytes image = patternImage();
    const QString file = path(QStringLiteral("layout.txt"));
    // Only deviceSize bytes are saved, though the image holds kImageEntries.
    const ImageOutcome r = saveTextImage(file, image, deviceSize);
    QVERIFY2(r.ok, qPrintable(r.message));

    QByteArray expected;
    for (int a = 0; a < lines * 16; a += 16) {
        // textLine is the same helper the load tests use, so layout and loader are checked against
        // one format.
        expected += textLine(a, QByteArray(reinterpret_cast<const char*>(&image[a]), 16)) + "\r\n";
    }
    const QByteArray written = readFile(file);
    QCOMPARE(written.size(), lines * 57);
    QCOMPARE(written, expected);
    QVERIFY(written.startsWith("000000 03 0A 11 "));
    // The last line's address is (lines - 1) * 16 in six upper-case hex digits. For the 24AA64,
    // 511 * 16 = 0x1FF0 gives "001FF0 ".
    QVERIFY(
        written.mid((lines - 1) * 57)
            .startsWith(QByteArray::number((lines - 1) * 16, 16).rightJustified(6, '0').toUpper()
                        + ' '));
}

void TestImageFiles::roundTripWholeImage()
{
    // A file saved from a 24AA64 loads all 8192 bytes whatever device is selected; saving again
    // for a 24AA01 writes its 128 bytes only.
    const ImageBytes source = patternImage();
    const QString file = path(QStringLiteral("whole.txt"));
    QVERIFY(saveTextImage(file, source, 8192).ok);

    ImageBytes image = erasedImage();
    const ImageOutcome r = loadTextImage(file, image);
    QVERIFY2(r.ok, qPrintable(r.message));
    QCOMPARE(image[8192], quint8(255));  // the entry beyond the largest device is not in a file
    image[8192] = source[8192];
    QVERIFY(image == source);

    const QString small = path(QStringLiteral("small.txt"));
    QVERIFY(saveTextImage(small, image, 128).ok);
    // The 24AA01 file must equal the first 8 lines, 8 * 57 = 456 bytes, of the 24AA64 file.
    QCOMPARE(readFile(small), readFile(file).left(8 * 57));
}

void TestImageFiles::loadLineRules_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("at");
    QTest::addColumn<QByteArray>("loaded");  // bytes from at; everything else stays erased
    QTest::addColumn<int>("skipped");
    QTest::addColumn<int>("firstSkipped");

    // line0 has no line end; each row adds one where it needs it. line16 carries its CR LF.
    const QByteArray line0 = textLine(0, QByteArray(16, '\x22'));
    const QByteArray line16 = textLine(16, QByteArray(16, '\x33')) + "\r\n";
    QTest::newRow("54 characters skipped")
        << line0.chopped(1) + "\r\n" + line16 << 16 << QByteArray(16, '\x33') << 1 << 1;
    // line0 plus a space is 56 characters; as the file's second line it sets firstSkipped to 2.
    QTest::newRow("56 characters skipped") << line16 + line0 + " \r\n"
                                           << 16 << QByteArray(16, '\x33') << 1 << 2;
    // Comments and empty lines are the file's layout: skipped without a word.
    QTest::newRow("; line of 55 skipped unremarked")
        << ";" + line0.mid(1) + "\r\n" + line16 << 16 << QByteArray(16, '\x33') << 0 << 0;
    QTest::newRow("comments and blanks around a line")
        << "; image\r\n\r\n" + line0 + "\r\n;" + QByteArray(54, ' ') + "\r\n   \t\r\n"
        << 0 << QByteArray(16, '\x22') << 0 << 0;
    QTest::newRow("a cut line among comments is counted")
        << "; image\r\n\r\n" + line16 + line0.chopped(1) + "\r\n;\r\n"
        << 16 << QByteArray(16, '\x33') << 1 << 4;
    QTest::newRow("last line without line end") << line0 << 0 << QByteArray(16, '\x22') << 0 << 0;
    QTest::newRow("LF line ends") << line0 + "\n" + textLine(16, QByteArray(16, '\x33')) + "\n"
                                  << 0 << QByteArray(16, '\x22') + QByteArray(16, '\x33') << 0 << 0;
    // The lines load in file order: 0x10..0x1F get 0x11, then 0x00..0x0F get 0x22, then 0x08..0x17
    // get 0x33. From 0 that leaves 8 × 0x22, 16 × 0x33 and 8 × 0x11.
    QTest::newRow("any order, later lines overwrite")
        << textLine(0x10, QByteArray(16, '\x11')) + "\r\n" + line0 + "\r\n"
               + textLine(0x08, QByteArray(16, '\x33')) + "\r\n"
        << 0 << QByteArray(8, '\x22') + QByteArray(16, '\x33') + QByteArray(8, '\x11') << 0 << 0;
    // 0x1FF1 + 15 = 0x2000 = 8192, the image's last index, so this is the highest line accepted.
    QTest::newRow("line ending on the last index")
        << textLine(0x1FF1, QByteArray("0123456789ABCDEF")) + "\r\n"
        << 0x1FF1 << QByteArray("0123456789ABCDEF") << 0 << 0;
    QTest::newRow("lower-case digits") << textLine(0, QByteArray(16, '\xAB')).toLower() + "\r\n"
                                       << 0 << QByteArray(16, '\xAB') << 0 << 0;
}

void TestImageFiles::loadLineRules()
{
    QFETCH(QByteArray, content);
    QFETCH(int, at);
    QFETCH(QByteArray, loaded);
    QFETCH(int, skipped);
    QFETCH(int, firstSkipped);

    const QString file = path(QStringLiteral("rules.txt"));
    QVERIFY(writeFile(file, content));
    ImageBytes image = erasedImage();
    const LoadResult r = loadTextImage(file, image);
    QVERIFY2(r.ok, qPrintable(r.message));
    QVERIFY(image == patched(erasedImage(), at, loaded));
    // skippedLines counts malformed lines only, and firstSkipped is the 1-based line number of the
    // first of them, or 0 when none.
    QCOMPARE(r.skippedLines, skipped);
    QCOMPARE(r.firstSkipped, firstSkipped);
}

void TestImageFiles::loadRefusedLine_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("problem");

    const QByteArray good = textLine(0, QByteArray(16, '\x22')) + "\r\n";
    // 0x1FF2 + 15 = 0x2001 lies one past the last index 0x2000, so the whole file is refused.
    QTest::newRow("address + 15 past the last index")
        << good + textLine(0x1FF2, QByteArray(16, '\x33')) + "\r\n"
        << "line 2: address 0x01FF2 puts the line's bytes past the image's last address 0x02000";
    // Three digits in one field, one less in the next, keep the line at 55 characters.
    QByteArray wide = textLine(0x20, QByteArray(16, '\x44'));
    wide.replace(7, 6, "1FF 0 ");
    QTest::newRow("field above FF") << good + "; comment\r\n" + wide + "\r\n"
                                    << "line 3: byte 1 of the line, \"1FF\", is above FF";
}

void TestImageFiles::loadRefusedLine()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, problem);

    const QString file = path(QStringLiteral("refused.txt"));
    QVERIFY(writeFile(file, content));
    const ImageBytes before = patternImage();
    ImageBytes image = before;
    const ImageOutcome r = loadTextImage(file, image);
    QVERIFY(!r.ok);
    // A refused line is no system error, so the number is 0.
    QCOMPARE(r.number, 0);
    QCOMPARE(r.message, QDir::toNativeSeparators(file) + ", " + problem + "; nothing was loaded");
    QVERIFY(image == before);  // not even the good line before it
}

void TestImageFiles::loadBinary_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("ok");

    QByteArray full;
    // Bytes vary with the address, so a wrong offset shows.
    for (int i = 0; i < kImageEntries; ++i) full.append(char(i * 13 + 5));
    QTest::newRow("10 bytes") << QByteArray("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09", 10) << true;
    QTest::newRow("empty") << QByteArray() << true;
    // kImageEntries bytes is the most a binary file may hold; one byte more refuses the whole
    // file.
    QTest::newRow("8193 bytes fill the image") << full << true;
    QTest::newRow("8194 bytes refused") << full + '\x01' << false;
}

void TestImageFiles::loadBinary()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, ok);

    const QString file = path(QStringLiteral("image.bin"));
    QVERIFY(writeFile(file, content));
    ImageBytes image = erasedImage();
    const ImageOutcome r = loadBinaryImage(file, image);
    QCOMPARE(r.ok, ok);
    if (ok) {
        QVERIFY(image == patched(erasedImage(), 0, content));
    } else {
        QCOMPARE(r.number, 0);
        QVERIFY(r.message.contains(QDir::toNativeSeparators(file)));
        QVERIFY(image == erasedImage());
    }
}

// A file that holds no image line is not an image: refused, and the image keeps its bytes.
void TestImageFiles::noImageLine_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("empty file") << QByteArray();
    QTest::newRow("only comments and blanks") << QByteArray("; nothing\r\n\r\n;\r\n");
    QTest::newRow("a HEX file read as text")
        << QByteArray(":100000000102030405060708090A0B0C0D0E0F1068\r\n:00000001FF\r\n");
    // The 'x' bytes are written as "78" fields; cut to 54 characters, the line is skipped, leaving
    // no line that loads.
    QTest::newRow("lines one character short") << textLine(0, QByteArray(16, 'x')).chopped(1);
}

void TestImageFiles::noImageLine()
{
    QFETCH(QByteArray, content);
    const QString file = path(QStringLiteral("none.txt"));
    QVERIFY(writeFile(file, content));
    const ImageBytes before = patternImage();
    ImageBytes image = before;
    const LoadResult r = loadTextImage(file, image);
    QVERIFY(!r.ok);
    // Each content above must be refused with this same wording.
    QVERIFY2(r.message.contains(QStringLiteral("holds no image line")), qPrintable(r.message));
    QVERIFY(image == before);
}

void TestImageFiles::binaryAndHexRoundTrip_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("size");
    QTest::newRow("binary, 24AA64") << int(Format::Binary) << 8192;
    QTest::newRow("binary, 24AA00") << int(Format::Binary) << 16;
    QTest::newRow("HEX, 24AA64") << int(Format::Hex) << 8192;
    QTest::newRow("HEX, 24AA01") << int(Format::Hex) << 128;
}

// Saved and loaded again, by the format's own loader and by Load's choice by content.
void TestImageFiles::binaryAndHexRoundTrip()
{
    QFETCH(int, format);
    QFETCH(int, size);
    const auto f = Format(format);
    const QString file = path(QStringLiteral("round"));
    const ImageBytes source = patternImage();
    // The file "round" has no extension, so a load by name alone cannot tell its format.
    const ImageOutcome saved = f == Format::Binary ? saveBinaryImage(file, source, size)
                                                   : saveHexImage(file, source, size);
    QVERIFY2(saved.ok, qPrintable(saved.message));
    if (f == Format::Binary) QCOMPARE(readFile(file).size(), size);
    // ":00000001FF" is Intel HEX's end-of-file record.
    if (f == Format::Hex) QVERIFY(readFile(file).endsWith(":00000001FF\r\n"));

    ImageBytes image = erasedImage();
    const LoadResult r =
        f == Format::Binary ? loadBinaryImage(file, image) : loadImage(file, image);
    QVERIFY2(r.ok, qPrintable(r.message));
    QCOMPARE(int(r.format), format);
    // extent is the number of bytes the file covered, which equals the saved device size.
    QCOMPARE(r.extent, size);
    // Entries past the saved size keep the erased 255.
    for (int a = 0; a < kImageEntries; ++a)
        QCOMPARE(image[a], a < size ? source[a] : erasedImage()[a]);
}

// What objcopy writes from a binary, and the same records in reverse order.
void TestImageFiles::hexMadeByObjcopy()
{
    const QString objcopy = QStandardPaths::findExecutable(QStringLiteral("objcopy"));
    // The test is skipped, not failed, where objcopy is absent.
    if (objcopy.isEmpty()) QSKIP("objcopy is not installed");
    const ImageBytes source = patternImage();
    const QString bin = path(QStringLiteral("objcopy.bin"));
    // The first 4096 pattern bytes as a raw binary; objcopy turns them into Intel HEX records
    // starting at address 0.
    QVERIFY(writeFile(bin, QByteArray(reinterpret_cast<const char*>(source.data()), 4096)));
    const QString hex = path(QStringLiteral("objcopy.hex"));
    QCOMPARE(QProcess::execute(objcopy, {"-I", "binary", "-O", "ihex", bin, hex}), 0);

    ImageBytes image = erasedImage();
    LoadResult r = loadImage(hex, image);
    QVERIFY2(r.ok, qPrintable(r.message));
    QCOMPARE(r.format, Format::Hex);
    QCOMPARE(r.extent, 4096);
    QVERIFY(image == patched(erasedImage(), 0, readFile(bin)));

    // The end record stays last and the data records are reversed, so the loader must place each
    // record by its address, not by its position in the file.
    QList<QByteArray> lines = readFile(hex).trimmed().split('\n');
    const QByteArray end = lines.takeLast();
    std::reverse(lines.begin(), lines.end());
    QVERIFY(writeFile(hex, lines.join('\n') + '\n' + end + '\n'));
    image = erasedImage();
    r = loadHexImage(hex, image);
    QVERIFY2(r.ok, qPrintable(r.message));
    QVERIFY(image == patched(erasedImage(), 0, readFile(bin)));
}

void TestImageFiles::hexRefused_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("problem");
    // A record of 4 bytes at 0x0010, type 00, holding 11 22 33 44. The checksum is 0x100 minus the
    // low byte of 04 + 10 + 11 + 22 + 33 + 44 = 0xBE, which is 0x42.
    const QByteArray data = ":040010001122334442\r\n";
    const QByteArray end = ":00000001FF\r\n";
    QTest::newRow("checksum") << ":040010001122334443\r\n" + end
                              << "line 1: checksum 43, should be 42";
    QTest::newRow("no end-of-file record") << data << "without its end-of-file record";
    QTest::newRow("only the end record") << end << "holds no data record";
    // Record type 04 sets the upper address to 0x0001, so the data lands at 0x10010..0x10013, past
    // the image.
    QTest::newRow("data past the image")
        << ":020000040001F9\r\n" + data + end << "line 2: data at 0x10013 lies past";
    QTest::newRow("a line that is no record")
        << data + "hello\r\n" + end << "line 2: not an Intel HEX";
}

// Every refusal names the file in native form and must leave the image untouched.
void TestImageFiles::hexRefused()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, problem);
    const QString file = path(QStringLiteral("bad.hex"));
    QVERIFY(writeFile(file, content));
    const ImageBytes before = patternImage();
    ImageBytes image = before;
    const LoadResult r = loadHexImage(file, image);
    QVERIFY(!r.ok);
    QVERIFY2(r.message.contains(problem), qPrintable(r.message));
    QVERIFY(r.message.contains(QDir::toNativeSeparators(file)));
    QVERIFY(image == before);
}

// Selects the call that fileFailures and notLoadable make; the data columns carry it as an int.
enum Operation { SaveText, LoadText, LoadBinary };

void TestImageFiles::fileFailures_data()
{
    QTest::addColumn<int>("operation");
    QTest::addColumn<QString>("name");  // in the temporary folder
    QTest::addColumn<bool>("denied");   // the file exists with no permissions
    QTest::addColumn<int>("number");

    // "folder" and the regular file "plain" are made by fileFailures, so "plain/d.bin" has a file
    // where a folder should be, which reports kPathNotFound.
    QTest::newRow("save into a missing folder")
        << int(SaveText) << "missing/d.txt" << false << errnum::kPathNotFound;
    QTest::newRow("load from a missing folder")
        << int(LoadText) << "missing/d.txt" << false << errnum::kPathNotFound;
    QTest::newRow("binary below a file")
        << int(LoadBinary) << "plain/d.bin" << false << errnum::kPathNotFound;
    QTest::newRow("load a folder") << int(LoadText) << "folder" << false << errnum::kPathAccess;
    QTest::newRow("save over a folder")
        << int(SaveText) << "folder" << false << errnum::kPathAccess;
    QTest::newRow("save over a read-only file")
        << int(SaveText) << "denied.txt" << true << errnum::kFileLocked;
    QTest::newRow("load an unreadable file")
        << int(LoadText) << "denied.txt" << true << errnum::kFileLocked;
    QTest::newRow("binary of an unreadable file")
        << int(LoadBinary) << "denied.txt" << true << errnum::kFileLocked;
}

void TestImageFiles::fileFailures()
{
    QFETCH(int, operation);
    QFETCH(QString, name);
    QFETCH(bool, denied);
    QFETCH(int, number);

    // Made for every row; mkpath succeeds when the folder already exists, and writeFile rewrites
    // "plain".
    QVERIFY(QDir(dir_.path()).mkpath(QStringLiteral("folder")));
    QVERIFY(writeFile(path(QStringLiteral("plain")), "x"));
    const QString file = path(name);
    const QByteArray kept = textLine(0, QByteArray(16, '\x5A')) + "\r\n";
    if (denied) {
        // The file is remade with a known line and stripped of all permissions.
        QFile::remove(file);
        QVERIFY(writeFile(file, kept));
        QVERIFY(QFile::setPermissions(file, QFileDevice::Permissions()));
        QFile probe(file);
        // If it still opens, permissions do not bind this user. Owner read and write are restored
        // so later rows can rewrite the file, then the row is skipped.
        if (probe.open(QIODevice::ReadOnly)) {
            QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            QSKIP("this user is not held back by file permissions");
        }
    }

    const ImageBytes before = patternImage();
    ImageBytes image = before;
    // The text save uses a 128-byte device.
    const ImageOutcome r = operation == SaveText   ? saveTextImage(file, image, 128)
                           : operation == LoadText ? loadTextImage(file, image)
                                                   : loadBinaryImage(file, image);
    QVERIFY(!r.ok);
    QCOMPARE(r.number, number);
    QVERIFY2(r.message.contains(QDir::toNativeSeparators(file)), qPrintable(r.message));
    QVERIFY(image == before);
    if (denied) {
        // After a refused save or load, the file must still hold its old line.
        QVERIFY(QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        QCOMPARE(readFile(file), kept);
    }
}

void TestImageFiles::saveFailureKeepsTheOldFile_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<bool>("existing");
    QTest::newRow("text over a file") << int(Format::Text) << true;
    QTest::newRow("text, a new file") << int(Format::Text) << false;
    QTest::newRow("binary over a file") << int(Format::Binary) << true;
    QTest::newRow("Intel HEX over a file") << int(Format::Hex) << true;
}

// As on a full disk: the save says so, naming the file, and the old file keeps its bytes (a
// 24AA02's text image is smaller than the write buffer a plain QSaveFile flushes only at its
// commit, whose failure went unnoticed).
void TestImageFiles::saveFailureKeepsTheOldFile()
{
    QFETCH(int, format);
    QFETCH(bool, existing);
    // A folder of its own, so the listing below sees only what this save left behind.
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("chip"));
    const QByteArray old = "keep me\r\n";
    if (existing) QVERIFY(writeFile(file, old));

    ImageOutcome saved;
    {
        // 256 bytes exceed 100 in every format: binary is 256 bytes, text is 16 lines × 57 = 912
        // bytes, and HEX is larger still. The block ends the limit object's life before the checks
        // touch any file.
        FileSizeLimit limit(100);
        if (!limit.active()) QSKIP("the file-size limit cannot be set here");
        saved = saveImage(file, Format(format), patternImage(), 256);
    }
    QVERIFY(!saved.ok);
    // EFBIG is the system's error number for a file that grew past its size limit.
    QCOMPARE(saved.number, qint32(EFBIG));
    QVERIFY2(saved.message.startsWith(QStringLiteral("Cannot write ") + file),
             qPrintable(saved.message));
    // Hidden files are listed too, so any leftover temporary file would show. Only "chip" may
    // remain, or nothing when there was no old file.
    const QStringList left = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
    if (existing) {
        QCOMPARE(readFile(file), old);
        QCOMPARE(left, QStringList{"chip"});
    } else {
        QVERIFY(left.isEmpty());
    }
}

// Pipe and link-loop rows run for both loaders; the size row runs for the text loader only.
void TestImageFiles::notLoadable_data()
{
    QTest::addColumn<int>("operation");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("named");  // what the message says besides the file's name
    for (const int operation : {int(LoadText), int(LoadBinary)}) {
        const char* load = operation == LoadText ? "text" : "binary";
        QTest::addRow("%s: pipe", load) << operation << "pipe"
                                        << "not a regular file but a pipe, socket or device";
        QTest::addRow("%s: link loop", load)
            << operation << "loop"
            << "not a regular file but a link that leads to no file";
    }
    QTest::newRow("text: larger than 16 MB") << int(LoadText) << "huge"
                                             << "larger than 16 MB";
}

// Refused by name at once: a pipe used to hold the window until something wrote to it, and a
// huge text file was read whole and then loaded nothing.
void TestImageFiles::notLoadable()
{
    QFETCH(int, operation);
    QFETCH(QString, kind);
    QFETCH(QString, named);

    const QString file = path(kind + QStringLiteral(".txt"));
    // The text and binary rows share each name, and mkfifo fails on an existing name, so any
    // leftover from an earlier row is removed first.
    QFile::remove(file);
    if (kind == QLatin1String("pipe")) {
        QCOMPARE(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
    } else if (kind == QLatin1String("loop")) {
        // A link that points to itself never reaches a file.
        QVERIFY(QFile::link(file, file));
    } else {
        QVERIFY(writeFile(file, textLine(0, QByteArray(16, '\x5A')) + "\r\n"));
        QFile huge(file);
        // 16 << 20 is 16777216; one byte more is the smallest file past the 16 MB limit.
        QVERIFY(huge.resize((16 << 20) + 1));  // sparse: quick to make
    }

    const ImageBytes before = patternImage();
    ImageBytes image = before;
    const ImageOutcome r =
        operation == LoadText ? loadTextImage(file, image) : loadBinaryImage(file, image);
    QVERIFY(!r.ok);
    QVERIFY2(r.message.contains(QDir::toNativeSeparators(file)) && r.message.contains(named),
             qPrintable(r.message));
    QVERIFY(image == before);
}

void TestImageFiles::nameWithCharacter255()
{
    // Character 255 is an ordinary character in a file name here.
    const QString chosen = path(QStringLiteral("dump") + QChar(255) + QStringLiteral("x"));
    // The chosen name has no extension, so ".txt" is appended after the "x".
    const QString file = imagefiles::imageFileName(chosen, Format::Text);
    const ImageBytes source = patternImage();
    QVERIFY(saveTextImage(file, source, 256).ok);
    QVERIFY(QFile::exists(file));
    // The listing shows the exact name the file got on disk.
    QCOMPARE(QDir(dir_.path()).entryList({QStringLiteral("dump*")}),
             QStringList{QStringLiteral("dump") + QChar(255) + QStringLiteral("x.txt")});

    ImageBytes image = erasedImage();
    QVERIFY(loadTextImage(file, image).ok);
    QVERIFY(image
            == patched(erasedImage(), 0,
                       QByteArray(reinterpret_cast<const char*>(source.data()), 256)));

    ImageBytes binary = erasedImage();
    QVERIFY(loadBinaryImage(file, binary).ok);
    // The binary loader takes the text file's bytes as they are, so entry 0 is the '0' of the
    // address "000000".
    QCOMPARE(binary[0], quint8('0'));  // the text file's first character
}

// QTEST_APPLESS_MAIN runs the tests without making any application object.
QTEST_APPLESS_MAIN(TestImageFiles)
#include "tst_imagefiles.moc"
