#include "mainwindow.h"

#include "basicutilities.h"
#include "datagrid.h"
#include "devicecatalogue.h"
#include "twips.h"
#include "uifonts.h"
#include "version.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>

namespace {

constexpr int kClientWidth = 11595;
constexpr int kClientHeight = 8745;

struct ButtonPlace {
    int index;
    const char* caption;
    QRect geometry;
};

const ButtonPlace kButtonPlaces[] = {
    {4, "Load", twips::rect(120, 120, 975, 495)},
    {3, "Save", twips::rect(1140, 120, 975, 495)},
    {10, "Binary", twips::rect(120, 660, 975, 495)},
    {2, "Clear", twips::rect(1140, 660, 975, 495)},
    {0, "Read", twips::rect(120, 1200, 975, 495)},
    {1, "Write", twips::rect(1140, 1200, 975, 495)},
    {9, "Verify", twips::rect(120, 1740, 975, 495)},
    {12, "", twips::rect(1140, 1740, 975, 495)},
    {11, "Set Deivce ID", twips::rect(120, 3120, 1995, 495)},
    {5, "CRC16", twips::rect(120, 5460, 1995, 495)},
    {6, "Ping", twips::rect(120, 8160, 675, 375)},
    {7, "Rst?", twips::rect(840, 8160, 675, 375)},
    {8, "Rst!", twips::rect(1560, 8160, 675, 375)},
};

bool isTabKey(const QKeyEvent* key)
{
    return key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab;
}

}  // namespace

MainWindow::MainWindow(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("main"));
    setWindowTitle(QStringLiteral("I2C Master EEPROM programmer"));
    // The window keeps its designed size; changeEvent() undoes a maximise.
    setFixedSize(twips::px(kClientWidth), twips::px(kClientHeight));
    buildControls();
}

MainWindow::~MainWindow() = default;

QLabel* MainWindow::addLabel(const QString& name, const QString& text, const QRect& geometry)
{
    auto* label = new QLabel(text, this);
    label->setObjectName(name);
    label->setFont(ui_font::consolas(9));
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label->setGeometry(geometry);
    // A label that reaches under its box stays behind it.
    label->lower();
    return label;
}

QLineEdit* MainWindow::addBox(const QString& name, const QString& text, const QRect& geometry,
                              const QFont& font)
{
    auto* box = new QLineEdit(text, this);
    box->setObjectName(name);
    box->setFont(font);
    box->setGeometry(geometry);
    return box;
}

void MainWindow::buildControls()
{
    // The grid comes first so that its 256 cells open the tab order.
    grid_ = new DataGrid(editor_, this);
    grid_->move(twips::px(2160), twips::px(60));

    const QFont buttonFont = ui_font::msSansSerif();
    for (const ButtonPlace& place : kButtonPlaces) {
        auto* button = new QPushButton(QString::fromLatin1(place.caption), this);
        button->setObjectName(QStringLiteral("cmmd_%1").arg(place.index));
        button->setFont(buttonFont);
        button->setGeometry(place.geometry);
        const int index = place.index;
        connect(button, &QPushButton::clicked, this, [this, index] { cmmd_Click(index); });
        cmmd_[index] = button;
    }
    cmmd_[11]->setToolTip(QStringLiteral(
        "This writes the Device ID and then calculates and writes the CRC.  Hit the write "
        "button to commit the data to a connected EEPROM"));

    const QFont boxFont = ui_font::consolas(9.75, true);
    const QFont bigBoxFont = ui_font::consolas(12, true);

    addLabel(QStringLiteral("bytecounterLabel"), QStringLiteral("Bytes I/O"),
             twips::rect(120, 2340, 1275, 315));
    bytecounter_ = addBox(QStringLiteral("bytecounter"), QStringLiteral("0"),
                          twips::rect(1140, 2280, 975, 375), boxFont);
    addLabel(QStringLiteral("verifyerrorsLabel"), QStringLiteral("Errors"),
             twips::rect(120, 2760, 1275, 315));
    verifyerrors_ = addBox(QStringLiteral("verifyerrors"), editor_.errorsText(),
                           twips::rect(1140, 2700, 975, 375), boxFont);
    // The editor owns the counter; the box shows it and hands back any change made to it,
    // typed or set by a command, so the next refresh adds to what the box shows.
    connect(&editor_, &ImageEditor::errorsTextChanged, verifyerrors_, [this](const QString& text) {
        if (verifyerrors_->text() != text) verifyerrors_->setText(text);
    });
    connect(verifyerrors_, &QLineEdit::textChanged, &editor_, &ImageEditor::setErrorsText);

    deviceautoincr_ = new QCheckBox(this);
    deviceautoincr_->setObjectName(QStringLiteral("deviceautoincr"));
    deviceautoincr_->setGeometry(twips::rect(120, 3720, 315, 315));
    deviceautoincr_->setToolTip(QStringLiteral(
        "Check this box to pre-increment the device ID when \"Set Device ID\" button is pressed"));
    devicedecimal_ = addBox(QStringLiteral("devicedecimal"), QStringLiteral("0"),
                            twips::rect(420, 3660, 1695, 435), bigBoxFont);
    devicedecimal_->setToolTip(
        QStringLiteral("Decimal device ID, double click to pull from eeprom data"));
    addLabel(QStringLiteral("devicehexLabel"), QStringLiteral("0x"), twips::rect(120, 4200, 285, 315));
    devicehex_ = addBox(QStringLiteral("devicehex"), QStringLiteral("00000000"),
                        twips::rect(420, 4140, 1695, 435), bigBoxFont);
    devicehex_->setReadOnly(true);
    addLabel(QStringLiteral("devicedestLabel"), QStringLiteral("Dest"), twips::rect(120, 4680, 750, 315));
    addLabel(QStringLiteral("devicedest0xLabel"), QStringLiteral("0x"), twips::rect(900, 4680, 285, 315));
    devicedest_ = addBox(QStringLiteral("devicedest"), QStringLiteral("00000"),
                         twips::rect(1200, 4620, 915, 375), boxFont);
    devicedest_->setMaxLength(5);
    devicedest_->setToolTip(QStringLiteral(
        "This is the address of the byte that holds the LSB of the device ID:  ID = 02:05, "
        "this should be 02"));
    addLabel(QStringLiteral("devicelengthLabel"), QStringLiteral("Length"),
             twips::rect(120, 5100, 1035, 315));
    devicelength_ = addBox(QStringLiteral("devicelength"), QStringLiteral("4"),
                           twips::rect(1200, 5040, 915, 375), boxFont);
    devicelength_->setToolTip(QStringLiteral("Number of bytes in the device ID, 4 = 32 bits"));

    struct CrcField {
        QLineEdit** box;
        const char* name;
        const char* label;
        int top;
        const char* tooltip;
    };
    const CrcField crcFields[] = {
        {&crcbegin_, "crcbegin", "Begin", 6000,
         "First byte of the area to include in the CRC calculation"},
        {&crcend_, "crcend", "End", 6420, "Last byte of the area to include in the CRC calculation"},
        {&crcdest_, "crcdest", "Dest", 6840,
         "First byte in which to store the two byte CRC16 (These bytes are not included in the "
         "calculation)"},
    };
    for (const CrcField& field : crcFields) {
        const QString name = QString::fromLatin1(field.name);
        addLabel(name + QStringLiteral("Label"), QString::fromLatin1(field.label),
                 twips::rect(120, field.top + 60, 750, 315));
        addLabel(name + QStringLiteral("0xLabel"), QStringLiteral("0x"),
                 twips::rect(900, field.top + 60, 285, 315));
        QLineEdit* box = addBox(name, QStringLiteral("00000"), twips::rect(1200, field.top, 915, 375),
                                boxFont);
        box->setMaxLength(5);
        box->setToolTip(QString::fromLatin1(field.tooltip));
        *field.box = box;
    }

    line1_ = new QFrame(this);
    line1_->setObjectName(QStringLiteral("Line1"));
    line1_->setFrameShape(QFrame::HLine);
    line1_->setFrameShadow(QFrame::Sunken);
    line1_->setGeometry(twips::rect(0, 7620, kClientWidth, 30));

    addLabel(QStringLiteral("portselectLabel"), QStringLiteral("Port"), twips::rect(60, 7740, 735, 315));
    portselect_ = new QComboBox(this);
    portselect_->setObjectName(QStringLiteral("portselect"));
    portselect_->setFont(boxFont);
    portselect_->setGeometry(twips::rect(840, 7740, 1395, 360));
    portselect_->installEventFilter(this);

    addLabel(QStringLiteral("txbufferboxLabel"), QStringLiteral("TXD"), twips::rect(2220, 7740, 600, 315));
    txbufferbox_ = addBox(QStringLiteral("txbufferbox"), QString(),
                          twips::rect(2880, 7740, 6615, 375), boxFont);

    deviceselect_ = new QComboBox(this);
    deviceselect_->setObjectName(QStringLiteral("deviceselect"));
    deviceselect_->setFont(boxFont);
    deviceselect_->setGeometry(twips::rect(9540, 7740, 1995, 420));
    for (const DeviceInfo& device : kDeviceCatalogue) deviceselect_->addItem(device.name());
    {
        // Nothing is picked until start-up selects the stored device.
        const QSignalBlocker blocker(deviceselect_);
        deviceselect_->setCurrentIndex(-1);
    }
    deviceselect_->installEventFilter(this);
    connect(deviceselect_, &QComboBox::currentIndexChanged, this, &MainWindow::deviceselect_Click);

    addLabel(QStringLiteral("rxbufferboxLabel"), QStringLiteral("RXD"), twips::rect(2280, 8220, 555, 315));
    rxbufferbox_ = addBox(QStringLiteral("rxbufferbox"), QString(),
                          twips::rect(2880, 8160, 8655, 375), boxFont);
}

void MainWindow::Form_Load()
{
    setWindowTitle(windowTitle() + QStringLiteral("  ") + util::version_text());
    portselect_->setToolTip(QStringLiteral(
        "Press \"Enter\" to rescan ports with the expected device ID, or \"Space\" to scan all "
        "ports"));

    // Port scan for the adapter (looking for the expected device ID) comes here; it needs
    // none of the settings.

    // The settings file is loaded here, and the CRC16 and device ID boxes filled from it,
    // before the device below is selected from entry 4. The transfer mode starts as Read.

    editor_.buffer_clear();

    // Entry 4 holds the list index; a value the list does not have (a hand-edited file)
    // shows the first device, and the entry is rewritten on the next pick.
    const double stored = util::leading_number(settings_[settings_entry::kDeviceIndex]);
    const int last = deviceselect_->count() - 1;
    const int index = (stored > -0.5 && stored < last + 0.5) ? qRound(stored) : 0;
    {
        const QSignalBlocker blocker(deviceselect_);
        deviceselect_->setCurrentIndex(index);
    }
    deviceselect_Click();

    // Tab walks the grid in address order before any other control.
    for (int i = 0; i + 1 < ImageEditor::kCells; ++i)
        QWidget::setTabOrder(grid_->eedata(i), grid_->eedata(i + 1));

    // The adapter text receiver is armed here, as the last step.
}

void MainWindow::cmmd_Click(int index)
{
    switch (index) {
    case 2:  // Clear
        editor_.buffer_clear();
        editor_.refresh_data();
        break;
    // Read (0), Write (1), Verify (9), Ping (6), Rst? (7) and Rst! (8) go to the adapter
    // protocol; Save (3), Load (4) and Binary (10) are the image files; CRC16 (5) and
    // Set Deivce ID (11) stamp the image.
    default:  // 12 and anything above do nothing
        break;
    }
}

void MainWindow::deviceselect_Click()
{
    const int index = deviceselect_->currentIndex();
    // " 3" for index 3: the number's text with a blank in place of a plus sign.
    settings_[settings_entry::kDeviceIndex] =
        index >= 0 ? QStringLiteral(" %1").arg(index) : QString::number(index);
    const int stored = qRound(util::leading_number(settings_[settings_entry::kDeviceIndex]));
    editor_.selectDevice(deviceselect_->itemText(stored).toLower());
}

void MainWindow::deviceselect_KeyPress()
{
    // Every key is dropped: typing must not change the device and reset the page.
}

void MainWindow::portselect_KeyPress(int key)
{
    // The rescans come here: Enter (13) looks for ports answering with the expected device
    // ID, Space (32) lists every port that opens. The key itself is always dropped.
    Q_UNUSED(key);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    const bool deviceList = watched == deviceselect_;
    const bool portList = watched == portselect_;
    if (!deviceList && !portList) return QWidget::eventFilter(watched, event);

    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (isTabKey(key)) return false;  // focus still moves on
        if (deviceList) {
            deviceselect_KeyPress();
        } else {
            int code = 0;
            if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) code = 13;
            else if (!key->text().isEmpty()) code = key->text().at(0).unicode();
            portselect_KeyPress(code);
        }
        return true;
    }
    // The wheel would change the entry without a pick, just as the keys would.
    if (event->type() == QEvent::Wheel) return true;
    return QWidget::eventFilter(watched, event);
}

void MainWindow::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMaximized)) {
        // Undone once the window system has finished the state change.
        QMetaObject::invokeMethod(this, &QWidget::showNormal, Qt::QueuedConnection);
    }
}
