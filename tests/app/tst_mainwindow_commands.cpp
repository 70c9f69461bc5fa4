// The main window's image commands through its controls: the device ID and CRC16 fields and
// buttons, Save, Load and Binary through a file dialog that answers from a queue, and files
// named at start or dropped on the window. Every alert is answered and recorded.

#include "alertlog.h"
#include "appfixture.h"
#include "asciicolumn.h"
#include "basicutilities.h"
#include "datagrid.h"
#include "fakeport.h"
#include "filesizelimit.h"
#include "filetexts.h"

#include <QCheckBox>
#include <QClipboard>
#include <QDropEvent>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QtTest>

#include <functional>

#include <sys/stat.h>

using appfixture::QueuedFiles;
using appfixture::startWindow;

namespace {

using enum MainWindow::Button;

// CRC-16/UMTS written bitwise from its definition, independent of the program's.
quint16 referenceCrc(const QByteArray& bytes)
{
    quint16 crc = 0;
    for (char c : bytes) {
        crc ^= quint16(quint8(c)) << 8;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? quint16((crc << 1) ^ 0x8005) : quint16(crc << 1);
    }
    return crc;
}

// Every byte depends on its address, across all of the image.
quint8 pattern(int address) { return quint8(address * 13 + (address >> 8) * 7 + 1); }

void fillImage(MainWindow& window)
{
    for (int a = 0; a < kImageEntries; ++a) window.editor().image()[a] = pattern(a);
    window.editor().buffer_sync();
}

void replaceText(QLineEdit* box, const QString& text)
{
    box->setFocus();
    box->selectAll();
    QTest::keyClick(box, Qt::Key_Backspace);
    QTest::keyClicks(box, text);
}

// A text image line as the format defines it: address, blank, sixteen bytes each with a blank.
QByteArray textLine(int address, const std::function<quint8(int)>& byte)
{
    QByteArray line = QByteArray::number(address, 16).toUpper().rightJustified(6, '0') + ' ';
    for (int k = 0; k < 16; ++k)
        line += QByteArray::number(byte(address + k), 16).toUpper().rightJustified(2, '0') + ' ';
    return line + "\r\n";
}

// One Intel HEX record line, checksum included.
QByteArray hexRecord(int type, int address, const QByteArray& data)
{
    return filetexts::hexRecord(type, address, data) + "\r\n";
}

QByteArray patternBytes(int from, int count)
{
    QByteArray bytes;
    for (int a = from; a < from + count; ++a) bytes += char(pattern(a));
    return bytes;
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

}  // namespace

class TestMainWindowCommands : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();

    void fieldKeys_data();
    void fieldKeys();
    void focusLossNormalises();
    void hexFollowsIdAndLength_data();
    void hexFollowsIdAndLength();
    void setDeviceIdThenCrc();
    void autoIncrement();
    void doubleClickPulls();
    void refusalsLeaveImage_data();
    void refusalsLeaveImage();
    void pastedCrcAddressKeepsLastDigits_data();
    void pastedCrcAddressKeepsLastDigits();

    void saveLoadRoundTrip_data();
    void saveLoadRoundTrip();
    void replacingAddedNameAsks_data();
    void replacingAddedNameAsks();
    void bigFileWhileSmallDeviceSelected();
    void cancelAndMissingChangeNothing();
    void namesEndingBeforeZero_data();
    void namesEndingBeforeZero();
    void badFilesNamed_data();
    void badFilesNamed();
    void binaryFile();
    void notesAfterLoad_data();
    void notesAfterLoad();
    void failedWritesSaid_data();
    void failedWritesSaid();
    void filesOpenedWithoutDialog_data();
    void filesOpenedWithoutDialog();
};

void TestMainWindowCommands::initTestCase()
{
    appfixture::ports().setFactory(FakePort::factory());
    FakePort::resetPorts();
    appfixture::ports().setExtraNames({});
}

// ---- Device ID and CRC16 fields ----

void TestMainWindowCommands::fieldKeys_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("beforeEnter");
    QTest::addColumn<QString>("afterEnter");
    QTest::newRow("decimal takes digits only") << "devicedecimal"
                                               << "12a-3 4"
                                               << "1234"
                                               << "1234";
    QTest::newRow("decimal empty becomes 0") << "devicedecimal"
                                             << "x"
                                             << ""
                                             << "0";
    QTest::newRow("dest upper-cases, drops leading zeros") << "devicedest"
                                                           << "001a"
                                                           << "001A"
                                                           << "1A";
    QTest::newRow("dest drops non-hex") << "devicedest"
                                        << "g0z"
                                        << "0"
                                        << "0";
    QTest::newRow("dest empty becomes 0") << "devicedest"
                                          << ""
                                          << ""
                                          << "0";
    QTest::newRow("crc begin padded") << "crcbegin"
                                      << "1f"
                                      << "1F"
                                      << "0001F";
    QTest::newRow("crc end five digits kept") << "crcend"
                                              << "fffff"
                                              << "FFFFF"
                                              << "FFFFF";
    QTest::newRow("crc dest empty") << "crcdest"
                                    << ""
                                    << ""
                                    << "00000";
}

void TestMainWindowCommands::fieldKeys()
{
    QFETCH(QString, field);
    QFETCH(QString, typed);
    QFETCH(QString, beforeEnter);
    QFETCH(QString, afterEnter);

    const auto window = startWindow();
    auto* box = window->findChild<QLineEdit*>(field);
    QVERIFY(box);
    replaceText(box, typed);
    QCOMPARE(box->text(), beforeEnter);
    QTest::keyClick(box, Qt::Key_Return);
    QCOMPARE(box->text(), afterEnter);
    QVERIFY(box->hasFocus());  // Enter is swallowed, it does not move on
}

void TestMainWindowCommands::focusLossNormalises()
{
    const auto window = startWindow();
    replaceText(window->devicedest(), QStringLiteral("0a0"));
    QTest::keyClick(window->devicedest(), Qt::Key_Tab);
    QCOMPARE(window->devicedest()->text(), QStringLiteral("A0"));

    replaceText(window->crcend(), QStringLiteral("7"));
    window->cmmd(kClear)->setFocus(Qt::MouseFocusReason);  // as a click on a button does
    QCOMPARE(window->crcend()->text(), QStringLiteral("00007"));

    replaceText(window->devicedecimal(), QString());
    window->crcbegin()->setFocus(Qt::OtherFocusReason);
    QCOMPARE(window->devicedecimal()->text(), QStringLiteral("0"));

    // Leaving for another window is no move between fields: the text stays as typed.
    replaceText(window->crcbegin(), QStringLiteral("3"));
    QFocusEvent away(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
    QApplication::sendEvent(window->crcbegin(), &away);
    QCOMPARE(window->crcbegin()->text(), QStringLiteral("3"));
}

void TestMainWindowCommands::hexFollowsIdAndLength_data()
{
    QTest::addColumn<QString>("lengthBefore");  // empty: as a fresh settings file leaves it
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("lengthAfter");
    QTest::addColumn<QString>("hex");
    QTest::addColumn<QByteArray>("stamped");  // from address 0, low byte first

    QTest::newRow("fresh settings: the ID, then its length")
        << ""
        << "1234"
        << "4"
        << "000004D2" << QByteArray::fromHex("D2040000");
    QTest::newRow("a longer length pads") << "1"
                                          << "300"
                                          << "2"
                                          << "012C" << QByteArray::fromHex("2C01");
    QTest::newRow("a shorter length cuts") << "2"
                                           << "300"
                                           << "1"
                                           << "2C" << QByteArray::fromHex("2CFF");
}

// The ID stamped is always the ID shown, modulo 256 to the power of the length, whichever of
// the two was typed last.
void TestMainWindowCommands::hexFollowsIdAndLength()
{
    QFETCH(QString, lengthBefore);
    QFETCH(QString, id);
    QFETCH(QString, lengthAfter);
    QFETCH(QByteArray, stamped);

    const auto window = startWindow({}, QStringLiteral(" 1"));
    window->crcdest()->setText(QStringLiteral("00040"));
    if (!lengthBefore.isEmpty()) replaceText(window->devicelength(), lengthBefore);
    replaceText(window->devicedecimal(), id);
    replaceText(window->devicelength(), lengthAfter);
    QTEST(window->devicehex()->text(), "hex");

    window->cmmd(kSetDeviceId)->click();
    QTEST(window->devicehex()->text(), "hex");
    QCOMPARE(
        QByteArray(reinterpret_cast<const char*>(&window->editor().image()[0]), stamped.size()),
        stamped);
}

void TestMainWindowCommands::setDeviceIdThenCrc()
{
    const auto window = startWindow({}, QStringLiteral(" 2"));
    fillImage(*window);
    window->devicelength()->setText(QStringLiteral("4"));
    window->devicedest()->setText(QStringLiteral("2"));
    replaceText(window->devicedecimal(), QStringLiteral("305419896"));
    window->crcbegin()->setText(QStringLiteral("00000"));
    window->crcend()->setText(QStringLiteral("00008"));
    window->crcdest()->setText(QStringLiteral("00010"));
    // A red cell before the stamp: the stamp syncs the chip copy, so none is left after it.
    window->editor().chipCopy()[0x40] ^= 0xFF;

    AlertLog alerts;
    window->cmmd(kSetDeviceId)->click();
    QCOMPARE(alerts.count(), 0);

    const ImageBytes& image = window->editor().image();
    QCOMPARE(window->devicehex()->text(), QStringLiteral("12345678"));
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(&image[2]), 4),
             QByteArray::fromHex("78563412"));
    // The CRC covers the bytes as stamped and lands low byte first.
    const quint16 crc = referenceCrc(QByteArray(reinterpret_cast<const char*>(&image[0]), 9));
    QCOMPARE(image[0x10], quint8(crc & 0xFF));
    QCOMPARE(image[0x11], quint8(crc >> 8));
    QVERIFY(window->editor().chipCopy() == image);
    QCOMPARE(window->grid()->eedata(0x05)->text(), QStringLiteral("12"));
    QCOMPARE(window->grid()->eedata(0x11)->text(), util::hex_fixed(crc >> 8, 2));
    QCOMPARE(window->editor().countDifferences(), 0);

    // CRC16 alone over bytes holding "123456789" stores the check value FEE8.
    for (int i = 0; i < 9; ++i) window->editor().image()[0x20 + i] = quint8('1' + i);
    window->crcbegin()->setText(QStringLiteral("00020"));
    window->crcend()->setText(QStringLiteral("00028"));
    window->crcdest()->setText(QStringLiteral("00030"));
    window->cmmd(kCrc16)->click();
    QCOMPARE(image[0x30], quint8(0xE8));
    QCOMPARE(image[0x31], quint8(0xFE));
}

void TestMainWindowCommands::autoIncrement()
{
    const auto window = startWindow({}, QStringLiteral(" 1"));
    window->devicelength()->setText(QStringLiteral("1"));
    window->devicedest()->setText(QStringLiteral("7"));
    window->crcdest()->setText(QStringLiteral("00040"));
    replaceText(window->devicedecimal(), QStringLiteral("41"));
    window->deviceautoincr()->setChecked(true);

    window->cmmd(kSetDeviceId)->click();
    QCOMPARE(window->devicedecimal()->text(), QStringLiteral("42"));
    QCOMPARE(window->editor().image()[7], quint8(42));
    window->cmmd(kSetDeviceId)->click();
    QCOMPARE(window->devicedecimal()->text(), QStringLiteral("43"));
    QCOMPARE(window->editor().image()[7], quint8(43));
    // Each ID handed out is on disk at once, not only when the window closes.
    QCOMPARE(appfixture::readFile(window.settingsPath()).split('\n').value(7), QByteArray("43\r"));
}

void TestMainWindowCommands::doubleClickPulls()
{
    const auto window = startWindow({}, QStringLiteral(" 5"));
    window->devicelength()->setText(QStringLiteral("3"));
    window->devicedest()->setText(QStringLiteral("7FD"));
    window->crcdest()->setText(QStringLiteral("00100"));
    replaceText(window->devicedecimal(), QStringLiteral("1193046"));  // 0x123456
    window->cmmd(kSetDeviceId)->click();
    QCOMPARE(window->editor().image()[0x7FF], quint8(0x12));

    replaceText(window->devicedecimal(), QStringLiteral("5"));
    QTest::mouseDClick(window->devicedecimal(), Qt::LeftButton);
    QCOMPARE(window->devicedecimal()->text(), QStringLiteral("1193046"));
    QCOMPARE(window->devicehex()->text(), QStringLiteral("123456"));
}

void TestMainWindowCommands::refusalsLeaveImage_data()
{
    QTest::addColumn<QString>("device");  // settings entry 4
    QTest::addColumn<int>("button");      // -1: double click on the decimal ID
    QTest::addColumn<QString>("dest");
    QTest::addColumn<QString>("crcEnd");
    QTest::addColumn<QString>("crcDest");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("named");  // the addresses the message names

    QTest::newRow("ID past the image") << " 7" << int(kSetDeviceId) << "1FFFE"
                                       << "00010"
                                       << "00020"
                                       << "Device ID error"
                                       << "0x1FFFE";
    QTest::newRow("ID fine, its CRC past the image") << " 7" << int(kSetDeviceId) << "00004"
                                                     << "00010"
                                                     << "02000"
                                                     << "CRC16 error"
                                                     << "0x02001";
    QTest::newRow("CRC range past the image") << " 7" << int(kCrc16) << "00004"
                                              << "02001"
                                              << "00020"
                                              << "CRC16 error"
                                              << "0x02001";
    QTest::newRow("pull past the image") << " 7" << -1 << "1FFFE"
                                         << "00010"
                                         << "00020"
                                         << "Device ID error"
                                         << "0x1FFFE";
    // Inside the image but past the chip: Write would never take these bytes to it.
    QTest::newRow("ID at 7F0 on a 24AA02") << " 2" << int(kSetDeviceId) << "7F0"
                                           << "00010"
                                           << "00020"
                                           << "Device ID error"
                                           << "0x007F0..0x007F3 lie outside the 24AA02 (last "
                                              "address 0x000FF)";
    QTest::newRow("CRC range past a 24AA02") << " 2" << int(kCrc16) << "00004"
                                             << "00100"
                                             << "00020"
                                             << "CRC16 error"
                                             << "0x00000..0x00100 lies outside the 24AA02 (last "
                                                "address 0x000FF)";
    // Every chip would get the same bytes there, whichever stamp came last.
    QTest::newRow("ID and CRC on the same bytes")
        << " 2" << int(kSetDeviceId) << "FC"
        << "000FB"
        << "000FC"
        << "Device ID error"
        << "(0x000FC..0x000FF) and the CRC16 (0x000FC..0x000FD) share bytes";
    QTest::newRow("CRC16 onto the ID")
        << " 2" << int(kCrc16) << "10"
        << "0000F"
        << "00012"
        << "CRC16 error"
        << "(0x00010..0x00013) and the CRC16 (0x00012..0x00013) share bytes";
    QTest::newRow("CRC at the last byte of a 24AA02")
        << " 2" << int(kSetDeviceId) << "00004"
        << "00010"
        << "000FF"
        << "CRC16 error"
        << "0x000FF..0x00100 lie outside the 24AA02 (last address 0x000FF)";
}

void TestMainWindowCommands::refusalsLeaveImage()
{
    QFETCH(QString, device);
    QFETCH(int, button);
    QFETCH(QString, dest);
    QFETCH(QString, crcEnd);
    QFETCH(QString, crcDest);
    QFETCH(QString, caption);
    QFETCH(QString, named);

    const auto window = startWindow({}, device);
    fillImage(*window);
    window->devicelength()->setText(QStringLiteral("4"));
    window->devicedest()->setText(dest);
    window->crcend()->setText(crcEnd);
    window->crcdest()->setText(crcDest);
    replaceText(window->devicedecimal(), QStringLiteral("77"));
    window->deviceautoincr()->setChecked(true);
    window->editor().chipCopy()[0x30] ^= 0xFF;  // the copy is left alone too
    const ImageBytes image = window->editor().image();
    const ImageBytes chip = window->editor().chipCopy();

    AlertLog alerts;
    if (button < 0) QTest::mouseDClick(window->devicedecimal(), Qt::LeftButton);
    else window->cmmd(button)->click();

    QCOMPARE(alerts.captions(), QStringList{caption});
    QVERIFY2(alerts.alerts().first().text.contains(named),
             qPrintable(alerts.alerts().first().text));
    QVERIFY(window->editor().image() == image);
    QVERIFY(window->editor().chipCopy() == chip);
    QCOMPARE(window->devicedecimal()->text(), QStringLiteral("77"));  // not incremented
}

void TestMainWindowCommands::pastedCrcAddressKeepsLastDigits_data()
{
    QTest::addColumn<QString>("pasted");
    QTest::addColumn<QString>("shown");  // after leaving the field
    QTest::addColumn<int>("at");         // where the CRC lands
    QTest::newRow("123456 keeps 23456") << "123456"
                                        << "23456" << -1;
    QTest::newRow("0x1F00 is 1F00") << "0x1F00"
                                    << "x1F00" << 0x1F00;
    QTest::newRow("001F00 is 1F00") << "001F00"
                                    << "01F00" << 0x1F00;
}

// A pasted address keeps its last five characters when the field is left; a limit on the box
// used to cut it at the front (123456 became 12345, 0x1F00 became 0x1F0).
void TestMainWindowCommands::pastedCrcAddressKeepsLastDigits()
{
    QFETCH(QString, pasted);
    QFETCH(QString, shown);
    QFETCH(int, at);

    const auto window = startWindow({}, QStringLiteral(" 7"));
    fillImage(*window);
    const ImageBytes before = window->editor().image();
    QLineEdit* dest = window->crcdest();
    QGuiApplication::clipboard()->setText(pasted);
    dest->setFocus();
    dest->selectAll();
    QTest::keyClick(dest, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(dest->text(), pasted);
    QTest::keyClick(dest, Qt::Key_Tab);
    QCOMPARE(dest->text(), shown);

    AlertLog alerts;
    window->cmmd(kCrc16)->click();
    if (at < 0) {
        QCOMPARE(alerts.captions(), QStringList{"CRC16 error"});  // 0x23456 is past the chip
        QVERIFY(window->editor().image() == before);
        return;
    }
    QCOMPARE(alerts.count(), 0);
    const quint16 crc = referenceCrc(QByteArray(1, char(before[0])));
    for (int a = 0; a < kImageEntries; ++a) {
        const quint8 expected = a == at       ? quint8(crc & 0xFF)
                                : a == at + 1 ? quint8(crc >> 8)
                                              : before[a];
        QCOMPARE(window->editor().image()[a], expected);
    }

    // Typed digits still stop at five.
    replaceText(dest, QStringLiteral("123456"));
    QCOMPARE(dest->text(), QStringLiteral("12345"));
}

// ---- Image files ----

void TestMainWindowCommands::saveLoadRoundTrip_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<int>("filter");  // the save dialog's filter the user left it on
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("written");
    QTest::addColumn<int>("format");  // written: 0 text, 1 binary, 2 Intel HEX
    QTest::newRow("24AA00, .txt appended") << " 0"
                                           << "plain" << 0 << "dump"
                                           << "dump.txt" << 0;
    QTest::newRow("24AA16, .TXT kept") << " 5"
                                       << "plain" << 0 << "dump.TXT"
                                       << "dump.TXT" << 0;
    QTest::newRow("24AA64, .dat gets .txt") << " 7"
                                            << "plain" << 0 << "dump.dat"
                                            << "dump.dat.txt" << 0;
    const QString y(QChar(255));
    QTest::newRow("character 255 in folder and name")
        << " 4" << QStringLiteral("f") + y + QStringLiteral("lder") << 0
        << QStringLiteral("chip") + y + QStringLiteral("1.txt")
        << QStringLiteral("chip") + y + QStringLiteral("1.txt") << 0;
    QTest::newRow("24AA16 binary, .bin appended") << " 5"
                                                  << "plain" << 1 << "dump"
                                                  << "dump.bin" << 1;
    QTest::newRow("24AA64 Intel HEX, .hex appended") << " 7"
                                                     << "plain" << 2 << "dump"
                                                     << "dump.hex" << 2;
    QTest::newRow("24AA00 Intel HEX, .HEX kept") << " 0"
                                                 << "plain" << 2 << "dump.HEX"
                                                 << "dump.HEX" << 2;
    // A typed extension names the format, whatever filter the dialog was left on.
    QTest::newRow("24AA16, chip.hex with the text filter") << " 5"
                                                           << "plain" << 0 << "chip.hex"
                                                           << "chip.hex" << 2;
    QTest::newRow("24AA64, chip.bin with the text filter") << " 7"
                                                           << "plain" << 0 << "chip.bin"
                                                           << "chip.bin" << 1;
    QTest::newRow("24AA02, chip.TXT with the binary filter") << " 2"
                                                             << "plain" << 1 << "chip.TXT"
                                                             << "chip.TXT" << 0;
}

// Save in the format the name or the filter chosen asks for, then the file back: a text or
// Intel HEX image through Load (which tells them apart by content), a binary one through Binary.
void TestMainWindowCommands::saveLoadRoundTrip()
{
    QFETCH(QString, device);
    QFETCH(QString, folder);
    QFETCH(int, filter);
    QFETCH(QString, chosen);
    QFETCH(QString, written);
    QFETCH(int, format);

    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir(folder));
    const QString folderPath = dir.filePath(folder);
    const auto window = startWindow({}, device);
    fillImage(*window);
    const ImageBytes saved = window->editor().image();
    const int size = window->editor().device_size();

    QueuedFiles files;
    AlertLog alerts;
    files.push(folderPath + u'/' + chosen, filter);
    window->cmmd(kSave)->click();
    QCOMPARE(window->settings()[1], folderPath);

    QCOMPARE(QDir(folderPath).entryList(QDir::Files), QStringList{written});
    const QByteArray content = appfixture::readFile(folderPath + u'/' + written);
    switch (format) {
    case 0:
        QCOMPARE(content.count("\r\n"), size / 16);
        QCOMPARE(content.left(55), textLine(0, pattern).left(55));
        QCOMPARE(content.right(57), textLine(size - 16, pattern));
        break;
    case 1: QCOMPARE(content, patternBytes(0, size)); break;
    default:
        QVERIFY(content.startsWith(hexRecord(0, 0, patternBytes(0, 16))));
        QVERIFY(content.endsWith(hexRecord(0, size - 16, patternBytes(size - 16, 16))
                                 + ":00000001FF\r\n"));
        QCOMPARE(content.count("\r\n"), size / 16 + 1);
        break;
    }

    // Back in: the dialog starts in the folder just used, the image comes back, page 0 shown.
    window->editor().setPage(window->editor().pageMax());
    files.push(folderPath + u'/' + written);
    window->cmmd(format == 1 ? kBinary : kLoad)->click();
    QCOMPARE(files.folders().last(), folderPath);
    QCOMPARE(files.titles(),
             QStringList({"Select name to save EE data", "Select EE data file to load"}));
    // Save offers the three formats, the text image first; Load also offers HEX files; Binary
    // opens on binary files.
    const QString all = "Text files (*.txt);;Binary files (*.bin);;Intel HEX files (*.hex)";
    QCOMPARE(files.filters(),
             QStringList({all, format == 1 ? "Binary files (*.bin);;Text files (*.txt)" : all}));
    QCOMPARE(alerts.count(), 0);
    QCOMPARE(window->editor().page(), 0);
    for (int a = 0; a < kImageEntries; ++a)
        QCOMPARE(window->editor().image()[a], a < size ? saved[a] : quint8(0xFF));
    QVERIFY(window->editor().chipCopy() == window->editor().image());
    QCOMPARE(window->grid()->eedata(1)->text(), util::hex_fixed(pattern(1), 2));
}

void TestMainWindowCommands::replacingAddedNameAsks_data()
{
    QTest::addColumn<bool>("replace");
    QTest::newRow("OK replaces") << true;
    QTest::newRow("Cancel keeps the file") << false;
}

// "dump" typed in the dialog is saved as dump.txt: the dialog asked about "dump", so an
// existing dump.txt must not be replaced without its own question.
void TestMainWindowCommands::replacingAddedNameAsks()
{
    QFETCH(bool, replace);
    QTemporaryDir dir;
    const QString existing = dir.filePath(QStringLiteral("dump.txt"));
    QVERIFY(writeFile(existing, "keep me\r\n"));
    const auto window = startWindow({}, QStringLiteral(" 0"));
    fillImage(*window);

    QueuedFiles files;
    QStringList asked;
    ModalAnswerer answerer([&](QWidget* w) {
        auto* alert = qobject_cast<dialogs::AlertWindow*>(w);
        QVERIFY(alert);
        asked << alert->message()->toPlainText();
        alert->command1(replace ? 0 : 1)->click();
    });
    files.push(dir.filePath(QStringLiteral("dump")));
    window->cmmd(kSave)->click();

    QCOMPARE(asked.size(), 1);
    QVERIFY2(asked[0].contains(QStringLiteral("dump.txt")), qPrintable(asked[0]));
    const QByteArray text = appfixture::readFile(existing);
    if (replace) QCOMPARE(text, textLine(0, pattern));
    else QCOMPARE(text, QByteArray("keep me\r\n"));

    // A name the dialog itself asked about is written without a second question.
    files.push(existing);
    window->cmmd(kSave)->click();
    QCOMPARE(asked.size(), 1);
    QCOMPARE(appfixture::readFile(existing), textLine(0, pattern));
}

void TestMainWindowCommands::bigFileWhileSmallDeviceSelected()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("24aa64.txt"));
    QByteArray text = "; written for a 24AA64, with a comment padded to fifty-five chars \r\n";
    for (int a = 0x1FF0; a >= 0; a -= 16) text += textLine(a, pattern);  // any order counts
    QVERIFY(writeFile(path, text));

    const auto window = startWindow({}, QStringLiteral(" 1"));
    QueuedFiles files;
    AlertLog alerts;
    files.push(path);
    window->cmmd(kLoad)->click();
    // Neither the comment line nor a text image larger than the device is remarked on: the
    // image is the program's own, and loads whole whatever device is selected.
    QCOMPARE(alerts.count(), 0);
    for (int a = 0; a < 8192; ++a) QCOMPARE(window->editor().image()[a], pattern(a));
    QCOMPARE(window->grid()->eedata(127)->text(), util::hex_fixed(pattern(127), 2));
    QCOMPARE(window->grid()->eedata(128)->text(), QStringLiteral("--"));
}

// Nothing is erased before a file has been chosen and found: a cancelled dialog and a name with
// nothing behind it leave the image, the chip copy and "Errors" as they were, and say nothing.
void TestMainWindowCommands::cancelAndMissingChangeNothing()
{
    QTemporaryDir dir;
    const auto window = startWindow({}, QStringLiteral(" 3"));
    window->settings()[1] = dir.path();
    fillImage(*window);
    window->editor().chipCopy()[0x105] ^= 0xFF;  // one byte the chip differs in
    window->editor().countWholeDevice();
    const ImageBytes image = window->editor().image();
    const ImageBytes chip = window->editor().chipCopy();
    QueuedFiles files;
    AlertLog alerts;

    // Cancelled Save: nothing written.
    files.push(std::nullopt);
    window->cmmd(kSave)->click();
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList());

    files.push(std::nullopt);
    window->cmmd(kLoad)->click();
    files.push(std::nullopt);
    window->cmmd(kBinary)->click();
    files.push(dir.filePath(QStringLiteral("missing.txt")));
    window->cmmd(kLoad)->click();
    files.push(dir.filePath(QStringLiteral("missing.bin")));
    window->cmmd(kBinary)->click();

    QVERIFY(window->editor().image() == image);
    QVERIFY(window->editor().chipCopy() == chip);
    QCOMPARE(window->verifyerrors()->text(), QStringLiteral("1"));
    QCOMPARE(files.calls(), 5);
    QCOMPARE(files.folders(), QStringList(5, dir.path()));
    QCOMPARE(alerts.count(), 0);
    QCOMPARE(window->settings()[1], dir.path());
}

void TestMainWindowCommands::namesEndingBeforeZero_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<QString>("name");
    QTest::newRow("Load chip(1)") << int(kLoad) << "chip(1)";
    QTest::newRow("Binary image-") << int(kBinary) << "image-";
    QTest::newRow("Load ending in a blank") << int(kLoad) << "chip ";
}

// Names whose last character sorts before "0" are files like any other; Load and Binary used to
// take them for missing and stop, after erasing the image.
void TestMainWindowCommands::namesEndingBeforeZero()
{
    QFETCH(int, button);
    QFETCH(QString, name);

    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    const QByteArray content =
        button == kLoad ? textLine(0x20, pattern) : QByteArray::fromHex("A1B2C3");
    QVERIFY(writeFile(path, content));
    const auto window = startWindow({}, QStringLiteral(" 2"));
    QueuedFiles files;
    AlertLog alerts;
    files.push(path);
    window->cmmd(button)->click();

    QCOMPARE(alerts.count(), 0);
    const ImageBytes& image = window->editor().image();
    if (button == kLoad) {
        for (int a = 0x20; a < 0x30; ++a) QCOMPARE(image[a], pattern(a));
    } else {
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(image.data()), 3), content);
    }
}

void TestMainWindowCommands::badFilesNamed_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<QString>("kind");  // "content", or what else sits at the chosen name
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("named");  // besides the file's name

    const auto ff = [](int) { return quint8(0xFF); };
    QTest::newRow("line reaching past the image")
        << int(kLoad) << "content" << textLine(0, pattern) + textLine(0x1FF8, ff) << "Load error"
        << "line 2";
    // Still 55 characters: a five-digit address makes room for the three-digit byte.
    const QByteArray above = "00020 1FF " + QByteArray("11 ").repeated(15) + "\r\n";
    QTest::newRow("byte above FF")
        << int(kLoad) << "content" << textLine(0, pattern) + textLine(0x10, pattern) + above
        << "Load error"
        << "line 3";
    // An image in a format the program does not know used to load as an erased image, silently.
    QTest::newRow("text without an image line")
        << int(kLoad) << "content" << QByteArray("address,data\r\n0,255\r\n1,255\r\n")
        << "Load error"
        << "holds no image line";
    QTest::newRow("Intel HEX without its end")
        << int(kLoad) << "content" << hexRecord(0, 0, patternBytes(0, 16)) << "Load error"
        << "end-of-file record";
    QTest::newRow("binary longer than the image")
        << int(kBinary) << "content" << QByteArray(8194, '\x5A') << "Binary error"
        << "8193";
    // These used to end the command without a word (a folder, a link loop) or hold the window
    // until something wrote to the pipe; a huge text file froze the window, then loaded nothing.
    QTest::newRow("Load of a folder") << int(kLoad) << "folder" << QByteArray() << "Load error"
                                      << "a folder";
    QTest::newRow("Binary of a pipe") << int(kBinary) << "pipe" << QByteArray() << "Binary error"
                                      << "a pipe";
    QTest::newRow("Load of a link loop") << int(kLoad) << "loop" << QByteArray() << "Load error"
                                         << "a link that leads to no file";
    QTest::newRow("Load of a huge file")
        << int(kLoad) << "huge" << textLine(0, pattern) << "Load error"
        << "larger than 16 MB";
}

void TestMainWindowCommands::badFilesNamed()
{
    QFETCH(int, button);
    QFETCH(QString, kind);
    QFETCH(QByteArray, content);
    QFETCH(QString, caption);
    QFETCH(QString, named);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bad-image.txt"));
    if (kind == QLatin1String("folder")) {
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("bad-image.txt")));
    } else if (kind == QLatin1String("pipe")) {
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (kind == QLatin1String("loop")) {
        QVERIFY(QFile::link(path, path));
    } else {
        QVERIFY(writeFile(path, content));
        if (kind == QLatin1String("huge")) QVERIFY(QFile(path).resize((16 << 20) + 1));
    }
    const auto window = startWindow({}, QStringLiteral(" 5"));
    fillImage(*window);
    window->editor().chipCopy()[0x105] ^= 0xFF;
    const ImageBytes image = window->editor().image();
    const ImageBytes chip = window->editor().chipCopy();

    QueuedFiles files;
    AlertLog alerts;
    files.push(path);
    window->cmmd(button)->click();
    QCOMPARE(alerts.captions(), QStringList{caption});
    const QString message = alerts.alerts().first().text;
    QVERIFY2(message.contains(QStringLiteral("bad-image.txt")) && message.contains(named),
             qPrintable(message));
    // Nothing of the refused file got in, and nothing was erased for it.
    QVERIFY(window->editor().image() == image);
    QVERIFY(window->editor().chipCopy() == chip);
}

void TestMainWindowCommands::binaryFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("ten.bin"));
    QVERIFY(writeFile(path, QByteArray::fromHex("00112233445566778899")));
    const auto window = startWindow({}, QStringLiteral(" 2"));
    fillImage(*window);
    window->editor().setPage(1);

    QueuedFiles files;
    AlertLog alerts;
    files.push(path);
    window->cmmd(kBinary)->click();
    QCOMPARE(alerts.count(), 0);
    for (int a = 0; a < kImageEntries; ++a)
        QCOMPARE(window->editor().image()[a], a < 10 ? quint8(a * 0x11) : quint8(0xFF));
    QVERIFY(window->editor().chipCopy() == window->editor().image());
    QCOMPARE(window->editor().page(), 0);
    QCOMPARE(window->grid()->eedata(9)->text(), QStringLiteral("99"));
}

void TestMainWindowCommands::notesAfterLoad_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<int>("button");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("extent");       // one past the last address the file sets
    QTest::addColumn<QString>("caption");  // empty: no note
    QTest::addColumn<QString>("note");

    // The comment and the empty lines are not counted; the other two are.
    QByteArray mixed = textLine(0, pattern) + "00010 not an image line\r\n; a comment\r\n\r\n"
                       + textLine(0x10, pattern) + "\r\n" + textLine(0x20, pattern).left(54)
                       + "\r\n";
    QTest::newRow("text with lines skipped")
        << " 2" << int(kLoad) << mixed << 0x20 << "Load"
        << ": 2 lines are not image lines (an address and sixteen bytes in 55 characters) and "
           "were skipped, the first of them line 2. The other lines were loaded.";
    QTest::newRow("binary past the device")
        << " 1" << int(kBinary) << patternBytes(0, 256) << 256 << "Binary"
        << " reaches address 0x000FF, past the end of the 24AA01 at 0x0007F. The bytes past its "
           "end are kept in the image but not written to the chip (nor verified or saved) while "
           "the 24AA01 is selected.";
    QByteArray farHex;
    for (int a = 0; a < 0x800; a += 16) farHex += hexRecord(0, a, patternBytes(a, 16));
    farHex += hexRecord(0, 0xFF0, patternBytes(0xFF0, 16)) + ":00000001FF\r\n";
    QTest::newRow("Intel HEX past the device")
        << " 5" << int(kLoad) << farHex << 0x1000 << "Load"
        << " reaches address 0x00FFF, past the end of the 24AA16 at 0x007FF. The bytes past its "
           "end are kept in the image but not written to the chip (nor verified or saved) while "
           "the 24AA16 is selected.";
    const QByteArray partHex = hexRecord(0, 0x10, patternBytes(0x10, 16)) + ":00000001FF\r\n";
    QTest::newRow("Intel HEX covering part of the device")
        << " 1" << int(kLoad) << partHex << 0x20 << "Load"
        << " covers 16 of the 24AA01's 128 bytes; the rest of the image is FF (erased), and a "
           "Write puts FF there.";
    QTest::newRow("binary as large as the device")
        << " 1" << int(kBinary) << patternBytes(0, 128) << 128 << ""
        << "";
}

// A file that loaded with something the user should know says it once, after the load, in a
// plain alert; the file's bytes are in the image all the same.
void TestMainWindowCommands::notesAfterLoad()
{
    QFETCH(QString, device);
    QFETCH(int, button);
    QFETCH(QByteArray, content);
    QFETCH(int, extent);
    QFETCH(QString, caption);
    QFETCH(QString, note);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("image"));
    QVERIFY(writeFile(path, content));
    const auto window = startWindow({}, device);
    QueuedFiles files;
    AlertLog alerts;
    files.push(path);
    window->cmmd(button)->click();

    if (caption.isEmpty()) {
        QCOMPARE(alerts.count(), 0);
    } else {
        QCOMPARE(alerts.captions(), QStringList{caption});
        QCOMPARE(alerts.alerts().first().text, path + note);
    }
    const ImageBytes& image = window->editor().image();
    for (int a = 0; a < extent; ++a) {
        // The files set their first and last sixteen bytes (the far HEX file all of the 24AA16
        // too); the partial HEX file its last sixteen only.
        const bool partial = note.contains(QStringLiteral(" covers "));
        const bool set = button == kBinary || a >= extent - 16
                         || (!partial && (a < 16 || (extent > 0x800 && a < 0x800)));
        QCOMPARE(image[a], set ? pattern(a) : quint8(0xFF));
    }
    QVERIFY(window->editor().chipCopy() == image);
}

void TestMainWindowCommands::failedWritesSaid_data()
{
    QTest::addColumn<bool>("save");  // otherwise the settings file after a stamp
    QTest::newRow("Save over an image") << true;
    QTest::newRow("the settings file after an auto-increment stamp") << false;
}

// As on a full disk: the window says which file could not be written, and the file keeps what
// it held (the old image; the last device ID stored).
void TestMainWindowCommands::failedWritesSaid()
{
    QFETCH(bool, save);
    QTemporaryDir dir;
    const auto window = startWindow({}, QStringLiteral(" 1"));
    fillImage(*window);
    const QString image = dir.filePath(QStringLiteral("chip.txt"));
    QVERIFY(writeFile(image, "keep me\r\n"));
    window->devicelength()->setText(QStringLiteral("1"));
    window->devicedest()->setText(QStringLiteral("7"));
    window->crcdest()->setText(QStringLiteral("00040"));
    replaceText(window->devicedecimal(), QStringLiteral("41"));
    window->deviceautoincr()->setChecked(true);
    window->cmmd(kSetDeviceId)->click();
    const QByteArray stored = appfixture::readFile(window.settingsPath());
    QCOMPARE(stored.split('\n').value(7), QByteArray("42\r"));

    QueuedFiles files;
    AlertLog alerts;
    {
        FileSizeLimit limit(100);
        if (!limit.active()) QSKIP("the file-size limit cannot be set here");
        if (save) {
            files.push(image);
            window->cmmd(kSave)->click();
        } else {
            window->cmmd(kSetDeviceId)->click();
        }
    }
    const QString file = save ? image : window.settingsPath();
    QCOMPARE(alerts.captions(), QStringList{save ? "Save error" : "Ini file load/save error"});
    QVERIFY2(alerts.alerts().first().text.contains(QDir::toNativeSeparators(file)),
             qPrintable(alerts.alerts().first().text));
    if (save) QCOMPARE(appfixture::readFile(image), QByteArray("keep me\r\n"));
    else QCOMPARE(appfixture::readFile(window.settingsPath()), stored);
}

void TestMainWindowCommands::filesOpenedWithoutDialog_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("way");  // "argument", or where the file is dropped

    const QByteArray text = "; an image\r\n" + textLine(0, pattern) + textLine(0x7F0, pattern);
    const QByteArray hex = hexRecord(0, 0, patternBytes(0, 16))
                           + hexRecord(0, 0x7F0, patternBytes(0x7F0, 16)) + ":00000001FF\r\n";
    const QByteArray binary = patternBytes(0, 2048);
    QTest::newRow("text image, argument") << "image.txt" << text << "argument";
    QTest::newRow("Intel HEX, argument") << "image.hex" << hex << "argument";
    QTest::newRow("binary by its name, argument") << "image.bin" << binary << "argument";
    QTest::newRow("binary by its content, dropped on a cell") << "dump" << binary << "cell";
    QTest::newRow("Intel HEX without extension, dropped on a cell") << "dump" << hex << "cell";
    QTest::newRow("text image, dropped on the text column") << "image.txt" << text << "column";
}

// A file named on the command line or dropped on the window loads as Load or Binary would load
// it, told apart by name or content; a box it is dropped on does not take its name as text.
void TestMainWindowCommands::filesOpenedWithoutDialog()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(QString, way);

    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    QVERIFY(writeFile(path, content));
    const auto window = startWindow({}, QStringLiteral(" 5"));
    window->editor().setPage(7);
    AlertLog alerts;

    if (way == QLatin1String("argument")) {
        window->start({QString(), QString(), path});
    } else {
        QWidget* target = window->asciicolumn();
        if (way == QLatin1String("cell")) target = window->grid()->eedata(3);
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(path)});
        mime.setText(path);  // as file managers add it, for a text box to take
        const QPoint at = target->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &drop);
        QVERIFY(drop.isAccepted());
    }

    // Loaded as the file says, shown from page 0.
    const bool binary = content.size() == 2048;
    const bool sparse = content.startsWith(':') || content.startsWith(';');
    QTRY_COMPARE(window->editor().image()[0], pattern(0));
    for (int a = 0; a < 2048; ++a) {
        const bool set = binary || a < 16 || a >= 0x7F0;
        QCOMPARE(window->editor().image()[a], set ? pattern(a) : quint8(0xFF));
    }
    QVERIFY(binary || sparse);
    QVERIFY(window->editor().chipCopy() == window->editor().image());
    QCOMPARE(window->editor().page(), 0);
    QCOMPARE(window->grid()->eedata(3)->text(), util::hex_fixed(pattern(3), 2));
    // An Intel HEX file that leaves most of the device out says how much it covers, as Load.
    if (content.startsWith(':')) {
        QCOMPARE(alerts.count(), 1);
        QVERIFY2(alerts.alerts()[0].text.contains("covers 32 of the 24AA16's 2048 bytes"),
                 qPrintable(alerts.alerts()[0].text));
    } else {
        QCOMPARE(alerts.count(), 0);
    }
}

QTEST_MAIN(TestMainWindowCommands)
#include "tst_mainwindow_commands.moc"
