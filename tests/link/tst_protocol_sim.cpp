// The adapter protocol against the simulated adapter on a pseudo-terminal, through the real
// serial port component: whole-device transfers with one and two address bytes and
// address-dependent content, Verifies that find differences off screen, a missing chip, a
// dropped answer and a hang-up. The simulator's chip dump is
// the independent account of what a Write left on the chip. Transfers with realistic timing
// print their wall time against the simulator's wire time and the CPU time used.

#include "adapterlink.h"
#include "adapterprotocol.h"
#include "commandlink.h"
#include "imageeditor.h"
#include "serialportcontroller.h"
#include "simprocess.h"
#include "transferguard.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QtTest>

#include <algorithm>
#include <ctime>

namespace {

// The simulated adapter with its chip dump and statistics, written when it ends.
class Sim {
public:
    bool start(QStringList args)
    {
        args << QStringLiteral("--chip-dump") << sim_.file(QStringLiteral("chip.bin"))
             << QStringLiteral("--stats") << sim_.file(QStringLiteral("stats.txt"));
        return sim_.start(args);
    }
    void stop() { sim_.stop(); }

    QString path() const { return sim_.path(); }
    QByteArray chip() const { return sim_.read(QStringLiteral("chip.bin")); }
    double wireSeconds() const { return simWireSeconds(sim_.read(QStringLiteral("stats.txt"))); }

private:
    SimProcess sim_;
};

// The protocol on the simulator's terminal, every report recorded.
struct Rig {
    // simDevice: the chip behind the adapter when it is not the device selected.
    bool open(const QString& device, const QStringList& simArgs, const QString& simDevice = {})
    {
        const QString chip = simDevice.isEmpty() ? device : simDevice;
        if (!sim.start(QStringList{QStringLiteral("--device"), chip} + simArgs)) return false;
        commands.setRxProcessor(255);
        editor.selectDevice(device);
        QObject::connect(&link, &AdapterLink::portLost, &link, [this] { portLost = true; });
        QObject::connect(&commands, &CommandLink::txText, &link, [this](const QString& t) {
            ++sent;
            if (portLost) txAfterLoss << t;
        });
        const auto record = [this](const Report& r) { alerts << r.caption + u'|' + r.message; };
        QObject::connect(&link, &AdapterLink::failed, &link, record);
        QObject::connect(&protocol, &AdapterProtocol::report, &link, record);
        return link.open(sim.path(), QStringLiteral("115200,n,8,1"));
    }

    // Runs one transfer and prints its wall and CPU time against the simulator's wire time.
    void timed(const char* what, void (AdapterProtocol::*op)())
    {
        QElapsedTimer wall;
        const std::clock_t cpu = std::clock();
        wall.start();
        (protocol.*op)();
        const double seconds = wall.nsecsElapsed() / 1e9;
        const double cpuSeconds = double(std::clock() - cpu) / CLOCKS_PER_SEC;
        link.close();
        sim.stop();
        const double wire = sim.wireSeconds();
        qInfo("%s: wall %.3f s, wire limit %.3f s, ratio %.3f, CPU %.3f s (%.1f %% of wall)", what,
              seconds, wire, wire > 0 ? seconds / wire : 0.0, cpuSeconds,
              100.0 * cpuSeconds / seconds);
    }

    Sim sim;
    AdapterLink link{std::make_unique<SerialPortController>()};
    CommandLink commands{link};
    ImageEditor editor;
    TransferGuard guard;
    AdapterProtocol protocol{editor, commands, guard};
    bool portLost = false;
    int sent = 0;  //!< commands sent, the two preparation commands included
    QStringList txAfterLoss;
    QStringList alerts;  //!< "caption|message" of each report
};

}  // namespace

class TestProtocolSim : public QObject {
    Q_OBJECT
private slots:
    void read24AA16();
    void write24AA04();
    void verifyFindsDifferencesOffScreen();
    void read24AA64();
    void write24AA32();
    void verify24AA64FindsDifferenceAt1FF0();
    void missingChipIsReported_data();
    void missingChipIsReported();
    void droppedAnswerIsReported();
    void damagedAnswerSetAside_data();
    void damagedAnswerSetAside();
    void hangUpEndsTransfer();
    void adapterGivenUp_data();
    void adapterGivenUp();
};

void TestProtocolSim::read24AA16()
{
    Rig rig;
    QVERIFY(rig.open(QStringLiteral("24AA16"),
                     {QStringLiteral("--pattern"), QStringLiteral("--realistic")}));
    rig.timed("24AA16 Read", &AdapterProtocol::Read);

    for (int a = 0; a < 2048; ++a) {
        QCOMPARE(rig.editor.image()[a], simPattern(a));
        QCOMPARE(rig.editor.chipCopy()[a], simPattern(a));
    }
    QCOMPARE(rig.protocol.bytecounter(), QStringLiteral("2048"));
    QCOMPARE(rig.editor.errorsText(), QStringLiteral("0"));
    QCOMPARE(rig.alerts, QStringList());
}

void TestProtocolSim::write24AA04()
{
    Rig rig;
    QVERIFY(rig.open(QStringLiteral("24AA04"), {QStringLiteral("--fill"), QStringLiteral("00"),
                                                QStringLiteral("--realistic")}));
    for (int a = 0; a < 8193; ++a) rig.editor.image()[a] = writePattern(a);
    rig.timed("24AA04 Write", &AdapterProtocol::Write);

    QCOMPARE(rig.protocol.bytecounter(), QStringLiteral("512"));
    QCOMPARE(rig.alerts, QStringList());
    const QByteArray chip = rig.sim.chip();
    QCOMPARE(chip.size(), 512);
    for (int a = 0; a < 512; ++a) QCOMPARE(quint8(chip[a]), writePattern(a));
}

// Differences on pages 0, 5 and 7 while page 0 is shown: "Errors" counts all of them, the
// shown page is painted red, and the image keeps the user's bytes.
void TestProtocolSim::verifyFindsDifferencesOffScreen()
{
    Rig rig;
    QVERIFY(rig.open(QStringLiteral("24AA16"), {QStringLiteral("--pattern")}));
    for (int a = 0; a < 2048; ++a) rig.editor.image()[a] = simPattern(a);
    for (int a : {0x002, 0x5A1, 0x7FF}) rig.editor.image()[a] = quint8(~simPattern(a));
    const ImageBytes image = rig.editor.image();

    rig.protocol.Verify();

    QCOMPARE(rig.editor.errorsText(), QStringLiteral("3"));
    QVERIFY(rig.editor.cellRed(2));
    QVERIFY(rig.editor.image() == image);
    for (int a = 0; a < 2048; ++a) QCOMPARE(rig.editor.chipCopy()[a], simPattern(a));
    QCOMPARE(rig.alerts, QStringList());
}

void TestProtocolSim::read24AA64()
{
    Rig rig;
    QVERIFY(rig.open(QStringLiteral("24AA64"), {QStringLiteral("--pattern")}));
    rig.protocol.Read();

    QCOMPARE(rig.sent, 2 + 2 + 512);  // the preparation, the probes of A0 and A2, the chunks
    for (int a = 0; a < 8192; ++a) {
        QCOMPARE(rig.editor.image()[a], simPattern(a));
        QCOMPARE(rig.editor.chipCopy()[a], simPattern(a));
    }
    QCOMPARE(rig.protocol.bytecounter(), QStringLiteral("8192"));
    QCOMPARE(rig.editor.errorsText(), QStringLiteral("0"));
    QCOMPARE(rig.alerts, QStringList());
}

void TestProtocolSim::write24AA32()
{
    Rig rig;
    QVERIFY(rig.open(QStringLiteral("24AA32"), {}));
    QRandomGenerator random(0x24AA32);
    QByteArray data(4096, 0);
    for (char& b : data) b = char(random.bounded(256));
    for (int a = 0; a < 4096; ++a) rig.editor.image()[a] = quint8(data[a]);

    rig.protocol.Write();

    QCOMPARE(rig.sent, 2 + 2 + 512);  // the preparation, the probes of A0 and A2, the chunks
    QCOMPARE(rig.protocol.bytecounter(), QStringLiteral("4096"));
    QCOMPARE(rig.alerts, QStringList());
    rig.sim.stop();
    QCOMPARE(rig.sim.chip().toHex(), data.toHex());
}

// Page 0 is shown; the one differing byte is on page 31.
void TestProtocolSim::verify24AA64FindsDifferenceAt1FF0()
{
    Rig rig;
    QVERIFY(rig.open(QStringLiteral("24AA64"), {QStringLiteral("--pattern")}));
    for (int a = 0; a < 8192; ++a) rig.editor.image()[a] = simPattern(a);
    rig.editor.image()[0x1FF0] ^= 0x01;
    const ImageBytes image = rig.editor.image();

    rig.protocol.Verify();

    QCOMPARE(rig.editor.errorsText(), QStringLiteral("1"));
    QVERIFY(rig.editor.image() == image);
    QCOMPARE(rig.editor.chipCopy()[0x1FF0], simPattern(0x1FF0));
    QCOMPARE(rig.protocol.bytecounter(), QStringLiteral("8192"));
    QCOMPARE(rig.alerts, QStringList());
}

void TestProtocolSim::missingChipIsReported_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("chip");  // behind the adapter
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<bool>("write");
    QTest::addColumn<int>("sent");
    QTest::addColumn<QString>("alert");

    const QString check = QStringLiteral(
        "\r\n\r\nCheck that the chip is seated, that it is a %1 as the device list says, and "
        "that its address pins A2..A0 are tied low, then run the %2 again.");
    QTest::newRow("24AA64 read, no chip")
        << "24AA64"
        << "24AA64" << QStringList{"--no-chip"} << false << 3
        << "Read error|Read: no chip answered to control byte A0 (chunk at address 0x00000). "
           "Nothing more was sent; the image holds its old bytes from there on."
               + check.arg(QStringLiteral("24AA64"), QStringLiteral("Read"));
    QTest::newRow("24AA02 write, no chip")
        << "24AA02"
        << "24AA02" << QStringList{"--no-chip"} << true << 3
        << "Write error|Write: no chip answered to control byte A0 (chunk at address 0x00000). "
           "Nothing more was sent; the bytes from there on were not written."
               + check.arg(QStringLiteral("24AA02"), QStringLiteral("Write"));
    // The 24AA64's pins are tied low, so it does not answer block 1's control byte.
    QTest::newRow("24AA16 read of a 24AA64")
        << "24AA16"
        << "24AA64" << QStringList{"--pattern"} << false << 2 + 1 + 17
        << "Read error|Read: no chip answered to control byte A2 (chunk at address 0x00100). "
           "Nothing more was sent; the image holds its old bytes from there on."
               + check.arg(QStringLiteral("24AA16"), QStringLiteral("Read"));
}

// No chip answers: one report that says so and what to check, and nothing more is sent.
void TestProtocolSim::missingChipIsReported()
{
    QFETCH(QString, device);
    QFETCH(QString, chip);
    QFETCH(QStringList, simArgs);
    QFETCH(bool, write);
    QFETCH(int, sent);
    QFETCH(QString, alert);

    Rig rig;
    QVERIFY(rig.open(device, simArgs, chip));
    const ImageBytes image = rig.editor.image();
    if (write) rig.protocol.Write();
    else rig.protocol.Read();

    QCOMPARE(rig.alerts, QStringList{alert});
    QCOMPARE(rig.sent, sent);
    QVERIFY(std::equal(image.begin() + 0x100, image.end(), rig.editor.image().begin() + 0x100));
    QVERIFY(rig.link.isOpen());
    QVERIFY(!rig.guard.running());
}

// Command 86 is the read chunk at 0x530 (after "$0017" and the preparation script).
void TestProtocolSim::droppedAnswerIsReported()
{
    Rig rig;
    QVERIFY(rig.open(QStringLiteral("24AA16"), {QStringLiteral("--pattern"),
                                                QStringLiteral("--drop"), QStringLiteral("87")}));
    rig.protocol.Read();

    QCOMPARE(rig.alerts,
             QStringList{"Read error|Read: 1 of 128 chunks were not answered; the first at "
                         "address 0x00530. The image holds its old bytes there.\r\n\r\nCheck "
                         "the cable and that the port selected is the adapter's, that the chip "
                         "is seated and that it is a 24AA16 as the device list says, then run "
                         "the Read again."});
    QCOMPARE(rig.protocol.bytecounter(), QStringLiteral("2032"));
    QCOMPARE(rig.editor.image()[0x530], quint8(0));
    QCOMPARE(rig.editor.image()[0x540], simPattern(0x540));
}

void TestProtocolSim::damagedAnswerSetAside_data()
{
    QTest::addColumn<bool>("verify");
    QTest::addColumn<QString>("how");  // the simulator's --damage kind
    for (const bool verify : {false, true}) {
        for (const char* how : {"digit", "cut", "address"}) {
            QTest::addRow("%s, %s", verify ? "Verify" : "Read", how)
                << verify << QString::fromLatin1(how);
        }
    }
}

// The answer to the chunk at 0x530 (command 87) arrives damaged: nothing of it is stored or
// counted, every other chunk is, and one report names the chunk and the answer set aside.
void TestProtocolSim::damagedAnswerSetAside()
{
    QFETCH(bool, verify);
    QFETCH(QString, how);
    Rig rig;
    QVERIFY(
        rig.open(QStringLiteral("24AA16"), {QStringLiteral("--pattern"), QStringLiteral("--damage"),
                                            QStringLiteral("87:") + how}));
    // Bytes the chip does not hold, so every byte taken from an answer shows. Verify compares
    // against the user's image, which here equals the chip.
    const auto stale = [](int a) { return quint8(~simPattern(a)); };
    for (int a = 0; a < kImageEntries; ++a) {
        rig.editor.image()[a] = verify ? simPattern(a) : stale(a);
        rig.editor.chipCopy()[a] = stale(a);
    }
    const ImageBytes image = rig.editor.image();

    if (verify) rig.protocol.Verify();
    else rig.protocol.Read();

    const auto inChunk = [](int a) { return a >= 0x530 && a < 0x540; };
    for (int a = 0; a < 2048; ++a) {
        QCOMPARE(rig.editor.chipCopy()[a], inChunk(a) ? stale(a) : simPattern(a));
        if (!verify) QCOMPARE(rig.editor.image()[a], rig.editor.chipCopy()[a]);
    }
    if (verify) QVERIFY(rig.editor.image() == image);
    QCOMPARE(rig.protocol.bytecounter(), QStringLiteral("2032"));

    QCOMPARE(rig.alerts.size(), 1);
    const QString operation = verify ? QStringLiteral("Verify") : QStringLiteral("Read");
    QVERIFY2(rig.alerts[0].startsWith(operation + QStringLiteral(" error|") + operation
                                      + QStringLiteral(": 1 of 128 chunks were not answered; "
                                                       "the first at address 0x00530.")),
             qPrintable(rig.alerts[0]));
    QVERIFY2(rig.alerts[0].contains(QStringLiteral("1 answer(s) did not match")),
             qPrintable(rig.alerts[0]));
}

void TestProtocolSim::adapterGivenUp_data()
{
    QTest::addColumn<QStringList>("fault");
    QTest::addColumn<QString>("words");
    QTest::addColumn<QString>("quoted");  // the first answer as the report quotes it
    QTest::newRow("every answer with a character more")
        << QStringList{"--damage", "all:extra"} << "answers in a form this program does not read"
        << QStringLiteral("!001001A00100R01A1") + QStringLiteral("0200").repeated(15)
               + QStringLiteral("0300P \r\n");
    QTest::newRow("every answer damaged")
        << QStringList{"--damage", "all:digit"} << "answers in a form this program does not read"
        << "";
    QTest::newRow("silent after the preparation")
        << QStringList{"--silent-from", "3"} << "the adapter stopped answering"
        << "";
}

// An adapter whose every answer fails the check, or that stops answering, is given up on after
// a few chunks with one report, instead of a second lost on every chunk of the device.
void TestProtocolSim::adapterGivenUp()
{
    QFETCH(QStringList, fault);
    QFETCH(QString, words);
    QFETCH(QString, quoted);
    Rig rig;
    QVERIFY(rig.open(QStringLiteral("24AA16"), QStringList{"--fill", "0"} + fault));
    for (int a = 0; a < 16; ++a) rig.editor.image()[a] = quint8(a);
    rig.protocol.Read();

    QCOMPARE(rig.alerts.size(), 1);
    QVERIFY2(rig.alerts[0].contains(words), qPrintable(rig.alerts[0]));
    if (!quoted.isEmpty()) QVERIFY2(rig.alerts[0].contains(quoted), qPrintable(rig.alerts[0]));
    // The two preparation commands, the probe and three chunks, nothing more.
    QCOMPARE(rig.sent, 2 + 1 + 3);
    QCOMPARE(rig.protocol.bytecounter(), QStringLiteral("0"));
    QCOMPARE(rig.editor.image()[5], quint8(5));  // nothing taken from an answer
}

// The adapter hangs up once command 40 is answered: one alert, the port is closed and the
// remaining chunks are not sent.
void TestProtocolSim::hangUpEndsTransfer()
{
    Rig rig;
    QVERIFY(rig.open(
        QStringLiteral("24AA16"),
        {QStringLiteral("--pattern"), QStringLiteral("--hangup-after"), QStringLiteral("40")}));
    rig.protocol.Read();

    QCOMPARE(rig.alerts.size(), 1);
    QVERIFY(rig.portLost);
    QVERIFY(!rig.link.isOpen());
    QCOMPARE(rig.txAfterLoss, QStringList());
    // Commands 4..40: 1 and 2 prepare the transfer, 3 probes the socket.
    QCOMPARE(rig.protocol.bytecounter(), QString::number(37 * 16));
    QVERIFY(!rig.guard.running());
}

QTEST_GUILESS_MAIN(TestProtocolSim)
#include "tst_protocol_sim.moc"
