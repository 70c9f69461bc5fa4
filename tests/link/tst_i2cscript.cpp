// The I2C scripts without a port: the command texts of whole-chip transfers for both address
// widths, and the answer check, which must take only an answer that matches its script in full.

#include "i2cscript.h"

#include <QtTest>

namespace {

// The tail that every 16-byte read command here ends with; each read row appends it to the part of
// its command text that differs.
const QString kReads = QStringLiteral("0202020202020202020202020202020304\r");

// The answer the adapter gives to a read chunk: the echoes of the script and the bytes read.
QString readAnswer(const QString& echoes, int count, int first = 0x40)
{
    // Builds "0010", then the echoes, then four characters per read byte: "02" and two upper-case
    // hex digits, or "03" for the last byte. A final "P" closes it. With the one-address-byte
    // echoes "01AA0130R01AB" and 16 bytes, that is 4 + 13 + 64 + 1 = 82 characters, the
    // answerLength of those read rows. The 17-character two-byte echoes give 86.
    QString body = QStringLiteral("0010") + echoes;
    for (int j = 0; j < count; ++j)
        body += (j + 1 < count ? QStringLiteral("02") : QStringLiteral("03"))
                + QStringLiteral("%1").arg(first + j, 2, 16, QLatin1Char('0')).toUpper();
    return body + u'P';
}

QByteArray bytesFrom(int first, int count)
{
    // Holds first, first+1, and so on, count bytes in all. bytesFrom(0x44, 8) is the written data
    // 0x44..0x4B, and bytesFrom(0x40, 16) is what readAnswer reports by default.
    QByteArray b;
    for (int j = 0; j < count; ++j) b.append(char(first + j));
    return b;
}

}  // namespace

class TestI2cScript : public QObject {
    Q_OBJECT
private slots:
    void chunkCommands_data();
    void chunkCommands();
    void answers_data();
    void answers();
};

void TestI2cScript::chunkCommands_data()
{
    // Each row gives the address width, the direction, the chunk address, the exact command text
    // and the answer length the script must announce. A write answer is "0010", four characters
    // per byte sent and "P". With one address byte, the control byte, one address byte and eight
    // data bytes give 4 + 40 + 1 = 45; a second address byte makes it 49.
    QTest::addColumn<int>("addressBytes");
    QTest::addColumn<bool>("write");
    QTest::addColumn<int>("address");
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("answerLength");

    QTest::newRow("24AA00 read at 0x000")
        << 1 << false << 0x000 << "$00101A0001A001000001A1" + kReads << 82;
    QTest::newRow("24AA16 read at 0x530: block 5")
        << 1 << false << 0x530 << "$00101A0001AA01300001AB" + kReads << 82;
    // As the row names say, the one-address-byte rows at 0x000, 0x530 and 0x700 differ in the
    // control bytes of the command text. The two-address-byte rows keep the same control bytes and
    // send the high byte as an address byte instead.
    QTest::newRow("24AA16 read at 0x700: block 7")
        << 1 << false << 0x700 << "$00101A0001AE01000001AF" + kReads << 82;
    QTest::newRow("24AA04 write at 0x1F8")
        << 1 << true << 0x1F8 << "$0010170001A201F8014401450146014701480149014A014B04\r" << 45;
    QTest::newRow("24AA64 read at 0x0000")
        << 2 << false << 0x0000 << "$00101C0001A0010001000001A1" + kReads << 86;
    QTest::newRow("24AA64 read at 0x1230: two address bytes, no block bits")
        << 2 << false << 0x1230 << "$00101C0001A0011201300001A1" + kReads << 86;
    QTest::newRow("24AA32 write at 0x0FF8")
        << 2 << true << 0x0FF8 << "$0010190001A0010F01F8014401450146014701480149014A014B04\r" << 49;
}

void TestI2cScript::chunkCommands()
{
    QFETCH(int, addressBytes);
    QFETCH(bool, write);
    QFETCH(int, address);
    QFETCH(QString, command);
    QFETCH(int, answerLength);

    // Every write here sends eight bytes from 0x44 and every read asks for 16. The command text
    // and the three numbers the script derives must all match the row.
    const i2c::Script script = write ? i2c::writeChunk(addressBytes, address, bytesFrom(0x44, 8))
                                     : i2c::readChunk(addressBytes, address, 16);
    QCOMPARE(script.command(), command);
    // The length is read from the two hex digits after "$0010": "1A" in the first row gives 26,
    // and "17" in the first write row gives 23.
    QCOMPARE(script.length(), int(command.mid(5, 2).toInt(nullptr, 16)));
    QCOMPARE(script.answerLength(), answerLength);
    QCOMPARE(script.readCount(), write ? 0 : 16);
}

// The parser must accept exactly the answer its script implies, and otherwise name the first thing
// that differs. refusedSend and refusedControl describe the notAcknowledged record a refusal must
// carry.
void TestI2cScript::answers_data()
{
    QTest::addColumn<int>("addressBytes");
    QTest::addColumn<bool>("write");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("problem");  // empty: the answer checks
    QTest::addColumn<int>("refusedSend");  // > 0: the answer says this byte sent was refused
    QTest::addColumn<bool>("refusedControl");

    // The chunks: with one address byte a read at 0x530 and a write of 44..4B at 0x1F8, with
    // two a read at 0x1230 and a write of 44..4B at 0x0FF8.
    const QString good = readAnswer(QStringLiteral("01AA0130R01AB"), 16);
    // A write answer has no read part and no repeated start, only the echo of each byte sent: 45
    // characters.
    const QString goodWrite = QStringLiteral("001001A201F8014401450146014701480149014A014BP");
    QTest::newRow("read") << 1 << false << good << "" << 0 << false;
    // Only the hex digits are lower-cased; R and P are put back in upper case. Digit case must not
    // matter, while the markers are compared as they are.
    QTest::newRow("read, digits in lower case")
        << 1 << false << good.toLower().replace(u'r', u'R').replace(u'p', u'P') << "" << 0 << false;
    QTest::newRow("write") << 1 << true << goodWrite << "" << 0 << false;
    QTest::newRow("two address bytes: read")
        << 2 << false << readAnswer(QStringLiteral("01A001120130R01A1"), 16) << "" << 0 << false;
    QTest::newRow("two address bytes: write")
        << 2 << true << QStringLiteral("001001A0010F01F8014401450146014701480149014A014BP") << ""
        << 0 << false;

    QString dropped = good;
    // Removing character 40 leaves 81 characters, so the length check refuses it before any
    // content is compared.
    dropped.remove(40, 1);
    QTest::newRow("one character lost")
        << 1 << false << dropped << "81 characters where 82 belong" << 0 << false;
    QTest::newRow("cut short") << 1 << false << good.left(30) << "30 characters where 82 belong"
                               << 0 << false;
    QTest::newRow("one character too many")
        << 1 << false << good + u'P' << "83 characters where 82" << 0 << false;
    // The first four characters carry the code of the command answered. Everything after them is
    // still a valid read answer, so only the code check can refuse it.
    QTest::newRow("another command's code")
        << 1 << false << QStringLiteral("0017") + good.mid(4) << "starts \"0017\"" << 0 << false;
    QTest::newRow("wrong address echo")
        << 1 << false << readAnswer(QStringLiteral("01AA0120R01AB"), 16) << "byte 2 sent was 30"
        << 0 << false;
    QTest::newRow("wrong block in the control byte")
        << 1 << false << readAnswer(QStringLiteral("01A80130R01A9"), 16) << "byte 1 sent was AA"
        << 0 << false;
    // A one-byte echo against a two-byte script gives 82 characters where the script wants 86, so
    // the length rule answers first.
    QTest::newRow("two address bytes: answer of a one-byte read")
        << 2 << false << readAnswer(QStringLiteral("01A00130R01A1"), 16)
        << "82 characters where 86 belong" << 0 << false;
    QTest::newRow("two address bytes: high byte echo differs")
        << 2 << false << readAnswer(QStringLiteral("01A001020130R01A1"), 16) << "byte 2 sent was 12"
        << 0 << false;
    QString garbled = good;
    // Character 20 is the second digit of read byte 1. The reads start at 17, after the
    // 4-character "0010" and the 13 echo characters, and byte 1 is "0240" at 17..20.
    garbled[20] = u'?';
    QTest::newRow("read byte not hexadecimal")
        << 1 << false << garbled << "read byte 1" << 0 << false;
    QString notRead = good;
    // Read byte k starts at 17 + 4(k−1), so 73 is the "02" of byte 15. Turning it into "03" claims
    // byte 15 was the last, one byte early.
    notRead.replace(73, 2, QStringLiteral("03"));
    QTest::newRow("last-but-one read not acknowledged")
        << 1 << false << notRead << "read byte 15" << 0 << false;
    QString noRepeat = good;
    // Character 12 is the R between the address echo and the second control echo.
    noRepeat[12] = u'x';
    QTest::newRow("no repeated start") << 1 << false << noRepeat << "repeated start" << 0 << false;
    QString noStop = good;
    // The final "P" is replaced, so the length stays at 82 and only the stop check can refuse it.
    noStop.back() = u'0';
    QTest::newRow("no stop") << 1 << false << noStop << "the stop's" << 0 << false;
    QString wrongData = goodWrite;
    // Characters 18 and 19 are the digits of "0145", the second data echo. Bytes sent count from
    // the control byte, so this is byte 4.
    wrongData.replace(18, 2, QStringLiteral("47"));
    QTest::newRow("write: data echo differs")
        << 1 << true << wrongData << "byte 4 sent was 45" << 0 << false;

    // The adapter's answer that a byte sent was not acknowledged: "N", the byte, "P".
    QTest::newRow("no chip answers the control byte")
        << 1 << false << "0010NAAP"
        << "did not acknowledge byte 1 sent (AA)" << 1 << true;
    // A refused byte 1 is a control byte, so control is true.
    QTest::newRow("two address bytes: no chip answers A0")
        << 2 << false << "0010NA0P"
        << "did not acknowledge byte 1 sent (A0)" << 1 << true;
    // After the echoes of the first three bytes and R, the refused A1 is byte 4, the control byte
    // after the repeated start, so control is true again.
    QTest::newRow("read control byte after the repeated start refused")
        << 2 << false << "001001A001120130RNA1P"
        << "did not acknowledge byte 4 sent (A1)" << 4 << true;
    // A refused address or data byte leaves control false.
    QTest::newRow("address byte refused") << 2 << false << "001001A0N12P"
                                          << "did not acknowledge byte 2 sent (12)" << 2 << false;
    QTest::newRow("write: data byte refused")
        << 2 << true << "001001A0010F01F80144N45P"
        << "did not acknowledge byte 5 sent (45)" << 5 << false;
    // Only the adapter's exact form counts as a refusal; anything else is a damaged answer.
    QTest::newRow("refusal of a byte not sent") << 1 << false << "0010NA0P"
                                                << "8 characters where 82 belong" << 0 << false;
    // Each damaged refusal falls back to the length rule, so the problem compares the answer's
    // length with 82.
    QTest::newRow("refusal without its stop") << 1 << false << "0010NAA"
                                              << "7 characters where 82 belong" << 0 << false;
    QTest::newRow("refusal with more behind it") << 1 << false << "0010NAAP0130"
                                                 << "12 characters where 82 belong" << 0 << false;
    QTest::newRow("refusal behind a wrong echo") << 1 << false << "001001ABN30P"
                                                 << "12 characters where 82 belong" << 0 << false;
}

void TestI2cScript::answers()
{
    QFETCH(int, addressBytes);
    QFETCH(bool, write);
    QFETCH(QString, body);
    QFETCH(QString, problem);
    QFETCH(int, refusedSend);
    QFETCH(bool, refusedControl);

    // Picks the chunk whose echoes the rows were written for, the same four addresses the comment
    // in answers_data names.
    const int address = addressBytes == 1 ? (write ? 0x1F8 : 0x530) : (write ? 0x0FF8 : 0x1230);
    const i2c::Script script = write ? i2c::writeChunk(addressBytes, address, bytesFrom(0x44, 8))
                                     : i2c::readChunk(addressBytes, address, 16);
    const i2c::Answer answer = i2c::parseAnswer(script, body);
    // An accepted answer must carry the bytes 0x40..0x4F that readAnswer puts in, or nothing for a
    // write, and no refusal.
    if (problem.isEmpty()) {
        QVERIFY2(answer.ok, qPrintable(answer.problem));
        QCOMPARE(answer.bytes, write ? QByteArray() : bytesFrom(0x40, 16));
        QVERIFY(!answer.notAcknowledged);
        return;
    }
    // A refused answer carries no bytes, and it carries a notAcknowledged record only when the row
    // gives a byte number.
    QVERIFY(!answer.ok);
    QVERIFY(answer.bytes.isEmpty());
    QVERIFY2(answer.problem.contains(problem), qPrintable(answer.problem));
    QCOMPARE(answer.notAcknowledged.has_value(), refusedSend > 0);
    if (answer.notAcknowledged) {
        QCOMPARE(answer.notAcknowledged->send, refusedSend);
        QCOMPARE(answer.notAcknowledged->control, refusedControl);
    }
}

QTEST_GUILESS_MAIN(TestI2cScript)
#include "tst_i2cscript.moc"
