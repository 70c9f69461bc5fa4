// Why a chip failed, told without a write: a smaller chip's copies of itself, the socket probed,
// and the likely cause behind the bytes a Verify found different.

#include "devicecatalogue.h"
#include "diagnosis.h"
#include "fakei2cmaster.h"
#include "transfer.h"

#include <QtTest>

namespace {

// Each byte is its address's low byte plus 0x3B for each whole 256-byte block before it, plus 0x11
// and salt; address 0x105 with salt 0 gives 0x05 + 0x3B + 0x11 = 0x51, so a copy of the first 256
// bytes never matches a later block.
QByteArray pattern(int size, int salt = 0)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int a = 0; a < size; ++a) bytes[a] = char((a & 0xFF) + 0x3B * (a >> 8) + 0x11 + salt);
    return bytes;
}

// Appends part until the result is at least size long, then cuts it to size; repeated(pattern(16),
// 2048) gives 128 copies of one 16-byte pattern.
QByteArray repeated(const QByteArray& part, int size)
{
    QByteArray whole;
    while (whole.size() < size) whole += part;
    return whole.left(size);
}

// Lowercases the name to look it up, and dereferences the result, so the name must be in the
// catalogue.
const DeviceInfo& device(const char* name)
{
    return *findDevice(QString::fromLatin1(name).toLower());
}

// What a Verify of device would return with the chip holding chip.
TransferResult verified(const DeviceInfo& d, const QByteArray& chip)
{
    // The fake is sized and addressed like the device and given chip as its memory, so the Verify
    // reads back exactly chip.
    FakeI2cMaster master(d.size, d.addressBytes);
    master.memory = chip;
    Transfer transfer(master, d);
    return transfer.verify();
}

}  // namespace

class TestDiagnosis : public QObject {
    Q_OBJECT
private slots:
    void repeatingPeriod_data();
    void repeatingPeriod();
    void detect_data();
    void detect();
    void causes_data();
    void causes();
};

void TestDiagnosis::repeatingPeriod_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("addressBytes");
    QTest::addColumn<int>("period");
    // The expected period is the size of the copy that repeats; 0 marks content that is no copy,
    // and -1 blank content, whose period cannot be told.
    QTest::newRow("a 24AA02 read as a 24AA16") << repeated(pattern(256), 2048) << 2048 << 1 << 256;
    QTest::newRow("a 24AA00 read as a 24AA16") << repeated(pattern(16), 2048) << 2048 << 1 << 16;
    QTest::newRow("a whole 24AA16") << pattern(2048) << 2048 << 1 << 0;
    QTest::newRow("blank") << QByteArray(2048, char(0xFF)) << 2048 << 1 << -1;
    QTest::newRow("a 24AA32 read as a 24AA64")
        << repeated(pattern(4096), 8192) << 8192 << 2 << 4096;
    // The other family's sizes do not count: a 24AA64 has no 256-byte sibling.
    QTest::newRow("256-byte repeats in a 24AA64")
        << repeated(pattern(256), 8192) << 8192 << 2 << 4096;
}

void TestDiagnosis::repeatingPeriod()
{
    QFETCH(QByteArray, content);
    QFETCH(int, size);
    QFETCH(int, addressBytes);
    QFETCH(int, period);
    QCOMPARE(diagnosis::repeatingPeriod(content, size, addressBytes), period);
}

void TestDiagnosis::detect_data()
{
    QTest::addColumn<int>("chipSize");
    QTest::addColumn<int>("addressBytes");
    QTest::addColumn<QString>("fill");  // "pattern", "blank", "none" (an empty socket)
    QTest::addColumn<QStringList>("fits");
    QTest::newRow("a 24AA02") << 256 << 1 << "pattern" << QStringList{"24AA02"};
    QTest::newRow("a 24AA16") << 2048 << 1 << "pattern" << QStringList{"24AA16"};
    QTest::newRow("a 24AA32") << 4096 << 2 << "pattern" << QStringList{"24AA32"};
    QTest::newRow("a blank chip, one address byte")
        << 512 << 1 << "blank"
        << QStringList{"24AA00", "24AA01", "24AA02", "24AA04", "24AA08", "24AA16"};
    QTest::newRow("an empty socket") << 256 << 1 << "none" << QStringList{};
}

// The chip tells what it is by what it acknowledges and by the copies of itself it answers
// with; a blank chip cannot tell its size, and nothing is guessed then.
void TestDiagnosis::detect()
{
    QFETCH(int, chipSize);
    QFETCH(int, addressBytes);
    QFETCH(QString, fill);
    QFETCH(QStringList, fits);
    // For "blank" the master keeps the memory it was built with; only "pattern" fills it.
    FakeI2cMaster master(chipSize, addressBytes);
    if (fill == "pattern") master.memory = pattern(chipSize);
    master.noChip = fill == "none";

    const diagnosis::Detected found = diagnosis::detect(master);
    QStringList names;
    for (const DeviceInfo* d : found.fits) names << d->name();
    QCOMPARE(names, fits);
    // Detection only reads and probes, so the fake must have counted no writes.
    QCOMPARE(master.writes, 0);
    if (fill == "none") {
        QCOMPARE(found.socket, diagnosis::Detected::Socket::Empty);
        return;
    }
    // The address byte count is checked only for a chip that answered.
    QCOMPARE(found.addressBytes, addressBytes);
    if (fill == "blank") QVERIFY2(found.words.contains("cannot be told"), qPrintable(found.words));
}

void TestDiagnosis::causes_data()
{
    const QByteArray image = pattern(256);
    QTest::addColumn<QByteArray>("chip");
    QTest::addColumn<QByteArray>("old");  // before the Write; empty: not known
    QTest::addColumn<QString>("cause");
    QTest::addColumn<int>("chunks");

    QByteArray blankTail = image;
    // The upper 0x80 bytes become 0xFF; the expected 8 chunks match the 16 chunks expected for all
    // 256 bytes, that is 16 bytes per chunk.
    blankTail.replace(0x80, 0x80, QByteArray(0x80, char(0xFF)));
    QTest::newRow("never written") << blankTail << QByteArray() << "never-written" << 8;
    const QByteArray old = pattern(256, 0x77);
    // The same bytes serve as the chip and as its content before the Write: nothing written took.
    QTest::newRow("kept its old bytes") << old << old << "write-protected" << 16;
    QByteArray shifted = image;
    // Bytes 8..255 now hold image bytes 0..247, so every 16-byte chunk differs.
    shifted.replace(8, 248, image.left(248));
    QTest::newRow("shifted by 8") << shifted << QByteArray() << "addressing" << 16;
    QByteArray bits = image;
    // Bit 4 is flipped at 3, 70 and 200, one byte in each of chunks 0, 4 and 12.
    for (int a : {3, 70, 200}) bits[a] = char(bits[a] ^ 0x10);
    QTest::newRow("single bits") << bits << QByteArray() << "single-bits" << 3;
    QByteArray scattered = image;
    // One byte changed in four bits fits none of the named causes, so no sentence is expected.
    scattered[5] = char(scattered[5] ^ 0x5A);
    QTest::newRow("no single cause") << scattered << QByteArray() << "unclear" << 1;
}

void TestDiagnosis::causes()
{
    QFETCH(QByteArray, chip);
    QFETCH(QByteArray, old);
    QFETCH(QString, cause);
    QFETCH(int, chunks);
    const QByteArray image = pattern(256);
    const diagnosis::Differences found = diagnosis::differences(
        verified(device("24AA02"), chip), image, old.isEmpty() ? nullptr : &old);
    QCOMPARE(found.causeName(), cause);
    QCOMPARE(found.chunks, chunks);
    QCOMPARE(found.sentence.isEmpty(), cause == "unclear");
}

QTEST_GUILESS_MAIN(TestDiagnosis)
#include "tst_diagnosis.moc"
