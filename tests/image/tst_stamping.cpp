/*
 * Qt data-driven tests for the stamping functions. They check how a decimal ID becomes
 * little-endian hex bytes, how the ID, decimal and CRC-address fields filter keys and normalise
 * text, and how memory_device stamps an ID into an image and device_pull reads it back. They also
 * check how memory_crc16 writes a CRC over an address range. Each test starts from patternImage,
 * whose bytes depend on their address. It then compares the whole image with patched(), so a write
 * of the right bytes to the right place is told apart from any stray write. Devices come from
 * findDevice by lower-case name, and their last addresses show up in the expected refusal
 * messages.
 */
#include "basicutilities.h"
#include "stamping.h"

#include <QTest>

using namespace stamping;

namespace {

// Every byte depends on its address, so a byte written to the wrong place shows.
ImageBytes patternImage()
{
    ImageBytes image{};
    // The quint8 cast keeps only the low byte, so the pattern repeats every 256 addresses. Address
    // 0 holds 3 and address 1 holds 10.
    for (int a = 0; a < kImageEntries; ++a) image[a] = quint8(a * 7 + 3);
    return image;
}

QByteArray bytesAt(const ImageBytes& image, int address, int count)
{
    // Copies count bytes starting at address, so a test can compare a window of the image against
    // an expected QByteArray.
    return QByteArray(reinterpret_cast<const char*>(image.data()) + address, count);
}

const DeviceInfo& device(const char* lowerCaseName)
{
    // The returned pointer is dereferenced directly, so every name passed here must be one that
    // findDevice finds.
    return *findDevice(QString::fromLatin1(lowerCaseName));
}

// The image expected after writing bytes at address into before, nothing else changed.
ImageBytes patched(ImageBytes before, int address, const QByteArray& bytes)
{
    // before is taken by value, so the caller's image is left alone and the copy comes back with
    // only the given bytes overwritten.
    for (int i = 0; i < bytes.size(); ++i) before[address + i] = quint8(bytes[i]);
    return before;
}

}  // namespace

class TestStamping : public QObject {
    Q_OBJECT
private slots:
    void deviceHex_data();
    void deviceHex();
    void fieldRules_data();
    void fieldRules();
    void stampDeviceId_data();
    void stampDeviceId();
    void autoIncrementSeries();
    void pullAfterStamp_data();
    void pullAfterStamp();
    void idOutsideRefused_data();
    void idOutsideRefused();
    void crc16_data();
    void crc16();
    void crcOutsideRefused_data();
    void crcOutsideRefused();
};

void TestStamping::deviceHex_data()
{
    QTest::addColumn<QString>("decimal");
    QTest::addColumn<QString>("length");
    QTest::addColumn<QString>("hex");
    // The decimal is converted to hex and fitted to length bytes, two digits per byte. For
    // example, 305419896 is 0x12345678, and at four bytes that gives eight digits.
    QTest::newRow("305419896 len 4") << "305419896"
                                     << "4"
                                     << "12345678";
    // 300 is 0x12C. At one byte only the low byte 2C survives, and the higher digits are dropped
    // rather than refused.
    QTest::newRow("300 len 1 cut to 2C") << "300"
                                         << "1"
                                         << "2C";
    QTest::newRow("300 len 2") << "300"
                               << "2"
                               << "012C";
    QTest::newRow("0 len 4") << "0"
                             << "4"
                             << "00000000";
    QTest::newRow("len 0 empty") << "5"
                                 << "0"
                                 << "";
    // A length of 2.5 is treated as 2 bytes, so 1 becomes 0001.
    QTest::newRow("len 2.5 rounds to even") << "1"
                                            << "2.5"
                                            << "0001";
    QTest::newRow("2^51-1 len 7") << "2251799813685247"
                                  << "7"
                                  << "07FFFFFFFFFFFF";
    // A huge length does not grow the string without bound. It yields two zero digits for each
    // image entry.
    QTest::newRow("absurd length capped at the image")
        << "0"
        << "1000000000" << QString(2 * kImageEntries, QLatin1Char('0'));
}

void TestStamping::deviceHex()
{
    QFETCH(QString, decimal);
    QFETCH(QString, length);
    QFETCH(QString, hex);
    QCOMPARE(device_hex(decimal, length), hex);
}

// Enter and focus loss share the normalising; a key of -1 stands for focus loss.
enum Field { Decimal, Dest, CrcAddress };

void TestStamping::fieldRules_data()
{
    QTest::addColumn<int>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("delivered");
    QTest::addColumn<QString>("after");
    const int focusLoss = -1;
    QTest::newRow("decimal: digit passes") << int(Decimal) << "12" << int('3') << int('3') << "12";
    QTest::newRow("decimal: letter swallowed") << int(Decimal) << "12" << int('a') << 0 << "12";
    // Key 13 is Enter. The press functions return 0 for a swallowed key and otherwise return the
    // key they pass on, which may be changed. On Enter the text is normalised in place.
    QTest::newRow("decimal: Enter keeps 123") << int(Decimal) << "123" << 13 << 0 << "123";
    QTest::newRow("decimal: Enter on empty") << int(Decimal) << "" << 13 << 0 << "0";
    QTest::newRow("decimal: focus loss on empty") << int(Decimal) << "" << focusLoss << 0 << "0";
    // The ID-destination field accepts hex digits and upper-cases them, so 'a' is delivered as
    // 'A'. A non-hex letter like 'g' is swallowed.
    QTest::newRow("dest: a upper-cased") << int(Dest) << "1" << int('a') << int('A') << "1";
    QTest::newRow("dest: g swallowed") << int(Dest) << "1" << int('g') << 0 << "1";
    QTest::newRow("dest: 1a on Enter") << int(Dest) << "1a" << 13 << 0 << "1A";
    // Normalising the destination strips leading zeros but keeps one zero for an all-zero or empty
    // field.
    QTest::newRow("dest: 00012 loses zeros") << int(Dest) << "00012" << 13 << 0 << "12";
    QTest::newRow("dest: 0 stays") << int(Dest) << "00000" << focusLoss << 0 << "0";
    QTest::newRow("dest: empty on focus loss") << int(Dest) << "" << focusLoss << 0 << "0";
    // The CRC-address field is normalised to exactly five digits. Short text is zero-padded on the
    // left without changing the case of its letters, and longer text keeps its rightmost five
    // digits, so 123456 becomes 23456.
    QTest::newRow("crc: 1f on Enter") << int(CrcAddress) << "1f" << 13 << 0 << "0001f";
    QTest::newRow("crc: 1F on Enter") << int(CrcAddress) << "1F" << 13 << 0 << "0001F";
    QTest::newRow("crc: 123456 cut left")
        << int(CrcAddress) << "123456" << focusLoss << 0 << "23456";
    QTest::newRow("crc: empty") << int(CrcAddress) << "" << focusLoss << 0 << "00000";
    QTest::newRow("crc: c upper-cased") << int(CrcAddress) << "0" << int('c') << int('C') << "0";
}

void TestStamping::fieldRules()
{
    QFETCH(int, field);
    QFETCH(QString, text);
    QFETCH(int, key);
    QFETCH(int, delivered);
    QFETCH(QString, after);

    if (key < 0) {
        // Focus loss calls the normaliser directly, with no key press. It returns the new text
        // rather than editing text.
        const QString normalised = field == Decimal ? decimal_normalised(text)
                                   : field == Dest  ? dest_normalised(text)
                                                    : crc_address_normalised(text);
        QCOMPARE(normalised, after);
        return;
    }
    // All three key handlers share one signature, so one pointer can hold any of them. Because
    // text is compared after the call, the handler must edit it in place.
    auto press = field == Decimal ? decimal_key : field == Dest ? dest_key : crc_address_key;
    QCOMPARE(int(press(qint16(key), text)), delivered);
    QCOMPARE(text, after);
}

void TestStamping::stampDeviceId_data()
{
    QTest::addColumn<QString>("decimal");
    QTest::addColumn<QString>("hex");  // devicehex as it stood, possibly for another length
    QTest::addColumn<QString>("length");
    QTest::addColumn<QString>("dest");
    QTest::addColumn<bool>("autoIncrement");
    QTest::addColumn<QString>("decimalAfter");
    QTest::addColumn<QString>("hexAfter");
    QTest::addColumn<int>("at");
    QTest::addColumn<QByteArray>("stamped");

    // The destination field is read as hex and the ID is written least significant byte first. So
    // 0x12345678 at address 2 lands as 78 56 34 12.
    QTest::newRow("305419896 len 4 at 2") << "305419896"
                                          << "12345678"
                                          << "4"
                                          << "2" << false << "305419896"
                                          << "12345678" << 2 << QByteArray("\x78\x56\x34\x12", 4);
    QTest::newRow("dest 1a") << "305419896"
                             << "12345678"
                             << "4"
                             << "1a" << false << "305419896"
                             << "12345678" << 0x1A << QByteArray("\x78\x56\x34\x12", 4);
    QTest::newRow("300 len 1") << "300"
                               << "2C"
                               << "1"
                               << "0" << false << "300"
                               << "2C" << 0 << QByteArray("\x2C", 1);
    // Without auto-increment the stamp uses the existing hex field, not the decimal. Here the old
    // two-digit 2C is left-padded to 002C for the new two-byte length.
    QTest::newRow("len 1 -> 2 pads the old hex") << "300"
                                                 << "2C"
                                                 << "2"
                                                 << "10" << false << "300"
                                                 << "002C" << 0x10 << QByteArray("\x2C\x00", 2);
    // Going the other way, shortening keeps the low-order digits: 12345678 at two bytes is 5678,
    // stamped as 78 56.
    QTest::newRow("len 4 -> 2 cuts the old hex") << "305419896"
                                                 << "12345678"
                                                 << "2"
                                                 << "10" << false << "305419896"
                                                 << "5678" << 0x10 << QByteArray("\x78\x56", 2);
    // With auto-increment the decimal is raised first, from 300 to 301, and the hex is recomputed
    // from it, giving 012D. Only then is it stamped as 2D 01.
    QTest::newRow("auto-increment recomputes hex") << "300"
                                                   << "2C"
                                                   << "2"
                                                   << "10" << true << "301"
                                                   << "012D" << 0x10 << QByteArray("\x2D\x01", 2);
    QTest::newRow("auto-increment 41") << "41"
                                       << "00000029"
                                       << "4"
                                       << "0" << true << "42"
                                       << "0000002A" << 0 << QByteArray("\x2A\0\0\0", 4);
    // A zero length leaves the image untouched and empties the hex field. bytesAt with count 0
    // compares an empty array.
    QTest::newRow("length 0 stamps nothing") << "77"
                                             << "4D"
                                             << "0"
                                             << "5" << false << "77"
                                             << "" << 5 << QByteArray();
    // Two bytes at 0x1FFE end exactly on 0x1FFF, which the refusal messages give as this device's
    // last address, so the stamp is accepted.
    QTest::newRow("last two bytes of the 24AA64") << "258"
                                                  << "0102"
                                                  << "2"
                                                  << "1FFE" << false << "258"
                                                  << "0102" << 0x1FFE << QByteArray("\x02\x01", 2);
    QTest::newRow("8-byte ID") << "2251799813685247"
                               << "0007FFFFFFFFFFFF"
                               << "8"
                               << "20" << false << "2251799813685247"
                               << "0007FFFFFFFFFFFF" << 0x20
                               << QByteArray("\xFF\xFF\xFF\xFF\xFF\xFF\x07\x00", 8);
}

void TestStamping::stampDeviceId()
{
    QFETCH(QString, decimal);
    QFETCH(QString, hex);
    QFETCH(QString, length);
    QFETCH(QString, dest);
    QFETCH(bool, autoIncrement);
    QFETCH(QString, decimalAfter);
    QFETCH(QString, hexAfter);
    QFETCH(int, at);
    QFETCH(QByteArray, stamped);

    const ImageBytes before = patternImage();
    ImageBytes image = before;
    // All stamps here target the 24aa64 entry. It is the largest device in these rows, so none of
    // these destinations is refused.
    const DeviceIdResult r =
        memory_device(image, {decimal, hex, length, dest, autoIncrement}, device("24aa64"));
    QVERIFY2(r.ok, qPrintable(r.message));
    QCOMPARE(r.decimal, decimalAfter);
    QCOMPARE(r.hex, hexAfter);
    QCOMPARE(bytesAt(image, at, stamped.size()), stamped);
    // Besides the stamped window, the whole image must match the pattern everywhere else.
    QVERIFY(image == patched(before, at, stamped));
}

void TestStamping::autoIncrementSeries()
{
    ImageBytes image = patternImage();
    // The hex field starts from device_hex so that it agrees with the decimal. Each round feeds
    // the result back, because memory_device returns the updated fields but does not change fields
    // itself.
    DeviceIdFields fields{"41", device_hex("41", "4"), "4", "8", true};
    for (const char* expected : {"42", "43"}) {
        const DeviceIdResult r = memory_device(image, fields, device("24aa64"));
        QVERIFY(r.ok);
        QCOMPARE(r.decimal, QString(expected));
        // Reading back at the same length and destination must give the just-incremented value.
        // This proves the stamp used the new number and not the old one.
        QCOMPARE(device_pull(image, fields.length, fields.dest).decimal, QString(expected));
        fields.decimal = r.decimal;
        fields.hex = r.hex;
    }
}

void TestStamping::pullAfterStamp_data()
{
    QTest::addColumn<QString>("decimal");
    QTest::addColumn<QString>("length");
    QTest::addColumn<QString>("dest");
    QTest::addColumn<QString>("pulled");
    QTest::newRow("305419896 len 4") << "305419896"
                                     << "4"
                                     << "2"
                                     << "305419896";
    QTest::newRow("300 len 2 at 1A") << "300"
                                     << "2"
                                     << "1A"
                                     << "300";
    QTest::newRow("2^51-1 len 7") << "2251799813685247"
                                  << "7"
                                  << "100"
                                  << "2251799813685247";
    // One byte keeps only 0x2C of 300, so the pull reads 44.
    QTest::newRow("300 len 1 keeps the low byte") << "300"
                                                  << "1"
                                                  << "0"
                                                  << "44";
    QTest::newRow("len 0 pulls 0") << "300"
                                   << "0"
                                   << "0"
                                   << "0";
    QTest::newRow("ends on the 24AA64's last byte") << "65535"
                                                    << "2"
                                                    << "1FFE"
                                                    << "65535";
}

void TestStamping::pullAfterStamp()
{
    QFETCH(QString, decimal);
    QFETCH(QString, length);
    QFETCH(QString, dest);
    QFETCH(QString, pulled);

    ImageBytes image = patternImage();
    // Each row stamps first without auto-increment, so the pull must see the decimal just written,
    // or its truncation to length bytes.
    QVERIFY(memory_device(image, {decimal, device_hex(decimal, length), length, dest, false},
                          device("24aa64"))
                .ok);
    const DeviceIdResult r = device_pull(image, length, dest);
    QVERIFY2(r.ok, qPrintable(r.message));
    QCOMPARE(r.decimal, pulled);
    // The pulled hex must be what device_hex would produce for the pulled decimal at the same
    // length.
    QCOMPARE(r.hex, device_hex(pulled, length));
}

void TestStamping::idOutsideRefused_data()
{
    QTest::addColumn<QString>("length");
    QTest::addColumn<QString>("dest");
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("message");      // the stamp's refusal
    QTest::addColumn<QString>("pullMessage");  // empty: the pull reads the image there
    // The refusal range is inclusive, from dest to dest + length - 1, so four bytes at 7F0 span
    // 0x007F0..0x007F3. The pull message is empty because the pull is not limited to the device:
    // 7F0 lies within the image, so reading there succeeds.
    QTest::newRow("ID at 7F0 on a 24AA02")
        << "4"
        << "7F0"
        << "24aa02"
        << "Device ID bytes 0x007F0..0x007F3 lie outside the 24AA02 (last address 0x000FF)"
        << "";
    // Two bytes at 0xF reach 0x10, one past the 0x0000F last address given in the message, so the
    // stamp is refused.
    QTest::newRow("one byte past a 24AA00")
        << "2"
        << "F"
        << "24aa00"
        << "Device ID bytes 0x0000F..0x00010 lie outside the 24AA00 (last address 0x0000F)"
        << "";
    // Here the pull is also refused, but against the image, whose last address its message gives
    // as 0x02000.
    QTest::newRow("4 bytes from 1FFF")
        << "4"
        << "1FFF"
        << "24aa64"
        << "Device ID bytes 0x01FFF..0x02002 lie outside the 24AA64 (last address 0x01FFF)"
        << "Device ID bytes 0x01FFF..0x02002 lie outside the image (last address 0x02000)";
    QTest::newRow("dest FFFFF")
        << "2"
        << "FFFFF"
        << "24aa64"
        << "Device ID bytes 0xFFFFF..0x100000 lie outside the 24AA64 (last address 0x01FFF)"
        << "Device ID bytes 0xFFFFF..0x100000 lie outside the image (last address 0x02000)";
    // A negative length is refused by both the stamp and the pull, before any range check.
    QTest::newRow("negative length") << "-1"
                                     << "0"
                                     << "24aa64"
                                     << "Device ID length -1 is negative"
                                     << "Device ID length -1 is negative";
}

void TestStamping::idOutsideRefused()
{
    QFETCH(QString, length);
    QFETCH(QString, dest);
    QFETCH(QString, device);
    QFETCH(QString, message);
    QFETCH(QString, pullMessage);

    const ImageBytes before = patternImage();
    ImageBytes image = before;
    const DeviceIdResult stamp =
        memory_device(image, {"41", "0029", length, dest, true}, ::device(qPrintable(device)));
    QVERIFY(!stamp.ok);
    QCOMPARE(stamp.message, message);
    // A refused stamp reports number 0 and returns the decimal and hex it was given,
    // un-incremented.
    QCOMPARE(stamp.number, 0);
    // Refused before the increment: the fields stay as they were.
    QCOMPARE(stamp.decimal, QString("41"));
    QCOMPARE(stamp.hex, QString("0029"));
    QVERIFY(image == before);

    // Reading the ID back reaches the whole image, whatever the device.
    const DeviceIdResult pull = device_pull(image, length, dest);
    // The pull's ok flag must be the opposite of whether a refusal message is expected.
    QCOMPARE(pull.ok, pullMessage.isEmpty());
    QCOMPARE(pull.message, pullMessage);
}

void TestStamping::crc16_data()
{
    QTest::addColumn<QByteArray>("content");  // written at address 0 over the pattern
    QTest::addColumn<QString>("begin");
    QTest::addColumn<QString>("end");
    QTest::addColumn<QString>("dest");
    QTest::addColumn<int>("crc");

    // The CRC is stored at dest low byte first. 0xFEE8 is the value this CRC gives over the nine
    // ASCII digits at 0..8.
    QTest::newRow("check value at 10") << QByteArray("123456789") << "00000"
                                       << "00008"
                                       << "00010" << 0xFEE8;
    // The two bytes at dest and dest + 1 are left out of the CRC where they fall inside the range.
    // With range 0..3 and dest 2, only "12" is summed.
    QTest::newRow("dest inside the range is skipped")
        << QByteArray("12\0\0", 4) << "00000"
        << "00003"
        << "00002" << int(util::crc16_compute(QByteArray("12")));
    // dest 8 removes only the range's last byte, since dest + 1 is already outside it, so the CRC
    // covers "12345678".
    QTest::newRow("dest on the range's last byte")
        << QByteArray("123456789") << "00000"
        << "00008"
        << "00008" << int(util::crc16_compute(QByteArray("12345678")));
    // dest 0 lies before the range 1..9, but dest + 1 is its first byte. That byte is skipped,
    // leaving bytes 2..9, which are "23456789".
    QTest::newRow("dest + 1 on the range's first byte")
        << QByteArray("0123456789") << "00001"
        << "00009"
        << "00000" << int(util::crc16_compute(QByteArray("23456789")));
    // With begin greater than end the range is empty, and the stored CRC is 0.
    QTest::newRow("begin after end gives 0") << QByteArray("123") << "00010"
                                             << "00000"
                                             << "00004" << 0;
    QTest::newRow("FF FF FF FF") << QByteArray(4, '\xFF') << "0"
                                 << "3"
                                 << "10" << 0x8029;

    // A range ending on the device's last byte reads the pattern's bytes there.
    QByteArray tail;
    // The content is empty, so the range reads untouched pattern bytes. They are rebuilt here with
    // the same formula as patternImage.
    for (int a = 0x1FF0; a <= 0x1FFF; ++a) tail.append(char(quint8(a * 7 + 3)));
    QTest::newRow("range up to the 24AA64's last byte")
        << QByteArray() << "01FF0"
        << "01FFF"
        << "00000" << int(util::crc16_compute(tail));
}

void TestStamping::crc16()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, begin);
    QFETCH(QString, end);
    QFETCH(QString, dest);
    QFETCH(int, crc);

    const ImageBytes before = patched(patternImage(), 0, content);
    ImageBytes image = before;
    const ImageOutcome r = memory_crc16(image, begin, end, dest, device("24aa64"));
    QVERIFY2(r.ok, qPrintable(r.message));
    // dest is parsed as hex to find where the two CRC bytes must land.
    const int at = int(util::hex_value(dest));
    // The expected bytes are built low byte first. They are compared as spaced hex text, so a
    // failure prints readable bytes.
    const QByteArray stored = QByteArray(1, char(crc & 0xFF)) + char(crc >> 8);
    QCOMPARE(bytesAt(image, at, 2).toHex(' '), stored.toHex(' '));
    QVERIFY(image == patched(before, at, stored));
}

void TestStamping::crcOutsideRefused_data()
{
    QTest::addColumn<QString>("begin");
    QTest::addColumn<QString>("end");
    QTest::addColumn<QString>("dest");
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("message");
    // The range end is inclusive. Ending at 0x100 goes one past the 0x000FF last address in the
    // message, so the range is refused.
    QTest::newRow("range past a 24AA02")
        << "00000"
        << "00100"
        << "00010"
        << "24aa02"
        << "CRC range 0x00000..0x00100 lies outside the 24AA02 (last address 0x000FF)";
    // The CRC needs dest and dest + 1, so a dest on the last byte still spills one byte over and
    // is refused.
    QTest::newRow("dest on a 24AA02's last byte")
        << "00000"
        << "00010"
        << "000FF"
        << "24aa02"
        << "CRC bytes 0x000FF..0x00100 lie outside the 24AA02 (last address 0x000FF)";
    QTest::newRow("dest at 7F0 on a 24AA02")
        << "00000"
        << "00010"
        << "007F0"
        << "24aa02"
        << "CRC bytes 0x007F0..0x007F1 lie outside the 24AA02 (last address 0x000FF)";
    QTest::newRow("end past the 24AA64")
        << "01FF0"
        << "02000"
        << "00000"
        << "24aa64"
        << "CRC range 0x01FF0..0x02000 lies outside the 24AA64 (last address 0x01FFF)";
    QTest::newRow("dest FFFFF")
        << "00000"
        << "00010"
        << "FFFFF"
        << "24aa64"
        << "CRC bytes 0xFFFFF..0x100000 lie outside the 24AA64 (last address 0x01FFF)";
    // dest is checked even when begin is after end and the range itself is empty.
    QTest::newRow("dest out, range empty")
        << "00010"
        << "00000"
        << "03000"
        << "24aa64"
        << "CRC bytes 0x03000..0x03001 lie outside the 24AA64 (last address 0x01FFF)";
}

void TestStamping::crcOutsideRefused()
{
    QFETCH(QString, begin);
    QFETCH(QString, end);
    QFETCH(QString, dest);
    QFETCH(QString, device);
    QFETCH(QString, message);

    const ImageBytes before = patternImage();
    ImageBytes image = before;
    const ImageOutcome r = memory_crc16(image, begin, end, dest, ::device(qPrintable(device)));
    QVERIFY(!r.ok);
    QCOMPARE(r.message, message);
    // A refused CRC must leave every byte of the image as it was.
    QVERIFY(image == before);
}

// Builds main without creating a Qt application object, since these tests need no event loop.
QTEST_APPLESS_MAIN(TestStamping)
#include "tst_stamping.moc"
