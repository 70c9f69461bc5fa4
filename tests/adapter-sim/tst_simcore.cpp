// The simulator's core without a terminal: times are handed in, answers taken out.

#include "adaptersim.h"
#include "bootflash.h"
#include "simchip.h"
#include "simscripts.h"

#include <QTest>

using namespace simtest;

namespace {

// Tests the adapter simulator's core by handing it framed command bytes with explicit timestamps,
// then comparing the queued answer bytes, the chip's memory, the flash image and the statistics
// against expected values. The helpers build options with patterned chip content, wrap bare
// command bodies in "$" and CR, collect every queued answer, compute the pattern bytes a chip
// should hold, build the full echo of a 16-byte read, and drain the output queue to find its last
// due time. Each data-driven slot has a _data function that adds rows, and its body builds a fresh
// AdapterSim per row, so no state carries from one row to the next. A few tests drive SimChip
// directly through start, write, read and stop, passing a time with each write and stop. The
// timing tests check nextDue and takeDue against the SimTiming values the options carry.
SimOptions patterned(ChipKind kind, bool realistic = false)
{
    SimOptions options;
    options.device = kind;
    options.content = SimOptions::Content::Pattern;
    options.realistic = realistic;
    return options;
}

QByteArray ask(AdapterSim& sim, const QByteArrayList& commands, qint64 now = 0)
{
    // Every command gets the same timestamp, so under realistic timing the answers may fall due at
    // different times; takeAll collects them all regardless, as adapterPollsForWriteCycle shows.
    for (const QByteArray& command : commands) sim.receive("$" + command + "\r", now);
    return sim.takeAll();
}

QByteArray patternFrom(int start, int count, int size)
{
    QByteArray bytes;
    // The address wraps modulo size, so a chunk near the end continues from 0. For example, start
    // 0x7F8, count 16 and size 2048 give the bytes for 0x7F8..0x7FF, then for 0x000..0x007.
    for (int j = 0; j < count; ++j) bytes += char(SimChip::patternByte((start + j) % size));
    return bytes;
}

// The complete echo of a 16-byte read chunk with the given control field, low address and data.
QByteArray readEcho(int field, int low, const QByteArray& data)
{
    // The echo lists each byte sent, with "01" before an acknowledged one and "R" for the repeated
    // start. For field 0x0A and low 0x30 it starts "001001AA0130R01AB": 17 characters before the
    // data.
    QByteArray body = "001001" + hex2(0xA0 | field) + "01" + hex2(low) + "R01" + hex2(0xA1 | field);
    // The first fifteen read bytes are tagged "02" and the sixteenth "03", matching the fifteen 02
    // and one 03 read operations of the command, so data must hold at least 16 bytes. With the
    // 17-character head, the 64 data characters and the final "P", the echo is 82 characters long.
    for (int j = 0; j < 16; ++j) body += (j < 15 ? "02" : "03") + hex2(quint8(data[j]));
    return body + "P";
}

// Due time of the last byte scheduled, emptying the queue.
qint64 lastDue(AdapterSim& sim)
{
    // Returns -1 when nothing is queued. Each pass takes everything due up to the earliest due
    // time, so the loop ends holding the due time of the last byte.
    qint64 last = -1;
    while (sim.hasOutput()) {
        last = sim.nextDue();
        sim.takeDue(last);
    }
    return last;
}

}  // namespace

// Each slot named X_data fills the rows that the slot X of the same name runs; QTest pairs them by
// name.
class TestSimCore : public QObject {
    Q_OBJECT
private slots:
    void answers_data();
    void answers();
    void framing_data();
    void framing();
    void damagedAnswer_data();
    void damagedAnswer();
    void readChunkAsHostDecodes_data();
    void readChunkAsHostDecodes();
    void readChunkTwoAddressBytes_data();
    void readChunkTwoAddressBytes();
    void presenceProbe_data();
    void presenceProbe();
    void twoAddressBytesOnOneAddressByteChip_data();
    void twoAddressBytesOnOneAddressByteChip();
    void chipSocket();
    void powerOff();
    void damageFromACommandOn();
    void silentFrom();
    void lateCommand_data();
    void lateCommand();
    void notAcknowledged_data();
    void notAcknowledged();
    void pageWrite_data();
    void pageWrite();
    void chipBusyDuringWriteCycle();
    void adapterPollsForWriteCycle_data();
    void adapterPollsForWriteCycle();
    void lineRatePacing_data();
    void lineRatePacing();
    void flashTimePerRecord();
    void eraseTime_data();
    void eraseTime();
    void bootRecords_data();
    void bootRecords();
    void flashImage();
};

void TestSimCore::answers_data()
{
    QTest::addColumn<QByteArrayList>("commands");
    QTest::addColumn<QByteArray>("expected");

    // The answer a readChunk(0) must get from an untouched AA16 chip with the pattern content. It
    // is used after the bad write to show that the write changed nothing.
    const QByteArray read0 = "!" + readEcho(0, 0, patternFrom(0, 16, 2048)) + "\r";
    // Each answer echoes the command code after "!" and ends with CR; the rows below compare
    // answers byte for byte, so the digits after the code are fixed.
    QTest::newRow("ping") << QByteArrayList{"0000"} << QByteArray("!0000022600\r");
    QTest::newRow("reset cause after start") << QByteArrayList{"0006"} << QByteArray("!000601\r");
    QTest::newRow("reset, then its cause")
        << QByteArrayList{"0007", "0006"} << QByteArray("!Br\r!000605\r");
    QTest::newRow("preparation") << QByteArrayList{"0017"} << QByteArray("!0017\r");
    // The script's first byte is its length and counts itself: 04 covers itself and the three
    // bytes 72 06 64, and only those three are echoed.
    QTest::newRow("settings script echoed")
        << QByteArrayList{"001004720664"} << QByteArray("!0010720664\r");
    QTest::newRow("script of only its length") << QByteArrayList{"001001"} << QByteArray("!0010\r");
    // The length 03 claims three bytes, but four follow (03 00 01 A0), so the script is refused
    // with "E" after the echoed code.
    QTest::newRow("length byte short") << QByteArrayList{"0010030001A0"} << QByteArray("!0010E\r");
    // Here the length 05 claims five bytes, but only two are sent.
    QTest::newRow("length byte long") << QByteArrayList{"00100500"} << QByteArray("!0010E\r");
    QTest::newRow("no length byte") << QByteArrayList{"0010"} << QByteArray("!0010E\r");
    QTest::newRow("unknown operation") << QByteArrayList{"0010020500"} << QByteArray("!0010E\r");
    // Operation 01 sends the byte that follows it, so a trailing 01 leaves the script incomplete.
    QTest::newRow("send without its byte") << QByteArrayList{"00100201"} << QByteArray("!0010E\r");
    QTest::newRow("odd digit count") << QByteArrayList{"001002000"} << QByteArray("!0010E\r");
    QTest::newRow("not hexadecimal") << QByteArrayList{"001002G0"} << QByteArray("!0010E\r");
    // A bad write script must leave the chip alone: the read after it shows the old bytes.
    QByteArray badWrite = writeChunk(0, QByteArray(8, char(0x11)));
    // The length byte sits at characters 4 and 5, right after the "0010" code.
    badWrite[5] = '6';  // length 0x16 instead of 0x17
    QTest::newRow("bad script does nothing")
        << QByteArrayList{badWrite, readChunk(0)} << "!0010E\r" + read0;
    QTest::newRow("unknown commands unanswered")
        << QByteArrayList{"0001", "00000", "1234", "", "0000"} << QByteArray("!0000022600\r");
    QTest::newRow("boot loader entry") << QByteArrayList{"53EB0D2E"} << QByteArray("!Bb\r");
    QTest::newRow("boot loader refuses application commands")
        << QByteArrayList{"53EB0D2E", "0000", "0017", ""} << QByteArray("!Bb\r!Bf\r!Bf\r!Bf\r");
    QTest::newRow("boot loader erase and reset")
        << QByteArrayList{"53EB0D2E", "E", "0007", "0006", "0000"}
        << QByteArray("!Bb\r!Be\r!Br\r!000605\r!0000022600\r");
}

void TestSimCore::answers()
{
    QFETCH(QByteArrayList, commands);
    QFETCH(QByteArray, expected);
    AdapterSim sim(patterned(ChipKind::AA16));
    // A fresh AA16 pattern simulator per row, with all commands sent at time 0.
    QCOMPARE(ask(sim, commands), expected);
}

void TestSimCore::framing_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("bytes outside frames ignored")
        << QByteArray("xx!0000\r\n$0000\r") << QByteArray("!0000022600\r");
    QTest::newRow("line feed inside a frame ignored")
        << QByteArray("$00\n00\r") << QByteArray("!0000022600\r");
    // A second "$" discards the partly received frame, so only "0000" is taken.
    QTest::newRow("dollar starts over") << QByteArray("$00$0000\r") << QByteArray("!0000022600\r");
    // A line without "$" is ignored entirely; only the following framed preparation is answered.
    QTest::newRow("frame without dollar") << QByteArray("0000\r$0017\r") << QByteArray("!0017\r");
    // Without a closing CR the frame stays open, so nothing is answered.
    QTest::newRow("frame without CR") << QByteArray("$0000") << QByteArray();
    // The boot loader answers any framed line, so it shows which frames were taken.
    const QByteArray boot = "$53EB0D2E\r";
    QTest::newRow("600-character frame taken")
        << boot + "$;" + QByteArray(597, 'c') + "\r" << QByteArray("!Bb\r!Bi\r");
    QTest::newRow("601-character frame dropped, next one taken")
        << boot + "$;" + QByteArray(598, 'c') + "\r$;x\r" << QByteArray("!Bb\r!Bi\r");
}

void TestSimCore::framing()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, expected);
    AdapterSim whole(patterned(ChipKind::AA16));
    whole.receive(input, 0);
    // The whole input is handed over in one call at time 0.
    QCOMPARE(whole.takeAll(), expected);

    // The same bytes one at a time, as a slow line delivers them.
    AdapterSim single(patterned(ChipKind::AA16));
    // Feeding the same bytes one per call must give the same answers, so the frame parser has to
    // keep its partial frame between receive calls.
    for (char c : input) single.receive(QByteArrayView(&c, 1), 0);
    QCOMPARE(single.takeAll(), expected);
}

void TestSimCore::damagedAnswer_data()
{
    QTest::addColumn<QByteArray>("command");  // sent second, between two preparations
    // AnswerDamage is used as a QTest column type, so it has to be a registered metatype.
    QTest::addColumn<AnswerDamage>("how");
    QTest::addColumn<QByteArray>("body");  // the second answer's body as the host gets it

    // 0x530 on the AA16 gives block bits 0x0A (block 5 shifted left once) and low byte 0x30.
    const QByteArray read = readEcho(0x0A, 0x30, patternFrom(0x530, 16, 2048));
    // Checks the echo length so that the split at 41 below falls inside the data part.
    QCOMPARE(read.size(), 82);
    QTest::newRow("read loses a digit")
        << readChunk(0x530) << AnswerDamage::DropDigit << read.left(41) + read.mid(42);
    // Cut keeps only the first half: 41 of 82 characters here.
    QTest::newRow("read cut short") << readChunk(0x530) << AnswerDamage::Cut << read.left(41);
    QTest::newRow("read echoes the chunk before")
        << readChunk(0x530) << AnswerDamage::WrongAddress
        << readEcho(0x0A, 0x20, patternFrom(0x530, 16, 2048));

    const QByteArray eight = QByteArray::fromHex("0011223344556677");
    QByteArray write = "001001A201E8";
    for (char b : eight) write += "01" + hex2(quint8(b));
    QTest::newRow("write echoes another address")
        << writeChunk(0x1F8, eight) << AnswerDamage::WrongAddress << write + "P";
    QTest::newRow("address leaves a ping alone")
        << QByteArray("0000") << AnswerDamage::WrongAddress << QByteArray("0000022600");
    QTest::newRow("read with an extra character")
        << readChunk(0x530) << AnswerDamage::ExtraChar << read + " ";
    QTest::newRow("ping with an extra character")
        << QByteArray("0000") << AnswerDamage::ExtraChar << QByteArray("0000022600 ");
}

// Only the chosen answer is damaged; what the chip did is not.
void TestSimCore::damagedAnswer()
{
    QFETCH(QByteArray, command);
    QFETCH(AnswerDamage, how);
    QFETCH(QByteArray, body);
    SimOptions options = patterned(ChipKind::AA16);
    // The damage map is keyed by the command's position counted from 1, so key 2 hits the middle
    // command, and the preparations on either side stay intact.
    options.faults.damage.insert(2, how);
    AdapterSim sim(options);
    QCOMPARE(ask(sim, {"0017", command, "0017"}), "!0017\r!" + body + "\r!0017\r");
}

void TestSimCore::readChunkAsHostDecodes_data()
{
    QTest::addColumn<ChipKind>("kind");
    // A field holds the control byte's block bits, which are bits 1 to 3 of the byte, so it is
    // ORed into 0xA0 and 0xA1.
    QTest::addColumn<int>("field");  // block bits of the control bytes
    QTest::addColumn<int>("low");
    QTest::addColumn<int>("chipAddress");  // where the chip really reads from

    // Field 0x0A is block 5, so the chip reads from 0x500 + 0x30.
    QTest::newRow("24AA16 0x530") << ChipKind::AA16 << 0x0A << 0x30 << 0x530;
    QTest::newRow("24AA16 last chunk") << ChipKind::AA16 << 0x0E << 0xF0 << 0x7F0;
    QTest::newRow("24AA16 sequential read into next block")
        << ChipKind::AA16 << 0x02 << 0xF8 << 0x1F8;
    // The read starts at 0x7F8 and wraps after 0x7FF, the last of 2048 bytes, to 0x000.
    QTest::newRow("24AA16 wraps at its end") << ChipKind::AA16 << 0x0E << 0xF8 << 0x7F8;
    QTest::newRow("24AA08 last chunk") << ChipKind::AA08 << 0x06 << 0xF0 << 0x3F0;
    // The 1024-byte chip uses only two block bits: field 0x0A is block 5, of which only the low
    // two bits (block 1) count, giving 0x120.
    QTest::newRow("24AA08 ignores the third block bit") << ChipKind::AA08 << 0x0A << 0x20 << 0x120;
    QTest::newRow("24AA04 upper block") << ChipKind::AA04 << 0x02 << 0xF0 << 0x1F0;
    // The 512-byte chip uses only the lowest block bit, so field 0x0C (block 6) reads block 0.
    QTest::newRow("24AA04 ignores the upper block bits") << ChipKind::AA04 << 0x0C << 0x10 << 0x010;
    // Field 0x04 sets a block bit this chip does not use, so the read stays at 0x080.
    QTest::newRow("24AA04 takes A4 as A0") << ChipKind::AA04 << 0x04 << 0x80 << 0x080;
    // Field 0x06 sets both bits 1 and 2; only bit 1, the chip's one block bit, counts, giving
    // 0x180.
    QTest::newRow("24AA04 takes A6 as A2") << ChipKind::AA04 << 0x06 << 0x80 << 0x180;
    QTest::newRow("24AA02 ignores block bits") << ChipKind::AA02 << 0x0E << 0x40 << 0x40;
    QTest::newRow("24AA02 answers A2 like A0") << ChipKind::AA02 << 0x02 << 0x40 << 0x40;
    // 0xF8 on the 128-byte chip is taken modulo 128, giving 0x78.
    QTest::newRow("24AA01 wraps at 128") << ChipKind::AA01 << 0x00 << 0xF8 << 0x78;
    // 0x35 on the 16-byte chip is taken modulo 16, giving 0x05.
    QTest::newRow("24AA00 wraps at 16") << ChipKind::AA00 << 0x04 << 0x35 << 0x05;
}

void TestSimCore::readChunkAsHostDecodes()
{
    QFETCH(ChipKind, kind);
    QFETCH(int, field);
    QFETCH(int, low);
    QFETCH(int, chipAddress);
    AdapterSim sim(patterned(kind));
    // Script length 0x1A (26 bytes, including the length byte): start 00, send control, send low,
    // repeated start 00, send read control, fifteen 02 reads, one 03 read, then stop 04.
    const QByteArray command = "00101A0001" + hex2(0xA0 | field) + "01" + hex2(low) + "0001"
                               + hex2(0xA1 | field) + "0202020202020202020202020202020304";
    const QByteArray answer = ask(sim, {command});
    QVERIFY(answer.startsWith('!') && answer.endsWith('\r'));
    // Strips the leading "!" and the trailing CR, leaving the body that the echo and the decoder
    // work on.
    const QByteArray body = answer.mid(1, answer.size() - 2);

    const QByteArray expected = patternFrom(chipAddress, 16, chipInfo(kind).size);
    QCOMPARE(body, readEcho(field, low, expected));
    const ReadAnswer decoded = decodeReadAnswer(body);
    // The decoder rebuilds the address from the echo as if each block were 256 bytes, whatever the
    // chip really read. For 24AA02 with field 0x0E and low 0x40 it reports 0x740, although the
    // chip read 0x40.
    QCOMPARE(decoded.base, (field / 2) * 256 + low);
    // The bytes are compared as spaced hex so that a mismatch shows which byte differs.
    QCOMPARE(decoded.data.toHex(' '), expected.toHex(' '));
}

void TestSimCore::readChunkTwoAddressBytes_data()
{
    QTest::addColumn<ChipKind>("kind");
    QTest::addColumn<int>("address");      // as the host sends it
    QTest::addColumn<int>("chipAddress");  // where the chip really reads from

    QTest::newRow("24AA64 0x1230") << ChipKind::AA64 << 0x1230 << 0x1230;
    QTest::newRow("24AA64 last chunk") << ChipKind::AA64 << 0x1FF0 << 0x1FF0;
    QTest::newRow("24AA64 across a 256-byte boundary") << ChipKind::AA64 << 0x0AF8 << 0x0AF8;
    QTest::newRow("24AA64 wraps at its end") << ChipKind::AA64 << 0x1FF8 << 0x1FF8;
    QTest::newRow("24AA32 last chunk") << ChipKind::AA32 << 0x0FF0 << 0x0FF0;
    // The 4096-byte chip keeps only twelve address bits: 0x1230 becomes 0x230.
    QTest::newRow("24AA32 ignores the address bits above its size")
        << ChipKind::AA32 << 0x1230 << 0x0230;
}

// The answer carries the echo of both address bytes; the data are the chip's from the address.
void TestSimCore::readChunkTwoAddressBytes()
{
    QFETCH(ChipKind, kind);
    QFETCH(int, address);
    QFETCH(int, chipAddress);
    AdapterSim sim(patterned(kind));

    // With two address bytes the control byte has no block bits: A0, then the high and low address
    // bytes, repeated start, A1.
    QByteArray expected = "!001001A001" + hex2(address >> 8) + "01" + hex2(address) + "R01A1";
    const QByteArray data = patternFrom(chipAddress, 16, chipInfo(kind).size);
    for (int j = 0; j < 16; ++j) expected += (j < 15 ? "02" : "03") + hex2(quint8(data[j]));
    QCOMPARE(ask(sim, {readChunkWide(address)}), expected + "P\r");
}

void TestSimCore::presenceProbe_data()
{
    QTest::addColumn<ChipKind>("kind");
    QTest::addColumn<bool>("noChip");
    QTest::addColumn<int>("control");
    QTest::addColumn<bool>("acknowledged");

    // Chips with one address byte take the control byte's block bits as block bits or ignore
    // them, so every block address answers; those with two answer only with pins 000.
    QTest::newRow("24AA00 A0") << ChipKind::AA00 << false << 0xA0 << true;
    // AE carries block bits; a chip with a single address byte either uses them or ignores them,
    // so it acknowledges.
    QTest::newRow("24AA00 AE") << ChipKind::AA00 << false << 0xAE << true;
    QTest::newRow("24AA02 A2") << ChipKind::AA02 << false << 0xA2 << true;
    QTest::newRow("24AA04 A6") << ChipKind::AA04 << false << 0xA6 << true;
    QTest::newRow("24AA16 AE") << ChipKind::AA16 << false << 0xAE << true;
    // The read bit alone does not keep the chip from acknowledging.
    QTest::newRow("24AA16 read control A1") << ChipKind::AA16 << false << 0xA1 << true;
    QTest::newRow("24AA32 A0") << ChipKind::AA32 << false << 0xA0 << true;
    // On a chip with two address bytes, A2 means pins 001, so there is no acknowledgement.
    QTest::newRow("24AA32 A2") << ChipKind::AA32 << false << 0xA2 << false;
    QTest::newRow("24AA64 A0") << ChipKind::AA64 << false << 0xA0 << true;
    QTest::newRow("24AA64 AE") << ChipKind::AA64 << false << 0xAE << false;
    // A9 is a read with pins 100, so a chip with two address bytes does not acknowledge it.
    QTest::newRow("24AA64 A9") << ChipKind::AA64 << false << 0xA9 << false;
    QTest::newRow("another device code") << ChipKind::AA16 << false << 0xB0 << false;
    // With the socket empty, even A0 goes unacknowledged.
    QTest::newRow("no chip") << ChipKind::AA16 << true << 0xA0 << false;
}

// Start, control byte, stop: what a host sends to see whether a chip is there.
void TestSimCore::presenceProbe()
{
    QFETCH(ChipKind, kind);
    QFETCH(bool, noChip);
    QFETCH(int, control);
    QFETCH(bool, acknowledged);
    SimOptions options = patterned(kind);
    options.faults.noChip = noChip;
    AdapterSim sim(options);
    // An acknowledged byte is echoed as "01" plus the byte and an unacknowledged one as "N" plus
    // the byte; both end with the stop "P".
    const QByteArray answer = acknowledged ? "!0010"
                                             "01" + hex2(control)
                                                 + "P\r"
                                           : "!0010"
                                             "N" + hex2(control)
                                                 + "P\r";
    // Script length 05: start 00, send 01 with the control byte, stop 04.
    QCOMPARE(ask(sim, {"0010050001" + hex2(control) + "04"}), answer);
    // Nothing of it stays behind: the next script starts afresh.
    QCOMPARE(ask(sim, {"001001"}), QByteArray("!0010\r"));
}

void TestSimCore::twoAddressBytesOnOneAddressByteChip_data()
{
    QTest::addColumn<ChipKind>("kind");
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<int>("readFrom");  // the read's data come from here; -1: a write
    QTest::addColumn<int>("changedAt");
    QTest::addColumn<QByteArray>("changed");  // the bytes from changedAt on after the script

    // The high address byte is taken as the word address and the low one as the first data
    // byte of a page write, which only a stop commits; the data byte has moved the address
    // counter on by one within its page.
    const QByteArray eight = QByteArray::fromHex("D0D1D2D3D4D5D6D7");
    QTest::newRow("24AA16 read changes nothing")
        << ChipKind::AA16 << readChunkWide(0x0130) << 0x02 << 0 << QByteArray();
    QTest::newRow("24AA02 read changes nothing")
        << ChipKind::AA02 << readChunkWide(0x01F8) << 0x02 << 0 << QByteArray();
    QTest::newRow("24AA16 write lands at the high byte")
        << ChipKind::AA16 << writeChunkWide(0x0130, eight) << -1 << 0x01 << "\x30" + eight;
    QTest::newRow("24AA16 write in block 0 whatever the high byte")
        << ChipKind::AA16 << writeChunkWide(0x0530, eight) << -1 << 0x05 << "\x30" + eight;
    // Nine bytes into an 8-byte page: the last one overwrites the low address byte.
    QTest::newRow("24AA02 write wraps in its page")
        << ChipKind::AA02 << writeChunkWide(0x0130, eight) << -1 << 0x00
        << eight.right(2) + eight.left(6);
}

void TestSimCore::twoAddressBytesOnOneAddressByteChip()
{
    QFETCH(ChipKind, kind);
    QFETCH(QByteArray, command);
    QFETCH(int, readFrom);
    QFETCH(int, changedAt);
    QFETCH(QByteArray, changed);
    const int size = chipInfo(kind).size;
    AdapterSim sim(patterned(kind));
    const QByteArray answer = ask(sim, {command});

    // Every byte is acknowledged, so the echo is the one a chip with two address bytes gives.
    const QByteArray addressEcho = "!001001A001" + command.mid(14, 2) + "01" + command.mid(18, 2);
    const bool read = readFrom >= 0;
    if (read) {
        const QByteArray data = patternFrom(readFrom, 16, size);
        QByteArray reads;
        for (int j = 0; j < 16; ++j) reads += (j < 15 ? "02" : "03") + hex2(quint8(data[j]));
        QCOMPARE(answer, addressEcho + "R01A1" + reads + "P\r");
    } else {
        // From character 20 on, a write body holds the eight data sends as "01" plus a byte, 32
        // characters, which is exactly how acknowledged bytes are echoed.
        QCOMPARE(answer, addressEcho + command.mid(20, 32) + "P\r");
    }

    QByteArray expected = patternFrom(0, size, size);
    // Starts from the pattern for the whole chip and overlays the bytes the script should have
    // changed; an empty changed array leaves it untouched.
    expected.replace(changedAt, changed.size(), changed);
    QCOMPARE(sim.chip().memory().toHex(' '), expected.toHex(' '));
    // A read must not start a write cycle; a write is committed once, by its stop.
    QCOMPARE(sim.stats().writeCycles, read ? 0u : 1u);
}

void TestSimCore::notAcknowledged_data()
{
    QTest::addColumn<ChipKind>("kind");
    QTest::addColumn<bool>("noChip");
    QTest::addColumn<QByteArrayList>("commands");
    QTest::addColumn<QByteArray>("expected");

    // The answer to readChunkWide(0) on the untouched AA64 pattern chip.
    const QByteArray read0 = "!001001A001000100R01A1" + [] {
        QByteArray reads;
        for (int j = 0; j < 16; ++j)
            reads += (j < 15 ? "02" : "03") + hex2(SimChip::patternByte(j));
        return reads;
    }() + "P\r";
    // A write of eight bytes to 0x0000 with control byte A2: nothing may reach the chip, and
    // the next script starts afresh (no repeated start).
    QByteArray pinsWrite = writeChunkWide(0, QByteArray(8, char(0x11)));
    // Characters 10–11 are the control byte of the wide write.
    pinsWrite.replace(10, 2, "A2");
    QTest::newRow("24AA64: pins 001 in the control byte")
        << ChipKind::AA64 << false << QByteArrayList{pinsWrite, readChunkWide(0)}
        << "!0010NA2P\r" + read0;
    QByteArray pinsRead = readChunkWide(0x1230);
    // Characters 24–25 are the read control byte, after the repeated start.
    pinsRead.replace(24, 2, "AF");
    QTest::newRow("24AA64: pins 111 in the read control byte")
        << ChipKind::AA64 << false << QByteArrayList{pinsRead}
        << QByteArray("!001001A001120130RNAFP\r");
    QTest::newRow("24AA16 takes the same bits as its block")
        << ChipKind::AA16 << false << QByteArrayList{"0010050001A204"}
        << QByteArray("!001001A2P\r");
    QTest::newRow("another device code")
        << ChipKind::AA64 << false << QByteArrayList{"0010050001B004"} << QByteArray("!0010NB0P\r");
    QTest::newRow("no chip: 24AA02 read")
        << ChipKind::AA02 << true << QByteArrayList{readChunk(0x40)} << QByteArray("!0010NA0P\r");
    QTest::newRow("no chip: 24AA64 write")
        << ChipKind::AA64 << true << QByteArrayList{writeChunkWide(0x0FF8, QByteArray(8, 0))}
        << QByteArray("!0010NA0P\r");
}

// A control byte nothing acknowledges ends the script with a stop; the chip keeps its content.
void TestSimCore::notAcknowledged()
{
    QFETCH(ChipKind, kind);
    QFETCH(bool, noChip);
    QFETCH(QByteArrayList, commands);
    QFETCH(QByteArray, expected);
    SimOptions options = patterned(kind);
    options.faults.noChip = noChip;
    AdapterSim sim(options);

    QCOMPARE(ask(sim, commands), expected);
    // The memory must still equal the full pattern.
    QCOMPARE(sim.chip().memory(), patternFrom(0, chipInfo(kind).size, chipInfo(kind).size));
    QCOMPARE(sim.stats().writeCycles, 0u);
}

void TestSimCore::pageWrite_data()
{
    QTest::addColumn<ChipKind>("kind");
    QTest::addColumn<int>("address");  // block and word address the write is sent to
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("stop");  // false: a repeated start ends the write instead
    QTest::addColumn<int>("page");
    // expectedPage is a space-separated list of hex cells starting at page.
    QTest::addColumn<QByteArray>("expectedPage");  // ".." = unchanged

    QTest::newRow("8-byte page wraps")
        << ChipKind::AA02 << 0x06 << QByteArray::fromHex("10111213141516171819") << true << 0x00
        << QByteArray("12 13 14 15 16 17 18 19");
    QTest::newRow("24AA00 second page wraps")
        << ChipKind::AA00 << 0x0E << QByteArray::fromHex("C0C1C2") << true << 0x08
        << QByteArray("C2 .. .. .. .. .. C0 C1");
    QTest::newRow("16-byte page in block 5 wraps")
        << ChipKind::AA16 << 0x5FC << QByteArray::fromHex("A0A1A2A3A4A5") << true << 0x5F0
        << QByteArray("A4 A5 .. .. .. .. .. .. .. .. .. .. A0 A1 A2 A3");
    QTest::newRow("aligned 8-byte chunk in a 16-byte page")
        << ChipKind::AA04 << 0x1F8 << QByteArray::fromHex("0001020304050607") << true << 0x1F0
        << QByteArray(".. .. .. .. .. .. .. .. 00 01 02 03 04 05 06 07");
    QTest::newRow("repeated start abandons the write")
        << ChipKind::AA16 << 0x100 << QByteArray::fromHex("5555") << false << 0x100
        << QByteArray(".. .. .. .. .. .. .. .. .. .. .. .. .. .. .. ..");
    QTest::newRow("address without data writes nothing")
        << ChipKind::AA16 << 0x100 << QByteArray() << true << 0x100
        << QByteArray(".. .. .. .. .. .. .. .. .. .. .. .. .. .. .. ..");
    QTest::newRow("24AA64 32-byte page wraps")
        << ChipKind::AA64 << 0x1FFC << QByteArray::fromHex("A0A1A2A3A4A5") << true << 0x1FE0
        << QByteArray("A4 A5 .. .. .. .. .. .. .. .. .. .. .. .. .. .. "
                      ".. .. .. .. .. .. .. .. .. .. .. .. A0 A1 A2 A3");
    QByteArray page;
    QByteArray cells;
    for (int j = 0; j < 32; ++j) {
        page += char(0xC0 + j);
        // Builds the 32 bytes C0..DF and the cell list that expects them back unchanged, one full
        // page.
        cells += (j ? " " : "") + hex2(0xC0 + j);
    }
    QTest::newRow("24AA32 takes a whole page of 32")
        << ChipKind::AA32 << 0x0FE0 << page << true << 0x0FE0 << cells;
    QTest::newRow("24AA32 aligned 8-byte chunk at 0x0FF8")
        << ChipKind::AA32 << 0x0FF8 << QByteArray::fromHex("0001020304050607") << true << 0x0FF8
        << QByteArray("00 01 02 03 04 05 06 07");
}

void TestSimCore::pageWrite()
{
    QFETCH(ChipKind, kind);
    QFETCH(int, address);
    QFETCH(QByteArray, data);
    QFETCH(bool, stop);
    QFETCH(int, page);
    QFETCH(QByteArray, expectedPage);

    // This test drives the chip model directly, with no adapter or script in between.
    SimChip chip(kind);
    chip.fillPattern();
    QByteArray expected = chip.memory();
    const QList<QByteArray> cells = expectedPage.split(' ');
    for (int i = 0; i < cells.size(); ++i) {
        // ".." cells keep the pattern byte; any other cell is parsed as hex into the expected
        // memory.
        if (cells[i] != "..") expected[page + i] = char(cells[i].toInt(nullptr, 16));
    }

    chip.start();
    if (chip.info().addressBytes == 2) {
        QVERIFY(chip.write(0xA0, 0));
        QVERIFY(chip.write(quint8(address >> 8), 0));
    } else {
        // On a chip with one address byte, address bits 8–10 become the control byte's block bits:
        // address >> 7 & 0x0E. For example, 0x5FC gives 0x0A, so the control byte is 0xAA.
        QVERIFY(chip.write(quint8(0xA0 | (address >> 7 & 0x0E)), 0));
    }
    QVERIFY(chip.write(quint8(address), 0));
    for (char b : data) QVERIFY(chip.write(quint8(b), 0));
    if (stop) {
        // A stop only returns true, and starts a write cycle that keeps the chip busy, when data
        // bytes followed the address.
        QCOMPARE(chip.stop(1000), !data.isEmpty());
        QCOMPARE(chip.busy(1000), !data.isEmpty());
    } else {
        // A repeated start ends the write without committing it.
        chip.start();
    }
    QCOMPARE(chip.memory().toHex(' '), expected.toHex(' '));
}

void TestSimCore::chipBusyDuringWriteCycle()
{
    // The second argument sets how long a write cycle lasts: the chip is still busy at stopAt +
    // 4'999'999 and answers at stopAt + 5'000'000.
    SimChip chip(ChipKind::AA16, 5'000'000);
    chip.fillPattern();
    chip.start();
    chip.write(0xA0, 0);
    chip.write(0x10, 0);
    // Address 0x10 in block 0, then the one data byte 0x42.
    chip.write(0x42, 0);
    const qint64 stopAt = 1'000'000;
    QVERIFY(chip.stop(stopAt));

    // While the cycle runs the chip ignores its address, and a read sees the released bus.
    chip.start();
    // The last instant of the cycle: the read control byte gets no acknowledgement.
    QVERIFY(!chip.write(0xA1, stopAt + 4'999'999));
    // With nothing driving the bus, a read returns all ones.
    QCOMPARE(chip.read(false), quint8(0xFF));
    chip.stop(stopAt + 4'999'999);

    chip.start();
    // At the first instant after the cycle, the chip acknowledges again.
    QVERIFY(chip.write(0xA0, stopAt + 5'000'000));
    QVERIFY(chip.write(0x10, stopAt + 5'000'000));
    chip.start();
    QVERIFY(chip.write(0xA1, stopAt + 5'000'000));
    // A random read (address, repeated start, read control) returns the byte the cycle committed.
    QCOMPARE(chip.read(false), quint8(0x42));
    chip.stop(stopAt + 5'000'000);

    // Another device code on the bus is not this chip.
    chip.start();
    // A control byte with another device code is not acknowledged, even with the chip idle.
    QVERIFY(!chip.write(0x90, stopAt + 10'000'000));
}

void TestSimCore::adapterPollsForWriteCycle_data()
{
    QTest::addColumn<bool>("realistic");
    QTest::newRow("answers at once") << false;
    QTest::newRow("realistic timing") << true;
}

void TestSimCore::adapterPollsForWriteCycle()
{
    QFETCH(bool, realistic);
    AdapterSim sim(patterned(ChipKind::AA16, realistic));
    const QByteArray data = QByteArray::fromHex("0102030405060708");
    // 0x210 on the AA16 is block 2 (control A4) with low byte 0x10. The eight bytes 01..08 fill
    // 0x210..0x217.
    sim.receive("$" + writeChunk(0x210, data) + "\r", 0);
    // The write cycle already has an end time, even though the write arrived at time 0.
    const qint64 cycleEnd = sim.chip().busyUntil();
    QVERIFY(cycleEnd > 0);
    // Random read of 0x213 right behind the write, shorter on the line than the write cycle.
    sim.receive("$00100B0001A4011300"
                "01A50304\r",
                0);

    const QByteArray writeAnswer = "!001001A40110"
                                   "0101010201030104010501060107"
                                   "0108P\r";
    const QByteArray readAnswer = "!001001A40113R01A50304P\r";
    if (realistic) {
        // Nothing of the read's answer goes out before the chip has finished its cycle.
        QCOMPARE(sim.takeDue(cycleEnd), writeAnswer);
        QCOMPARE(sim.takeAll(), readAnswer);
    } else {
        // Without realistic timing, both answers are due at time 0, but the adapter still had to
        // poll the busy chip, so the statistics check holds in both rows.
        QCOMPARE(sim.takeDue(0), writeAnswer + readAnswer);
    }
    const SimStats stats = sim.stats();
    QCOMPARE(stats.writeCycles, 1u);
    QVERIFY(stats.ackPolls > 0);
    QVERIFY(stats.ackWaitNs > 0);
}

void TestSimCore::lineRatePacing_data()
{
    QTest::addColumn<int>("baud");  // 0: the host set no speed
    QTest::newRow("115200 until the host sets a speed") << 0;
    QTest::newRow("1200 set by the host") << 1200;
}

void TestSimCore::lineRatePacing()
{
    QFETCH(int, baud);
    SimOptions options = patterned(ChipKind::AA16, true);
    AdapterSim sim(options);
    // A baud of 0 keeps the rate from the options; any other value replaces it. The expected
    // timing is built the same way.
    sim.setBaud(baud);
    SimTiming t = options.timing;
    if (baud > 0) t.baud = baud;
    QCOMPARE(sim.stats().timing.baud, t.baud);
    const qint64 start = 3'000'000;
    // "$0000\r" is six characters on the line.
    sim.receive("$0000\r", start);

    QList<qint64> dues;
    QByteArray answer;
    while (sim.hasOutput()) {
        dues << sim.nextDue();
        answer += sim.takeDue(dues.last());
    }
    QCOMPARE(answer, QByteArray("!0000022600\r"));
    // One due time per answer byte: each takeDue at a byte's own due time yields exactly that
    // byte.
    QCOMPARE(dues.size(), answer.size());
    // Not acted on before the command's last byte could have arrived; then one character time
    // per byte out.
    QVERIFY(dues.first() >= start + t.lineNs(6) + t.lineNs(1) - 10);
    // Consecutive bytes are one character time apart, with a tolerance of 1.
    for (int k = 1; k < dues.size(); ++k) QVERIFY(qAbs(dues[k] - dues[k - 1] - t.lineNs(1)) <= 1);
}

void TestSimCore::flashTimePerRecord()
{
    SimOptions options = patterned(ChipKind::AA16, true);
    options.timing.flashRecordNs = 3'000'000;
    const QByteArray record = hexRecord(0, 0, "\x55");
    // The comment line has the same length as the record, so both take the same line time; the
    // only difference left is the flash time of one record.
    const QByteArray comment = ";" + QByteArray(record.size() - 1, 'c');

    AdapterSim programmed(options);
    AdapterSim commented(options);
    for (AdapterSim* sim : {&programmed, &commented}) {
        // Both simulators enter the boot loader and erase first. Their queues are drained so that
        // the next lastDue covers only the new line.
        sim->receive("$53EB0D2E\r$E\r", 0);
        lastDue(*sim);
    }
    programmed.receive("$" + record + "\r", 0);
    commented.receive("$" + comment + "\r", 0);
    // Both lines arrive at time 0, so the difference between their last due times is exactly
    // flashRecordNs.
    QCOMPARE(lastDue(programmed) - lastDue(commented), options.timing.flashRecordNs);
    QCOMPARE(programmed.stats().recordsFlashed, 1u);
}

void TestSimCore::eraseTime_data()
{
    QTest::addColumn<bool>("realistic");
    QTest::newRow("answers at once") << false;
    QTest::newRow("realistic timing") << true;
}

void TestSimCore::eraseTime()
{
    QFETCH(bool, realistic);
    SimOptions options = patterned(ChipKind::AA16, realistic);
    options.timing.eraseNs = 1'500'000'000;
    AdapterSim sim(options);
    QCOMPARE(ask(sim, {"53EB0D2E"}), QByteArray("!Bb\r"));

    const qint64 sent = 7'000'000'000;
    // The comment line behind the erase is answered with "i", and that answer must queue after
    // "Be".
    sim.receive("$E\r$;after\r", sent);
    // "Be" only once the erase is done, with or without realistic timing; the next answer
    // does not overtake it.
    QVERIFY(sim.nextDue() >= sent + options.timing.eraseNs);
    // One unit before the erase ends, nothing at all is due.
    QCOMPARE(sim.takeDue(sent + options.timing.eraseNs - 1), QByteArray());
    QCOMPARE(sim.takeAll(), QByteArray("!Be\r!Bi\r"));
    QCOMPARE(sim.stats().erases, 1u);
    // The statistics' wire time includes the erase time.
    QVERIFY(sim.stats().wireTimeNs() >= options.timing.eraseNs);
}

void TestSimCore::bootRecords_data()
{
    QTest::addColumn<QByteArrayList>("lines");
    QTest::addColumn<QByteArray>("letters");  // one answer letter per answered line

    const QByteArray data4 = QByteArray::fromHex("01020304");
    QByteArray shortRecord = hexRecord(0, 0, data4);
    // Characters 1–2 are the byte count: 05 claims one byte more than the four data bytes present.
    shortRecord.replace(1, 2, "05");
    QByteArray longRecord = hexRecord(0, 0, data4);
    // The count 03 claims one byte fewer than the four present.
    longRecord.replace(1, 2, "03");
    QByteArray badSum = hexRecord(0, 0, data4);
    // Changes the last checksum digit to '1' if it was '0' and to '0' otherwise, so it always
    // differs.
    badSum.back() = badSum.back() == '0' ? '1' : '0';
    QByteArray overCount = hexRecord(0, 0, data4);
    // A count of 0x80 exceeds the line limit before the data are even checked.
    overCount.replace(1, 2, "80");

    QTest::newRow("data") << QByteArrayList{hexRecord(0x100, 0, data4)} << QByteArray("a");
    QTest::newRow("lower-case digits")
        << QByteArrayList{hexRecord(0x100, 0, data4).toLower()} << QByteArray("a");
    // ":00000001FF" is the standard Intel HEX end-of-file record.
    QTest::newRow("end of file") << QByteArrayList{":00000001FF"} << QByteArray("c");
    QTest::newRow("extended linear address")
        << QByteArrayList{hexRecord(0, 4, QByteArray::fromHex("0001"))} << QByteArray("x");
    QTest::newRow("extended segment address")
        << QByteArrayList{hexRecord(0, 2, QByteArray::fromHex("1000"))} << QByteArray("x");
    QTest::newRow("start addresses")
        << QByteArrayList{hexRecord(0, 3, data4), hexRecord(0, 5, data4)} << QByteArray("xx");
    QTest::newRow("configuration area ignored")
        << QByteArrayList{hexRecord(0, 4, QByteArray::fromHex("0030")), hexRecord(0, 0, "\x0F")}
        << QByteArray("xh");
    QTest::newRow("just below the configuration area")
        << QByteArrayList{hexRecord(0, 4, QByteArray::fromHex("002F")),
                          hexRecord(0xFFFF, 0, "\x0F")}
        << QByteArray("xa");
    QTest::newRow("odd number of digits")
        << QByteArrayList{hexRecord(0x100, 0, data4) + "0"} << QByteArray("f");
    QByteArray withLineFeed = hexRecord(0x100, 0, data4);
    // The line feed goes into the middle of the record's header; unlike the application's frames,
    // the boot loader rejects the record with "f".
    withLineFeed.insert(9, '\n');
    QTest::newRow("line feed inside a record") << QByteArrayList{withLineFeed} << QByteArray("f");
    QTest::newRow("end of file carrying data")
        << QByteArrayList{hexRecord(0, 1, "\x55")} << QByteArray("f");
    QTest::newRow("header only") << QByteArrayList{":10010000"} << QByteArray("z");
    QTest::newRow("colon only") << QByteArrayList{":"} << QByteArray("z");
    QTest::newRow("fewer data bytes than the count")
        << QByteArrayList{shortRecord} << QByteArray("u");
    QTest::newRow("more data bytes than the count")
        << QByteArrayList{longRecord} << QByteArray("o");
    QTest::newRow("checksum mismatch") << QByteArrayList{badSum} << QByteArray("s");
    QTest::newRow("64 data bytes fit")
        << QByteArrayList{hexRecord(0, 0, QByteArray(64, 'x'))} << QByteArray("a");
    QTest::newRow("65 data bytes over the line limit")
        << QByteArrayList{hexRecord(0, 0, QByteArray(65, 'x'))} << QByteArray("l");
    QTest::newRow("count over the line limit") << QByteArrayList{overCount} << QByteArray("l");
    QTest::newRow("not hexadecimal") << QByteArrayList{":0100000G55AA"} << QByteArray("f");
    QTest::newRow("unknown record type") << QByteArrayList{hexRecord(0, 6, "")} << QByteArray("f");
    QTest::newRow("extended address too short")
        << QByteArrayList{hexRecord(0, 4, "\x01")} << QByteArray("f");
    QTest::newRow("comment") << QByteArrayList{";made by hand"} << QByteArray("i");
    QTest::newRow("neither command nor record") << QByteArrayList{"X123"} << QByteArray("f");
    QTest::newRow("records after end of file reach the application")
        << QByteArrayList{":00000001FF", hexRecord(0, 0, data4)} << QByteArray("c");
}

void TestSimCore::bootRecords()
{
    QFETCH(QByteArrayList, lines);
    QFETCH(QByteArray, letters);
    // Default options are enough, because these lines never touch the EEPROM chip.
    AdapterSim sim(SimOptions{});
    // Erases first, so the records are programmed into an empty flash.
    QCOMPARE(ask(sim, {"53EB0D2E", "E"}), QByteArray("!Bb\r!Be\r"));
    QByteArray expected;
    for (char letter : letters) expected += QByteArray("!B") + letter + '\r';
    QCOMPARE(ask(sim, lines), expected);
}

void TestSimCore::flashImage()
{
    AdapterSim sim(SimOptions{});
    ask(sim, {"53EB0D2E", "E"});
    ask(sim, {hexRecord(0x0004, 0, "\x11\x22"), hexRecord(0x0010, 0, "\x33")});
    // The image covers up to the highest byte programmed, 0x10. The cells never written read 0xFF.
    QCOMPARE(sim.flash().image().toHex(' '),
             QByteArray::fromHex("FFFFFFFF1122FFFFFFFFFFFFFFFFFFFF33").toHex(' '));

    // Without an erase, programming can only clear bits.
    ask(sim, {hexRecord(0x0004, 0, "\x0F\xF0")});
    // Without an erase, each programmed byte is ANDed into the old one: 0x11 & 0x0F = 0x01 and
    // 0x22 & 0xF0 = 0x20.
    QCOMPARE(sim.flash().image().mid(4, 2).toHex(), QByteArray("0120"));

    QCOMPARE(ask(sim, {"E"}), QByteArray("!Be\r"));
    // After the erase the image holds no bytes at all.
    QVERIFY(sim.flash().image().isEmpty());

    // The end-of-file record returns to the application, which then answers a ping.
    QCOMPARE(ask(sim, {":00000001FF", "0000"}), QByteArray("!Bc\r!0000022600\r"));
    QCOMPARE(sim.mode(), AdapterSim::Mode::Application);
}

// The operator takes the chip out and seats fresh ones while the adapter runs.
void TestSimCore::chipSocket()
{
    SimOptions options = patterned(ChipKind::AA16);
    options.faults.noChip = true;  // the socket starts empty
    AdapterSim sim(options);
    const QByteArray probe = "0010050001A004";
    QVERIFY(!sim.chipSeated());
    // With no chip, both the probe and a read of 0x530 (read control AA) are refused at their
    // control byte.
    QCOMPARE(ask(sim, {probe, readChunk(0x530)}), QByteArray("!0010NA0P\r!0010NAAP\r"));
    // Removing from an empty socket returns no bytes.
    QCOMPARE(sim.removeChip(), QByteArray());

    // The Fill content sets every byte to the given value, 0x5A.
    sim.insertChip(SimOptions::Content::Fill, 0x5A);
    QVERIFY(sim.chipSeated());
    QCOMPARE(ask(sim, {probe}), QByteArray("!001001A0P\r"));
    const QByteArray eight = QByteArray::fromHex("0011223344556677");
    ask(sim, {writeChunk(0x538, eight)});
    QByteArray written(2048, 0x5A);
    written.replace(0x538, 8, eight);
    // removeChip hands back the removed chip's memory, including the committed write at 0x538.
    QCOMPARE(sim.removeChip().toHex(), written.toHex());
    QVERIFY(!sim.chipSeated());
    QCOMPARE(ask(sim, {probe}), QByteArray("!0010NA0P\r"));

    // Each chip seated is a fresh one: nothing of the one before is left.
    sim.insertChip(SimOptions::Content::Pattern, 0, QByteArray::fromHex("0102"));
    QByteArray fresh = patternFrom(0, 2048, 2048);
    fresh.replace(0, 2, QByteArray::fromHex("0102"));
    QCOMPARE(sim.chip().memory().toHex(), fresh.toHex());
    // mid(1).chopped(1) strips the "!" and the CR before decoding.
    const ReadAnswer read = decodeReadAnswer(ask(sim, {readChunk(0x530)}).mid(1).chopped(1));
    QCOMPARE(read.data, fresh.mid(0x530, 16));
    // Seated on top of another, it replaces it.
    sim.insertChip(SimOptions::Content::Fill, 0x00);
    QCOMPARE(sim.removeChip(), QByteArray(2048, 0x00));
}

void TestSimCore::powerOff()
{
    SimOptions options = patterned(ChipKind::AA16);
    // Answers are held back by lateNs, so the power cut can be seen to drop them.
    options.faults.lateNs = 1'000'000'000;  // the answers are still queued at the power cut
    AdapterSim sim(options);
    // A page write without its stop, a reset, the boot loader, and half a frame.
    sim.receive("$0010060001A001105500\r$0007\r$53EB0D2E\r$00", 0);
    QVERIFY(sim.hasOutput());
    QCOMPARE(sim.mode(), AdapterSim::Mode::BootLoader);

    sim.powerOff();
    // Powering off empties the output queue.
    QVERIFY(!sim.hasOutput());
    // The half frame is gone, the application runs, the reset cause is the power-up, and a
    // stop now commits nothing of the page write the power cut ended.
    sim.receive("17\r$0006\r$0000\r$00100204\r", 2'000'000'000);
    // The leftover "17\r" has no "$", so it is ignored. The final script, length 02 with only a
    // stop, is echoed "P".
    QCOMPARE(sim.takeAll(), QByteArray("!000601\r!0000022600\r!0010P\r"));
    QCOMPARE(sim.mode(), AdapterSim::Mode::Application);
    // The memory is still the plain pattern, and no write cycle ran.
    QCOMPARE(sim.chip().memory(), patternFrom(0, 2048, 2048));
    QCOMPARE(sim.stats().writeCycles, 0u);
}

void TestSimCore::damageFromACommandOn()
{
    SimOptions options = patterned(ChipKind::AA16);
    options.faults.damageFrom = 2;
    options.faults.damageFromHow = AnswerDamage::ExtraChar;
    // Command 3 uses its own Cut, while commands 2 and 4 get the ExtraChar from damageFrom.
    options.faults.damage.insert(3, AnswerDamage::Cut);  // its own way wins
    AdapterSim sim(options);
    QCOMPARE(ask(sim, {"0017", "0000", "0000", readChunk(0)}),
             "!0017\r!0000022600 \r!00000\r!" + readEcho(0, 0, patternFrom(0, 16, 2048)) + " \r");
}

// A hung board: from the chosen command on nothing is carried out and nothing answered.
void TestSimCore::silentFrom()
{
    SimOptions options = patterned(ChipKind::AA16);
    // The position counts from 1, so the third command, the second write, and everything after it
    // are dropped.
    options.faults.silentFrom = 3;
    AdapterSim sim(options);
    const QByteArray eight = QByteArray::fromHex("0011223344556677");
    QCOMPARE(ask(sim, {"0017", writeChunk(0, eight), writeChunk(8, eight), "0000"}),
             "!0017\r!001001A00100" + writeChunk(0, eight).mid(16, 32) + "P\r");
    QByteArray expected = patternFrom(0, 2048, 2048);
    expected.replace(0, 8, eight);
    QCOMPARE(sim.chip().memory().toHex(), expected.toHex());
    // All four frames are still counted as received, even though two were neither carried out nor
    // answered.
    QCOMPARE(sim.stats().framesIn, 4u);
}

void TestSimCore::lateCommand_data()
{
    QTest::addColumn<bool>("realistic");
    QTest::newRow("answers at once") << false;
    QTest::newRow("realistic timing") << true;
}

// One answer comes late, and the answers behind it wait for it.
void TestSimCore::lateCommand()
{
    QFETCH(bool, realistic);
    SimOptions options = patterned(ChipKind::AA16, realistic);
    const qint64 late = 300'000'000;
    // Key 2 delays the second command's answer until at least late.
    options.faults.lateCommandNs.insert(2, late);
    AdapterSim sim(options);
    sim.receive("$0000\r$0006\r$0017\r", 0);

    // Before that time only the first answer is due.
    QCOMPARE(sim.takeDue(late - 1), QByteArray("!0000022600\r"));
    QVERIFY(sim.nextDue() >= late);
    QByteArray rest;
    qint64 previous = 0;
    while (sim.hasOutput()) {
        // The due times never decrease, so the third answer cannot overtake the delayed second
        // one.
        QVERIFY(sim.nextDue() >= previous);
        previous = sim.nextDue();
        rest += sim.takeDue(previous);
    }
    QCOMPARE(rest, QByteArray("!000601\r!0017\r"));
}

// The tests need no QApplication; the moc include is required because the test class is declared
// in this .cpp file.
QTEST_APPLESS_MAIN(TestSimCore)
#include "tst_simcore.moc"
