// The main window on a port: the port list's keys and picks against in-process fake ports, and
// the whole window against the simulated adapter on a pseudo-terminal through the real serial
// port: the scan at start, Read, Write and Verify through the buttons, their progress and Stop,
// the commands refused while a transfer runs, closing in the middle of one, a port that goes
// away, bytes typed and not yet written, and the firmware window beside a port in use.

#include "adapterlink.h"
#include "adapterprotocol.h"
#include "adaptersession.h"
#include "alertlog.h"
#include "appfixture.h"
#include "asciicolumn.h"
#include "basicutilities.h"
#include "commandlink.h"
#include "datagrid.h"
#include "fakeport.h"
#include "pooladmin.h"
#include "portlistbinder.h"
#include "sqlserialpool.h"
#include "stamp.h"
#include "vorqblcform.h"

#include <QAbstractItemView>
#include <QClipboard>
#include <QComboBox>
#include <QCryptographicHash>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <utility>
#include <vector>

using appfixture::QueuedFiles;
using appfixture::SimAdapter;
using appfixture::startWindow;

namespace {

using enum MainWindow::Button;

const QString kAdapterPort =
    QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
const QString kQuietPort = QStringLiteral("/dev/ttyQUIET0");

QStringList listed(const QComboBox* list)
{
    QStringList names;
    for (int i = 0; i < list->count(); ++i) names << list->itemText(i);
    return names;
}

// A pick in the port list, as the user makes it.
void pick(QComboBox* list, int index)
{
    list->setCurrentIndex(index);
    emit list->activated(index);
}

// Runs action once during the window's next transfer, as soon as its first chunks are in:
// queued from the byte count, so it arrives through the window's event processing between
// chunks. The connection is for the caller to disconnect after the transfer.
QMetaObject::Connection onceFirstChunksIn(appfixture::Started& window, std::function<void()> action)
{
    return QObject::connect(
        &window->session().protocol(), &AdapterProtocol::bytecounterChanged, window.window.get(),
        [&window, action = std::move(action), queued = false](const QString& count) mutable {
            if (queued || count.toInt() <= 64) return;
            queued = true;
            QTimer::singleShot(0, window.window.get(), action);
        });
}

}  // namespace

class TestMainWindowLink : public QObject {
    Q_OBJECT
private slots:
    void portListKeysAndPicks();
    void lostPortShowsSelect();
    void unplugWhileCommandShown_data();
    void unplugWhileCommandShown();

    void simulatorFoundAtStart();
    void commandsRefusedDuringTransfer_data();
    void commandsRefusedDuringTransfer();
    void closingDuringTransfer();
    void unpluggedDuringTransfer();
    void programNextDevice_data();
    void programNextDevice();
    void programNextDeviceRefusals_data();
    void programNextDeviceRefusals();
    void programNextDeviceOnASerialisedChip();
    void detectDeviceSelects();
    void wrongDeviceRefused();
    void writeProtectedToldByVerify();
    void programNextDeviceFromAJob();
    void verifyResultShown_data();
    void verifyResultShown();
    void verifyResultGoesWithChange();
    void firstReadFromSimulatedStart();
    void stopEndsTransfer_data();
    void stopEndsTransfer();
    void typedBytesUntilSettled_data();
    void typedBytesUntilSettled();
    void firmwareWindowBesidePortInUse();

private:
    // The window on the simulated adapter, through the real serial port, with the adapter's
    // port chosen. The start-up scan must have found it.
    bool openOnSimulator(appfixture::Started& window, SimAdapter& sim, const QStringList& simArgs,
                         const QString& device);
};

bool TestMainWindowLink::openOnSimulator(appfixture::Started& window, SimAdapter& sim,
                                         const QStringList& simArgs, const QString& device)
{
    if (!sim.start(simArgs)) return false;
    appfixture::ports().setFactory({});
    appfixture::ports().setExtraNames({sim.path()});
    window = startWindow({}, device);
    const int found = window->portselect()->findText(sim.path());
    if (found <= 0) return false;
    pick(window->portselect(), found);
    return window->session().link().isOpen();
}

void TestMainWindowLink::portListKeysAndPicks()
{
    appfixture::ports().setFactory(FakePort::factory());
    FakePort::resetPorts();
    FakePort::addPort(kAdapterPort, [](const QString& written) {
        return written == QLatin1String("$0000\r") ? QStringLiteral("xx!0000022600\r") : QString();
    });
    FakeDevice& quiet = FakePort::addPort(kQuietPort);
    appfixture::ports().setExtraNames({kQuietPort, kAdapterPort});

    const auto window = startWindow();
    QComboBox* list = window->portselect();
    QCOMPARE(listed(list), QStringList({"Select...", kAdapterPort}));
    QCOMPARE(list->currentIndex(), 0);
    // The narrow list opens wide enough for the full name, which is also its tooltip.
    QVERIFY(list->view()->minimumWidth()
            > list->view()->fontMetrics().horizontalAdvance(kAdapterPort));
    QCOMPARE(list->itemData(1, Qt::ToolTipRole).toString(), kAdapterPort);

    // Typing changes nothing and sends nothing.
    list->setFocus();
    const qsizetype probes = quiet.written.size();
    QTest::keyClicks(list, QStringLiteral("ab1"));
    QTest::keyClick(list, Qt::Key_Down);
    QCOMPARE(list->currentIndex(), 0);
    QCOMPARE(quiet.written.size(), probes);

    // Space lists every port that opens, in natural order.
    QTest::keyClick(list, Qt::Key_Space);
    QCOMPARE(listed(list), QStringList({"Select...", kAdapterPort, kQuietPort}));

    // A pick opens the port; picking it again reopens it; the adapter's answer reaches RXD.
    FakeDevice* adapter = FakePort::device(kAdapterPort);
    const int opens = adapter->opens;
    pick(list, 1);
    QVERIFY(window->session().link().isOpen());
    QCOMPARE(adapter->settings, QStringLiteral("115200,n,8,1"));
    pick(list, 1);
    QCOMPARE(adapter->opens, opens + 2);
    QVERIFY(adapter->openBy);
    window->cmmd(kPing)->click();
    QCOMPARE(window->txbufferbox()->text(), QStringLiteral("$0000[cr]"));
    QTRY_COMPARE(window->rxbufferbox()->text(), QStringLiteral("!0000022600[cr]"));

    // Enter while the port is open closes it and scans for the adapter again.
    QTest::keyClick(list, Qt::Key_Return);
    QCOMPARE(listed(list), QStringList({"Select...", kAdapterPort}));
    QCOMPARE(list->currentIndex(), 0);
    QVERIFY(!window->session().link().isOpen());
    QVERIFY(!adapter->openBy);

    // "Select..." closes the port.
    pick(list, 1);
    QVERIFY(adapter->openBy);
    pick(list, 0);
    QVERIFY(!window->session().link().isOpen());
    QVERIFY(!adapter->openBy);
}

void TestMainWindowLink::lostPortShowsSelect()
{
    appfixture::ports().setFactory(FakePort::factory());
    FakePort::resetPorts();
    FakePort::addPort(kAdapterPort, [](const QString&) { return QStringLiteral("!0000022600\r"); });
    appfixture::ports().setExtraNames({kAdapterPort});
    const auto window = startWindow();
    pick(window->portselect(), 1);
    QVERIFY(window->session().link().isOpen());

    AlertLog alerts;
    FakePort::device(kAdapterPort)->openBy->unplug();
    QTRY_COMPARE(alerts.count(), 1);
    QCOMPARE(alerts.captions(), QStringList{"PortController error"});
    QCOMPARE(window->portselect()->currentIndex(), 0);
    QVERIFY(!window->session().link().isOpen());
}

void TestMainWindowLink::unplugWhileCommandShown_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("caption");  // of the one alert
    // Ping lets events run before it sends: the notification of the loss comes first.
    QTest::newRow("Ping") << int(kPing) << "$0000\r"
                          << "PortController error";
    // A transfer's command goes out right after it is shown: the write finds the port gone.
    QTest::newRow("Read") << int(kRead) << "$0017\r"
                          << "ComWriteFast error";
}

// The cable is pulled while the command is being shown: one alert for one unplug, and nothing
// is written to the lost port. The command used to be written to it anyway after the loss was
// reported, and its failure was a second, misleading alert.
void TestMainWindowLink::unplugWhileCommandShown()
{
    QFETCH(int, button);
    QFETCH(QString, command);
    QFETCH(QString, caption);

    appfixture::ports().setFactory(FakePort::factory());
    FakePort::resetPorts();
    FakeDevice& adapter = FakePort::addPort(
        kAdapterPort, [](const QString&) { return QStringLiteral("!0000022600\r"); });
    appfixture::ports().setExtraNames({kAdapterPort});
    const auto window = startWindow({}, QStringLiteral(" 5"));
    pick(window->portselect(), 1);
    QVERIFY(window->session().link().isOpen());
    adapter.written.clear();

    AlertLog alerts;
    bool pulled = false;
    connect(&window->session().commands(), &CommandLink::txText, window.window.get(), [&] {
        if (std::exchange(pulled, true)) return;
        adapter.openBy->unplug();
    });
    window->cmmd(button)->click();

    QVERIFY(pulled);
    QCOMPARE(alerts.captions(), QStringList{caption});
    QVERIFY(!adapter.written.contains(command));
    QVERIFY(!window->session().link().isOpen());
    QCOMPARE(window->portselect()->currentIndex(), 0);
}

void TestMainWindowLink::simulatorFoundAtStart()
{
    appfixture::Started window;
    SimAdapter sim;
    QVERIFY(
        openOnSimulator(window, sim, {"--device", "24AA16", "--pattern"}, QStringLiteral(" 5")));
    AlertLog alerts;

    window->cmmd(kPing)->click();
    QTRY_VERIFY(window->rxbufferbox()->text().startsWith(QStringLiteral("!0000022600")));

    window->cmmd(kRead)->click();
    for (int a = 0; a < 2048; ++a) QCOMPARE(window->editor().image()[a], simPattern(a));
    QCOMPARE(window->bytecounter()->text(), QStringLiteral("2048"));
    QCOMPARE(window->verifyerrors()->text(), QStringLiteral("0"));
    QCOMPARE(window->grid()->eedata(0x10)->text(), util::hex_fixed(simPattern(0x10), 2));

    for (int a = 0; a < 2048; ++a) window->editor().image()[a] = writePattern(a);
    window->cmmd(kWrite)->click();
    QCOMPARE(window->bytecounter()->text(), QStringLiteral("2048"));
    window->cmmd(kVerify)->click();
    QCOMPARE(window->verifyerrors()->text(), QStringLiteral("0"));

    // One byte changed on a page not shown: Verify counts it. Paging through the device does
    // not count it again; making the cell agree takes it off.
    window->editor().image()[0x6A1] ^= 0x01;
    window->cmmd(kVerify)->click();
    QCOMPARE(window->verifyerrors()->text(), QStringLiteral("1"));
    for (int page : {6, 7, 0, 6}) window->grid()->pageselect()->setValue(page);
    QCOMPARE(window->verifyerrors()->text(), QStringLiteral("1"));
    QVERIFY(window->editor().cellRed(0xA1));
    window->grid()->eedata(0xA1)->setFocus();
    QTest::keyClick(window->grid()->eedata(0xA1), Qt::Key_Return);
    QCOMPARE(window->verifyerrors()->text(), QStringLiteral("0"));
    QCOMPARE(alerts.count(), 0);

    window->close();
    const QByteArray chip = sim.chip();
    QCOMPARE(chip.size(), 2048);
    for (int a = 0; a < 2048; ++a) QCOMPARE(quint8(chip[a]), writePattern(a));
}

void TestMainWindowLink::commandsRefusedDuringTransfer_data()
{
    QTest::addColumn<int>("button");
    QTest::newRow("Read") << int(kRead);
    QTest::newRow("Write") << int(kWrite);
}

// Everything that would change the image, the device or the port, or send a command, is refused
// while the transfer runs, which goes on to its end undisturbed. A byte typed into a cell during
// a Write used to be stored as agreeing with a chip that never got it; a port pick closed the
// port under the transfer.
void TestMainWindowLink::commandsRefusedDuringTransfer()
{
    QFETCH(int, button);
    const bool writing = button == kWrite;
    const auto expected = [writing](int a) { return writing ? writePattern(a) : simPattern(a); };

    appfixture::Started window;
    SimAdapter sim;
    const QStringList content = writing ? QStringList{"--fill", "00"} : QStringList{"--pattern"};
    QVERIFY(openOnSimulator(window, sim, QStringList{"--device", "24AA16", "--realistic"} + content,
                            QStringLiteral(" 5")));
    const int port = window->portselect()->currentIndex();
    if (writing) {
        for (int a = 0; a < kImageEntries; ++a) window->editor().image()[a] = writePattern(a);
        window->editor().buffer_sync();
    }
    window->crcdest()->setText(QStringLiteral("00010"));
    window->crcend()->setText(QStringLiteral("0000F"));
    window->devicedest()->setText(QStringLiteral("20"));
    window->devicelength()->setText(QStringLiteral("4"));
    auto* ports = window->portselect()->findChild<PortListBinder*>();
    QVERIFY(ports);
    QSignalSpy cellRefusals(window->grid(), &DataGrid::editRefused);
    QSignalSpy portRefusals(ports, &PortListBinder::refused);
    QueuedFiles files;
    AlertLog alerts;

    // Tried while the transfer runs, once its first chunks have come in.
    bool triedDuringTransfer = false;
    const auto connection = onceFirstChunksIn(window, [&] {
        triedDuringTransfer = window->session().transferRunning();
        // The running command's own button is its Stop now (stopEndsTransfer).
        for (int other : {kClear, kLoad, kBinary, kCrc16, kSetDeviceId, kWrite, kVerify, kRead,
                          kPing, kRstQuery, kRstForce}) {
            if (other != button) window->cmmd(other)->click();
        }

        QLineEdit* cell = window->grid()->eedata(0x10);
        cell->setFocus();
        QTest::keyClicks(cell, QStringLiteral("5a"));
        QTest::keyClick(cell, Qt::Key_Return);
        QGuiApplication::clipboard()->setText(QStringLiteral("77"));
        QTest::keyClick(cell, Qt::Key_V, Qt::ControlModifier);
        QTest::keyClick(cell, Qt::Key_Tab);  // leaving a cell stores nothing meanwhile

        QTest::mouseClick(window->deviceselect(), Qt::LeftButton);
        QVERIFY(!window->deviceselect()->view()->isVisible());
        window->deviceselect()->setCurrentIndex(2);  // a pick that got past the mouse

        window->portselect()->setFocus();
        QTest::keyClick(window->portselect(), Qt::Key_Return);
        QTest::keyClick(window->portselect(), Qt::Key_Space);
        QTest::mouseClick(window->portselect(), Qt::LeftButton);
        pick(window->portselect(), 0);
    });
    window->cmmd(button)->click();
    disconnect(connection);

    QVERIFY(triedDuringTransfer);
    QCOMPARE(files.calls(), 0);
    QCOMPARE(alerts.captions(), QStringList());
    // The transfer went on to the end, and nothing changed the image, the device or the port.
    QCOMPARE(window->bytecounter()->text(), QStringLiteral("2048"));
    for (int a = 0; a < 2048; ++a) QCOMPARE(window->editor().image()[a], expected(a));
    QVERIFY(window->editor().chipCopy() == window->editor().image());
    QCOMPARE(window->grid()->eedata(0x10)->text(), util::hex_fixed(expected(0x10), 2));
    QCOMPARE(window->editor().device_size(), 2048);
    QCOMPARE(window->deviceselect()->currentIndex(), 5);
    QCOMPARE(window->settings()[4], QStringLiteral(" 5"));
    QVERIFY(window->session().link().isOpen());
    QCOMPARE(window->portselect()->currentIndex(), port);
    QVERIFY(cellRefusals.count() >= 4);  // 5, a, Enter, the paste
    QCOMPARE(portRefusals.count(), 4);

    if (writing) {
        const QByteArray chip = sim.chip();
        QCOMPARE(chip.size(), 2048);
        for (int a = 0; a < 2048; ++a) QCOMPARE(quint8(chip[a]), writePattern(a));
    }

    // Afterwards the same controls act again.
    QLineEdit* cell = window->grid()->eedata(0x10);
    cell->setFocus();
    QTest::keyClicks(cell, QStringLiteral("5a"));
    QTest::keyClick(cell, Qt::Key_Return);
    QCOMPARE(window->editor().image()[0x10], quint8(0x5A));
}

void TestMainWindowLink::closingDuringTransfer()
{
    appfixture::Started window;
    SimAdapter sim;
    QVERIFY(openOnSimulator(window, sim, {"--device", "24AA16", "--pattern", "--realistic"},
                            QStringLiteral(" 5")));
    window->devicedecimal()->setText(QStringLiteral("4711"));
    AlertLog alerts;

    // Closed through the event processing between chunks once the first chunks have come in.
    const auto connection = onceFirstChunksIn(window, [&] { window->close(); });
    window->cmmd(kRead)->click();
    disconnect(connection);

    // The transfer stopped early without a report, then the window closed as usual.
    QVERIFY(!window->isVisible());
    const int moved = window->bytecounter()->text().toInt();
    QVERIFY2(moved > 0 && moved < 2048, qPrintable(window->bytecounter()->text()));
    QCOMPARE(alerts.count(), 0);
    QVERIFY(!window->session().link().isOpen());
    QVERIFY(!window->session().transferRunning());
    const QList<QByteArray> lines = appfixture::readFile(window.settingsPath()).split('\n');
    QCOMPARE(lines.size(), 101);  // 100 lines and nothing after the last line end
    QCOMPARE(lines[3], QByteArray(" 5\r"));
    QCOMPARE(lines[7], QByteArray("4711\r"));
}

void TestMainWindowLink::unpluggedDuringTransfer()
{
    appfixture::Started window;
    SimAdapter sim;
    // Command 20 is a read chunk well inside the device.
    QVERIFY(openOnSimulator(window, sim,
                            {"--device", "24AA16", "--pattern", "--hangup-after", "20"},
                            QStringLiteral(" 5")));
    QStringList alertTexts;
    ModalAnswerer answerer([&](QWidget* w) {
        alertTexts << w->windowTitle();
        w->close();
    });

    window->cmmd(kRead)->click();
    // One plain report, the port closed and the list back at "Select...".
    QCOMPARE(alertTexts.size(), 1);
    QVERIFY2(alertTexts.first().endsWith(QStringLiteral(" error")), qPrintable(alertTexts.first()));
    QCOMPARE(window->portselect()->currentIndex(), 0);
    QVERIFY(!window->session().link().isOpen());
    QVERIFY(window->bytecounter()->text().toInt() < 2048);

    // A Read without a port says so and sends nothing.
    window->cmmd(kRead)->click();
    QCOMPARE(window->rxbufferbox()->text(), QStringLiteral("[No port is selected]"));
    QCOMPARE(alertTexts.size(), 1);
}

void TestMainWindowLink::programNextDevice_data()
{
    QTest::addColumn<bool>("writeProtected");
    QTest::newRow("the chip passes") << false;
    QTest::newRow("a write-protected chip fails its verify") << true;
}

// The production cycle from the window: only a verified chip uses up its ID, and the settings
// file holds the ID at once.
void TestMainWindowLink::programNextDevice()
{
    QFETCH(bool, writeProtected);
    appfixture::Started window;
    SimAdapter sim;
    QStringList args{"--device", "24AA16"};
    if (writeProtected) args << "--write-protect";
    QVERIFY(openOnSimulator(window, sim, args, QStringLiteral(" 5")));
    for (int a = 0; a < 2048; ++a) window->editor().image()[a] = writePattern(a);
    const ImageBytes before = window->editor().image();
    window->devicedecimal()->setText(QStringLiteral("41"));
    window->devicelength()->setText(QStringLiteral("4"));
    window->devicedest()->setText(QStringLiteral("7F0"));
    window->crcbegin()->setText(QStringLiteral("00000"));
    window->crcend()->setText(QStringLiteral("007FD"));
    window->crcdest()->setText(QStringLiteral("007FE"));
    AlertLog alerts;

    QCOMPARE(window->programAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_P));
    window->programAction()->trigger();

    const QByteArray chip = sim.chip();
    const QList<QByteArray> settings = appfixture::readFile(window.settingsPath()).split('\n');
    if (writeProtected) {
        QCOMPARE(alerts.captions(), QStringList{"Program next device"});
        QVERIFY2(alerts.alerts()[0].text.contains("Device ID 42 was not used"),
                 qPrintable(alerts.alerts()[0].text));
        QVERIFY(alerts.alerts()[0].text.contains("write-protected"));
        QCOMPARE(window->devicedecimal()->text(), QStringLiteral("41"));
        QVERIFY(window->editor().image() == before);
        QVERIFY(!window->editor().verifyResult().judged);
        QVERIFY(settings.value(7) != QByteArray("42\r"));
        return;
    }
    QCOMPARE(alerts.count(), 0);
    QCOMPARE(window->devicedecimal()->text(), QStringLiteral("42"));
    QCOMPARE(settings.value(7), QByteArray("42\r"));
    QCOMPARE(chip.mid(0x7F0, 4), QByteArray::fromHex("2A000000"));
    QCOMPARE(chip.left(0x7F0), QByteArray(reinterpret_cast<const char*>(before.data()), 0x7F0));
    QCOMPARE(window->verifyerrors()->text(), QStringLiteral("0"));
}

void TestMainWindowLink::programNextDeviceRefusals_data()
{
    QTest::addColumn<QString>("decimal");
    QTest::addColumn<QString>("length");
    QTest::addColumn<QString>("dest");
    QTest::addColumn<QString>("crcDest");
    QTest::addColumn<QString>("words");
    QTest::newRow("ID and CRC on the same bytes")
        << "41"
        << "4"
        << "7FC"
        << "007FE"
        << "The device ID (0x007FC..0x007FF) and the CRC16 (0x007FE..0x007FF) share bytes";
    QTest::newRow("ID too large for its length") << "65535"
                                                 << "2"
                                                 << "7F0"
                                                 << "007FE"
                                                 << "Device ID 65536 needs 3 bytes";
}

// A stamp that cannot be right is refused with both things named; no ID is used up, nothing
// reaches the chip.
void TestMainWindowLink::programNextDeviceRefusals()
{
    QFETCH(QString, decimal);
    QFETCH(QString, length);
    QFETCH(QString, dest);
    QFETCH(QString, crcDest);
    QFETCH(QString, words);
    appfixture::Started window;
    SimAdapter sim;
    QVERIFY(openOnSimulator(window, sim, {"--device", "24AA16"}, QStringLiteral(" 5")));
    window->devicedecimal()->setText(decimal);
    window->devicelength()->setText(length);
    window->devicedest()->setText(dest);
    window->crcend()->setText(QStringLiteral("007EF"));
    window->crcdest()->setText(crcDest);
    AlertLog alerts;

    window->programAction()->trigger();
    QCOMPARE(alerts.captions(), QStringList{"Device ID error"});
    QVERIFY2(alerts.alerts()[0].text.contains(words), qPrintable(alerts.alerts()[0].text));
    QCOMPARE(window->devicedecimal()->text(), decimal);
    QCOMPARE(sim.chip(), QByteArray(2048, char(0xFF)));
}

// A chip that already holds the image with an ID and its CRC is not given a second ID behind
// the operator's back: the window asks, and No leaves the chip and the ID as they are.
void TestMainWindowLink::programNextDeviceOnASerialisedChip()
{
    appfixture::Started window;
    SimAdapter sim;
    QVERIFY(openOnSimulator(window, sim, {"--device", "24AA02"}, QStringLiteral(" 2")));
    for (int a = 0; a < 256; ++a) window->editor().image()[a] = writePattern(a);
    window->devicedecimal()->setText(QStringLiteral("7"));
    window->devicelength()->setText(QStringLiteral("1"));
    window->devicedest()->setText(QStringLiteral("F0"));
    window->crcend()->setText(QStringLiteral("000EF"));
    window->crcdest()->setText(QStringLiteral("000FE"));
    AlertLog alerts(AlertLog::Answer::No);
    window->programAction()->trigger();
    QCOMPARE(alerts.count(), 0);
    QCOMPARE(window->devicedecimal()->text(), QStringLiteral("8"));

    window->programAction()->trigger();
    QCOMPARE(alerts.count(), 0);
    QCOMPARE(alerts.questions().size(), 1);
    QCOMPARE(alerts.questions()[0].caption, QStringLiteral("Program next device"));
    QVERIFY2(alerts.questions()[0].text.contains("already serialised: ID 8"),
             qPrintable(alerts.questions()[0].text));
    QVERIFY(!alerts.yesByDefault()[0]);
    QCOMPARE(window->devicedecimal()->text(), QStringLiteral("8"));
    QCOMPARE(sim.chip().at(0xF0), char(8));
}

QByteArray simBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int a = 0; a < size; ++a) bytes[a] = char(simPattern(a));
    return bytes;
}

// "Detect device" reads the chip and picks the device it is; nothing is written.
void TestMainWindowLink::detectDeviceSelects()
{
    appfixture::Started window;
    SimAdapter sim;
    QVERIFY(
        openOnSimulator(window, sim, {"--device", "24AA04", "--pattern"}, QStringLiteral(" 5")));
    AlertLog alerts;
    window->detectAction()->trigger();
    QCOMPARE(alerts.count(), 0);
    QCOMPARE(window->deviceselect()->currentText(), QStringLiteral("24AA04"));
    QCOMPARE(sim.chip(), simBytes(512));
}

// A 24AA16 under a 24AA64 selected gets none of the 24AA64's commands (it would take a write as
// one to other addresses): one alert names both, and the chip is as it was.
void TestMainWindowLink::wrongDeviceRefused()
{
    appfixture::Started window;
    SimAdapter sim;
    QVERIFY(
        openOnSimulator(window, sim, {"--device", "24AA16", "--pattern"}, QStringLiteral(" 7")));
    AlertLog alerts;
    window->cmmd(kWrite)->click();
    QCOMPARE(alerts.captions(), QStringList{"Write error"});
    QVERIFY2(alerts.alerts()[0].text.contains(
                 "the chip takes one address byte: it is a 24AA00..24AA16, not the 24AA64"),
             qPrintable(alerts.alerts()[0].text));
    QCOMPARE(sim.chip(), simBytes(2048));
}

// After a Read, a Write and a Verify that finds the chip still holding what the Read showed,
// the Verify's tooltip says the chip is likely write-protected.
void TestMainWindowLink::writeProtectedToldByVerify()
{
    appfixture::Started window;
    SimAdapter sim;
    QVERIFY(openOnSimulator(window, sim, {"--device", "24AA02", "--pattern", "--write-protect"},
                            QStringLiteral(" 2")));
    AlertLog alerts;
    window->cmmd(kRead)->click();
    for (int a = 0x40; a < 0x60; ++a) window->editor().image()[a] ^= 0x5A;
    window->cmmd(kWrite)->click();
    window->cmmd(kVerify)->click();
    const QString tip = window->verifyerrors()->toolTip();
    QVERIFY2(tip.contains("32 of 256 bytes differ, in 2 chunk(s)"), qPrintable(tip));
    QVERIFY2(tip.contains("likely write-protected"), qPrintable(tip));
}

// A job chosen with "Job...": its device, image, layout and pool serve "Program next device",
// whose text shows the job and the pool's next ID. What a run that ended early left reserved on
// this port is settled first, a job whose image changed is refused, the device ID box keeps
// its own ID, and "IDs from the device ID box" goes back.
void TestMainWindowLink::programNextDeviceFromAJob()
{
    QTemporaryDir dir;
    QByteArray bytes(256, 0);
    for (int a = 0; a < bytes.size(); ++a) bytes[a] = char(writePattern(a));
    const QString image = dir.filePath(QStringLiteral("product.bin"));
    QFile file(image);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
    file.close();
    const QString sha =
        QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    // The job names no pool: its SQLite file is serials.db beside it.
    const QString poolUrl = QStringLiteral("sqlite:") + dir.filePath(QStringLiteral("serials.db"));
    Report failure;
    QVERIFY2(production::createPool(poolUrl, {QStringLiteral("default"), 500, {}, 1}, &failure),
             qPrintable(failure.message));
    const QString job = dir.filePath(QStringLiteral("sensor.json"));
    QFile jobFile(job);
    QVERIFY(jobFile.open(QIODevice::WriteOnly));
    jobFile.write(QJsonDocument(QJsonObject{{"name", "sensor C"},
                                            {"device", "24AA02"},
                                            {"image", "product.bin"},
                                            {"image_sha256", sha},
                                            {"id_length", 2},
                                            {"id_dest", "F0"},
                                            {"crc", "0:EF@FE"},
                                            {"failure_policy", "void"}})
                      .toJson());
    jobFile.close();

    appfixture::Started window;
    SimAdapter sim;
    QVERIFY(openOnSimulator(window, sim, {"--device", "24AA02"}, QStringLiteral(" 5")));
    const production::IdLayout layout{2, 0xF0, production::CrcRange{0, 0xEF, 0xFE}};
    {
        // A run that ended early left ID 500 reserved for this station and port.
        production::SqlSerialPool crashed(poolUrl);
        QVERIFY(crashed.open({QSysInfo::machineHostName(), sim.path(), "24AA02", layout, sha,
                              production::FailurePolicy::Void},
                             &failure));
        QVERIFY(crashed.reserve(&failure));
    }
    window->devicedecimal()->setText(QStringLiteral("41"));
    appfixture::QueuedFiles files;
    files.push(job);
    AlertLog alerts;
    window->jobAction()->trigger();
    QCOMPARE(window->jobFile(), job);
    QCOMPARE(window->editor().device()->name(), QStringLiteral("24AA02"));
    QCOMPARE(window->programAction()->text(),
             QStringLiteral("Program next device (sensor C, ID 501)"));

    window->programAction()->trigger();
    QCOMPARE(alerts.captions(), QStringList{"Program next device"});
    QVERIFY2(alerts.alerts()[0].text.contains(
                 "ID 500: void, the chip in the socket does not hold ID 500"),
             qPrintable(alerts.alerts()[0].text));
    QCOMPARE(window->programAction()->text(),
             QStringLiteral("Program next device (sensor C, ID 502)"));
    QCOMPARE(window->devicedecimal()->text(), QStringLiteral("41"));
    const std::optional<production::PoolSummary> pool =
        production::showPool(poolUrl, QStringLiteral("default"), &failure);
    QVERIFY(pool);
    QCOMPARE(pool->committed, 1);
    QCOMPARE(pool->voided, 1);

    // The image changed: the job is refused, and nothing reaches the chip.
    QByteArray changed = bytes;
    changed[3] = char(~changed[3]);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(changed) == changed.size());
    file.close();
    window->programAction()->trigger();
    QCOMPARE(alerts.count(), 2);
    QVERIFY2(alerts.alerts()[1].text.contains("the image has changed"),
             qPrintable(alerts.alerts()[1].text));

    QAction* back = window->findChild<QAction*>(QStringLiteral("forgetSerialFileAction"));
    QVERIFY(back && back->isEnabled());
    back->trigger();
    QVERIFY(window->jobFile().isEmpty());
    QCOMPARE(window->programAction()->text(), QStringLiteral("Program next device"));
    QVERIFY(!back->isEnabled());

    ImageBytes expected{};
    expected.fill(0xFF);
    std::copy(bytes.cbegin(), bytes.cend(), expected.begin());
    QVERIFY(
        production::stamp(expected, *findDevice(QStringLiteral("24aa02")), layout, 501, nullptr));
    QCOMPARE(sim.chip(), QByteArray(reinterpret_cast<const char*>(expected.data()), 256));
}

namespace {

const QColor kGreen(76, 217, 100);
const QColor kRed(255, 90, 90);

QColor errorsColour(const appfixture::Started& window)
{
    return window->verifyerrors()->palette().color(QPalette::Base);
}

}  // namespace

void TestMainWindowLink::verifyResultShown_data()
{
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<QList<int>>("changed");  // image bytes changed between Read and Verify
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<QString>("tooltip");
    QTest::addColumn<QString>("alert");  // the report's caption; empty: none

    QTest::newRow("chip holds the image")
        << QStringList{"--pattern"} << QList<int>{} << kGreen
        << "Verify: the chip holds the image, all 2048 bytes alike."
        << "";
    QTest::newRow("two bytes differ")
        << QStringList{"--pattern"} << QList<int>{0x7F3, 0x6A1} << kRed
        << QStringLiteral("Verify: 2 of 2048 bytes differ, in 2 chunk(s). The first at 0x006A1: "
                          "the chip holds %1, the image %2.")
               .arg(util::hex_fixed(simPattern(0x6A1), 2),
                    util::hex_fixed(simPattern(0x6A1) ^ 0x5A, 2))
        << "";
    // No byte differs in the chip copy, yet nothing was compared: no green for that.
    QTest::newRow("no chip")
        << QStringList{"--no-chip"} << QList<int>{} << kRed
        << "Verify: no byte was compared with the chip.\nNot finished: 2048 bytes were not "
           "compared with the chip, the first at 0x00000."
        << "Verify error";
}

// After a Verify the "Errors" box says at a glance whether the chip holds the image, and its
// tooltip where the first difference is.
void TestMainWindowLink::verifyResultShown()
{
    QFETCH(QStringList, simArgs);
    QFETCH(QList<int>, changed);
    QFETCH(QColor, colour);
    QFETCH(QString, tooltip);
    QFETCH(QString, alert);

    appfixture::Started window;
    SimAdapter sim;
    QVERIFY(openOnSimulator(window, sim, QStringList{"--device", "24AA16"} + simArgs,
                            QStringLiteral(" 5")));
    const QColor normal = errorsColour(window);
    QVERIFY(normal != kGreen && normal != kRed);
    AlertLog alerts;
    if (alert.isEmpty()) {
        window->cmmd(kRead)->click();
        QCOMPARE(errorsColour(window), normal);  // a Read judges nothing
    }
    for (int a : changed) window->editor().image()[a] ^= 0x5A;

    window->cmmd(kVerify)->click();

    QCOMPARE(errorsColour(window), colour);
    QCOMPARE(window->verifyerrors()->toolTip(), tooltip);
    QCOMPARE(window->verifyerrors()->text(), QString::number(changed.size()));
    QCOMPARE(alerts.captions(), alert.isEmpty() ? QStringList() : QStringList{alert});
    if (!alert.isEmpty()) {
        // The report ends with what to do.
        QVERIFY2(
            alerts.alerts().first().text.endsWith(QStringLiteral("then run the Verify again.")),
            qPrintable(alerts.alerts().first().text));
    }
}

// The colour stays while the image and the chip copy are as the Verify left them, and goes
// with the first command that changes either.
void TestMainWindowLink::verifyResultGoesWithChange()
{
    appfixture::Started window;
    SimAdapter sim;
    QVERIFY(
        openOnSimulator(window, sim, {"--device", "24AA16", "--pattern"}, QStringLiteral(" 5")));
    const QColor normal = errorsColour(window);
    AlertLog alerts;
    window->cmmd(kRead)->click();
    window->editor().image()[0x10] ^= 0xFF;

    struct Step {
        const char* what;
        std::function<void()> act;
        bool stays;
    };
    const std::vector<Step> steps = {
        {"Ping", [&] { window->cmmd(kPing)->click(); }, true},
        {"another page", [&] { window->grid()->pageselect()->setValue(3); }, true},
        {"a byte typed into a cell",
         [&] {
             window->grid()->pageselect()->setValue(0);
             QLineEdit* cell = window->grid()->eedata(0x10);
             cell->setFocus();
             cell->selectAll();
             QTest::keyClicks(cell, QStringLiteral("A5"));
             QTest::keyClick(cell, Qt::Key_Return);
         },
         false},
        {"Clear", [&] { window->cmmd(kClear)->click(); }, false},
        {"Read", [&] { window->cmmd(kRead)->click(); }, false},
    };
    for (const Step& step : steps) {
        window->cmmd(kVerify)->click();
        const QColor judged = errorsColour(window);
        QVERIFY2(judged == kGreen || judged == kRed, step.what);
        step.act();
        QVERIFY2((errorsColour(window) == judged) == step.stays, step.what);
        QVERIFY2(step.stays || errorsColour(window) == normal, step.what);
        QVERIFY2(window->verifyerrors()->toolTip().isEmpty() != step.stays, step.what);
    }
    QCOMPARE(alerts.count(), 0);
}

// The simulated adapter's port and chip chosen at start, as --simulate does: the first Read
// works, and its progress bar rises to 100 while it runs and is gone after.
void TestMainWindowLink::firstReadFromSimulatedStart()
{
    SimAdapter sim;
    QVERIFY(sim.start({"--device", "24AA64", "--pattern", "--realistic"}));
    appfixture::ports().setFactory({});
    appfixture::ports().setExtraNames({sim.path()});
    auto window = startWindow({}, QStringLiteral(" 0"));
    QCOMPARE(window->portselect()->currentIndex(), 0);
    window->start({sim.path(), QStringLiteral("24AA64"), QString()});
    QCOMPARE(window->portselect()->currentText(), sim.path());
    QCOMPARE(window->deviceselect()->currentText(), QStringLiteral("24AA64"));
    QVERIFY(window->session().link().isOpen());

    QProgressBar* bar = window->progressbar();
    QVERIFY(!bar->isVisible());
    QList<int> values;
    connect(bar, &QProgressBar::valueChanged, window.window.get(),
            [&values](int value) { values << value; });
    bool shownWhileRunning = false;
    QString timeShown;
    const auto connection = onceFirstChunksIn(window, [&] {
        shownWhileRunning = bar->isVisible() && window->cmmd(kRead)->text() == "Stop";
        timeShown = window->statustext()->text();
    });
    AlertLog alerts;
    window->cmmd(kRead)->click();
    disconnect(connection);

    QCOMPARE(alerts.count(), 0);
    for (int a = 0; a < 8192; ++a) QCOMPARE(window->editor().image()[a], simPattern(a));
    QVERIFY(shownWhileRunning);
    QVERIFY2(timeShown.startsWith(QStringLiteral("Read ")), qPrintable(timeShown));
    // Shown as it went, never back, to the end.
    QVERIFY2(values.size() >= 5, qPrintable(QString::number(values.size())));
    for (qsizetype i = 1; i < values.size(); ++i) QVERIFY(values[i] >= values[i - 1]);
    QCOMPARE(values.last(), 100);
    QVERIFY(!bar->isVisible());
    QCOMPARE(window->cmmd(kRead)->text(), QStringLiteral("Read"));
    QCOMPARE(window->statustext()->text(), QString());
    // Its place: below the text column, inside the window.
    QVERIFY(window->rect().contains(bar->geometry()));
    QVERIFY(bar->y() > window->asciicolumn()->geometry().bottom());
}

void TestMainWindowLink::stopEndsTransfer_data()
{
    QTest::addColumn<int>("button");   // -1: "Program next device", whose Stop is Write's
    QTest::addColumn<bool>("escape");  // otherwise the command's own button, now "Stop"
    QTest::newRow("Write, its Stop button") << int(kWrite) << false;
    QTest::newRow("Write, Esc") << int(kWrite) << true;
    QTest::newRow("Read, Esc") << int(kRead) << true;
    QTest::newRow("Verify, its Stop button") << int(kVerify) << false;
    QTest::newRow("Program next device, its Stop button") << -1 << false;
}

// Stop ends the transfer after the chunk on the line: what was done stays done, nothing after
// it happens, and the report says it was stopped and how far it got.
void TestMainWindowLink::stopEndsTransfer()
{
    QFETCH(int, button);
    QFETCH(bool, escape);
    const bool cycle = button < 0;
    const int stop = cycle ? int(kWrite) : button;
    const bool writing = button == kWrite || cycle;
    const QString name = writing           ? QStringLiteral("Write")
                         : button == kRead ? QStringLiteral("Read")
                                           : QStringLiteral("Verify");

    appfixture::Started window;
    SimAdapter sim;
    const QStringList content = writing ? QStringList{"--fill", "00"} : QStringList{"--pattern"};
    QVERIFY(openOnSimulator(window, sim, QStringList{"--device", "24AA16", "--realistic"} + content,
                            QStringLiteral(" 5")));
    ImageEditor& editor = window->editor();
    if (writing) {
        for (int a = 0; a < kImageEntries; ++a) editor.image()[a] = writePattern(a);
    } else if (button == kVerify) {
        for (int a = 0; a < 2048; ++a) editor.image()[a] = simPattern(a);
    }
    editor.buffer_sync();
    // Typed at the start and near the end: a stopped Write takes the first, not the second.
    constexpr int kTypedLate = 0x700;
    for (int page : {0, kTypedLate / 256}) {
        editor.setPage(page);
        QLineEdit* box = window->grid()->eedata(0);
        box->setFocus();
        box->selectAll();
        QTest::keyClicks(box, QStringLiteral("A5"));
        QTest::keyClick(box, Qt::Key_Return);
    }
    const auto typed = [&](int a, quint8 otherwise) {
        return a == 0 || a == kTypedLate ? quint8(0xA5) : otherwise;
    };
    window->devicedecimal()->setText(QStringLiteral("41"));
    window->devicelength()->setText(QStringLiteral("4"));
    window->devicedest()->setText(QStringLiteral("7F0"));
    window->crcend()->setText(QStringLiteral("007FD"));
    window->crcdest()->setText(QStringLiteral("007FE"));
    AlertLog alerts;

    int atStop = -1;
    QString caption;
    const auto connection = onceFirstChunksIn(window, [&] {
        atStop = window->session().protocol().bytecounter().toInt();
        caption = window->cmmd(stop)->text();
        if (escape) {
            QWidget* focused = QApplication::focusWidget();
            QTest::keyClick(focused ? focused : window.window.get(), Qt::Key_Escape);
        } else {
            window->cmmd(stop)->click();
        }
    });
    if (cycle) window->programAction()->trigger();
    else window->cmmd(button)->click();
    disconnect(connection);

    QCOMPARE(caption, QStringLiteral("Stop"));
    QCOMPARE(window->cmmd(stop)->text(), name);
    QVERIFY(!window->progressbar()->isVisible());
    QCOMPARE(alerts.count(), 1);
    const ShownAlert& said = alerts.alerts().first();
    // The chunk on the line when Stop came was finished; nothing after it was sent.
    const int moved = window->bytecounter()->text().toInt();
    QVERIFY2(atStop > 0 && moved >= atStop && moved <= atStop + (writing ? 8 : 16),
             qPrintable(QStringLiteral("%1 then %2").arg(atStop).arg(moved)));
    QVERIFY(moved < 2048);
    const QString howFar =
        QStringLiteral("%1: stopped at your request after %2 of 2048 bytes.").arg(name).arg(moved);
    QVERIFY2(said.text.startsWith(howFar), qPrintable(said.text));
    if (cycle) {
        QCOMPARE(said.caption, QStringLiteral("Program next device"));
        QVERIFY2(said.text.contains(QStringLiteral("Device ID 42 was not used")),
                 qPrintable(said.text));
        QCOMPARE(window->devicedecimal()->text(), QStringLiteral("41"));
    } else {
        QCOMPARE(said.caption, name + QStringLiteral(" stopped"));
        QVERIFY2(said.text.endsWith(QStringLiteral("Run the %1 again to %2 the whole chip.")
                                        .arg(name, button == kVerify ? "compare" : name.toLower())),
                 qPrintable(said.text));
    }

    if (button == kVerify) {
        // Not every byte compared: never green.
        QCOMPARE(window->verifyerrors()->palette().color(QPalette::Base), QColor(255, 90, 90));
        QVERIFY2(window->verifyerrors()->toolTip().contains(QStringLiteral("Not finished")),
                 qPrintable(window->verifyerrors()->toolTip()));
    }
    if (button == kRead) {
        for (int a = 0; a < 2048; ++a)
            QCOMPARE(editor.image()[a], a < moved ? simPattern(a) : typed(a, 0xFF));
    }
    if (button == kWrite || button == kRead) {
        // The byte typed in the first chunk was written or read over; the late one is still
        // waiting to be written.
        QCOMPARE(editor.editedCount(), 1);
        editor.setPage(kTypedLate / 256);
        QVERIFY(editor.cellEdited(0));
        editor.setPage(0);
        QVERIFY(!editor.cellEdited(0));
    }
    if (writing) {
        const QByteArray chip = sim.chip();
        QCOMPARE(chip.size(), 2048);
        for (int a = 0; a < 2048; ++a)
            QCOMPARE(quint8(chip[a]), a < moved ? typed(a, writePattern(a)) : quint8(0x00));
    }
}

void TestMainWindowLink::typedBytesUntilSettled_data()
{
    QTest::addColumn<QString>("settle");
    QTest::addColumn<bool>("settles");
    QTest::newRow("Write") << "Write" << true;
    QTest::newRow("Read") << "Read" << true;
    QTest::newRow("Load") << "Load" << true;
    QTest::newRow("Verify leaves them") << "Verify" << false;
    QTest::newRow("another page leaves them") << "page" << false;
}

// A byte typed into the grid is marked, and counted, until what it became on the chip is known
// or the image is replaced.
void TestMainWindowLink::typedBytesUntilSettled()
{
    QFETCH(QString, settle);
    QFETCH(bool, settles);

    appfixture::Started window;
    SimAdapter sim;
    QVERIFY(
        openOnSimulator(window, sim, {"--device", "24AA16", "--pattern"}, QStringLiteral(" 5")));
    AlertLog alerts;
    window->cmmd(kRead)->click();
    QLineEdit* cell = window->grid()->eedata(0x10);
    cell->setFocus();
    cell->selectAll();
    QTest::keyClicks(cell, QStringLiteral("C3"));
    QTest::keyClick(cell, Qt::Key_Return);
    QVERIFY(window->editor().cellEdited(0x10));
    QCOMPARE(cell->palette().color(QPalette::Base), DataGrid::editedColour());
    QCOMPARE(window->statustext()->text(), QStringLiteral("1 edit not written"));

    QTemporaryDir dir;
    QueuedFiles files;
    if (settle == QLatin1String("Write")) {
        window->cmmd(kWrite)->click();
    } else if (settle == QLatin1String("Read")) {
        window->cmmd(kRead)->click();
    } else if (settle == QLatin1String("Verify")) {
        window->cmmd(kVerify)->click();
    } else if (settle == QLatin1String("Load")) {
        const QString path = dir.filePath(QStringLiteral("image.bin"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(2048, '\x11'));
        file.close();
        files.push(path);
        window->cmmd(kBinary)->click();
    } else {
        window->grid()->pageselect()->setValue(3);
        window->grid()->pageselect()->setValue(0);
    }

    QCOMPARE(window->editor().cellEdited(0x10), !settles);
    QCOMPARE(cell->palette().color(QPalette::Base) == DataGrid::editedColour(), !settles);
    QCOMPARE(window->statustext()->text(),
             settles ? QString() : QStringLiteral("1 edit not written"));
    // A Verify shows the typed byte red as well: the chip does not hold it.
    if (settle == QLatin1String("Verify")) QVERIFY(window->editor().cellRed(0x10));
    if (settle == QLatin1String("Read")) QCOMPARE(window->editor().image()[0x10], simPattern(0x10));
    if (settle == QLatin1String("Write")) QCOMPARE(quint8(sim.chip()[0x10]), quint8(0xC3));
    QCOMPARE(alerts.count(), 0);
}

// The firmware window cannot open the port the main window holds: it lists it "(in use)" and
// says why and what to do, in the entry's tooltip and when a download has no port.
void TestMainWindowLink::firmwareWindowBesidePortInUse()
{
    appfixture::Started window;
    SimAdapter sim;
    QVERIFY(openOnSimulator(window, sim, {"--device", "24AA16"}, QStringLiteral(" 5")));
    AlertLog alerts;
    VorqBLCForm* firmware = window->openFirmwareWindow();
    auto* list = firmware->findChild<QComboBox*>(QStringLiteral("portselect"));
    const auto rescan = [&] {
        firmware->findChild<QPushButton*>(QStringLiteral("cmmd4"))->click();
    };
    const auto entry = [&] {
        for (int i = 1; i < list->count(); ++i) {
            if (list->itemData(i).toString() == sim.path()) return i;
        }
        return -1;
    };

    rescan();
    int i = entry();
    QVERIFY(i > 0);
    QCOMPARE(list->itemText(i), sim.path() + QStringLiteral(" (in use)"));
    QVERIFY(!qobject_cast<QStandardItemModel*>(list->model())->item(i)->isEnabled());
    const QString tip = list->itemData(i, Qt::ToolTipRole).toString();
    QVERIFY2(tip.contains(QStringLiteral("the main window")) && tip.contains("\"Select...\""),
             qPrintable(tip));

    firmware->findChild<QPushButton*>(QStringLiteral("cmmd1"))->click();  // App Write
    const QString said =
        firmware->findChild<QPlainTextEdit*>(QStringLiteral("errorlist"))->toPlainText();
    QVERIFY2(said.startsWith(QStringLiteral("Select a COM port to proceed...\n")),
             qPrintable(said));
    QVERIFY2(said.contains(tip), qPrintable(said));

    // Let go of in the main window, it is offered again.
    pick(window->portselect(), 0);
    rescan();
    i = entry();
    QVERIFY(i > 0);
    QCOMPARE(list->itemText(i), sim.path());
    QVERIFY(qobject_cast<QStandardItemModel*>(list->model())->item(i)->isEnabled());
    QCOMPARE(alerts.count(), 0);
}

QTEST_MAIN(TestMainWindowLink)
#include "tst_mainwindow_link.moc"
