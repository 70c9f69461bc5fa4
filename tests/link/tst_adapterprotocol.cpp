// The adapter protocol against the in-process fake port: the exact command texts, where the
// bytes of each answer go, answers in odd pieces, and the reports of transfers that did not
// complete, and answers that must not be taken as data. A small fake adapter in this file
// answers the scripts from a reference chip. No window system: reports are signals.

#include "adapterlink.h"
#include "adapterprotocol.h"
#include "commandlink.h"
#include "fakeport.h"
#include "imageeditor.h"
#include "transferguard.h"

#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace {

const QString kPort = QStringLiteral("fake-adapter");

QString hex2(int value)
{
    return QString::number(value & 0xFF, 16).toUpper().rightJustified(2, u'0');
}

// Every byte depends on its address, so a chunk stored in the wrong block shows.
quint8 patternByte(int address) { return quint8((address & 0xFF) + 0x3B * (address >> 8) + 0x11); }

// A chip behind a fake adapter: answers the preparation, read and write scripts the way the
// adapter does ("!0010" and one echo per operation after the first start), for chips with one
// address byte (block number in the control byte) or two (high byte first).
struct FakeAdapter {
    std::vector<quint8> chip = std::vector<quint8>(8192, 0xFF);
    int addressBytes = 1;
    // Called with each chunk's address; returns the answer to send instead (empty: none).
    std::function<QString(int address, const QString& answer)> shape;

    int hexAt(const QString& command, int at) const
    {
        return command.mid(at, 2).toInt(nullptr, 16);
    }

    QString answer(const QString& command)
    {
        if (command == QLatin1String("$0017\r")) return QStringLiteral("!0017\r");
        if (command == QLatin1String("$001004720664\r")) return QStringLiteral("!0010720664\r");
        if (command.startsWith(QLatin1String("$0000"))) return QStringLiteral("!0000ID01\r");
        if (!command.startsWith(QLatin1String("$0010"))) return {};
        if (command.startsWith(QLatin1String("$001005"))) {
            // A probe: the control byte alone. A chip with two address bytes (its pins low)
            // answers A0 only; one with one address byte every block.
            const int control = hexAt(command, 11);
            const bool answers = addressBytes == 1 || (control & 0x0E) == 0;
            return QStringLiteral("!0010%1%2P\r")
                .arg(answers ? QStringLiteral("01") : QStringLiteral("N"), hex2(control));
        }
        // "$0010", length, start, send control byte, a send per address byte: then a repeated
        // start for a read, data sends for a write.
        const int a = addressBytes == 1
                          ? ((hexAt(command, 11) & 0x0E) / 2) * 256 + hexAt(command, 15)
                          : hexAt(command, 15) * 256 + hexAt(command, 19);
        const int rest = 13 + 4 * addressBytes;
        QString body = QStringLiteral("0010") + command.mid(9, rest - 9);
        if (command.mid(rest, 2) == QLatin1String("00")) {
            body += u'R' + command.mid(rest + 2, 4);
            for (int j = 0; j < 16; ++j)
                body += (j < 15 ? QStringLiteral("02") : QStringLiteral("03")) + hex2(chip[a + j]);
        } else {
            for (int j = 0; j < 8; ++j) {
                chip[a + j] = quint8(hexAt(command, rest + 2 + 4 * j));
                body += command.mid(rest + 4 * j, 4);
            }
        }
        const QString whole = QStringLiteral("!") + body + QStringLiteral("P\r");
        return shape ? shape(a, whole) : whole;
    }
};

enum class Op { Read, Verify, Write };

// The protocol on a link to the fake adapter, with every report recorded.
struct Rig {
    explicit Rig(const QString& device)
    {
        FakePort::resetPorts();
        FakePort::addPort(kPort,
                          [this](const QString& command) { return adapter.answer(command); });
        commands.setRxProcessor(255);
        link.open(kPort, QStringLiteral("115200,n,8,1"));
        editor.selectDevice(device);
        adapter.addressBytes = editor.device()->addressBytes;
        QObject::connect(&commands, &CommandLink::rxText, &link,
                         [this](const QString& t) { rxText = t; });
        QObject::connect(&commands, &CommandLink::txText, &link, [this](const QString& t) {
            if (portLost) txAfterLoss << t;
        });
        QObject::connect(&link, &AdapterLink::portLost, &link, [this] { portLost = true; });
        const auto record = [this](const Report& r) { reports << r.caption + u'|' + r.message; };
        QObject::connect(&link, &AdapterLink::failed, &link, record);
        QObject::connect(&commands, &CommandLink::failed, &link, record);
        QObject::connect(&protocol, &AdapterProtocol::report, &link, record);
    }

    void run(Op op)
    {
        switch (op) {
        case Op::Read: protocol.Read(); break;
        case Op::Verify: protocol.Verify(); break;
        case Op::Write: protocol.Write(); break;
        }
    }

    int size() const { return editor.device_size(); }
    //! The commands sent after the preparation, the probes of the socket left out.
    QStringList chunkCommands() const
    {
        QStringList chunks = port.written().mid(2);
        chunks.removeIf([](const QString& c) { return c.startsWith(QLatin1String("$001005")); });
        return chunks;
    }

    FakeAdapter adapter;
    FakePort& port = *new FakePort;  // owned by the link
    AdapterLink link{std::unique_ptr<PortController>(&port)};
    CommandLink commands{link};
    ImageEditor editor;
    TransferGuard guard;
    AdapterProtocol protocol{editor, commands, guard};
    QString rxText;
    bool portLost = false;
    QStringList txAfterLoss;
    QStringList reports;  //!< "caption|message" of each report, in order
};

void fillImage(ImageEditor& editor, int size)
{
    for (int a = 0; a < size; ++a) editor.image()[a] = patternByte(a);
}

void fillChip(FakeAdapter& adapter, int size)
{
    for (int a = 0; a < size; ++a) adapter.chip[a] = patternByte(a);
}

}  // namespace

Q_DECLARE_METATYPE(Op)

class TestAdapterProtocol : public QObject {
    Q_OBJECT
private slots:
    void transferSendsEveryChunk_data();
    void transferSendsEveryChunk();
    void verifyJudgesWholeDevice();
    void chipRefusesAByte_data();
    void chipRefusesAByte();
    void noPortBeepsAndSendsNothing();
    void answerOutsideReadStoresNothing_data();
    void answerOutsideReadStoresNothing();
    void answersInOddPieces_data();
    void answersInOddPieces();
    void unansweredChunksAreReported_data();
    void unansweredChunksAreReported();
    void answersThatDoNotCheck_data();
    void answersThatDoNotCheck();
    void portFailsMidTransfer();
    void secondTransferRefusedWhileBusy();
    void abortEndsTransferQuietly();
    void singleCommands_data();
    void singleCommands();
};

void TestAdapterProtocol::transferSendsEveryChunk_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<Op>("op");
    QTest::addColumn<int>("chunks");
    QTest::addColumn<int>("chunkAddress");
    QTest::addColumn<QString>("command");

    const QString reads = QStringLiteral("0202020202020202020202020202020304\r");
    QTest::newRow("24AA00 read: one chunk")
        << "24AA00" << Op::Read << 1 << 0x000 << "$00101A0001A001000001A1" + reads;
    QTest::newRow("24AA16 read chunk 0x530")
        << "24AA16" << Op::Read << 128 << 0x530 << "$00101A0001AA01300001AB" + reads;
    QTest::newRow("24AA16 read chunk 0x700: block 7")
        << "24AA16" << Op::Read << 128 << 0x700 << "$00101A0001AE01000001AF" + reads;
    QTest::newRow("24AA16 verify chunk 0x7F0")
        << "24AA16" << Op::Verify << 128 << 0x7F0 << "$00101A0001AE01F00001AF" + reads;
    QTest::newRow("24AA04 write chunk 0x1F8")
        << "24AA04" << Op::Write << 64 << 0x1F8
        << "$0010170001A201F8014401450146014701480149014A014B04\r";
    QTest::newRow("24AA01 write chunk 0x078")
        << "24AA01" << Op::Write << 16 << 0x078
        << "$0010170001A001780189018A018B018C018D018E018F019004\r";
    QTest::newRow("24AA64 read chunk 0x0000")
        << "24AA64" << Op::Read << 512 << 0x0000 << "$00101C0001A0010001000001A1" + reads;
    QTest::newRow("24AA64 read chunk 0x1230: two address bytes")
        << "24AA64" << Op::Read << 512 << 0x1230 << "$00101C0001A0011201300001A1" + reads;
    QTest::newRow("24AA64 verify chunk 0x1FF0")
        << "24AA64" << Op::Verify << 512 << 0x1FF0 << "$00101C0001A0011F01F00001A1" + reads;
    QTest::newRow("24AA32 write chunk 0x0FF8")
        << "24AA32" << Op::Write << 512 << 0x0FF8
        << "$0010190001A0010F01F8017E017F018001810182018301840185" + QStringLiteral("04\r");
}

void TestAdapterProtocol::transferSendsEveryChunk()
{
    QFETCH(QString, device);
    QFETCH(Op, op);
    QFETCH(int, chunks);
    QFETCH(int, chunkAddress);
    QFETCH(QString, command);

    Rig rig(device);
    if (op == Op::Write) fillImage(rig.editor, rig.size());
    else fillChip(rig.adapter, rig.size());
    QSignalSpy counter(&rig.protocol, &AdapterProtocol::bytecounterChanged);
    rig.run(op);

    const QStringList written = rig.port.written();
    QCOMPARE(written.mid(0, 2), QStringList({"$0017\r", "$001004720664\r"}));
    QCOMPARE(rig.chunkCommands().size(), chunks);
    const int chunkSize = rig.size() / chunks;
    QCOMPARE(rig.chunkCommands().at(chunkAddress / chunkSize), command);

    // Every byte moved to its own address, whichever way it went.
    for (int a = 0; a < rig.size(); ++a) {
        QCOMPARE(rig.adapter.chip[a], patternByte(a));
        QCOMPARE(rig.editor.chipCopy()[a], patternByte(a));
        if (op != Op::Verify) QCOMPARE(rig.editor.image()[a], patternByte(a));
    }
    QCOMPARE(rig.protocol.bytecounter(), QString::number(rig.size()));
    QCOMPARE(counter.last().at(0).toString(), QString::number(rig.size()));
    QCOMPARE(rig.reports, QStringList());
    QCOMPARE(rig.protocol.transfer_state(), qint16(0));
    QVERIFY(!rig.guard.running());
}

void TestAdapterProtocol::verifyJudgesWholeDevice()
{
    Rig rig(QStringLiteral("24AA16"));
    fillChip(rig.adapter, 2048);
    fillImage(rig.editor, 2048);
    rig.editor.buffer_sync();  // chip copy agrees with the image before the Verify
    const QList<int> differing = {0x005, 0x512, 0x513, 0x7FF};
    for (int a : differing) rig.editor.image()[a] ^= 0x40;
    const ImageBytes before = rig.editor.image();

    rig.protocol.Verify();

    QCOMPARE(rig.protocol.verify_mode(), qint16(-1));
    QVERIFY(rig.editor.image() == before);  // the user's data stays
    for (int a = 0; a < 2048; ++a) QCOMPARE(rig.editor.chipCopy()[a], patternByte(a));
    QCOMPARE(rig.editor.errorsText(), QStringLiteral("4"));  // pages 0, 5 and 7
    QVERIFY(rig.editor.cellRed(5));
    QVERIFY(!rig.editor.cellRed(4));

    // The count is the device's: paging afterwards does not add the page's red cells again.
    rig.editor.setPage(5);
    rig.editor.setPage(0);
    QCOMPARE(rig.editor.errorsText(), QStringLiteral("4"));

    // The result names the first difference with the chip's and the image's byte.
    const VerifyResult& result = rig.editor.verifyResult();
    QVERIFY(result.judged);
    QVERIFY(!result.passed());
    QCOMPARE(result.compared, 2048);
    QCOMPARE(result.uncompared, 0);
    QCOMPARE(result.differences, 4);
    QCOMPARE(result.firstDifference, 0x005);
    QCOMPARE(result.chipByte, patternByte(0x005));
    QCOMPARE(result.imageByte, quint8(patternByte(0x005) ^ 0x40));
    // One bit apart at every difference: the likely cause is said beside the numbers.
    QCOMPARE(result.text(),
             QStringLiteral("Verify: 4 of 2048 bytes differ, in 3 chunk(s). The first at 0x00005: "
                            "the chip holds %1, the image %2.\nEach differing byte differs in one "
                            "bit only, scattered: a weak chip or noise on the line. Run the Verify "
                            "again; if the same bits differ, the chip is failing.")
                 .arg(hex2(patternByte(5)), hex2(patternByte(5) ^ 0x40)));

    // Once the image holds what the chip does, the next Verify passes; a Read drops the result.
    for (int a : differing) rig.editor.image()[a] ^= 0x40;
    rig.protocol.Verify();
    QVERIFY(rig.editor.verifyResult().passed());
    QCOMPARE(rig.editor.verifyResult().text(),
             QStringLiteral("Verify: the chip holds the image, all 2048 bytes alike."));
    rig.protocol.Read();
    QVERIFY(!rig.editor.verifyResult().judged);
}

void TestAdapterProtocol::chipRefusesAByte_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<Op>("op");
    QTest::addColumn<int>("refusedFrom");  // chunks from this address on are refused
    QTest::addColumn<QString>("refusal");  // the adapter's answer to them
    QTest::addColumn<int>("lost");         // a chunk left unanswered; -1: none
    QTest::addColumn<QString>("bytes");
    QTest::addColumn<QString>("alert");

    QTest::newRow("24AA02 read, no chip")
        << "24AA02" << Op::Read << 0 << "!0010NA0P\r" << -1 << "0"
        << "Read error|Read: no chip answered to control byte A0 (chunk at address 0x00000). "
           "Nothing more was sent; the image holds its old bytes from there on.\r\n\r\nCheck "
           "that the chip is seated, that it is a 24AA02 as the device list says, and that its "
           "address pins A2..A0 are tied low, then run the Read again.";
    QTest::newRow("24AA64 write, no chip")
        << "24AA64" << Op::Write << 0 << "!0010NA0P\r" << -1 << "0"
        << "Write error|Write: no chip answered to control byte A0 (chunk at address 0x00000). "
           "Nothing more was sent; the bytes from there on were not written.\r\n\r\nCheck "
           "that the chip is seated, that it is a 24AA64 as the device list says, and that its "
           "address pins A2..A0 are tied low, then run the Write again.";
    // A chip with address pins in a 24AA16 socket answers block 0 only.
    QTest::newRow("24AA16 read, a chunk lost, then block 1 refused")
        << "24AA16" << Op::Read << 0x100 << "!0010NA2P\r" << 0x30 << "240"
        << "Read error|Read: no chip answered to control byte A2 (chunk at address 0x00100). "
           "Nothing more was sent; the image holds its old bytes from there on.\r\n\r\nBefore "
           "that, 1 chunk(s) were not answered; the first at address 0x00030. The image holds "
           "its old bytes there.\r\n\r\nCheck that the chip is seated, that it is a 24AA16 as "
           "the device list says, and that its address pins A2..A0 are tied low, then run the "
           "Read again.";
    QTest::newRow("24AA32 verify, address byte refused")
        << "24AA32" << Op::Verify << 0x800 << "!001001A0N08P\r" << -1 << "2048"
        << "Verify error|Verify: the chip did not acknowledge byte 2 sent (08) of the chunk at "
           "address 0x00800. Nothing more was sent; the bytes from there on were not compared "
           "with the chip.\r\n\r\nCheck that the chip is seated and that it is a 24AA32 as "
           "the device list says, then run the Verify again.";
    QTest::newRow("24AA32 write, data byte refused")
        << "24AA32" << Op::Write << 0x100 << "!001001A001010100N4CP\r" << -1 << "256"
        << "Write error|Write: the chip did not acknowledge byte 4 sent (4C) of the chunk at "
           "address 0x00100. Nothing more was sent; the bytes from there on may not have reached "
           "the chip.\r\n\r\nCheck that the chip is seated and that it is a 24AA32 as the "
           "device list says, then run the Write again.";
}

// The adapter's answer that the chip did not acknowledge a byte stores nothing, ends the
// transfer at that chunk and gives one report that says what to check.
void TestAdapterProtocol::chipRefusesAByte()
{
    QFETCH(QString, device);
    QFETCH(Op, op);
    QFETCH(int, refusedFrom);
    QFETCH(QString, refusal);
    QFETCH(int, lost);
    QFETCH(QString, bytes);
    QFETCH(QString, alert);

    Rig rig(device);
    fillChip(rig.adapter, rig.size());
    if (op == Op::Write) fillImage(rig.editor, rig.size());
    rig.adapter.shape = [&](int address, const QString& answer) -> QString {
        if (address == lost) return {};
        return address >= refusedFrom ? refusal : answer;
    };
    const ImageBytes image = rig.editor.image();

    rig.run(op);

    QCOMPARE(rig.reports, QStringList{alert});
    QCOMPARE(rig.protocol.bytecounter(), bytes);
    const int chunkSize = op == Op::Write ? 8 : 16;
    QCOMPARE(rig.chunkCommands().size(), refusedFrom / chunkSize + 1);
    if (op == Op::Verify) {
        // The refused chunk brought no data: it and everything behind it went uncompared.
        const VerifyResult& result = rig.editor.verifyResult();
        QCOMPARE(result.compared, refusedFrom);
        QCOMPARE(result.uncompared, rig.size() - refusedFrom);
        QCOMPARE(result.firstUncompared, refusedFrom);
        QVERIFY(!result.passed());
    }
    if (op != Op::Write) {
        QVERIFY(std::equal(image.begin() + refusedFrom, image.end(),
                           rig.editor.image().begin() + refusedFrom));
        if (refusedFrom > 0)
            QCOMPARE(rig.editor.chipCopy()[refusedFrom - 1], patternByte(refusedFrom - 1));
    }
    QCOMPARE(rig.protocol.transfer_state(), qint16(0));
    QVERIFY(!rig.guard.running());
}

void TestAdapterProtocol::noPortBeepsAndSendsNothing()
{
    Rig rig(QStringLiteral("24AA02"));
    rig.link.close();
    QSignalSpy beeps(&rig.protocol, &AdapterProtocol::beep);
    rig.protocol.Read();
    rig.protocol.Write();
    rig.protocol.Ping();
    QCOMPARE(beeps.size(), 2);  // Read and Write; Ping only shows the text
    QCOMPARE(rig.rxText, QStringLiteral("[No port is selected]"));
    QCOMPARE(rig.port.written(), QStringList());
    QCOMPARE(rig.reports, QStringList());
}

void TestAdapterProtocol::answerOutsideReadStoresNothing_data()
{
    QTest::addColumn<bool>("duringWrite");
    QTest::newRow("no transfer running") << false;
    QTest::newRow("answer to a write chunk") << true;
}

// A "0010" answer carrying read data changes no byte unless a read chunk is in flight, but is
// still the receive box's text. Outside a transfer it becomes the last response; as the
// answer to a write chunk it does not match the chunk and counts nothing.
void TestAdapterProtocol::answerOutsideReadStoresNothing()
{
    QFETCH(bool, duringWrite);
    Rig rig(QStringLiteral("24AA02"));
    const QString body =
        QStringLiteral("001001A00100R01A1") + QStringLiteral("0233").repeated(16) + u'P';
    const QString answer = u'!' + body + u'\r';
    const ImageBytes image = rig.editor.image();

    if (duringWrite) {
        rig.adapter.shape = [&](int address, const QString& real) {
            return address < 0x10 ? answer : real;
        };
        rig.protocol.Write();
        QCOMPARE(rig.protocol.bytecounter(), QStringLiteral("240"));
        QCOMPARE(rig.reports.size(), 1);
        QVERIFY2(rig.reports[0].startsWith(QStringLiteral("Write error|Write: 2 of 32 chunks")),
                 qPrintable(rig.reports[0]));
    } else {
        rig.port.inject(answer);
        QTRY_COMPARE(rig.rxText, u'!' + body + QStringLiteral("[cr]"));
        QCOMPARE(rig.commands.lastResponse(), QStringLiteral("0010"));
    }
    QVERIFY(rig.editor.image() == image);
    QVERIFY(rig.editor.chipCopy() == image);
}

void TestAdapterProtocol::answersInOddPieces_data()
{
    QTest::addColumn<int>("pieceSize");
    QTest::addColumn<QString>("before");
    QTest::newRow("split in pieces of 7") << 7 << "";
    QTest::newRow("one piece per character") << 1 << "";
    QTest::newRow("empty answer in front") << 0 << "!\r";
    QTest::newRow("junk and LF in front") << 0 << "xx\n\r\a";
}

void TestAdapterProtocol::answersInOddPieces()
{
    QFETCH(int, pieceSize);
    QFETCH(QString, before);

    Rig rig(QStringLiteral("24AA01"));
    fillChip(rig.adapter, 128);
    FakePort::device(kPort)->pieceSize = pieceSize;
    rig.adapter.shape = [&](int, const QString& answer) { return before + answer; };

    rig.protocol.Read();

    for (int a = 0; a < 128; ++a) QCOMPARE(rig.editor.image()[a], patternByte(a));
    QCOMPARE(rig.protocol.bytecounter(), QStringLiteral("128"));
    QCOMPARE(rig.reports, QStringList());
}

void TestAdapterProtocol::unansweredChunksAreReported_data()
{
    QTest::addColumn<Op>("op");
    QTest::addColumn<QString>("bytes");
    QTest::addColumn<QString>("alert");
    const QString check =
        "\r\n\r\nCheck the cable and that the port selected is the adapter's, that the chip is "
        "seated and that it is a 24AA02 as the device list says, then run the %1 again.";
    QTest::newRow("read")
        << Op::Read << "224"
        << "Read error|Read: 2 of 16 chunks were not answered; the first at address 0x00030. "
           "The image holds its old bytes there."
               + check.arg("Read");
    QTest::newRow("verify")
        << Op::Verify << "224"
        << "Verify error|Verify: 2 of 16 chunks were not answered; the first at address 0x00030. "
           "Those bytes were not compared with the chip."
               + check.arg("Verify");
    QTest::newRow("write")
        << Op::Write << "240"
        << "Write error|Write: 2 of 32 chunks were not answered; the first at address 0x00030. "
           "Those bytes may not have reached the chip."
               + check.arg("Write");
}

// The adapter leaves the chunks at 0x30 and 0xA0 unanswered: one report, and "Bytes I/O"
// counts only what moved.
void TestAdapterProtocol::unansweredChunksAreReported()
{
    QFETCH(Op, op);
    QFETCH(QString, bytes);
    QFETCH(QString, alert);

    Rig rig(QStringLiteral("24AA02"));
    fillChip(rig.adapter, 256);
    if (op == Op::Write) fillImage(rig.editor, 256);
    rig.adapter.shape = [&](int address, const QString& answer) -> QString {
        return address == 0x30 || address == 0xA0 ? QString() : answer;
    };

    rig.run(op);

    QCOMPARE(rig.reports, QStringList{alert});
    QCOMPARE(rig.protocol.bytecounter(), bytes);
    if (op == Op::Read) {
        for (int a = 0x30; a < 0x40; ++a) QCOMPARE(rig.editor.image()[a], quint8(0));
        QCOMPARE(rig.editor.image()[0x40], patternByte(0x40));
    }
    // A Verify with gaps is no pass, even where the chip copy there happens to agree.
    const VerifyResult& result = rig.editor.verifyResult();
    QCOMPARE(result.judged, op == Op::Verify);
    if (op == Op::Verify) {
        QVERIFY(!result.passed());
        QCOMPARE(result.compared, 224);
        QCOMPARE(result.uncompared, 32);
        QCOMPARE(result.firstUncompared, 0x30);
    }
}

void TestAdapterProtocol::answersThatDoNotCheck_data()
{
    QTest::addColumn<Op>("op");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("bytes");
    QTest::addColumn<QString>("problem");  // empty: no report

    QTest::newRow("read: one character lost") << Op::Read << "drop"
                                              << "240"
                                              << "the answer has 81 characters where 82 belong";
    QTest::newRow("read: cut short") << Op::Read << "cut"
                                     << "240"
                                     << "the answer has 57 characters where 82 belong";
    QTest::newRow("read: another chunk's address") << Op::Read << "address"
                                                   << "240"
                                                   << "byte 2 sent was 30";
    QTest::newRow("read: late, behind the next answer") << Op::Read << "late"
                                                        << "240"
                                                        << "byte 2 sent was 40";
    QTest::newRow("read: every answer twice") << Op::Read << "twice"
                                              << "256"
                                              << "";
    QTest::newRow("verify: data not hexadecimal") << Op::Verify << "garble"
                                                  << "240"
                                                  << "read byte 1 comes as";
    QTest::newRow("write: lost command, stale answer") << Op::Write << "stale"
                                                       << "248"
                                                       << "byte 2 sent was 30";
    QTest::newRow("write: every answer twice") << Op::Write << "twice"
                                               << "256"
                                               << "";
}

// Answers that do not match the chunk in flight store nothing and count nothing: the chunk is
// reported as unanswered, with what was wrong, and no other byte of the image moves.
void TestAdapterProtocol::answersThatDoNotCheck()
{
    QFETCH(Op, op);
    QFETCH(QString, fault);
    QFETCH(QString, bytes);
    QFETCH(QString, problem);

    Rig rig(QStringLiteral("24AA02"));
    if (op == Op::Write) fillImage(rig.editor, 256);  // onto an erased chip
    else fillChip(rig.adapter, 256);
    const std::vector<quint8> chipBefore = rig.adapter.chip;
    QString previous;
    QString held;
    rig.adapter.shape = [&](int address, const QString& answer) -> QString {
        const QString last = std::exchange(previous, answer);
        if (fault == QLatin1String("twice")) return answer + answer;
        if (fault == QLatin1String("late") && address == 0x40) return held + answer;
        if (address != 0x30) return answer;
        QString bad = answer;
        if (fault == QLatin1String("drop")) bad.remove(40, 1);
        if (fault == QLatin1String("cut")) bad = answer.left(58) + u'\r';
        if (fault == QLatin1String("address")) bad.replace(9, 4, QStringLiteral("0100"));
        if (fault == QLatin1String("garble")) bad.replace(20, 2, QStringLiteral("?1"));
        if (fault == QLatin1String("late")) {
            held = answer;
            return {};
        }
        if (fault == QLatin1String("stale")) {
            // The command was lost on its way: the chip is untouched and the answer is old.
            for (int a = 0x30; a < 0x38; ++a) rig.adapter.chip[a] = chipBefore[a];
            return last;
        }
        return bad;
    };

    rig.run(op);

    QCOMPARE(rig.protocol.bytecounter(), bytes);
    if (problem.isEmpty()) {
        QCOMPARE(rig.reports, QStringList());
    } else {
        QCOMPARE(rig.reports.size(), 1);
        QVERIFY2(rig.reports[0].contains(QStringLiteral("1 of %1 chunks were not answered; the "
                                                        "first at address 0x00030")
                                             .arg(op == Op::Write ? 32 : 16)),
                 qPrintable(rig.reports[0]));
        QVERIFY2(rig.reports[0].contains(problem), qPrintable(rig.reports[0]));
    }
    // Only the bytes that really moved moved.
    const bool damaged = !problem.isEmpty();
    for (int a = 0; a < 256; ++a) {
        const bool inChunk = damaged && a >= 0x30 && a < 0x30 + (op == Op::Write ? 8 : 16);
        if (op == Op::Write) {
            QCOMPARE(rig.adapter.chip[a], inChunk ? chipBefore[a] : patternByte(a));
        } else {
            QCOMPARE(rig.editor.chipCopy()[a], inChunk ? quint8(0) : rig.adapter.chip[a]);
            if (op == Op::Read) QCOMPARE(rig.editor.image()[a], rig.editor.chipCopy()[a]);
        }
    }
}

// The cable is pulled while the chunk at 0x100 is on its way: one alert, the port is closed,
// and nothing more is sent or shown as sent.
void TestAdapterProtocol::portFailsMidTransfer()
{
    Rig rig(QStringLiteral("24AA16"));
    rig.adapter.shape = [&](int address, const QString& answer) -> QString {
        if (address != 0x100) return answer;
        rig.port.unplug();
        return {};
    };

    rig.protocol.Read();

    QCOMPARE(rig.reports.size(), 1);
    // Found by the notification that runs while the command is on the line, or by the read.
    QVERIFY2(rig.reports[0].startsWith(QStringLiteral("PortController error|"))
                 || rig.reports[0].startsWith(QStringLiteral("ComWriteFast error|")),
             qPrintable(rig.reports[0]));
    QVERIFY(!rig.link.isOpen());
    QVERIFY(!rig.port.isOpen());
    QCOMPARE(rig.chunkCommands().size(), 0x100 / 16 + 1);
    QCOMPARE(rig.txAfterLoss, QStringList());
    QCOMPARE(rig.protocol.bytecounter(), QStringLiteral("256"));
    QVERIFY(!rig.guard.running());
}

// A click on Read or Write that is handled inside a running transfer is refused with a beep.
void TestAdapterProtocol::secondTransferRefusedWhileBusy()
{
    Rig rig(QStringLiteral("24AA02"));
    QSignalSpy beeps(&rig.protocol, &AdapterProtocol::beep);
    bool busyInside = false;
    rig.adapter.shape = [&](int address, const QString& answer) {
        if (address == 0x80) {
            QTimer::singleShot(0, &rig.protocol, [&] {
                busyInside = rig.guard.running();
                rig.protocol.Write();
                rig.protocol.Read();
            });
        }
        return answer;
    };

    rig.protocol.Read();

    QVERIFY(busyInside);
    QCOMPARE(beeps.size(), 2);
    QCOMPARE(rig.chunkCommands().size(), 16);
    for (const QString& c : rig.chunkCommands()) QVERIFY(c.startsWith(QLatin1String("$00101A")));
    QVERIFY(!rig.guard.running());
    QCOMPARE(rig.reports, QStringList());
}

// abort() (the window closing) ends the transfer before its next chunk, without a report.
void TestAdapterProtocol::abortEndsTransferQuietly()
{
    Rig rig(QStringLiteral("24AA04"));
    rig.adapter.shape = [&](int address, const QString& answer) {
        if (address == 0x40) QTimer::singleShot(0, &rig.protocol, [&] { rig.guard.abort(); });
        return answer;
    };

    rig.protocol.Write();

    QCOMPARE(rig.chunkCommands().size(), 0x40 / 8 + 1);
    QCOMPARE(rig.reports, QStringList());
    QVERIFY(!rig.guard.running());
    QCOMPARE(rig.protocol.transfer_state(), qint16(0));

    rig.adapter.shape = {};
    rig.guard.abort();  // no transfer running: the next one is not cut short
    rig.protocol.Write();
    QCOMPARE(rig.protocol.bytecounter(), QStringLiteral("512"));
}

void TestAdapterProtocol::singleCommands_data()
{
    QTest::addColumn<int>("which");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("shown");
    QTest::newRow("Ping") << 0 << "$0000\r"
                          << "!0000ID01[cr]";
    QTest::newRow("Rst?") << 1 << "$0006\r"
                          << "";
    QTest::newRow("Rst!") << 2 << "$0007\r"
                          << "";
}

void TestAdapterProtocol::singleCommands()
{
    QFETCH(int, which);
    QFETCH(QString, command);
    QFETCH(QString, shown);
    Rig rig(QStringLiteral("24AA02"));
    if (which == 0) rig.protocol.Ping();
    if (which == 1) rig.protocol.RstQuery();
    if (which == 2) rig.protocol.RstForce();
    QCOMPARE(rig.port.written(), QStringList{command});
    QTRY_COMPARE(rig.rxText, shown);  // the answer arrives through DataReceived
    QCOMPARE(rig.protocol.transfer_state(), qint16(0));
}

QTEST_GUILESS_MAIN(TestAdapterProtocol)
#include "tst_adapterprotocol.moc"
