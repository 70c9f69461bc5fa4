// Whole-chip transfers against an I2C master over a byte array: no port, no adapter. What a
// transfer returns (the chip's bytes, each chunk's outcome, the bytes moved, the report) and the
// progress it gives while it runs.

#include "devicecatalogue.h"
#include "fakei2cmaster.h"
#include "imagebytes.h"
#include "transfer.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

// Every byte depends on its address, so a chunk stored in the wrong block shows.
QByteArray pattern(int size, int salt = 0)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int a = 0; a < size; ++a) bytes[a] = char((a & 0xFF) + 0x3B * (a >> 8) + 0x11 + salt);
    return bytes;
}

const DeviceInfo& device(const char* name)
{
    return *findDevice(QString::fromLatin1(name).toLower());
}

}  // namespace

class TestTransfer : public QObject {
    Q_OBJECT
private slots:
    void readWriteVerify_data();
    void readWriteVerify();
    void refusedByte_data();
    void refusedByte();
    void damagedAndMissingAnswers();
    void portLostAndStop();
    void givesUpOnAdapter_data();
    void givesUpOnAdapter();
    void socketProbedFirst_data();
    void socketProbedFirst();
    void writeProtectedToldEarly();
    void writeOnlyWhatAFileCovers();
};

void TestTransfer::readWriteVerify_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("24AA00, one chunk") << "24AA00";
    QTest::newRow("24AA16, eight blocks") << "24AA16";
    QTest::newRow("24AA64, two address bytes") << "24AA64";
}

// A write followed by a read gives back the image; a verify finds the byte changed since.
void TestTransfer::readWriteVerify()
{
    QFETCH(QString, name);
    const DeviceInfo& d = device(qPrintable(name));
    FakeI2cMaster master(d.size, d.addressBytes);
    Transfer transfer(master, d);
    QSignalSpy progress(&transfer, &Transfer::progress);

    const QByteArray image = pattern(d.size);
    const TransferResult written = transfer.write(image);
    QVERIFY(written.complete());
    QVERIFY(!written.report);
    QCOMPARE(written.bytesMoved, d.size);
    QCOMPARE(master.memory, image);
    QCOMPARE(int(written.chunks.size()), d.size / kWriteChunkBytes);
    // Progress rises chunk by chunk to the whole device, as integers.
    QCOMPARE(progress.count(), d.size / kWriteChunkBytes);
    int last = 0;
    for (const QList<QVariant>& p : progress) {
        QVERIFY(p.at(0).toInt() > last);
        QCOMPARE(p.at(1).toInt(), d.size);
        last = p.at(0).toInt();
    }
    QCOMPARE(last, d.size);

    QSignalSpy chunks(&transfer, &Transfer::chunkRead);
    const TransferResult read = transfer.read();
    QVERIFY(read.complete());
    QCOMPARE(read.chip, image);
    QCOMPARE(chunks.count(), d.size / kReadChunkBytes);
    QCOMPARE(chunks.last().at(0).toInt(), d.size - kReadChunkBytes);

    QByteArray changed = image;
    const int at = d.size - 3;
    changed[at] = char(~changed[at]);
    const TransferResult verify = transfer.verify();
    const VerifyResult judged = verify.compare(changed);
    QCOMPARE(judged.differences, 1);
    QCOMPARE(judged.firstDifference, at);
    QCOMPARE(judged.compared, d.size);
    QVERIFY(!judged.passed());
    int total = 0;
    const QList<Difference> listed = verify.differences(changed, 20, &total);
    QCOMPARE(total, 1);
    QCOMPARE(listed.first().chip, quint8(image[at]));
    QVERIFY(verify.compare(image).passed());
}

void TestTransfer::refusedByte_data()
{
    QTest::addColumn<bool>("control");
    QTest::addColumn<QString>("words");
    QTest::newRow("no chip at the control byte") << true << "no chip answered to control byte";
    QTest::newRow("a data byte refused") << false << "did not acknowledge byte 3 sent";
}

// A chip that refuses a byte ends the transfer there: nothing more is sent, one report says
// where and what to check, and the refused chunk does not count as compared.
void TestTransfer::refusedByte()
{
    QFETCH(bool, control);
    QFETCH(QString, words);
    const DeviceInfo& d = device("24AA02");
    FakeI2cMaster master(d.size);
    const int at = 0x40;
    (control ? master.refuseControlAt : master.refuseDataAt).insert(at);
    Transfer transfer(master, d);

    const TransferResult write = transfer.write(pattern(d.size));
    QVERIFY(!write.complete());
    QVERIFY(write.refused);
    QCOMPARE(write.refused->address, at);
    QCOMPARE(master.addresses.last(), at);  // nothing sent after it
    QCOMPARE(write.bytesMoved, at);
    QVERIFY(write.report);
    QCOMPARE(write.report->caption, QStringLiteral("Write error"));
    QVERIFY2(write.report->message.contains(words), qPrintable(write.report->message));
    QVERIFY(write.report->message.contains(QStringLiteral("24AA02")));
    QVERIFY(write.report->message.endsWith(QStringLiteral("then run the Write again.")));
    QCOMPARE(write.chunks[std::size_t(at / kWriteChunkBytes + 1)], TransferResult::Chunk::NotSent);

    if (!control) return;  // reads carry no data bytes to refuse
    const TransferResult verify = transfer.verify();
    const VerifyResult judged = verify.compare(pattern(d.size));
    QCOMPARE(judged.compared, at);
    QCOMPARE(judged.firstUncompared, at);
    QCOMPARE(judged.uncompared, d.size - at);
}

// An answer that does not check stores nothing: its chunk counts as unanswered, and the
// report counts it with the chunks that got no answer at all.
void TestTransfer::damagedAndMissingAnswers()
{
    const DeviceInfo& d = device("24AA01");
    FakeI2cMaster master(d.size);
    master.memory = pattern(d.size);
    master.damagedAt = {0x10};
    master.silentAt = {0x50};
    Transfer transfer(master, d);

    const TransferResult read = transfer.read();
    QVERIFY(!read.complete());
    QCOMPARE(read.chunks[1], TransferResult::Chunk::Unanswered);
    QCOMPARE(read.chunks[5], TransferResult::Chunk::Unanswered);
    QCOMPARE(read.chunks.back(), TransferResult::Chunk::Answered);  // the transfer went on
    QCOMPARE(read.bytesMoved, d.size - 32);
    QCOMPARE(read.setAside, 1);
    QCOMPARE(read.chip.mid(0x10, 16), QByteArray(16, char(0xFF)));
    QCOMPARE(read.chip.mid(0x20, 0x30), master.memory.mid(0x20, 0x30));
    QVERIFY(read.report);
    const QString& text = read.report->message;
    QVERIFY2(text.startsWith(QStringLiteral("Read: 2 of 8 chunks were not answered; the first at "
                                            "address 0x00010.")),
             qPrintable(text));
    QVERIFY(text.contains(QStringLiteral("1 answer(s) did not match the command in flight")));
}

// A lost port and a stop from outside end the transfer after the chunk in flight, without a
// report of their own: the link has said the one, the user asked for the other.
void TestTransfer::portLostAndStop()
{
    const DeviceInfo& d = device("24AA02");
    {
        FakeI2cMaster master(d.size);
        master.loseAfter = 3;
        Transfer transfer(master, d);
        const TransferResult read = transfer.read();
        QVERIFY(read.portLost);
        QVERIFY(!read.report);
        QVERIFY(!read.complete());
        QCOMPARE(read.bytesMoved, 3 * kReadChunkBytes);
    }
    {
        FakeI2cMaster master(d.size);
        Transfer transfer(master, d);
        connect(&transfer, &Transfer::progress, &transfer, [&transfer](int done, int) {
            if (done == 0x40) transfer.requestStop();
        });
        const TransferResult write = transfer.write(pattern(d.size));
        QVERIFY(write.stopped);
        QVERIFY(!write.report);
        QCOMPARE(master.addresses.size(), 0x40 / kWriteChunkBytes);
        QCOMPARE(master.memory.left(0x40), pattern(d.size).left(0x40));
        QCOMPARE(master.memory.mid(0x40), QByteArray(d.size - 0x40, char(0xFF)));
    }
}

void TestTransfer::givesUpOnAdapter_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("from");   // the first chunk with the fault
    QTest::addColumn<int>("tried");  // chunks sent before the transfer gave up; 0: it did not
    QTest::addColumn<QString>("words");
    QTest::newRow("silent from the start") << "silent" << 0 << 3 << "stopped answering";
    QTest::newRow("falls silent on the way") << "silent" << 0x80 << 11 << "stopped answering";
    QTest::newRow("every answer in another form")
        << "foreign" << 0 << 3 << "answers in a form this program does not read";
    // A form that changes only later is line damage on those chunks, not another adapter.
    QTest::newRow("another form only later") << "foreign" << 0x40 << 0 << "";
    QTest::newRow("every answer damaged on the line") << "damaged" << 0 << 0 << "";
}

// An adapter that stops answering, or answers in a form this program does not read, is given up
// on after a few chunks, with one report that says so, instead of a second lost on every chunk.
void TestTransfer::givesUpOnAdapter()
{
    QFETCH(QString, fault);
    QFETCH(int, from);
    QFETCH(int, tried);
    QFETCH(QString, words);
    const DeviceInfo& d = device("24AA02");
    FakeI2cMaster master(d.size);
    QSet<int>& faulty = fault == "silent"    ? master.silentAt
                        : fault == "foreign" ? master.foreignAt
                                             : master.damagedAt;
    for (int a = from; a < d.size; a += kReadChunkBytes) faulty.insert(a);
    Transfer transfer(master, d);

    const TransferResult read = transfer.read();
    QVERIFY(read.report);
    const QString& text = read.report->message;
    if (tried == 0) {
        QCOMPARE(read.gaveUp, TransferResult::GaveUp::No);
        QCOMPARE(master.addresses.size(), d.size / kReadChunkBytes);
        QVERIFY2(text.contains(QStringLiteral("chunks were not answered")), qPrintable(text));
        return;
    }
    QCOMPARE(master.addresses.size(), tried);
    QVERIFY2(text.contains(words), qPrintable(text));
    QVERIFY(text.endsWith(QStringLiteral("then run the Read again.")));
    QCOMPARE(read.chunks.back(), TransferResult::Chunk::NotSent);
    if (fault == "foreign") QVERIFY(text.contains(QStringLiteral("!0010 answer 0")));
    if (fault == "silent") {
        const int missing = d.size / kReadChunkBytes - from / kReadChunkBytes;
        QVERIFY2(text.contains(
                     QStringLiteral("In all, %1 of 16 chunks were not transferred.").arg(missing)),
                 qPrintable(text));
    }
}

void TestTransfer::socketProbedFirst_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("chipAddressBytes");
    QTest::addColumn<bool>("chip");
    QTest::addColumn<QString>("words");  // empty: the transfer goes on
    QTest::newRow("empty socket") << "24AA16" << 1 << false
                                  << "no chip answered to control byte A0";
    QTest::newRow("a 24AA16 selected as a 24AA64")
        << "24AA64" << 1 << true
        << "the chip takes one address byte: it is a 24AA00..24AA16, not "
           "the 24AA64 selected";
    QTest::newRow("a 24AA64 as itself") << "24AA64" << 2 << true << "";
}

// Before any chunk the socket is probed: an empty one is said at once, and a chip with one
// address byte is never sent a device's two-address-byte scripts (it would take a write as a
// write of other bytes to another address).
void TestTransfer::socketProbedFirst()
{
    QFETCH(QString, name);
    QFETCH(int, chipAddressBytes);
    QFETCH(bool, chip);
    QFETCH(QString, words);
    const DeviceInfo& d = device(qPrintable(name));
    FakeI2cMaster master(chipAddressBytes == 1 ? 2048 : d.size, chipAddressBytes);
    master.noChip = !chip;
    Transfer transfer(master, d);

    const TransferResult write = transfer.write(pattern(d.size));
    if (words.isEmpty()) {
        QVERIFY(write.complete());
        return;
    }
    QVERIFY(!write.complete());
    QCOMPARE(master.writes, 0);
    QVERIFY(master.addresses.isEmpty());
    QCOMPARE(master.memory, QByteArray(master.memory.size(), char(0xFF)));
    QVERIFY(write.report);
    QVERIFY2(write.report->message.contains(words), qPrintable(write.report->message));
}

// With the check on, a chip that takes every byte and keeps its old content is named
// write-protected after its first chunks, not after the whole chip; the check costs a few reads.
void TestTransfer::writeProtectedToldEarly()
{
    const DeviceInfo& d = device("24AA16");
    FakeI2cMaster master(d.size);
    master.memory = pattern(d.size, 0x40);
    master.writeProtected = true;
    Transfer transfer(master, d);
    transfer.setWriteCheck(true);

    const TransferResult write = transfer.write(pattern(d.size));
    QVERIFY(write.writeProtected);
    QCOMPARE(master.writes, Transfer::kCheckedChunks);
    QVERIFY(write.report);
    QVERIFY2(write.report->message.contains("write-protected (its WP pin is held high)"),
             qPrintable(write.report->message));

    // A chip that takes the bytes: the check stops looking once one chunk changed as written.
    FakeI2cMaster writable(d.size);
    writable.memory = pattern(d.size, 0x40);
    Transfer ok(writable, d);
    ok.setWriteCheck(true);
    const TransferResult done = ok.write(pattern(d.size));
    QVERIFY(done.complete());
    QCOMPARE(done.checkReads, 2);
    QCOMPARE(writable.memory, pattern(d.size));
}

// Only the chunks a file covers are written; in a chunk it covers in part, the chip keeps its
// own bytes where the file has none.
void TestTransfer::writeOnlyWhatAFileCovers()
{
    const DeviceInfo& d = device("24AA02");
    FakeI2cMaster master(d.size);
    const QByteArray old = pattern(d.size, 0x33);
    master.memory = old;
    QBitArray only(kImageEntries);
    only.fill(true, 0x10, 0x20);  // two whole chunks
    only.fill(true, 0x43, 0x45);  // two bytes of one chunk
    Transfer transfer(master, d);

    const TransferResult write = transfer.write(pattern(d.size), &only);
    QVERIFY(write.complete());
    QCOMPARE(master.writes, 3);
    for (int a = 0; a < d.size; ++a) {
        const bool covered = only.testBit(a);
        QCOMPARE(master.memory.at(a), covered ? pattern(d.size).at(a) : old.at(a));
    }
    const VerifyResult judged = transfer.verify().compare(pattern(d.size), &only);
    QVERIFY(judged.passed());
    QCOMPARE(judged.compared, 18);
}

QTEST_GUILESS_MAIN(TestTransfer)
#include "tst_transfer.moc"
