// The main window itself: its layout, start-up with its settings file, closing, the grid's
// keys and colours, the text column beside it, and the way to the firmware window. Ports are the
// in-process fake here.

#include "alertlog.h"
#include "appfixture.h"
#include "asciicolumn.h"
#include "datagrid.h"
#include "devicecatalogue.h"
#include "fakeport.h"
#include "mainwindow.h"
#include "version.h"
#include "vorqblcform.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>
#include <QTest>
#include <QWheelEvent>
#include <memory>

#include <sys/stat.h>

namespace {

constexpr QRect twipsRect(int left, int top, int width, int height)
{
    return QRect(left / 15, top / 15, width / 15, height / 15);
}

// The window as designed (11595 twips) and the text column with the progress on its right.
constexpr int kWindowWidth = 14295;

// A started and shown window, as the program opens it; entry 4 is the stored device index.
appfixture::Started openWindow(const QString& storedDevice = QString())
{
    return appfixture::startWindow({}, storedDevice);
}

QStringList fileLines(const QString& path)
{
    QStringList lines = QString::fromUtf8(appfixture::readFile(path)).split(QStringLiteral("\r\n"));
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
}

QString shownText(const QWidget* w)
{
    if (auto* b = qobject_cast<const QAbstractButton*>(w)) return b->text();
    if (auto* e = qobject_cast<const QLineEdit*>(w)) return e->text();
    if (auto* l = qobject_cast<const QLabel*>(w)) return l->text();
    if (auto* g = qobject_cast<const QGroupBox*>(w)) return g->title();
    if (auto* c = qobject_cast<const QComboBox*>(w)) return c->currentText();
    return QString();
}

QColor textColour(const QLineEdit* cell)
{
    return cell->palette().color(QPalette::Active, QPalette::Text);
}

// Labels that reach under their box or start under the port list, and the check box that
// touches the decimal ID box, as the window was designed.
const QSet<QSet<QString>> kDesignedOverlaps = {
    {QStringLiteral("bytecounterLabel"), QStringLiteral("bytecounter")},
    {QStringLiteral("verifyerrorsLabel"), QStringLiteral("verifyerrors")},
    {QStringLiteral("txbufferboxLabel"), QStringLiteral("portselect")},
    {QStringLiteral("deviceautoincr"), QStringLiteral("devicedecimal")},
};

}  // namespace

class TestMainWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void layout_data();
    void layout();
    void controlsInsideWithoutStrayOverlaps();
    void gridGeometry();
    void startUp();
    void firstStartSettings();
    void settingsRestoredAndSaved();
    void badSettingsFileGivesDefaults_data();
    void badSettingsFileGivesDefaults();
    void keepsItsSize();
    void firmwareWindowWayIn();
    void storedDevice_data();
    void storedDevice();
    void deviceListPicksOnly();
    void pageSelectorFollowsEditor();
    void cellKeys();
    void focusLossStores();
    void enterMovesFocus_data();
    void enterMovesFocus();
    void cellsOutsideDevice();
    void redCellsCounted();
    void asciiColumnShowsPage();
    void asciiColumnMarks();
    void typedBytesMarked();
};

void TestMainWindow::initTestCase()
{
    // No real port is touched: the start-up scan finds nothing.
    appfixture::ports().setFactory(FakePort::factory());
    FakePort::resetPorts();
    appfixture::ports().setExtraNames({});
}

void TestMainWindow::layout_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("place");  // width or height -1: left to the label's text
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("tooltip");

    auto row = [](const char* name, QRect place, const char* text, const char* tooltip = "") {
        QTest::newRow(name) << QString::fromLatin1(name) << place << QString::fromLatin1(text)
                            << QString::fromLatin1(tooltip);
    };
    row("cmmd_4", twipsRect(120, 120, 975, 495), "Load");
    row("cmmd_3", twipsRect(1140, 120, 975, 495), "Save");
    row("cmmd_10", twipsRect(120, 660, 975, 495), "Binary");
    row("cmmd_2", twipsRect(1140, 660, 975, 495), "Clear");
    row("cmmd_0", twipsRect(120, 1200, 975, 495), "Read");
    row("cmmd_1", twipsRect(1140, 1200, 975, 495), "Write");
    row("cmmd_9", twipsRect(120, 1740, 975, 495), "Verify");
    row("cmmd_12", twipsRect(1140, 1740, 975, 495), "");
    row("bytecounterLabel", twipsRect(120, 2340, 1275, 315), "Bytes I/O");
    row("bytecounter", twipsRect(1140, 2280, 975, 375), "0");
    row("verifyerrorsLabel", twipsRect(120, 2760, 1275, 315), "Errors");
    row("verifyerrors", twipsRect(1140, 2700, 975, 375), "0");
    row("cmmd_11", twipsRect(120, 3120, 1995, 495), "Set Deivce ID",
        "This writes the Device ID and then calculates and writes the CRC.  Hit the write button "
        "to commit the data to a connected EEPROM");
    row("deviceautoincr", twipsRect(120, 3720, 315, 315), "",
        "Check this box to pre-increment the device ID when \"Set Device ID\" button is pressed");
    row("devicedecimal", twipsRect(420, 3660, 1695, 435), "0",
        "Decimal device ID, double click to pull from eeprom data");
    row("devicehexLabel", twipsRect(120, 4200, -15, -15), "0x");
    // The ID shown (0) in the length a first start fills in (0 bytes): nothing to stamp.
    row("devicehex", twipsRect(420, 4140, 1695, 435), "");
    row("devicedestLabel", twipsRect(120, 4680, -15, -15), "Dest");
    row("devicedest0xLabel", twipsRect(900, 4680, -15, -15), "0x");
    row("devicedest", twipsRect(1200, 4620, 915, 375), "00000",
        "This is the address of the byte that holds the LSB of the device ID:  ID = 02:05, this "
        "should be 02");
    row("devicelengthLabel", twipsRect(120, 5100, -15, -15), "Length");
    // A first start fills the ID length from the empty settings entry.
    row("devicelength", twipsRect(1200, 5040, 915, 375), "0",
        "Number of bytes in the device ID, 4 = 32 bits");
    row("cmmd_5", twipsRect(120, 5460, 1995, 495), "CRC16");
    row("crcbeginLabel", twipsRect(120, 6060, -15, -15), "Begin");
    row("crcbegin0xLabel", twipsRect(900, 6060, -15, -15), "0x");
    row("crcbegin", twipsRect(1200, 6000, 915, 375), "00000",
        "First byte of the area to include in the CRC calculation");
    row("crcendLabel", twipsRect(120, 6480, -15, -15), "End");
    row("crcend0xLabel", twipsRect(900, 6480, -15, -15), "0x");
    row("crcend", twipsRect(1200, 6420, 915, 375), "00000",
        "Last byte of the area to include in the CRC calculation");
    row("crcdestLabel", twipsRect(120, 6900, -15, -15), "Dest");
    row("crcdest0xLabel", twipsRect(900, 6900, -15, -15), "0x");
    row("crcdest", twipsRect(1200, 6840, 915, 375), "00000",
        "First byte in which to store the two byte CRC16 (These bytes are not included in the "
        "calculation)");
    row("Frame1", twipsRect(2160, 60, 9375, 7395), "DATA");
    row("asciicolumn", twipsRect(11595, 60, 2640, 7395), "ASCII",
        "The page shown as text: printable ASCII characters as they are, \".\" for any other "
        "byte. Red and yellow mean what they mean in the grid. Read-only.");
    row("Line1", twipsRect(0, 7620, kWindowWidth, -15), "");
    row("portselectLabel", twipsRect(60, 7740, -15, -15), "Port");
    row("portselect", twipsRect(840, 7740, 1395, 360), "Select...",
        "Press \"Enter\" to rescan ports with the expected device ID, or \"Space\" to scan all ports");
    row("txbufferboxLabel", twipsRect(2220, 7740, -15, -15), "TXD");
    row("txbufferbox", twipsRect(2880, 7740, 6615, 375), "");
    row("deviceselect", twipsRect(9540, 7740, 1995, 420), "24AA00");
    row("cmmd_6", twipsRect(120, 8160, 675, 375), "Ping");
    row("cmmd_7", twipsRect(840, 8160, 675, 375), "Rst?");
    row("cmmd_8", twipsRect(1560, 8160, 675, 375), "Rst!");
    row("rxbufferboxLabel", twipsRect(2280, 8220, -15, -15), "RXD");
    row("rxbufferbox", twipsRect(2880, 8160, 8655, 375), "");
    // The progress bar above it shows only while a transfer runs.
    row("statustext", twipsRect(11595, 8160, 2640, 375), "",
        "While a command runs: the time so far and the time left. Otherwise: how many bytes "
        "typed into the grid are not yet written to the chip; they show on yellow until a "
        "Write, Read or Load.");
}

void TestMainWindow::layout()
{
    QFETCH(QString, name);
    QFETCH(QRect, place);
    QFETCH(QString, text);
    QFETCH(QString, tooltip);

    const auto window = openWindow();
    auto* control = window->findChild<QWidget*>(name);
    QVERIFY2(control, qPrintable(name));
    QCOMPARE(control->parentWidget(), window.window.get());
    QVERIFY(control->isVisible());
    QCOMPARE(control->pos(), place.topLeft());
    if (place.width() > 0) QCOMPARE(control->width(), place.width());
    if (place.height() > 0) QCOMPARE(control->height(), place.height());
    QCOMPARE(shownText(control), text);
    QCOMPARE(control->toolTip(), tooltip);
}

void TestMainWindow::controlsInsideWithoutStrayOverlaps()
{
    const auto window = openWindow();
    const QRect client(0, 0, kWindowWidth / 15, 8745 / 15);
    QCOMPARE(window->rect(), client);

    QList<QWidget*> controls;
    for (QObject* child : window->children()) {
        auto* w = qobject_cast<QWidget*>(child);
        if (w && w->isVisible()) controls.append(w);
    }
    for (qsizetype a = 0; a < controls.size(); ++a) {
        const QWidget* first = controls[a];
        QVERIFY2(client.contains(first->geometry()), qPrintable(first->objectName()));
        QRect visible = first->geometry();
        for (qsizetype b = 0; b < controls.size(); ++b) {
            const QWidget* second = controls[b];
            if (a == b || !first->geometry().intersects(second->geometry())) continue;
            const QSet<QString> pair{first->objectName(), second->objectName()};
            QVERIFY2(kDesignedOverlaps.contains(pair),
                     qPrintable(first->objectName() + QStringLiteral(" overlaps ")
                                + second->objectName()));
            // A label overlapped by a control is seen only beside it.
            if (qobject_cast<const QLabel*>(first)) {
                if (second->x() > first->x()) visible.setRight(second->x() - 1);
                else visible.setLeft(second->geometry().right() + 1);
            }
        }
        // Every caption must be readable in full in the font the window really got.
        if (auto* label = qobject_cast<const QLabel*>(first)) {
            QVERIFY2(label->fontMetrics().horizontalAdvance(label->text()) <= visible.width(),
                     qPrintable(label->objectName()));
        }
        if (auto* button = qobject_cast<const QPushButton*>(first)) {
            QVERIFY2(button->fontMetrics().horizontalAdvance(button->text()) < button->width() - 8,
                     qPrintable(button->objectName()));
        }
    }
}

void TestMainWindow::gridGeometry()
{
    const auto window = openWindow(QStringLiteral(" 2"));
    DataGrid* grid = window->grid();
    const QRect frame = grid->rect();
    // Cells: 495 x 435 twips at a pitch of 480 x 420, each at its row and column.
    for (int i = 0; i < 256; ++i) {
        const QRect cell = grid->eedata(i)->geometry();
        QCOMPARE(cell.size(), QSize(33, 29));
        QCOMPARE(cell.topLeft(), grid->eedata(0)->pos() + QPoint((i % 16) * 32, (i / 16) * 28));
        QVERIFY(frame.contains(cell));
        QCOMPARE(grid->eedata(i)->maxLength(), 2);
        QVERIFY(grid->eedata(i)->font().bold());
    }
    for (int r = 0; r < 16; ++r) {
        const QRect label = grid->addr(r)->geometry();
        QVERIFY(frame.contains(label));
        QVERIFY(label.right() < grid->eedata(r * 16)->x());
        QCOMPARE(label.center().y(), grid->eedata(r * 16)->geometry().center().y());
        QVERIFY(grid->addr(r)->fontMetrics().horizontalAdvance(QStringLiteral("01FF0"))
                <= label.width());

        const QRect heading = grid->label1(r)->geometry();
        QCOMPARE(grid->label1(r)->text(), QString::number(r, 16).toUpper());
        QVERIFY(frame.contains(heading));
        QVERIFY(heading.bottom() < grid->eedata(r)->y());
        QCOMPARE(heading.center().x(), grid->eedata(r)->geometry().center().x());
    }
    const QRect scroll = grid->pageselect()->geometry();
    QVERIFY(frame.contains(scroll));
    QVERIFY(scroll.left() > grid->eedata(15)->geometry().right());
    QCOMPARE(grid->pageselect()->orientation(), Qt::Vertical);
}

void TestMainWindow::startUp()
{
    const auto window = openWindow();
    QCOMPARE(window->windowTitle(),
             QStringLiteral("I2C Master EEPROM programmer  ") + util::version_text());

    QStringList devices;
    for (int i = 0; i < window->deviceselect()->count(); ++i)
        devices << window->deviceselect()->itemText(i);
    QCOMPARE(devices, QStringList({"24AA00", "24AA01", "24AA02", "24AA04", "24AA08", "24AA16",
                                   "24AA32", "24AA64"}));

    // The image starts erased, whatever lies beyond the first device.
    for (int a = 0; a < kImageEntries; ++a) QCOMPARE(window->editor().image()[a], quint8(0xFF));

    // Tab walks the cells in address order before reaching any other control, and the
    // window opens with the focus in cell 0.
    DataGrid* grid = window->grid();
    for (int i = 0; i < 255; ++i)
        QCOMPARE(grid->eedata(i)->nextInFocusChain(), grid->eedata(i + 1));
    QWidget* first = window->nextInFocusChain();
    while (!(first->focusPolicy() & Qt::TabFocus)) first = first->nextInFocusChain();
    QCOMPARE(first, grid->eedata(0));
    QCOMPARE(QApplication::focusWidget(), grid->eedata(0));
}

void TestMainWindow::firstStartSettings()
{
    // No settings file yet: it is created with two blank lines, and the boxes show zeros.
    auto window = appfixture::startWindow();
    QCOMPARE(appfixture::readFile(window.settingsPath()), QByteArray(" \r\n \r\n"));
    for (QLineEdit* box :
         {window->crcbegin(), window->crcend(), window->crcdest(), window->devicedest()})
        QCOMPARE(box->text(), QStringLiteral("00000"));
    QCOMPARE(window->devicelength()->text(), QStringLiteral("0"));
    QCOMPARE(window->devicedecimal()->text(), QStringLiteral("0"));
    QCOMPARE(window->deviceselect()->currentText(), QStringLiteral("24AA00"));
    QCOMPARE(window->portselect()->count(), 1);
    QCOMPARE(window->portselect()->currentText(), QStringLiteral("Select..."));

    window->close();
    const QStringList lines = fileLines(window.settingsPath());
    QCOMPARE(lines.size(), 100);
    QCOMPARE(lines.mid(0, 8),
             QStringList({" ", "00000", "00000", " 0", "00000", "00000", "0", "0"}));
    for (int n = 8; n < 100; ++n) QVERIFY(lines[n].isEmpty());
}

void TestMainWindow::settingsRestoredAndSaved()
{
    QStringList file = {QStringLiteral("/data/chips"),
                        QStringLiteral("1f"),
                        QStringLiteral("x7F0y"),
                        QStringLiteral(" 5"),
                        QString(),
                        QStringLiteral("00002"),
                        QStringLiteral("2"),
                        QStringLiteral("1234")};
    for (int n = 9; n <= 150; ++n) file << QStringLiteral("line %1").arg(n);
    auto window = appfixture::startWindow(file);

    // Addresses as five hexadecimal digits (other characters ignored), numbers as whole numbers.
    QCOMPARE(window->crcbegin()->text(), QStringLiteral("0001F"));
    QCOMPARE(window->crcend()->text(), QStringLiteral("007F0"));
    QCOMPARE(window->crcdest()->text(), QStringLiteral("00000"));
    QCOMPARE(window->devicedest()->text(), QStringLiteral("00002"));
    QCOMPARE(window->devicelength()->text(), QStringLiteral("2"));
    QCOMPARE(window->devicedecimal()->text(), QStringLiteral("1234"));
    QCOMPARE(window->deviceselect()->currentText(), QStringLiteral("24AA16"));
    QCOMPARE(window->editor().device_size(), 2048);

    // What the user leaves in the boxes is what the next start finds.
    window->deviceselect()->setCurrentIndex(2);
    window->devicelength()->setText(QStringLiteral("4 bytes"));
    window->devicedecimal()->setText(QStringLiteral("abc"));
    window->crcdest()->setText(QStringLiteral("0a0"));
    window->close();
    QVERIFY(!window->isVisible());

    const QStringList lines = fileLines(window.settingsPath());
    QCOMPARE(lines.size(), 100);
    QCOMPARE(lines.mid(0, 8),
             QStringList({"/data/chips", "0001F", "007F0", " 2", "0a0", "00002", "4", "0"}));
    QCOMPARE(lines[8], QStringLiteral("line 9"));
    QCOMPARE(lines[99], QStringLiteral("line 100"));
}

void TestMainWindow::badSettingsFileGivesDefaults_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("pipe") << "pipe";
    QTest::newRow("larger than 1 MB") << "huge";
}

// A settings file that is none gives the settings alert and the defaults, and the window starts;
// a pipe used to hold the start before any window, and a huge file's first line went to the
// file dialog. On closing, a regular file is replaced by a good one; a pipe is left alone.
void TestMainWindow::badSettingsFileGivesDefaults()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("eeprom-programmer.ini"));
    if (kind == QLatin1String("pipe")) {
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("/data/chips\r\n0001F\r\n0001F\r\n 5\r\n");
        QVERIFY(file.resize((1 << 20) + 1));
    }

    AlertLog alerts;
    MainWindow window(path, appfixture::ports());
    window.Form_Load();
    window.show();
    QCOMPARE(alerts.captions(), QStringList{"Ini file load/save error"});
    QCOMPARE(window.crcbegin()->text(), QStringLiteral("00000"));
    QCOMPARE(window.crcend()->text(), QStringLiteral("00000"));
    QCOMPARE(window.devicelength()->text(), QStringLiteral("0"));
    QCOMPARE(window.deviceselect()->currentText(), QStringLiteral("24AA00"));

    window.close();
    if (kind == QLatin1String("pipe")) {
        QCOMPARE(alerts.captions(), QStringList(2, QStringLiteral("Ini file load/save error")));
        QVERIFY(!QFileInfo(path).isFile());
    } else {
        QCOMPARE(alerts.count(), 1);
        const QStringList lines = fileLines(path);
        QCOMPARE(lines.size(), 100);
        QCOMPARE(lines.mid(0, 4), QStringList({"", "00000", "00000", " 0"}));
    }
}

void TestMainWindow::firmwareWindowWayIn()
{
    const auto window = openWindow();
    QAction* action = window->firmwareAction();
    // Found without reading code: on the window's context menu, with its shortcut shown.
    QCOMPARE(window->contextMenuPolicy(), Qt::ActionsContextMenu);
    QVERIFY(window->actions().contains(action));
    QVERIFY(action->isShortcutVisibleInContextMenu());
    QCOMPARE(action->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_B));
    QVERIFY(!window->findChild<VorqBLCForm*>());

    QTest::keyClick(window.window.get(), Qt::Key_B, Qt::ControlModifier);
    auto* firmware = window->findChild<VorqBLCForm*>();
    QVERIFY(firmware);
    QTRY_VERIFY(firmware->isVisible());
    QCOMPARE(firmware->windowTitle(), QStringLiteral("Vorq Boot Loader Controller"));
    QVERIFY(firmware->isWindow());

    // A second call shows the same window; closing the programmer closes it as well.
    QCOMPARE(window->openFirmwareWindow(), firmware);
    window->close();
    QVERIFY(!firmware->isVisible());
}

void TestMainWindow::keepsItsSize()
{
    const auto window = openWindow();
    const QSize size = window->size();
    window->showMaximized();
    QTRY_VERIFY(!window->isMaximized());
    QCOMPARE(window->size(), size);
    window->resize(size * 2);
    QCOMPARE(window->size(), size);
}

void TestMainWindow::storedDevice_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<int>("index");
    QTest::newRow("first start") << "" << 0;
    QTest::newRow("24AA16") << " 5" << 5;
    QTest::newRow("24AA64") << " 7" << 7;
    QTest::newRow("beyond the list") << " 9" << 0;
    QTest::newRow("nothing selected") << "-1" << 0;
    QTest::newRow("not a number") << "abc" << 0;
    QTest::newRow("huge") << "99999999999" << 0;
}

void TestMainWindow::storedDevice()
{
    QFETCH(QString, entry);
    QFETCH(int, index);

    const auto window = openWindow(entry);
    QCOMPARE(window->deviceselect()->currentIndex(), index);
    QCOMPARE(window->editor().device_size(), kDeviceCatalogue[index].size);
    QCOMPARE(window->grid()->pageselect()->maximum(), kDeviceCatalogue[index].pageMax());
    QCOMPARE(window->settings()[4], QStringLiteral(" %1").arg(index));
}

void TestMainWindow::deviceListPicksOnly()
{
    const auto window = openWindow(QStringLiteral(" 3"));
    QComboBox* list = window->deviceselect();
    list->setFocus();
    QVERIFY(list->hasFocus());

    for (Qt::Key key :
         {Qt::Key_Down, Qt::Key_End, Qt::Key_PageDown, Qt::Key_7, Qt::Key_Space, Qt::Key_Return})
        QTest::keyClick(list, key);
    QTest::keyClick(list, Qt::Key_Down, Qt::AltModifier);
    QWheelEvent wheel(QPointF(5, 5), list->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(list, &wheel);
    QCOMPARE(list->currentIndex(), 3);
    QCOMPARE(window->editor().device_size(), 512);

    // Tab still leaves the list.
    QTest::keyClick(list, Qt::Key_Tab);
    QVERIFY(!list->hasFocus());

    // A pick stores the index and selects the device, showing page 0 of its range.
    window->editor().setPage(1);
    list->setCurrentIndex(5);
    QCOMPARE(window->settings()[4], QStringLiteral(" 5"));
    QCOMPARE(window->editor().device_size(), 2048);
    QCOMPARE(window->grid()->pageselect()->maximum(), 7);
    QCOMPARE(window->grid()->pageselect()->value(), 0);
    list->setCurrentIndex(-1);
    QCOMPARE(window->settings()[4], QStringLiteral("-1"));
    QCOMPARE(window->editor().device_size(), 2048);
}

void TestMainWindow::pageSelectorFollowsEditor()
{
    const auto window = openWindow(QStringLiteral(" 3"));
    DataGrid* grid = window->grid();
    window->editor().image()[0x1A5] = 0x5C;

    grid->pageselect()->setValue(1);
    QCOMPARE(window->editor().page(), 1);
    QCOMPARE(grid->addr(0)->text(), QStringLiteral("00100"));
    QCOMPARE(grid->eedata(0xA5)->text(), QStringLiteral("5C"));

    window->editor().setPage(0);
    QCOMPARE(grid->pageselect()->value(), 0);
    QCOMPARE(grid->addr(15)->text(), QStringLiteral("000F0"));
    QCOMPARE(grid->eedata(0xA5)->text(), QStringLiteral("FF"));
}

void TestMainWindow::cellKeys()
{
    const auto window = openWindow(QStringLiteral(" 2"));
    QLineEdit* cell = window->grid()->eedata(5);
    cell->setFocus();
    QCOMPARE(cell->selectedText(), QStringLiteral("FF"));

    // Typing replaces the byte; only hexadecimal digits arrive, letters upper-cased.
    QTest::keyClicks(cell, QStringLiteral("g1!"));
    QTest::keyClick(cell, Qt::Key_Escape);
    QTest::keyClicks(cell, QStringLiteral("a"));
    QCOMPARE(cell->text(), QStringLiteral("1A"));
    QCOMPARE(window->editor().image()[5], quint8(0xFF));  // nothing stored before Enter

    QTest::keyClick(cell, Qt::Key_Return);
    QCOMPARE(window->editor().image()[5], quint8(0x1A));
    QCOMPARE(window->editor().chipCopy()[5], quint8(0x1A));
    QCOMPARE(cell->text(), QStringLiteral("1A"));
    QCOMPARE(QApplication::focusWidget(), window->grid()->eedata(6));
    QCOMPARE(window->grid()->eedata(6)->selectedText(), QStringLiteral("FF"));

    // Backspace and arrows keep their editing meaning.
    QLineEdit* next = window->grid()->eedata(6);
    QTest::keyClick(next, Qt::Key_7);
    QTest::keyClick(next, Qt::Key_Left);
    QTest::keyClick(next, Qt::Key_C);
    QCOMPARE(next->text(), QStringLiteral("C7"));
    QTest::keyClick(next, Qt::Key_Backspace);
    QCOMPARE(next->text(), QStringLiteral("7"));
    QTest::keyClick(next, Qt::Key_Enter);
    QCOMPARE(next->text(), QStringLiteral("07"));
    QCOMPARE(window->editor().image()[6], quint8(0x07));
}

void TestMainWindow::focusLossStores()
{
    const auto window = openWindow(QStringLiteral(" 3"));
    window->editor().setPage(1);
    DataGrid* grid = window->grid();

    grid->eedata(8)->setFocus();
    QTest::keyClick(grid->eedata(8), Qt::Key_Backspace);
    QTest::keyClick(grid->eedata(8), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), grid->eedata(9));
    QCOMPARE(grid->eedata(8)->text(), QStringLiteral("00"));
    QCOMPARE(window->editor().image()[0x108], quint8(0x00));

    // Pasted text is not cleaned: it stores its hexadecimal digits and stays as shown.
    grid->eedata(9)->setText(QStringLiteral("G5"));
    grid->eedata(10)->setFocus();
    QCOMPARE(window->editor().image()[0x109], quint8(0x05));
    QCOMPARE(grid->eedata(9)->text(), QStringLiteral("G5"));

    // Clicking into a cell also selects its byte for replacing.
    QTest::mouseClick(grid->eedata(20), Qt::LeftButton, {}, QPoint(5, 10));
    QCOMPARE(QApplication::focusWidget(), grid->eedata(20));
    QCOMPARE(grid->eedata(20)->selectedText(), QStringLiteral("FF"));
}

void TestMainWindow::enterMovesFocus_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<int>("page");
    QTest::addColumn<int>("cell");
    QTest::addColumn<int>("next");
    QTest::addColumn<QString>("firstRow");
    QTest::newRow("24AA00 last byte") << " 0" << 0 << 15 << 0 << "00000";
    QTest::newRow("24AA02 last cell") << " 2" << 0 << 255 << 0 << "00000";
    QTest::newRow("24AA64 page 31 last cell") << " 7" << 31 << 255 << 0 << "01F00";
    QTest::newRow("24AA64 page 31 row end") << " 7" << 31 << 15 << 16 << "01F00";
}

void TestMainWindow::enterMovesFocus()
{
    QFETCH(QString, entry);
    QFETCH(int, page);
    QFETCH(int, cell);
    QFETCH(int, next);
    QFETCH(QString, firstRow);

    const auto window = openWindow(entry);
    DataGrid* grid = window->grid();
    grid->pageselect()->setValue(page);
    grid->eedata(cell)->setFocus();
    QTest::keyClick(grid->eedata(cell), Qt::Key_7);
    QTest::keyClick(grid->eedata(cell), Qt::Key_Return);

    QCOMPARE(QApplication::focusWidget(), grid->eedata(next));
    QCOMPARE(window->editor().page(), page);
    QCOMPARE(grid->eedata(cell)->text(), QStringLiteral("07"));
    QCOMPARE(window->editor().image()[page * 256 + cell], quint8(0x07));
    QCOMPARE(grid->addr(0)->text(), firstRow);
    QCOMPARE(grid->addr(15)->text(), firstRow.left(3) + QStringLiteral("F0"));
}

void TestMainWindow::cellsOutsideDevice()
{
    const auto window = openWindow(QStringLiteral(" 2"));
    DataGrid* grid = window->grid();

    // A cell left with unstored text as its device shrinks under it stores nothing.
    grid->eedata(100)->setFocus();
    QTest::keyClick(grid->eedata(100), Qt::Key_1);
    window->deviceselect()->setCurrentIndex(0);
    QVERIFY(!grid->eedata(100)->hasFocus());
    QCOMPARE(window->editor().image()[100], quint8(0xFF));
    QCOMPARE(window->editor().chipCopy()[100], quint8(0xFF));

    for (int i = 0; i < 256; ++i) {
        QCOMPARE(grid->eedata(i)->isEnabled(), i < 16);
        QCOMPARE(grid->eedata(i)->text(), i < 16 ? QStringLiteral("FF") : QStringLiteral("--"));
    }

    window->deviceselect()->setCurrentIndex(3);
    for (int i = 0; i < 256; ++i) {
        QVERIFY(grid->eedata(i)->isEnabled());
        QCOMPARE(grid->eedata(i)->text(), QStringLiteral("FF"));
    }
}

void TestMainWindow::redCellsCounted()
{
    const auto window = openWindow(QStringLiteral(" 2"));
    DataGrid* grid = window->grid();
    ImageEditor& editor = window->editor();
    for (int a : {3, 40, 255}) editor.chipCopy()[a] = 0x00;

    editor.refresh_data();
    for (int i = 0; i < 256; ++i) {
        const bool red = i == 3 || i == 40 || i == 255;
        QCOMPARE(textColour(grid->eedata(i)), red ? QColor(255, 0, 0) : QColor(0, 0, 0));
    }
    QCOMPARE(window->verifyerrors()->text(), QStringLiteral("3"));
    editor.refresh_data();
    QCOMPARE(window->verifyerrors()->text(), QStringLiteral("6"));

    // What the box shows, typed or set by a command, is what the next refresh adds to.
    window->verifyerrors()->setFocus();
    window->verifyerrors()->selectAll();
    QTest::keyClicks(window->verifyerrors(), QStringLiteral("10"));
    QCOMPARE(editor.errorsText(), QStringLiteral("10"));
    editor.refresh_data();
    QCOMPARE(window->verifyerrors()->text(), QStringLiteral("13"));
    window->verifyerrors()->setText(QStringLiteral("0"));
    editor.refresh_data();
    QCOMPARE(window->verifyerrors()->text(), QStringLiteral("3"));

    // Clear erases both arrays: nothing is red and nothing is added.
    QTest::mouseClick(window->cmmd(2), Qt::LeftButton);
    for (int i = 0; i < 256; ++i) {
        QCOMPARE(textColour(grid->eedata(i)), QColor(0, 0, 0));
        QCOMPARE(grid->eedata(i)->text(), QStringLiteral("FF"));
    }
    QCOMPARE(window->verifyerrors()->text(), QStringLiteral("3"));
    QCOMPARE(editor.chipCopy()[3], quint8(0xFF));
}

// The text column shows the page as the cells do, character for cell, level with the grid's
// rows; it follows the page, the device and a byte as it is typed, before it is stored.
void TestMainWindow::asciiColumnShowsPage()
{
    const auto window = openWindow(QStringLiteral(" 5"));
    ImageEditor& editor = window->editor();
    // Every byte value, shifted page by page, so a wrong page or row shows.
    for (int a = 0; a < 2048; ++a) editor.image()[a] = quint8(a + 3 * (a >> 8));
    editor.buffer_sync();
    AsciiColumn* column = window->asciicolumn();
    DataGrid* grid = window->grid();
    const auto expected = [&](int r) {
        QString text;
        for (int c = 0; c < 16; ++c) {
            const quint8 b = editor.image()[editor.page() * 256 + r * 16 + c];
            text += b >= 0x20 && b < 0x7F ? QChar(char16_t(b)) : QChar(u'.');
        }
        return text;
    };
    for (int page : {0, 3}) {
        grid->pageselect()->setValue(page);
        for (int r = 0; r < 16; ++r) QCOMPARE(column->rowText(r), expected(r));
    }
    QCOMPARE(column->rowText(2).left(4), QStringLiteral(")*+,"));  // 0x320.. on page 3

    // Level with the grid's rows, and every row's sixteen characters inside the column.
    for (int r = 0; r < 16; ++r) {
        const QRect row = column->rowRect(r);
        QVERIFY(column->rect().contains(row));
        const QLineEdit* cell = grid->eedata(r * 16);
        QCOMPARE(column->mapTo(window.window.get(), row.center()).y(),
                 cell->mapTo(window.window.get(), cell->rect().center()).y());
    }

    // A byte shows as it is typed, and as the cell would store it.
    QLineEdit* cell = grid->eedata(0x21);
    cell->setFocus();
    QTest::keyClick(cell, Qt::Key_4);
    QCOMPARE(column->character(0x21), QChar(u'.'));  // 04
    QTest::keyClick(cell, Qt::Key_1);
    QCOMPARE(column->character(0x21), QChar(u'A'));
    QCOMPARE(editor.image()[0x321], quint8(0x2A));  // not stored yet

    // Cells outside a small device show nothing.
    window->deviceselect()->setCurrentIndex(0);
    QCOMPARE(column->rowText(0), expected(0));
    for (int r = 1; r < 16; ++r) QCOMPARE(column->rowText(r), QString(16, u' '));
}

// Red and yellow mark the same characters in the text column as in the grid.
void TestMainWindow::asciiColumnMarks()
{
    const auto window = openWindow(QStringLiteral(" 2"));
    ImageEditor& editor = window->editor();
    editor.chipCopy()[0x13] = 0x00;
    editor.refresh_data();
    QLineEdit* cell = window->grid()->eedata(0x57);
    cell->setFocus();
    QTest::keyClicks(cell, QStringLiteral("41"));
    QTest::keyClick(cell, Qt::Key_Return);

    AsciiColumn* column = window->asciicolumn();
    const QImage shown = column->grab().toImage();
    // Whether some pixel of the character of cell i has the colour.
    const auto has = [&](int i, const QColor& colour) {
        const QRect row = column->rowRect(i / 16);
        const int width = row.width() / 16;
        const QRect box(row.left() + (i % 16) * width, row.top(), width, row.height());
        for (int y = box.top(); y <= box.bottom(); ++y) {
            for (int x = box.left(); x <= box.right(); ++x) {
                if (shown.pixelColor(x, y) == colour) return true;
            }
        }
        return false;
    };
    const QColor red(255, 0, 0);
    const QColor yellow = DataGrid::editedColour();
    QVERIFY(has(0x13, red));
    QVERIFY(!has(0x13, yellow));
    QVERIFY(has(0x57, yellow));
    QVERIFY(!has(0x57, red));
    QVERIFY(!has(0x14, red) && !has(0x14, yellow));
}

// A byte typed into a cell shows on yellow, says so in its tooltip, and is counted below the
// text column until the image is replaced; red keeps its meaning beside it.
void TestMainWindow::typedBytesMarked()
{
    const auto window = openWindow(QStringLiteral(" 3"));
    DataGrid* grid = window->grid();
    const auto base = [&](int i) { return grid->eedata(i)->palette().color(QPalette::Base); };
    const QColor plain = base(0);
    QVERIFY(plain != DataGrid::editedColour());
    const auto type = [&](int i, const QString& text) {
        grid->eedata(i)->setFocus();
        QTest::keyClicks(grid->eedata(i), text);
        QTest::keyClick(grid->eedata(i), Qt::Key_Return);
    };

    type(0x10, QStringLiteral("5A"));
    type(0x11, QStringLiteral("FF"));  // as it was: nothing to write
    grid->pageselect()->setValue(1);
    type(0x02, QStringLiteral("00"));
    QCOMPARE(window->editor().editedCount(), 2);
    QCOMPARE(window->statustext()->text(), QStringLiteral("2 edits not written"));
    QCOMPARE(base(0x02), DataGrid::editedColour());
    QVERIFY(!window->editor().cellEdited(0x10));  // page 1: the other edit is on page 0

    grid->pageselect()->setValue(0);
    QCOMPARE(base(0x10), DataGrid::editedColour());
    QCOMPARE(base(0x11), plain);
    QVERIFY2(grid->eedata(0x10)->toolTip().contains(QStringLiteral("not yet written")),
             qPrintable(grid->eedata(0x10)->toolTip()));
    QCOMPARE(textColour(grid->eedata(0x10)), QColor(0, 0, 0));  // typed bytes are not red

    // Red as well where the chip differs.
    window->editor().chipCopy()[0x10] = 0x00;
    window->editor().refresh_data();
    QCOMPARE(textColour(grid->eedata(0x10)), QColor(255, 0, 0));
    QCOMPARE(base(0x10), DataGrid::editedColour());
    QCOMPARE(grid->eedata(0x10)->toolTip(), DataGrid::markTip(true, true));

    // Clear replaces the image: nothing typed is left.
    window->cmmd(MainWindow::kClear)->click();
    QCOMPARE(window->editor().editedCount(), 0);
    QCOMPARE(base(0x10), plain);
    QCOMPARE(grid->eedata(0x10)->toolTip(), QString());
    QCOMPARE(window->statustext()->text(), QString());
}

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
