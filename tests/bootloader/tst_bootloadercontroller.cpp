// The download core against the in-process fake port: how answer frames become answers in the
// display way and the quiet way, which frames a wait takes for its answer, how each line's
// answer is judged, the TXD echo, and a port that fails while open.

#include "adapterlink.h"
#include "bootloadercontroller.h"
#include "fakeport.h"
#include "filetexts.h"

#include <QSignalSpy>
#include <QtTest>

using bootloader::BootLoaderController;
using bootloader::DownloadResult;
using bootloader::Field;

class TestBootLoaderController : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void displayWayTakesEveryFrame();
    void quietWayTakesEveryFrameWithoutDisplay();
    void unknownAnswerOnlyReachesRxd();
    void waitsPassOverStatusFrames_data();
    void waitsPassOverStatusFrames();
    void answersJudged_data();
    void answersJudged();
    void comwriteEcho_data();
    void comwriteEcho();
    void comwriteWithoutPort();
    void portFailureClosesThePort();

private:
    // One notification carrying text; returns once the controller has handled it.
    void arrive(const QString& text);

    std::unique_ptr<BootLoaderController> c_;
    FakePort* port_ = nullptr;
};

void TestBootLoaderController::init()
{
    FakePort::addPort(QStringLiteral("fake1"));
    auto port = std::make_unique<FakePort>();
    port_ = port.get();
    c_ = std::make_unique<BootLoaderController>(std::move(port));
    c_->openPort(QStringLiteral("fake1"), QStringLiteral("115200,n,8,1"));
    QVERIFY(c_->portOpen());
}

void TestBootLoaderController::cleanup()
{
    c_.reset();
    FakePort::resetPorts();
}

void TestBootLoaderController::arrive(const QString& text)
{
    QSignalSpy received(port_, &PortController::DataReceived);
    port_->inject(text);
    QVERIFY(received.wait(2000));
}

void TestBootLoaderController::displayWayTakesEveryFrame()
{
    QSignalSpy fields(c_.get(), &BootLoaderController::fieldChanged);
    arrive(QStringLiteral("!Ba\r!Bs\r"));
    QList<Field> codes;
    for (const QList<QVariant>& f : fields) {
        if (f.at(0).value<Field>() == Field::ResponseCode) codes << Field::ResponseCode;
    }
    QCOMPARE(codes.size(), 2);  // both decoded, in order: the second is what stays
    QCOMPARE(c_->lastResponse(), QStringLiteral("Bs"));
    QCOMPARE(c_->rxbufferbox(), QStringLiteral("!Bs[cr]"));
    QCOMPARE(c_->responsecode(), QStringLiteral("s"));
    QCOMPARE(c_->responsecodeColour(), bootloader::colours::kRed);
    QCOMPARE(c_->responsedecode(), QStringLiteral("':nn' Checksum mismatch, frame rejected"));
    QCOMPARE(c_->link().pendingChars(), 0);
}

void TestBootLoaderController::quietWayTakesEveryFrameWithoutDisplay()
{
    c_->setShowProgress(false);
    QSignalSpy fields(c_.get(), &BootLoaderController::fieldChanged);

    // Every frame of an arrival is taken, in order; an incomplete one waits for its CR.
    arrive(QStringLiteral("!Ba\r!Bc\r!B"));
    QCOMPARE(c_->lastResponse(), QStringLiteral("Bc"));
    QCOMPARE(c_->link().pendingChars(), 2);

    // A notification that completes no frame leaves the stored answer for the wait to see.
    arrive(QStringLiteral("x"));
    QCOMPARE(c_->lastResponse(), QStringLiteral("Bc"));
    arrive(QStringLiteral("\r"));
    QCOMPARE(c_->lastResponse(), QStringLiteral("Bx"));

    QCOMPARE(fields.count(), 0);  // nothing displayed
    QCOMPARE(c_->responsecode(), QStringLiteral("-"));
    QVERIFY(c_->rxbufferbox().isEmpty());
}

void TestBootLoaderController::unknownAnswerOnlyReachesRxd()
{
    arrive(QStringLiteral("!Ba\r"));
    arrive(QStringLiteral("noise!0001\rtrailing"));
    QCOMPARE(c_->rxbufferbox(), QStringLiteral("!0001[cr]"));
    QCOMPARE(c_->lastResponse(), QStringLiteral("0001"));
    QCOMPARE(c_->responsecode(), QStringLiteral("a"));
    QCOMPARE(c_->responsedecode(), QStringLiteral("':nn' Data bytes received=nn, frame accepted"));
    // Text outside a frame is neither shown nor kept.
    QCOMPARE(c_->link().pendingChars(), 0);
}

void TestBootLoaderController::waitsPassOverStatusFrames_data()
{
    QTest::addColumn<bool>("showProgress");
    // The error line decodes the answer in the quiet way too, where the fields stay as they
    // were.
    QTest::newRow("display way") << true;
    QTest::newRow("quiet way") << false;
}

void TestBootLoaderController::waitsPassOverStatusFrames()
{
    QFETCH(bool, showProgress);
    const QString shown = QStringLiteral("s  ':nn' Checksum mismatch, frame rejected");

    // Every answer comes between two "Bw" status frames, each frame an arrival of its own.
    FakeDevice* device = FakePort::device(QStringLiteral("fake1"));
    device->responder = [](const QString& written) {
        QString answer = QStringLiteral("Ba");
        if (written == QLatin1String("$53EB0D2E\r")) answer = QStringLiteral("Bb");
        else if (written == QLatin1String("$E\r")) answer = QStringLiteral("Be");
        else if (written.endsWith(QLatin1String("FE\r"))) answer = QStringLiteral("Bs");
        else if (written == QLatin1String("$:00000001FF\r")) answer = QStringLiteral("Bc");
        return QStringLiteral("!Bw\r!%1\r!Bw\r").arg(answer);
    };
    device->pieceSize = 4;
    c_->setShowProgress(showProgress);
    c_->clearstats();

    QVERIFY(c_->appentry());
    QVERIFY(c_->booterase());
    const QString rejected = QStringLiteral(":0100000000FE");
    c_->bootload(QStringLiteral("app.hex"),
                 {QStringLiteral(":0100000000FF"), rejected, QStringLiteral(":0100010000FE"),
                  QStringLiteral(":00000001FF")});

    QCOMPARE(c_->blockswritten(), 1);
    QCOMPARE(c_->eofrecords(), 1);
    QCOMPARE(c_->dataerrors(), 2);
    // Each rejection names its own answer and line, not the status that followed it.
    const QStringList lines = c_->errorlist().split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines.at(1), (QStringLiteral("01  ") + shown).leftJustified(56, QLatin1Char(' '))
                              + QLatin1Char('$') + rejected + QStringLiteral("[cr]"));
    QVERIFY(lines.at(0).endsWith(QStringLiteral("$:0100010000FE[cr]")));
}

void TestBootLoaderController::answersJudged_data()
{
    QTest::addColumn<QStringList>("replies");  // what the boot loader sends back for each line
    QTest::addColumn<int>("pieceSize");        // 0: each reply in one piece
    QTest::addColumn<bool>("runWithErrors");
    QTest::addColumn<int>("sent");  // lines that went out
    QTest::addColumn<int>("errors");
    QTest::addColumn<int>("completion");      // eofrecords
    QTest::addColumn<QString>("firstError");  // part of it; empty: the download is complete
    QTest::addColumn<QString>("listed");      // part of the error list

    const QString a = QStringLiteral("!Ba\r");
    const QString c = QStringLiteral("!Bc\r");
    QTest::newRow("clean") << QStringList{a, a, a, c} << 0 << true << 4 << 0 << 1 << QString()
                           << QString();
    QTest::newRow("\"Bc\" before the end record")
        << QStringList{a, c, a, c} << 0 << true << 4 << 1 << 1
        << "answered line 4 of the file with \"Bc\" (Programming complete)"
        << "c  Programming complete";
    QTest::newRow("the end record answered \"Ba\"")
        << QStringList{a, a, a, a} << 0 << true << 4 << 1 << 0
        << "answered the end-of-file record (line 8 of the file) with \"Ba\""
        << "the end-of-file record needs \"Bc\"";
    // The answer to line 2 comes twice, the second time with line 4's rejection right behind
    // it: taken one answer per line, line 4 would pass for accepted.
    QTest::newRow("a late duplicate, then a rejected line")
        << QStringList{a, a + QStringLiteral("!Bs\r"), a, c} << 0 << true << 4 << 1 << 1
        << "an answer came when no line was waiting for one, after line 4 of the file: \"Bs\" "
           "(':nn' Checksum mismatch, frame rejected)"
        << "answer with no line waiting, after line 4";
    QTest::newRow("a duplicate between two lines")
        << QStringList{a + a, a, a, c} << 4 << true << 4 << 1 << 1
        << "no line was waiting for one, after line 2 of the file"
        << "";
    QTest::newRow("a duplicate of the end record's answer")
        << QStringList{a, a, a, c + c} << 0 << true << 4 << 1 << 1
        << "after line 8 of the file: \"Bc\""
        << "";
    QTest::newRow("a garbled answer, listed as received")
        << QStringList{a, QStringLiteral("!B?\r"), a, c} << 0 << true << 4 << 1 << 1
        << "line 4 of the file with \"B?\", which is no answer of the boot loader"
        << "01  B?  Answer not understood";
    QTest::newRow("the data line limit stops at once")
        << QStringList{a, QStringLiteral("!Bl\r"), a, c} << 0 << true << 2 << 1 << 0
        << "rejected line 4 of the file with \"Bl\" (':nn' Data line limit reached, frame "
           "rejected); the line's record holds 2 data bytes"
        << "Stopped at line 4 of the file (a record of 2 data bytes)";
    QTest::newRow("a rejection without Run w/Errors stops at once")
        << QStringList{a, QStringLiteral("!Bs\r"), a, c} << 0 << false << 2 << 1 << 0
        << "rejected line 4 of the file with \"Bs\" (':nn' Checksum mismatch, frame rejected)"
        << "s  ':nn' Checksum mismatch, frame rejected";
}

// Only the end-of-file record answered "Bc" completes a download, and only when every other
// line had one answer of its own.
void TestBootLoaderController::answersJudged()
{
    QFETCH(QStringList, replies);
    QFETCH(int, pieceSize);
    QFETCH(bool, runWithErrors);
    QFETCH(QString, firstError);
    QFETCH(QString, listed);

    const QStringList lines{
        QString::fromLatin1(filetexts::hexRecord(0, 0x0000, "\x11")),
        QString::fromLatin1(filetexts::hexRecord(0, 0x0001, "\x22\x33")),
        QString::fromLatin1(filetexts::hexRecord(0, 0x0003, "\x44")),
        QStringLiteral(":00000001FF"),
    };
    FakeDevice* device = FakePort::device(QStringLiteral("fake1"));
    device->responder = [&](const QString& written) {
        const qsizetype i = lines.indexOf(written.mid(1).chopped(1));
        return i < 0 ? QString() : replies.at(i);
    };
    device->pieceSize = pieceSize;
    c_->setRunWithErrors(runWithErrors);
    c_->clearstats();

    const DownloadResult r = c_->bootload(QStringLiteral("app.hex"), lines, {2, 4, 6, 8});

    QTEST(int(port_->written().size()), "sent");
    QTEST(r.errors, "errors");
    QTEST(c_->dataerrors(), "errors");
    QTEST(c_->eofrecords(), "completion");
    QCOMPARE(r.complete, firstError.isEmpty());
    QVERIFY2(r.firstError.contains(firstError), qPrintable(r.firstError));
    QVERIFY2(c_->errorlist().contains(listed), qPrintable(c_->errorlist()));
    if (r.complete) QVERIFY(c_->errorlist().isEmpty());
}

void TestBootLoaderController::comwriteEcho_data()
{
    QTest::addColumn<QString>("sent");
    QTest::addColumn<QString>("echo");
    QTest::newRow("CR") << "$0000\r"
                        << "$0000[cr]";
    QTest::newRow("CR LF") << "$0000\r\n"
                           << "$0000[nl]";
    QTest::newRow("LF") << "$0000\n"
                        << "$0000[lf]";
    QTest::newRow("none") << "$0000"
                          << "$0000";
    QTest::newRow("only the last terminator") << "$a\rb\r"
                                              << "$a\rb[cr]";
}

void TestBootLoaderController::comwriteEcho()
{
    QFETCH(QString, sent);
    c_->comwrite(sent, 0);
    QTEST(c_->txbufferbox(), "echo");
    QCOMPARE(port_->written(), QStringList{sent});  // the text sent is never altered
}

void TestBootLoaderController::comwriteWithoutPort()
{
    c_->closePort();
    c_->comwrite(QStringLiteral("$0000\r"), 10);
    QCOMPARE(c_->txbufferbox(), QStringLiteral("$0000[cr]"));
    QCOMPARE(c_->rxbufferbox(), QStringLiteral("[No port is selected]"));
    QVERIFY(port_->written().isEmpty());
}

void TestBootLoaderController::portFailureClosesThePort()
{
    QSignalSpy reports(c_.get(), &BootLoaderController::report);
    QSignalSpy lost(&c_->link(), &AdapterLink::portLost);
    port_->unplug();
    QVERIFY(reports.wait(2000));
    const auto report = reports.at(0).at(0).value<Report>();
    QCOMPARE(report.caption, QStringLiteral("PortController error"));
    QVERIFY(report.message.isEmpty());
    QCOMPARE(report.number, errnum::kPortFailed);
    QCOMPARE(lost.count(), 1);
    QVERIFY(!c_->portOpen());
    QVERIFY(!port_->isOpen());
}

QTEST_GUILESS_MAIN(TestBootLoaderController)
#include "tst_bootloadercontroller.moc"
