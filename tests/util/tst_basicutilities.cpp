/*
 * Table-driven QtTest cases that fix the behaviour of the util helpers: key filters, hex parsing
 * and formatting, zero padding, field splitting, framed-response extraction, CRC, version text and
 * leading numbers. Each _data slot declares columns and adds named rows, and the slot of the same
 * name is run once per row, fetching that row and comparing the helper's result with it. The rows
 * serve as the specification of the edge cases, so a change to a helper's behaviour has to change
 * the expected values here.
 */
#include "basicutilities.h"
#include "version.h"

#include <QTest>

using namespace util;

class TestBasicUtilities : public QObject {
    Q_OBJECT
private slots:
    void keyFilters_data();
    void keyFilters();
    void hexValue_data();
    void hexValue();
    void hexByte_data();
    void hexByte();
    void hexTextAndFixed_data();
    void hexTextAndFixed();
    void zeroPad_data();
    void zeroPad();
    void textField_data();
    void textField();
    void responseExtract_data();
    void responseExtract();
    void crc16_data();
    void crc16();
    void versionText();
    void leadingNumber_data();
    void leadingNumber();
};

// key_hex upper-cases hex letters, while key_decimal returns 0 for any letter ('A' included).
// Digits and the codes 13, 8 and 127 pass through both filters. Anything else, such as 'g', space
// or '-', gives 0 from both.
void TestBasicUtilities::keyFilters_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("hex");
    QTest::addColumn<int>("decimal");
    QTest::newRow("c upper-cased") << int('c') << int('C') << 0;
    QTest::newRow("C") << int('C') << int('C') << 0;
    QTest::newRow("a") << int('a') << int('A') << 0;
    QTest::newRow("f") << int('f') << int('F') << 0;
    QTest::newRow("digit") << int('7') << int('7') << int('7');
    QTest::newRow("Enter") << 13 << 13 << 13;
    QTest::newRow("Backspace") << 8 << 8 << 8;
    QTest::newRow("127") << 127 << 127 << 127;
    QTest::newRow("g") << int('g') << 0 << 0;
    QTest::newRow("G") << int('G') << 0 << 0;
    QTest::newRow("space") << int(' ') << 0 << 0;
    QTest::newRow("minus") << int('-') << 0 << 0;
    QTest::newRow("A decimal") << int('A') << int('A') << 0;
}

void TestBasicUtilities::keyFilters()
{
    QFETCH(int, key);
    QFETCH(int, hex);
    QFETCH(int, decimal);
    QCOMPARE(int(key_hex(qint16(key))), hex);
    QCOMPARE(int(key_decimal(qint16(key))), decimal);
}

// hex_value skips characters that are not hex digits instead of stopping at them. "0x1F" reads as
// 0, 1, F, giving 31, and "1 2" reads as 0x12, giving 18. Text with no digit gives 0. Thirteen F
// digits, 2^52 - 1, must come back exact.
void TestBasicUtilities::hexValue_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("value");
    QTest::newRow("empty") << "" << 0.0;
    QTest::newRow("00FF") << "00FF" << 255.0;
    QTest::newRow("ff") << "ff" << 255.0;
    QTest::newRow("0x1F keeps 0,1,F") << "0x1F" << 31.0;
    QTest::newRow("blank inside") << "1 2" << 18.0;
    QTest::newRow("no digit") << "xyz!" << 0.0;
    QTest::newRow("13 digits exact") << "FFFFFFFFFFFFF" << 4503599627370495.0;
    // 210 digits: only the last 200 count, so a leading 1 ten digits further left is lost.
    QTest::newRow("210 digits") << (QString("1") + QString(9, '0') + QString(199, '0') + "1")
                                << 1.0;
}

void TestBasicUtilities::hexValue()
{
    QFETCH(QString, text);
    QFETCH(double, value);
    QCOMPARE(hex_value(text), value);
}

// Only the last two hex digits count, so "1A3" gives 0xA3 and "ABC" gives 0xBC. A lone non-hex
// character or empty text gives 0.
void TestBasicUtilities::hexByte_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("byte");
    QTest::newRow("5") << "5" << 5;
    QTest::newRow("1A3") << "1A3" << 0xA3;
    QTest::newRow("G") << "G" << 0;
    QTest::newRow("ABC") << "ABC" << 0xBC;
    QTest::newRow("f") << "f" << 15;
    QTest::newRow("empty") << "" << 0;
}

void TestBasicUtilities::hexByte()
{
    QFETCH(QString, text);
    QFETCH(int, byte);
    QCOMPARE(int(hex_byte(text)), byte);
}

// Fractions go toward minus infinity (255.9 gives FF, -0.5 gives all F). Negatives print as
// 13-digit complements, so -16 gives FFFFFFFFFFFF0. Values from 2^51 up, or below -2^51, get a
// leading X. hex_fixed keeps the last width characters of that text and pads with zeros on the
// left, so width 0 gives empty text.
void TestBasicUtilities::hexTextAndFixed_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("width");
    QTest::addColumn<QString>("text");   // hex_text
    QTest::addColumn<QString>("fixed");  // hex_fixed(value, width)
    QTest::newRow("10 w2") << 10.0 << 2 << "A"
                           << "0A";
    QTest::newRow("300 w2 cut") << 300.0 << 2 << "12C"
                                << "2C";
    QTest::newRow("0 w5") << 0.0 << 5 << "0"
                          << "00000";
    QTest::newRow("width 0") << 255.0 << 0 << "FF"
                             << "";
    QTest::newRow("fraction dropped") << 255.9 << 4 << "FF"
                                      << "00FF";
    QTest::newRow("clamped") << 1e300 << 3 << "X7FFFFFFFFFFFF"
                             << "FFF";
    // Padding the 14-character "X7FFFFFFFFFFFF" to width 16 adds two zeros, which puts the X
    // marker inside the fixed-width text.
    QTest::newRow("2^51 clamped") << 2251799813685248.0 << 16 << "X7FFFFFFFFFFFF"
                                  << "00X7FFFFFFFFFFFF";
    QTest::newRow("2^51-1 exact") << 2251799813685247.0 << 2 << "7FFFFFFFFFFFF"
                                  << "FF";
    QTest::newRow("-1 complement") << -1.0 << 2 << "FFFFFFFFFFFFF"
                                   << "FF";
    QTest::newRow("-16 complement") << -16.0 << 3 << "FFFFFFFFFFFF0"
                                    << "FF0";
    QTest::newRow("negative fraction rounds down") << -0.5 << 1 << "FFFFFFFFFFFFF"
                                                   << "F";
    QTest::newRow("-2^51 not clamped") << -2251799813685248.0 << 14 << "8000000000000"
                                       << "08000000000000";
    QTest::newRow("below -2^51 clamped") << -2251799813685249.0 << 14 << "X8000000000000"
                                         << "X8000000000000";
    // Width 2 keeps only "00" from "X8000000000000", so both the marker and the leading digit are
    // cut away.
    QTest::newRow("far below clamped") << -1e300 << 2 << "X8000000000000"
                                       << "00";
}

void TestBasicUtilities::hexTextAndFixed()
{
    QFETCH(double, value);
    QFETCH(int, width);
    QFETCH(QString, text);
    QFETCH(QString, fixed);
    QCOMPARE(hex_text(value), text);
    QCOMPARE(hex_fixed(value, width), fixed);
}

// zero_pad keeps the rightmost width characters and pads with '0' on the left, so "123456" to 5
// gives "23456". It does not check for digits, so "G5" becomes "0G5".
void TestBasicUtilities::zeroPad_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("width");
    QTest::addColumn<QString>("result");
    QTest::newRow("12 to 5") << "12" << 5 << "00012";
    QTest::newRow("123456 to 5") << "123456" << 5 << "23456";
    QTest::newRow("empty") << "" << 5 << "00000";
    QTest::newRow("not cleaned") << "G5" << 3 << "0G5";
}

void TestBasicUtilities::zeroPad()
{
    QFETCH(QString, text);
    QFETCH(int, width);
    QFETCH(QString, result);
    QCOMPARE(zero_pad(text, width), result);
}

// Fields are numbered from 1, and a field past the last one is empty. Field 0 returns the count as
// text. With "|", an empty middle field still counts, yet "a|b|" counts 2. A blank separator, or
// an empty one, treats a run of blanks as one and ignores leading and trailing blanks, so " a  b
// " has 2 fields.
void TestBasicUtilities::textField_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("field");
    QTest::addColumn<QString>("sep");
    QTest::addColumn<QString>("result");
    QTest::newRow("field 2") << "a|b|c" << 2 << "|"
                             << "b";
    QTest::newRow("field 4 empty") << "a|b|c" << 4 << "|"
                                   << "";
    QTest::newRow("count 3") << "a|b|c" << 0 << "|"
                             << "3";
    QTest::newRow("count trailing sep") << "a|b|" << 0 << "|"
                                        << "2";
    QTest::newRow("count empty") << "" << 0 << "|"
                                 << "0";
    QTest::newRow("count no sep") << "abc" << 0 << "|"
                                  << "1";
    QTest::newRow("no sep field 1") << "abc" << 1 << "|"
                                    << "abc";
    QTest::newRow("no sep field 2") << "abc" << 2 << "|"
                                    << "";
    QTest::newRow("empty fields count") << "a||b" << 2 << "|"
                                        << "";
    QTest::newRow("blank runs") << "  12   34" << 2 << " "
                                << "34";
    QTest::newRow("empty separator is blank") << "  12   34" << 1 << ""
                                              << "12";
    QTest::newRow("blank count trailing") << " a  b  " << 0 << " "
                                          << "2";
    QTest::newRow("beyond 8000") << "a|b" << 8001 << "|"
                                 << "";
    // Splitting on U+00FF gives "/a/b.txt", "/a" and "b.txt", so field 3 is "b.txt".
    QTest::newRow("char 255 sep") << QString("/a/b.txt") + QChar(255) + "/a" + QChar(255) + "b.txt"
                                  << 3 << QString(QChar(255)) << "b.txt";
}

void TestBasicUtilities::textField()
{
    QFETCH(QString, text);
    QFETCH(int, field);
    QFETCH(QString, sep);
    QFETCH(QString, result);
    QCOMPARE(text_field(text, field, sep), result);
}

// A message runs from the last "!" before a CR up to that CR, and text before it is dropped. An
// incomplete tail is kept from its last marker, and a tail with no marker is discarded. An empty
// result also means "nothing complete", so "!\r!Z\r" yields "" first and only then "Z".
void TestBasicUtilities::responseExtract_data()
{
    QTest::addColumn<QString>("buffer");
    QTest::addColumn<QStringList>("messages");  // successive calls, ending with ""
    QTest::addColumn<QString>("rest");
    const QString cr = "\r";
    QTest::newRow("junk then OK then partial")
        << "junk" + cr + "!OK" + cr + "!ER" << QStringList{"OK", ""} << "!ER";
    QTest::newRow("no marker") << "OK" + cr << QStringList{""} << "";
    QTest::newRow("last marker counts") << "!A!B" + cr << QStringList{"B", ""} << "";
    QTest::newRow("two messages") << "!0010" + cr + "!0017" + cr << QStringList{"0010", "0017", ""}
                                  << "";
    QTest::newRow("leading terminators") << cr + cr + "!X" + cr << QStringList{"X", ""} << "";
    QTest::newRow("partial keeps from last marker") << "xx!ab!cd" << QStringList{""} << "!cd";
    QTest::newRow("empty body") << "!" + cr + "!Z" + cr << QStringList{"", "Z", ""} << "";
    QTest::newRow("rest without marker dropped")
        << "!A" + cr + "junk" << QStringList{"A", ""} << "";
    QTest::newRow("unmarked lines then message")
        << "a" + cr + "b" + cr + "!M" + cr << QStringList{"M", ""} << "";
    QTest::newRow("empty") << "" << QStringList{""} << "";
}

void TestBasicUtilities::responseExtract()
{
    QFETCH(QString, buffer);
    QFETCH(QStringList, messages);
    QFETCH(QString, rest);
    // The calls must run in order on the same buffer, because each call removes what it consumed;
    // the final QCOMPARE checks what is left.
    for (const QString& expected : messages)
        QCOMPARE(response_extract("!", "\r", buffer), expected);
    QCOMPARE(buffer, rest);
}

void TestBasicUtilities::crc16_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("crc");
    QTest::newRow("check value") << QByteArray("123456789") << 0xFEE8;
    QTest::newRow("empty") << QByteArray() << 0;
    QTest::newRow("FF x4") << QByteArray(4, char(0xFF)) << 0x8029;
}

void TestBasicUtilities::crc16()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, crc);
    QCOMPARE(int(crc16_compute(bytes)), crc);
}

void TestBasicUtilities::versionText()
{
    // The minor and patch numbers become two digits, keeping only the last two, so 123 becomes 23.
    // The call without arguments only has to produce three dot-separated parts.
    QCOMPARE(version_text(1, 2, 5), QString("1.02.05"));
    QCOMPARE(version_text(3, 123, 7), QString("3.23.07"));
    QVERIFY(version_text().count('.') == 2);
}

// Rows show that a leading blank and a minus sign are accepted, reading stops at the first
// character that cannot continue the number, and text that does not start with one gives 0.
void TestBasicUtilities::leadingNumber_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("value");
    QTest::newRow("plain") << "1234" << 1234.0;
    QTest::newRow("trailing junk") << "12ab" << 12.0;
    QTest::newRow("not a number") << "abc" << 0.0;
    QTest::newRow("empty") << "" << 0.0;
    QTest::newRow("blank and 3") << " 3" << 3.0;
    QTest::newRow("negative") << "-1" << -1.0;
}

void TestBasicUtilities::leadingNumber()
{
    QFETCH(QString, text);
    QFETCH(double, value);
    QCOMPARE(leading_number(text), value);
}

// No application object is created; the helpers under test do not need one.
QTEST_APPLESS_MAIN(TestBasicUtilities)
#include "tst_basicutilities.moc"
