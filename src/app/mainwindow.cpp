#include "mainwindow.h"

#include "adaptercommands.h"
#include "adapterlink.h"
#include "adapterprotocol.h"
#include "adaptersession.h"
#include "alert.h"
#include "asciicolumn.h"
#include "basicutilities.h"
#include "boundedfile.h"
#include "commandlink.h"
#include "cycle.h"
#include "datagrid.h"
#include "devicecatalogue.h"
#include "diagnosis.h"
#include "errortext.h"
#include "filedialogs.h"
#include "imagefiles.h"
#include "jobfile.h"
#include "portlistbinder.h"
#include "portsource.h"
#include "productionwindow.h"
#include "question.h"
#include "redrawthrottle.h"
#include "serialfilepool.h"
#include "settingsfile.h"
#include "sqlserialpool.h"
#include "stamping.h"
#include "twips.h"
#include "uifonts.h"
#include "version.h"
#include "vorqblcform.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QColor>
#include <QComboBox>
#include <QDir>
#include <QDropEvent>
#include <QEvent>
#include <QFileInfo>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPalette>
#include <QProgressBar>
#include <QPushButton>
#include <QRegion>
#include <QScreen>
#include <QShortcut>
#include <QSignalBlocker>
#include <QSysInfo>
#include <QTimer>
#include <QUrl>

#include <cmath>
#include <limits>

namespace {

// The window as designed; the text column and the progress below it are added on the right.
constexpr int kClientWidth = 11595;
constexpr int kClientHeight = 8745;
constexpr int kAsciiLeft = kClientWidth;
constexpr int kAsciiWidth = 2640;
constexpr int kWindowWidth = kAsciiLeft + kAsciiWidth + 60;
// Digits typed into a CRC16 address field at most; longer texts arrive only by pasting.
constexpr int kCrcAddressDigits = 5;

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

// The buttons by index, as the transfer guard knows them.
using Action = TransferGuard::Action;
constexpr Action kGuardedAction[] = {
    Action::Read,  Action::Write,  Action::Clear,  Action::Save,
    Action::Load,  Action::Crc16,  Action::Ping,   Action::ResetQuery,
    Action::Reset, Action::Verify, Action::Binary, Action::SetDeviceId,
};

bool isTabKey(const QKeyEvent* key)
{
    return key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab;
}

// A number typed into a box as the settings file keeps it: its leading number as a whole
// number ("0" for text without one).
QString wholeNumberText(const QString& text)
{
    const double value = std::nearbyint(util::leading_number(text));
    return QString::number(value == 0 ? 0.0 : value, 'f', 0);
}

void showRefusal(const QString& caption, const ImageOutcome& outcome)
{
    dialogs::ShowAlert(caption, outcome.message, outcome.number,
                       outcome.number != 0 ? dialogs::kAlertError : dialogs::kAlertPlain, 12);
}

// The image file formats, in the order of the Save and Load dialogs' filters: the text image,
// the program's own, is first and so the default. Save writes the format of the filter chosen;
// Load tells the text image and Intel HEX apart by content; Binary takes any file as bytes.
const QString kImageFilters =
    QStringLiteral("Text files,*.txt,Binary files,*.bin,Intel HEX files,*.hex");
constexpr imagefiles::Format kSaveFormats[] = {imagefiles::Format::Text, imagefiles::Format::Binary,
                                               imagefiles::Format::Hex};
// Binary's dialog opens on the files it is for.
const QString kBinaryFilters = QStringLiteral("Binary files,*.bin,Text files,*.txt");

// The "Errors" box after a Verify: green when every byte of the device was compared and all
// are alike, red otherwise.
const QColor kVerifyPassed(76, 217, 100);
const QColor kVerifyFailed(255, 90, 90);

}  // namespace

MainWindow::MainWindow(const QString& settingsPath, PortSource& ports, QWidget* parent)
    : QWidget(parent), settings_path_(settingsPath),
      session_(std::make_unique<AdapterSession>(editor_, ports)), ports_source_(ports)
{
    setObjectName(QStringLiteral("main"));
    setWindowTitle(QStringLiteral("I2C Master EEPROM programmer"));
    // The window keeps its size; changeEvent() undoes a maximise.
    setFixedSize(twips::px(kWindowWidth), twips::px(kClientHeight));
    clock_.start();
    buildControls();
    bindFields();
    bindSession();

    // A file dropped anywhere on the window is loaded; the boxes, which would take its name as
    // text, hand it over (fileDrag()).
    setAcceptDrops(true);
    for (QLineEdit* box : findChildren<QLineEdit*>()) box->installEventFilter(this);

    // Esc stops a running transfer, as its button does; otherwise it keeps its usual meaning.
    stop_shortcut_ = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    stop_shortcut_->setContext(Qt::WindowShortcut);
    stop_shortcut_->setEnabled(false);
    connect(stop_shortcut_, &QShortcut::activated, this, &MainWindow::stopTransfer);

    // The way to the firmware update: the window's context menu (right click on any free
    // spot, label or frame) with its shortcut shown, and the shortcut itself.
    firmware_action_ = new QAction(QStringLiteral("Adapter firmware update..."), this);
    firmware_action_->setObjectName(QStringLiteral("firmwareAction"));
    firmware_action_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_B));
    firmware_action_->setShortcutContext(Qt::WindowShortcut);
    firmware_action_->setShortcutVisibleInContextMenu(true);
    connect(firmware_action_, &QAction::triggered, this, [this] { openFirmwareWindow(); });
    addAction(firmware_action_);

    // The production cycle on one key: the next ID stamped with its CRC, written, verified.
    program_action_ = new QAction(QStringLiteral("Program next device"), this);
    program_action_->setObjectName(QStringLiteral("programAction"));
    program_action_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
    program_action_->setShortcutContext(Qt::WindowShortcut);
    program_action_->setShortcutVisibleInContextMenu(true);
    program_action_->setToolTip(QStringLiteral(
        "Stamps the next device ID and the CRC16 into the image, writes and verifies the chip; "
        "the ID is used up only when the verify passed"));
    connect(program_action_, &QAction::triggered, this, [this] { programNextDevice(); });
    addAction(program_action_);

    // What the chip in the socket is, told without writing it.
    detect_action_ = new QAction(QStringLiteral("Detect device"), this);
    detect_action_->setObjectName(QStringLiteral("detectAction"));
    detect_action_->setToolTip(QStringLiteral(
        "Reads the chip in the socket and selects the device it is, when only one fits; nothing "
        "is written"));
    connect(detect_action_, &QAction::triggered, this, [this] { detectDevice(); });
    addAction(detect_action_);

    // Several adapters at once, from a job: its own window, on the same production cycle.
    production_action_ = new QAction(QStringLiteral("Production..."), this);
    production_action_->setObjectName(QStringLiteral("productionAction"));
    production_action_->setToolTip(QStringLiteral(
        "Programs a job on several adapters at once, a chip as soon as one is seated"));
    connect(production_action_, &QAction::triggered, this, [this] { openProductionWindow(); });
    addAction(production_action_);

    // Where its IDs come from: a serial file shared with other benches, or the device ID box.
    serial_file_action_ = new QAction(QStringLiteral("Serial file..."), this);
    serial_file_action_->setObjectName(QStringLiteral("serialFileAction"));
    connect(serial_file_action_, &QAction::triggered, this, [this] {
        const dialogs::FileChoice choice = dialogs::FileOpenDialog(
            QStringLiteral("Select the serial file (the next device ID)"), QString(),
            settings_[settings_entry::kLastFolder], QStringLiteral("Text files,*.txt"), false);
        if (!choice.isEmpty()) setSerialFile(choice.path);
    });
    addAction(serial_file_action_);
    // Or a production job: its image, layout and serial-number pool.
    job_action_ = new QAction(QStringLiteral("Job..."), this);
    job_action_->setObjectName(QStringLiteral("jobAction"));
    connect(job_action_, &QAction::triggered, this, [this] {
        const dialogs::FileChoice choice = dialogs::FileOpenDialog(
            QStringLiteral("Select the job file"), QString(),
            settings_[settings_entry::kLastFolder], QStringLiteral("Job files,*.json"), false);
        if (!choice.isEmpty()) setJobFile(choice.path);
        // Cancelled or refused: the action shows what is still in force.
        job_action_->setChecked(!job_file_.isEmpty());
    });
    addAction(job_action_);
    forget_serial_file_action_ = new QAction(QStringLiteral("IDs from the device ID box"), this);
    forget_serial_file_action_->setObjectName(QStringLiteral("forgetSerialFileAction"));
    connect(forget_serial_file_action_, &QAction::triggered, this,
            [this] { setSerialFile(QString()); });
    addAction(forget_serial_file_action_);
    setSerialFile(QString());
    setContextMenuPolicy(Qt::ActionsContextMenu);
}

MainWindow::~MainWindow()
{
    // The controls are bound to the editor and the session, which are members of this window:
    // they go first, while what they are bound to still exists, and no event of the window's
    // own teardown reaches them.
    qDeleteAll(findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
}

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
    asciicolumn_ = new AsciiColumn(editor_, *grid_, this);
    asciicolumn_->setGeometry(twips::rect(kAsciiLeft, 60, kAsciiWidth, 7395));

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
    connect(&editor_, &ImageEditor::verifyResultChanged, this, &MainWindow::showVerifyResult);

    deviceautoincr_ = new QCheckBox(this);
    deviceautoincr_->setObjectName(QStringLiteral("deviceautoincr"));
    deviceautoincr_->setGeometry(twips::rect(120, 3720, 315, 315));
    deviceautoincr_->setToolTip(QStringLiteral(
        "Check this box to pre-increment the device ID when \"Set Device ID\" button is pressed"));
    devicedecimal_ = addBox(QStringLiteral("devicedecimal"), QStringLiteral("0"),
                            twips::rect(420, 3660, 1695, 435), bigBoxFont);
    devicedecimal_->setToolTip(
        QStringLiteral("Decimal device ID, double click to pull from eeprom data"));
    addLabel(QStringLiteral("devicehexLabel"), QStringLiteral("0x"),
             twips::rect(120, 4200, 285, 315));
    devicehex_ = addBox(QStringLiteral("devicehex"), QStringLiteral("00000000"),
                        twips::rect(420, 4140, 1695, 435), bigBoxFont);
    devicehex_->setReadOnly(true);
    addLabel(QStringLiteral("devicedestLabel"), QStringLiteral("Dest"),
             twips::rect(120, 4680, 750, 315));
    addLabel(QStringLiteral("devicedest0xLabel"), QStringLiteral("0x"),
             twips::rect(900, 4680, 285, 315));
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
        {&crcend_, "crcend", "End", 6420,
         "Last byte of the area to include in the CRC calculation"},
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
        // No length limit on the box: a pasted address keeps its last five digits when the
        // field is left, where a limit would cut it at the front. Typing stops at five
        // (fieldKeyPress).
        QLineEdit* box =
            addBox(name, QStringLiteral("00000"), twips::rect(1200, field.top, 915, 375), boxFont);
        box->setToolTip(QString::fromLatin1(field.tooltip));
        *field.box = box;
    }

    line1_ = new QFrame(this);
    line1_->setObjectName(QStringLiteral("Line1"));
    line1_->setFrameShape(QFrame::HLine);
    line1_->setFrameShadow(QFrame::Sunken);
    line1_->setGeometry(twips::rect(0, 7620, kWindowWidth, 30));

    addLabel(QStringLiteral("portselectLabel"), QStringLiteral("Port"),
             twips::rect(60, 7740, 735, 315));
    portselect_ = new QComboBox(this);
    portselect_->setObjectName(QStringLiteral("portselect"));
    portselect_->setFont(boxFont);
    portselect_->setGeometry(twips::rect(840, 7740, 1395, 360));
    // The list is narrow; its drop-down is widened to the longest name when it is filled.
    portselect_->view()->setTextElideMode(Qt::ElideNone);
    portselect_->addItem(QStringLiteral("Select..."));

    addLabel(QStringLiteral("txbufferboxLabel"), QStringLiteral("TXD"),
             twips::rect(2220, 7740, 600, 315));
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

    addLabel(QStringLiteral("rxbufferboxLabel"), QStringLiteral("RXD"),
             twips::rect(2280, 8220, 555, 315));
    rxbufferbox_ = addBox(QStringLiteral("rxbufferbox"), QString(),
                          twips::rect(2880, 8160, 8655, 375), boxFont);

    // Below the text column: the running transfer's progress, or nothing.
    progressbar_ = new QProgressBar(this);
    progressbar_->setObjectName(QStringLiteral("progressbar"));
    progressbar_->setFont(ui_font::consolas(8));
    progressbar_->setGeometry(twips::rect(kAsciiLeft, 7740, kAsciiWidth, 375));
    progressbar_->setRange(0, 100);
    progressbar_->setAlignment(Qt::AlignCenter);
    progressbar_->setToolTip(QStringLiteral(
        "How far the running command has got: the share of the chip done and its bytes. Stop "
        "(the command's own button) or Esc ends it after the chunk on the line."));
    progressbar_->hide();
    statustext_ = addLabel(QStringLiteral("statustext"), QString(),
                           twips::rect(kAsciiLeft, 8160, kAsciiWidth, 375));
    statustext_->setToolTip(QStringLiteral(
        "While a command runs: the time so far and the time left. Otherwise: how many bytes "
        "typed into the grid are not yet written to the chip; they show on yellow until a "
        "Write, Read or Load."));
}

void MainWindow::bindFields()
{
    // devicehex follows every change of devicedecimal and of devicelength, typed or set by a
    // command, so the stamp (taken from devicehex) is always the ID shown, cut to its length.
    const auto showHex = [this] {
        devicehex_->setText(stamping::device_hex(devicedecimal_->text(), devicelength_->text()));
    };
    connect(devicedecimal_, &QLineEdit::textChanged, this, showHex);
    connect(devicelength_, &QLineEdit::textChanged, this, showHex);
    for (QLineEdit* box : {devicedecimal_, devicedest_, crcbegin_, crcend_, crcdest_})
        box->installEventFilter(this);
}

void MainWindow::bindSession()
{
    display_ = new RedrawThrottle([this] { refreshDisplay(); }, this);
    // While a transfer runs, the port under it and the image it moves stay as they are: picks,
    // rescans and edits are refused with the beep, the window goes on repainting.
    TransferGuard* guard = &session_->guard();
    ports_ = new PortListBinder(
        *portselect_, session_->link(), ports_source_, *this,
        {adapter::kExpectedId, true, {}, [guard] { return !guard->refuses(Action::PortList); }});
    connect(ports_, &PortListBinder::refused, this, [] { QApplication::beep(); });
    grid_->setMayEdit([guard] { return !guard->refuses(Action::EditCell); });
    connect(grid_, &DataGrid::editRefused, this, [] { QApplication::beep(); });

    // Reports are shown as they come, so "busy until the report has been answered" holds.
    connect(&session_->link(), &AdapterLink::failed, this, &MainWindow::showReport);
    connect(ports_, &PortListBinder::hint, this, &MainWindow::showReport);
    CommandLink& commands = session_->commands();
    connect(&commands, &CommandLink::failed, this, &MainWindow::showReport);
    connect(&commands, &CommandLink::txText, this,
            [this](const QString& text) { showText(txbufferbox_, text); });
    connect(&commands, &CommandLink::rxText, this,
            [this](const QString& text) { showText(rxbufferbox_, text); });
    connect(&commands, &CommandLink::awaitingAnswer, display_, &RedrawThrottle::idle);

    AdapterProtocol& protocol = session_->protocol();
    connect(&protocol, &AdapterProtocol::transferStarted, this, &MainWindow::transferStarted);
    connect(&protocol, &AdapterProtocol::progress, this, [this](int done, int total) {
        progress_.update(done, total);
        display_->request();
    });
    // The count of bytes typed and not yet written follows every edit, settlement and device.
    connect(&editor_, &ImageEditor::editsChanged, this, &MainWindow::showProgress);
    connect(&editor_, &ImageEditor::refreshed, this, [this] {
        if (!progress_.running()) showProgress();
    });
    connect(&protocol, &AdapterProtocol::report, this, &MainWindow::showReport);
    connect(&protocol, &AdapterProtocol::bytecounterChanged, this,
            [this](const QString& text) { showText(bytecounter_, text); });
    connect(&protocol, &AdapterProtocol::beep, this, [] { QApplication::beep(); });
}

void MainWindow::showReport(const Report& report)
{
    if (held_reports_) {
        held_reports_->append(report);
        return;
    }
    // The designed sizes: the failures of sending a command keep the alert's own size, every
    // other report of this window shows at 12 points.
    const bool sending = report.mode == report_mode::kError
                         && (report.caption == QLatin1String("ComWrite error")
                             || report.caption == QLatin1String("ComWriteFast error"));
    dialogs::ShowAlert(report, sending ? 0 : 12);
}

void MainWindow::Form_Load()
{
    setWindowTitle(windowTitle() + QStringLiteral("  ") + util::version_text());
    portselect_->setToolTip(QStringLiteral(
        "Press \"Enter\" to rescan ports with the expected device ID, or \"Space\" to scan all "
        "ports"));

    // The scan window is centred on where this window is about to appear.
    if (!isVisible()) {
        if (const QScreen* shown = screen())
            move(shown->availableGeometry().center() - rect().center());
    }
    // Looks for the adapter before anything else; it needs none of the settings.
    portscanx(1);

    if (const auto failed = settings_file(QStringLiteral("load"), settings_path_, settings_))
        showReport(*failed);
    const auto address = [this](int entry) {
        return util::hex_fixed(util::hex_value(settings_[entry]), 5);
    };
    crcbegin_->setText(address(settings_entry::kCrcBegin));
    crcend_->setText(address(settings_entry::kCrcEnd));
    crcdest_->setText(address(settings_entry::kCrcDest));
    devicedest_->setText(address(settings_entry::kDeviceDest));
    devicelength_->setText(wholeNumberText(settings_[settings_entry::kDeviceLength]));
    devicedecimal_->setText(wholeNumberText(settings_[settings_entry::kDeviceDecimal]));
    // The transfer mode starts as Read: the protocol is created that way.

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

    // Answers collected by the fast sends go to the adapter protocol from now on.
    session_->commands().setRxProcessor(255);
}

void MainWindow::start(const StartRequest& request)
{
    if (!request.device.isEmpty()) chooseDevice(request.device);
    if (!request.port.isEmpty()) choosePort(request.port);
    if (!request.file.isEmpty()) openImageFile(request.file);
}

bool MainWindow::choosePort(const QString& port) { return ports_->choose(port); }

bool MainWindow::chooseDevice(const QString& device)
{
    const int index = deviceselect_->findText(device, Qt::MatchFixedString);
    if (index < 0) return false;
    deviceselect_->setCurrentIndex(index);  // runs the device list's pick
    return true;
}

void MainWindow::cmmd_Click(int index)
{
    if (index < 0 || index > kSetDeviceId) return;  // 12 has no command
    if (session_->transferRunning() && index == busy_button_) {
        stopTransfer();  // the button reads "Stop"
        return;
    }
    if (session_->guard().refuses(kGuardedAction[index])) {
        // The running transfer goes on undisturbed.
        QApplication::beep();
        return;
    }

    AdapterProtocol& protocol = session_->protocol();
    switch (index) {
    case kRead: protocol.Read(); break;
    case kWrite: protocol.Write(); break;
    case kVerify: protocol.Verify(); break;
    case kPing: protocol.Ping(); break;
    case kRstQuery: protocol.RstQuery(); break;
    case kRstForce: protocol.RstForce(); break;
    case kClear:
        editor_.buffer_clear();
        editor_.refresh_data();
        break;
    case kSave: saveImage(); break;
    case kLoad: loadImage(false); break;
    case kBinary: loadImage(true); break;
    case kCrc16: memory_crc16(); break;
    case kSetDeviceId: memory_device(); break;
    default: break;
    }
    display_->flushNow();  // the last texts of a transfer show at once
    endProgress();

    // A close request that came while the transfer ran is carried out now that it has ended.
    if (session_->guard().closeDue()) close();
}

void MainWindow::showVerifyResult()
{
    const VerifyResult& result = editor_.verifyResult();
    if (!result.judged) {
        verifyerrors_->setPalette(QPalette());  // the window's own colours again
        verifyerrors_->setToolTip(QString());
        return;
    }
    QPalette palette = verifyerrors_->palette();
    palette.setColor(QPalette::Base, result.passed() ? kVerifyPassed : kVerifyFailed);
    palette.setColor(QPalette::Text, Qt::black);
    verifyerrors_->setPalette(palette);
    verifyerrors_->setToolTip(result.text());
}

void MainWindow::showText(QLineEdit* box, const QString& text)
{
    if (!session_->transferRunning()) {
        display_pending_.remove(box);
        box->setText(text);
        return;
    }
    display_pending_.insert(box, text);
    display_->request();
}

void MainWindow::refreshDisplay()
{
    // Everything stale is painted now, rather than with the next event pass, which during a
    // transfer comes right before the next command is sent; and in one pass over the window,
    // so that the window system is handed one picture, not one per box.
    QRegion stale;
    for (auto it = display_pending_.cbegin(); it != display_pending_.cend(); ++it) {
        it.key()->setText(it.value());
        stale += it.key()->geometry();
    }
    display_pending_.clear();
    if (progress_.running()) {
        // Only what changed: the time moves once a second. The bar is the dearest to paint;
        // four times a second looks as live.
        const QString bar = progressbar_->text();
        const QString status = statustext_->text();
        showProgress();
        if (progressbar_->text() != bar
            && (!bar_painted_.isValid() || bar_painted_.elapsed() >= kBarPaintMs)) {
            stale += progressbar_->geometry();
            bar_painted_.start();
        }
        if (statustext_->text() != status) stale += statustext_->geometry();
    }
    if (!stale.isEmpty()) repaint(stale);
}

// ---- Progress and Stop ----

void MainWindow::transferStarted(TransferKind kind)
{
    const int size = editor_.device_size();
    // The production cycle's verify follows its write in one job.
    const int offset = in_cycle_ && kind == TransferKind::Verify ? size : 0;
    progress_.beginPhase(transferName(kind), size, offset, clock_.elapsed());
    if (busy_button_ < 0) {
        busy_button_ = in_cycle_ || kind == TransferKind::Write ? kWrite
                       : kind == TransferKind::Read             ? kRead
                                                                : kVerify;
        QPushButton* button = cmmd_[busy_button_];
        button->setText(QStringLiteral("Stop"));
        button->setToolTip(
            QStringLiteral("Stops the running command after the chunk on the line (Esc)"));
    }
    stop_shortcut_->setEnabled(true);
    showProgress();
}

void MainWindow::endProgress()
{
    if (busy_button_ >= 0) {
        for (const ButtonPlace& place : kButtonPlaces) {
            if (place.index == busy_button_) cmmd_[busy_button_]->setText(place.caption);
        }
        cmmd_[busy_button_]->setToolTip(QString());
        busy_button_ = -1;
    }
    stop_shortcut_->setEnabled(false);
    progress_.end();
    showProgress();
}

void MainWindow::stopTransfer()
{
    if (session_->transferRunning()) session_->guard().requestStop();
}

void MainWindow::showProgress()
{
    if (progress_.running()) {
        progressbar_->setValue(progress_.percent());
        progressbar_->setFormat(progress_.barText());
        progressbar_->show();
        statustext_->setText(progress_.timeText(clock_.elapsed()));
        return;
    }
    progressbar_->hide();
    const int edited = editor_.editedCount();
    statustext_->setText(edited == 0   ? QString()
                         : edited == 1 ? QStringLiteral("1 edit not written")
                                       : QStringLiteral("%1 edits not written").arg(edited));
}

void MainWindow::deviceselect_Click()
{
    if (session_->guard().refuses(Action::SelectDevice)) {
        // A pick that got through anyway: the list shows the device the transfer moves.
        const QSignalBlocker blocker(deviceselect_);
        deviceselect_->setCurrentIndex(
            qRound(util::leading_number(settings_[settings_entry::kDeviceIndex])));
        QApplication::beep();
        return;
    }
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

// ---- Ports ----

void MainWindow::portscanx(int mode) { ports_->scan(mode != 0 ? adapter::kExpectedId : QString()); }

// ---- Device ID and CRC16 fields ----

bool MainWindow::fieldKeyPress(QLineEdit* box, QKeyEvent* key)
{
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    const bool shortcut = key->modifiers() & (Qt::ControlModifier | Qt::MetaModifier);
    // Keys without a character (arrows, Home, Delete), Tab and Escape, and the editing
    // shortcuts (copy, paste, undo) keep their usual meaning.
    if (!enter
        && (shortcut || isTabKey(key) || key->key() == Qt::Key_Escape || key->text().isEmpty()))
        return false;

    const char16_t typed = enter ? u'\r' : key->text().at(0).unicode();
    const qint16 code = typed < 0x8000 ? static_cast<qint16>(typed) : 0;
    QString text = box->text();
    qint16 passed = 0;
    if (box == devicedecimal_) passed = stamping::decimal_key(code, text);
    else if (box == devicedest_) passed = stamping::dest_key(code, text);
    else passed = stamping::crc_address_key(code, text);

    if (text != box->text()) box->setText(text);  // Enter normalised the field
    if (passed == 0) return true;
    const bool crcAddress = box == crcbegin_ || box == crcend_ || box == crcdest_;
    const bool inserts = passed > 31 && passed != 127;
    if (crcAddress && inserts
        && box->text().size() - box->selectedText().size() >= kCrcAddressDigits)
        return true;
    if (passed == code) return false;
    box->insert(QString(QChar(char16_t(passed))));  // a..f arrive upper-cased
    return true;
}

void MainWindow::fieldFocusLost(QLineEdit* box)
{
    QString text = box->text();
    if (box == devicedecimal_) text = stamping::decimal_normalised(text);
    else if (box == devicedest_) text = stamping::dest_normalised(text);
    else text = stamping::crc_address_normalised(text);
    if (text != box->text()) box->setText(text);
}

void MainWindow::devicedecimal_DblClick()
{
    const stamping::DeviceIdResult id =
        stamping::device_pull(editor_.image(), devicelength_->text(), devicedest_->text());
    if (!id.ok) {
        showRefusal(QStringLiteral("Device ID error"), id);
        return;
    }
    devicedecimal_->setText(id.decimal);
}

std::optional<stamping::DeviceIdResult> MainWindow::stampInto(ImageBytes& staged, bool increment)
{
    // The ID and its CRC16 are stamped into a copy; the image takes both or neither, so a
    // refused CRC range never leaves an ID without its CRC.
    const DeviceInfo* device = editor_.device();
    if (!device) return std::nullopt;  // start-up selects one before the window shows
    const QString overlap = idCrcOverlap();
    if (!overlap.isEmpty()) {
        showRefusal(QStringLiteral("Device ID error"), ImageOutcome::refused(overlap));
        return std::nullopt;
    }
    const stamping::DeviceIdResult id =
        stamping::memory_device(staged,
                                {devicedecimal_->text(), devicehex_->text(), devicelength_->text(),
                                 devicedest_->text(), increment},
                                *device);
    if (!id.ok) {
        showRefusal(QStringLiteral("Device ID error"), id);
        return std::nullopt;
    }
    const ImageOutcome crc = stamping::memory_crc16(staged, crcbegin_->text(), crcend_->text(),
                                                    crcdest_->text(), *device);
    if (!crc.ok) {
        showRefusal(
            QStringLiteral("CRC16 error"),
            ImageOutcome::refused(
                crc.message + QStringLiteral(".\r\n\r\nThe device ID was not stamped either.")));
        return std::nullopt;
    }
    return id;
}

void MainWindow::memory_device()
{
    ImageBytes staged = editor_.image();
    const bool increment = deviceautoincr_->isChecked();
    const std::optional<stamping::DeviceIdResult> id = stampInto(staged, increment);
    if (!id) return;
    devicedecimal_->setText(id->decimal);
    devicehex_->setText(id->hex);
    editor_.image() = staged;
    editor_.buffer_sync();
    editor_.refresh_data();
    // The ID just handed out is on disk at once: after a crash the next one follows it.
    if (increment) storeSettings();
}

namespace {

// The window's own pool when no serial file is named: the device ID box, whose ID the settings
// file keeps. The next ID is the box's plus one; it is in the settings file before the first
// byte goes to the chip, and a chip that fails gives it back (the window is the file's only
// writer while it runs).
class DeviceIdBoxPool final : public production::SerialPool {
public:
    using Store = std::function<std::optional<Report>(const QString& id)>;
    DeviceIdBoxPool(QString last, Store store) : last_(std::move(last)), store_(std::move(store)) {}

    QString name() const override { return QStringLiteral("the device ID box"); }
    bool open(const production::PoolUse&, Report*) override { return true; }
    std::optional<production::Reservation> reserve(Report* failure) override
    {
        const std::optional<quint64> next = peekNext(failure);
        if (!next) return std::nullopt;
        if (const std::optional<Report> failed = store_(QString::number(*next))) {
            if (failure) *failure = *failed;
            return std::nullopt;
        }
        return production::Reservation{*next, 0, {}, {}};
    }
    bool commit(const production::Reservation&, const production::Settlement&, Report*) override
    {
        return true;
    }
    bool release(const production::Reservation&, const production::Settlement&,
                 Report* failure) override
    {
        if (const std::optional<Report> failed = store_(last_)) {
            if (failure) *failure = *failed;
            return false;
        }
        return true;
    }
    bool voidReservation(const production::Reservation&, const QString&, Report*) override
    {
        return true;
    }
    std::optional<quint64> peekNext(Report* failure) override
    {
        bool ok = false;
        const quint64 last = last_.toULongLong(&ok);
        if (ok && last < std::numeric_limits<quint64>::max()) return last + 1;
        if (failure)
            *failure =
                Report::plain(QStringLiteral("Program next device"),
                              QStringLiteral("The device ID %1 has no successor here.").arg(last_));
        return std::nullopt;
    }

private:
    QString last_;  //!< the ID the box shows: the last one handed out
    Store store_;
};

}  // namespace

void MainWindow::detectDevice()
{
    if (session_->guard().refuses(TransferGuard::Action::Read)) {
        QApplication::beep();
        return;
    }
    AdapterProtocol& protocol = session_->protocol();
    if (!protocol.mayStart()) return;
    diagnosis::Detected found;
    {
        const TransferGuard::Scope running(session_->guard());
        found = diagnosis::detect(protocol.master());
    }
    display_->flushNow();
    if (session_->guard().closeDue()) {
        close();
        return;
    }
    if (found.socket == diagnosis::Detected::Socket::Chip && found.fits.size() == 1) {
        deviceselect_->setCurrentIndex(deviceselect_->findText(found.fits.first()->name()));
        return;
    }
    QString text = found.words;
    if (found.report) text += QStringLiteral("\r\n\r\n") + util::describe(*found.report);
    if (found.fits.size() > 1)
        text += QStringLiteral("\r\n\r\nChoose the device in the list below.");
    dialogs::ShowAlert(QStringLiteral("Detect device"), text, 0, dialogs::kAlertPlain, 12);
}

void MainWindow::setSerialFile(const QString& path)
{
    serial_file_ = path;
    job_file_.clear();
    job_settled_port_.clear();
    job_action_->setCheckable(false);
    job_action_->setToolTip(QStringLiteral("A job file: the device, image, ID layout and "
                                           "serial-number pool \"Program next device\" follows"));
    program_action_->setText(QStringLiteral("Program next device"));
    const QString from = path.isEmpty() ? QStringLiteral("the device ID box (plus one)")
                                        : QStringLiteral("the serial file %1").arg(path);
    serial_file_action_->setToolTip(
        QStringLiteral("The file \"Program next device\" takes its device IDs from; now %1")
            .arg(from));
    serial_file_action_->setCheckable(!path.isEmpty());
    serial_file_action_->setChecked(!path.isEmpty());
    forget_serial_file_action_->setEnabled(!path.isEmpty());
    program_action_->setStatusTip(QStringLiteral("IDs from %1").arg(from));
}

namespace {

// A job's image as Load reads a file: raw binary by its extension, otherwise a text image or
// Intel HEX as its content says.
imagefiles::LoadResult loadJobImage(const QString& path, ImageBytes& image)
{
    image.fill(0xFF);
    return QFileInfo(path).suffix().compare(QLatin1String("bin"), Qt::CaseInsensitive) == 0
               ? imagefiles::loadBinaryImage(path, image)
               : imagefiles::loadImage(path, image);
}

std::unique_ptr<production::SqlSerialPool> jobPool(const production::Job& job)
{
    return std::make_unique<production::SqlSerialPool>(job.poolUrl, job.poolName);
}

}  // namespace

bool MainWindow::setJobFile(const QString& path)
{
    if (session_->guard().refuses(TransferGuard::Action::Write)) {
        QApplication::beep();
        return false;
    }
    Report failure;
    const std::optional<production::Job> job = production::readJob(path, &failure);
    if (!job) {
        showReport(failure);
        return false;
    }
    // The window shows the chips the job writes.
    const int device = deviceselect_->findText(job->device, Qt::MatchFixedString);
    if (device < 0) {
        showReport(Report::plain(QStringLiteral("Job file"),
                                 QStringLiteral("%1: the job is for a \"%2\", which is none of "
                                                "the devices in the list.")
                                     .arg(path, job->device)));
        return false;
    }
    // The pool is asked now, so that a job it refuses is said before the first chip.
    const std::unique_ptr<production::SqlSerialPool> pool = jobPool(*job);
    if (!pool->open(job->use(QSysInfo::machineHostName(), portselect_->currentText()), &failure)
        || !pool->peekNext(&failure)) {
        showReport(failure);
        return false;
    }
    if (device != deviceselect_->currentIndex()) deviceselect_->setCurrentIndex(device);
    setSerialFile(QString());
    job_file_ = path;
    job_action_->setCheckable(true);
    job_action_->setChecked(true);
    job_action_->setToolTip(
        QStringLiteral("The job \"Program next device\" follows; now %1").arg(path));
    forget_serial_file_action_->setEnabled(true);
    program_action_->setStatusTip(QStringLiteral("IDs from %1, image %2 (the job %3)")
                                      .arg(pool->name(), job->imagePath, path));
    job_name_ = job->name;
    showJob(*pool);
    return true;
}

void MainWindow::showJob(production::SerialPool& pool)
{
    const std::optional<quint64> next = pool.peekNext(nullptr);
    program_action_->setText(QStringLiteral("Program next device (%1, %2)")
                                 .arg(job_name_, next ? QStringLiteral("ID %1").arg(*next)
                                                      : QStringLiteral("no ID left")));
}

bool MainWindow::takeJob(std::unique_ptr<production::SerialPool>& pool, production::PoolUse& use,
                         ImageBytes& image)
{
    // Read again for every chip: a job whose image changed since it was chosen is refused.
    Report failure;
    const std::optional<production::Job> job = production::readJob(job_file_, &failure);
    if (!job) {
        showReport(failure);
        return false;
    }
    if (job->device.compare(use.device, Qt::CaseInsensitive) != 0) {
        showReport(Report::plain(QStringLiteral("Program next device"),
                                 QStringLiteral("The job \"%1\" is for the %2, but the device "
                                                "list shows the %3. Choose the %2, or another "
                                                "job.")
                                     .arg(job->name, job->device, use.device)));
        return false;
    }
    const imagefiles::LoadResult loaded = loadJobImage(job->imagePath, image);
    if (!loaded.ok) {
        showReport(Report::plain(QStringLiteral("Program next device"), loaded.message));
        return false;
    }
    const QString port = use.port;
    use = job->use(use.station, port);
    pool = jobPool(*job);
    job_name_ = job->name;
    return true;
}

std::optional<production::IdLayout> MainWindow::idLayout() const
{
    production::IdLayout layout;
    layout.idLength = int(util::leading_number(devicelength_->text()));
    layout.idDest = int(util::hex_value(devicedest_->text()));
    layout.crc = production::CrcRange{int(util::hex_value(crcbegin_->text())),
                                      int(util::hex_value(crcend_->text())),
                                      int(util::hex_value(crcdest_->text()))};
    return layout;
}

void MainWindow::programNextDevice()
{
    if (session_->guard().refuses(TransferGuard::Action::Write)) {
        QApplication::beep();
        return;
    }
    AdapterProtocol& protocol = session_->protocol();
    // As Write does without a port: the receive box says so, and nothing is stamped.
    if (!protocol.mayStart()) return;
    const QString caption = QStringLiteral("Program next device");

    std::unique_ptr<production::SerialPool> pool;
    production::PoolUse use;
    use.station = QSysInfo::machineHostName();
    use.port = portselect_->currentText();
    use.device = editor_.device()->name();
    ImageBytes image = editor_.image();
    const bool fromJob = !job_file_.isEmpty();
    if (fromJob) {
        // The job's image is what is written, with the job's layout, from the job's pool.
        if (!takeJob(pool, use, image)) return;
    } else {
        // A stamp that does not fit is refused as "Set Deivce ID" refuses it, before an ID is
        // taken.
        ImageBytes trial = editor_.image();
        if (!stampInto(trial, true)) return;
        use.layout = *idLayout();
        if (serial_file_.isEmpty()) {
            pool = std::make_unique<DeviceIdBoxPool>(
                QString::number(quint64(util::leading_number(devicedecimal_->text()))),
                [this](const QString& id) { return storeSettingsWithId(id); });
        } else {
            pool = std::make_unique<production::SerialFilePool>(serial_file_);
        }
    }
    Report failure;
    if (!pool->open(use, &failure)) {
        showReport(failure);
        return;
    }

    const ImageBytes before = editor_.image();
    production::CycleJob job{editor_.device(), image, use.layout};
    // What a crash left reserved for this station and port in the job's pool is settled first,
    // by reading the chip in the socket, once per port.
    if (fromJob && job_settled_port_ != use.port) {
        production::Cycle settler(protocol.master(), *pool, job);
        std::optional<QList<production::SettledReservation>> settled;
        QList<Report> held;
        held_reports_ = &held;
        {
            const TransferGuard::Scope running(session_->guard());
            settled = settler.settle(&failure);
        }
        held_reports_ = nullptr;
        if (session_->guard().closeDue()) {
            close();
            return;
        }
        if (!settled) {
            showReport(failure);
            return;
        }
        job_settled_port_ = use.port;
        QStringList lines;
        const QString prefix = QStringLiteral("settled after a crash: ");
        for (production::SettledReservation s : *settled) {
            if (s.reason.startsWith(prefix)) s.reason.remove(0, prefix.size());
            lines << (s.committed ? QStringLiteral("ID %1: committed, the chip in the socket "
                                                   "holds it and verifies")
                                        .arg(s.reservation.id)
                                  : QStringLiteral("ID %1: void, %2")
                                        .arg(QString::number(s.reservation.id), s.reason));
        }
        if (!lines.isEmpty()) {
            dialogs::ShowAlert(caption,
                               QStringLiteral("A run that ended early left these reservations, "
                                              "now settled:\r\n\r\n%1")
                                   .arg(lines.join(QStringLiteral("\r\n"))),
                               0, dialogs::kAlertPlain, 12);
        }
    }
    production::ChipResult chip;
    bool stopped = false;
    std::optional<TransferResult> last;
    for (;;) {
        production::Cycle cycle(protocol.master(), *pool, job);
        cycle.setStopCheck([this] { return session_->guard().abortRequested(); });
        protocol.follow(cycle);
        // A Stop ends the transfer running; what it had done is said from its result.
        connect(&cycle, &production::Cycle::transferEnded, this,
                [&last](const TransferResult& result) { last = result; });
        // The transfers' own reports are held and said once, in the cycle's result.
        QList<Report> held;
        held_reports_ = &held;
        in_cycle_ = true;
        {
            const TransferGuard::Scope running(session_->guard());
            chip = cycle.programOne();
            stopped = session_->guard().stopRequested() && last && last->stopped;
        }
        in_cycle_ = false;
        held_reports_ = nullptr;
        display_->flushNow();
        endProgress();
        // A chip that already carries this image with its ID gets a new one only when asked.
        if (chip.outcome != production::ChipResult::Outcome::AlreadySerialised || job.reprogram
            || !dialogs::AskYesNo(this, caption,
                                  QStringLiteral("The chip is already serialised: ID %1, with "
                                                 "this image and its CRC16.\r\n\r\nProgram it "
                                                 "again with a new device ID?")
                                      .arg(chip.existingId)))
            break;
        job.reprogram = true;
    }

    // A close asked for during the cycle is carried out now, without a report.
    const bool closing = session_->guard().closeDue();
    if (chip.passed()) {
        // A job's IDs are the pool's: the device ID box keeps its own, so that going back to it
        // never hands out an ID of the pool again.
        if (!fromJob) {
            devicedecimal_->setText(QString::number(chip.reservation->id));
            devicehex_->setText(chip.stamped.idHex);
            storeSettings();
        }
        if (chip.poolReport && !closing) showReport(*chip.poolReport);
    } else if (chip.outcome == production::ChipResult::Outcome::PoolFailed) {
        if (!closing) showReport(*chip.poolReport);
    } else if (chip.outcome == production::ChipResult::Outcome::Refused) {
        if (!closing)
            showRefusal(QStringLiteral("Device ID error"), ImageOutcome::refused(chip.reason));
    } else if (!chip.reservation) {
        // Nothing was written and no ID taken: the socket was empty, the adapter silent, or a
        // chip already serialised was left as it is.
        if (!closing && chip.outcome != production::ChipResult::Outcome::AlreadySerialised)
            dialogs::ShowAlert(caption,
                               QStringLiteral("The chip was not programmed: %1.").arg(chip.reason),
                               0, dialogs::kAlertPlain, 12);
    } else {
        // The ID was not used up: the image goes back to what it was, and the field keeps it.
        // The Verify's verdict spoke of the stamped image, which is gone: the alert says what
        // happened.
        editor_.image() = before;
        editor_.dropVerifyResult();
        editor_.refresh_data();
        QString note = pool->lastNote();
        if (fromJob && use.policy == production::FailurePolicy::Void)
            note = QStringLiteral("the job's pool voids it: it is never handed out again");
        if (chip.poolReport) note = util::describe(*chip.poolReport);
        const QString what = stopped ? AdapterProtocol::stoppedText(*last)
                                     : QStringLiteral("The chip failed: %1").arg(chip.reason);
        if (!closing) {
            dialogs::ShowAlert(
                caption,
                QStringLiteral("%1\r\n\r\nDevice ID %2 was not used; %3.")
                    .arg(what, QString::number(chip.reservation->id),
                         note.isEmpty() ? QStringLiteral("it stays for the next chip") : note),
                0, dialogs::kAlertPlain, 12);
        }
    }
    if (fromJob) showJob(*pool);
    if (closing) close();
}

QString MainWindow::idCrcOverlap() const
{
    return stamping::id_crc_overlap(util::hex_value(devicedest_->text()),
                                    util::leading_number(devicelength_->text()),
                                    util::hex_value(crcdest_->text()));
}

void MainWindow::memory_crc16()
{
    const DeviceInfo* device = editor_.device();
    if (!device) return;  // start-up selects one before the window shows
    // A CRC on the ID's bytes would be overwritten by the next stamp, or overwrite it.
    const QString overlap = idCrcOverlap();
    if (!overlap.isEmpty()) {
        showRefusal(QStringLiteral("CRC16 error"), ImageOutcome::refused(overlap));
        return;
    }
    const ImageOutcome crc = stamping::memory_crc16(editor_.image(), crcbegin_->text(),
                                                    crcend_->text(), crcdest_->text(), *device);
    if (!crc.ok) {
        showRefusal(QStringLiteral("CRC16 error"), crc);
        return;
    }
    editor_.buffer_sync();
    editor_.refresh_data();
}

// ---- Image files ----

void MainWindow::saveImage()
{
    const dialogs::FileChoice choice =
        dialogs::FileSaveDialog(QStringLiteral("Select name to save EE data"), QString(),
                                settings_[settings_entry::kLastFolder], kImageFilters, true);
    if (choice.isEmpty()) return;
    settings_[settings_entry::kLastFolder] = choice.directory;
    // A name typed with a format's extension asks for that format, whatever the filter says.
    const imagefiles::Format format =
        imagefiles::formatOfName(choice.path).value_or(kSaveFormats[choice.filter]);

    // The dialog asked about the name as typed; when the format's extension is added here, the
    // file written is another one, and replacing it needs the same question.
    const QString path = imagefiles::imageFileName(choice.path, format);
    if (path != choice.path && QFileInfo::exists(path)) {
        const bool replace = dialogs::ShowAlert(
            QStringLiteral("Save"),
            QStringLiteral("%1 already exists.\r\nReplace it?").arg(QDir::toNativeSeparators(path)),
            0, dialogs::kAlertPlain, 12);
        if (!replace) return;
    }
    const ImageOutcome saved =
        imagefiles::saveImage(path, format, editor_.image(), editor_.device_size());
    if (!saved.ok) showRefusal(QStringLiteral("Save error"), saved);
}

void MainWindow::loadImage(bool binary)
{
    const dialogs::FileChoice choice = dialogs::FileOpenDialog(
        QStringLiteral("Select EE data file to load"), QString(),
        settings_[settings_entry::kLastFolder], binary ? kBinaryFilters : kImageFilters, false);
    if (choice.isEmpty()) return;  // cancelled: the image is as it was
    settings_[settings_entry::kLastFolder] = choice.directory;
    // The dialog takes any name; one with nothing behind it ends the command quietly. Anything
    // else that cannot be loaded is refused by name below.
    if (!boundedfile::anythingAt(choice.path)) return;
    loadFile(choice.path, binary);
}

void MainWindow::openImageFile(const QString& path)
{
    if (session_->guard().refuses(Action::Load)) {
        QApplication::beep();
        return;
    }
    loadFile(path, imagefiles::isBinaryImageFile(path));
}

void MainWindow::loadFile(const QString& path, bool binary)
{
    // The image is erased only for a file that loads: it is read over an erased copy, and a
    // refused file leaves the image and the chip copy as they were.
    ImageBytes loaded;
    loaded.fill(0xFF);
    const imagefiles::LoadResult outcome =
        binary ? imagefiles::loadBinaryImage(path, loaded) : imagefiles::loadImage(path, loaded);
    const QString caption = binary ? QStringLiteral("Binary") : QStringLiteral("Load");
    if (!outcome.ok) {
        showRefusal(caption + QStringLiteral(" error"), outcome);
        return;
    }
    editor_.image() = loaded;
    editor_.settleEdits();
    editor_.setPage(0);
    editor_.buffer_sync();
    // The file sets the whole device: "Errors" counts it whole from here on.
    editor_.countWholeDevice();
    editor_.refresh_data();

    // What the user should know about a file that loaded, once the image shows it.
    for (const QString& note : imagefiles::loadNotes(path, outcome, editor_.device()))
        dialogs::ShowAlert(caption, note, 0, dialogs::kAlertPlain, 12);
}

// ---- Firmware window, events and closing ----

VorqBLCForm* MainWindow::openFirmwareWindow()
{
    return ShowBootLoaderWindow(
        this, ports_source_,
        {[this] { return ports_->openPort(); }, QStringLiteral("the main window")});
}

ProductionWindow* MainWindow::openProductionWindow()
{
    if (!production_) {
        ProductionHost host;
        host.heldPort = [this] {
            return session_->link().isOpen() ? portselect_->currentText() : QString();
        };
        host.lend = [this](bool lend) { return lendPort(lend); };
        production_ = new ProductionWindow(ports_source_, std::move(host), this);
        production_->show();
        production_->scan();
    }
    production_->show();
    production_->raise();
    production_->activateWindow();
    return production_;
}

bool MainWindow::lendPort(bool lend)
{
    if (lend) {
        if (session_->transferRunning()) return false;
        lent_port_ = session_->link().isOpen() ? portselect_->currentText() : QString();
        ports_->selectNoPort();
        session_->guard().setLent(true);
        return true;
    }
    session_->guard().setLent(false);
    const int index = lent_port_.isEmpty() ? -1 : portselect_->findText(lent_port_);
    lent_port_.clear();
    if (index > 0) {
        portselect_->setCurrentIndex(index);
        ports_->pick();
    }
    return true;
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (fileDrag(event)) return true;
    if (auto* box = qobject_cast<QLineEdit*>(watched);
        box
        && (box == devicedecimal_ || box == devicedest_ || box == crcbegin_ || box == crcend_
            || box == crcdest_)) {
        switch (event->type()) {
        case QEvent::KeyPress: return fieldKeyPress(box, static_cast<QKeyEvent*>(event));
        case QEvent::FocusOut: {
            // Switching to another window or opening a context menu is no move between
            // controls and leaves the field as typed.
            const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
            if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
                fieldFocusLost(box);
            return false;
        }
        case QEvent::MouseButtonDblClick:
            if (box == devicedecimal_) {
                devicedecimal_DblClick();
                return true;
            }
            return false;
        default: return false;
        }
    }

    if (watched != deviceselect_) return QWidget::eventFilter(watched, event);

    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (isTabKey(key)) return false;  // focus still moves on
        deviceselect_KeyPress();
        return true;
    }
    if ((event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick)
        && session_->guard().refuses(Action::SelectDevice)) {
        QApplication::beep();  // the list stays closed
        return true;
    }
    // The wheel would change the entry without a pick, just as the keys would.
    if (event->type() == QEvent::Wheel) return true;
    return QWidget::eventFilter(watched, event);
}

QString MainWindow::draggedFile(const QMimeData* mime)
{
    if (!mime || !mime->hasUrls()) return QString();
    const QList<QUrl> urls = mime->urls();
    if (urls.size() != 1 || !urls.first().isLocalFile()) return QString();
    return urls.first().toLocalFile();
}

bool MainWindow::fileDrag(QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop) return false;
    auto* drop = static_cast<QDropEvent*>(event);
    const QString path = draggedFile(drop->mimeData());
    if (path.isEmpty()) return false;
    // Refused while a transfer runs, as Load is.
    if (session_->guard().refuses(Action::Load)) {
        drop->ignore();
        return true;
    }
    drop->acceptProposedAction();
    // Loaded once the drop has returned: the drag's source is not kept waiting on an alert.
    if (type == QEvent::Drop) QTimer::singleShot(0, this, [this, path] { openImageFile(path); });
    return true;
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event)
{
    if (!fileDrag(event)) QWidget::dragEnterEvent(event);
}

void MainWindow::dragMoveEvent(QDragMoveEvent* event)
{
    if (!fileDrag(event)) QWidget::dragMoveEvent(event);
}

void MainWindow::dropEvent(QDropEvent* event)
{
    if (!fileDrag(event)) QWidget::dropEvent(event);
}

void MainWindow::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMaximized)) {
        // Undone once the window system has finished the state change.
        QMetaObject::invokeMethod(this, &QWidget::showNormal, Qt::QueuedConnection);
    }
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    if (session_->transferRunning()) {
        // The transfer is inside a call further up this stack: it stops before its next
        // chunk, and the window closes as soon as it has returned.
        session_->guard().requestClose();
        event->ignore();
        return;
    }
    Form_QueryUnload();
    event->accept();
    // Closing the programmer ends the program: the firmware window goes with it.
    if (auto* firmware = findChild<VorqBLCForm*>(QString(), Qt::FindDirectChildrenOnly))
        firmware->close();
}

void MainWindow::Form_QueryUnload()
{
    session_->link().close();
    storeSettings();
}

std::optional<Report> MainWindow::storeSettingsWithId(const QString& id)
{
    storeSettingsFields();
    settings_[settings_entry::kDeviceDecimal] = id;
    return settings_file(QStringLiteral("save"), settings_path_, settings_);
}

void MainWindow::storeSettingsFields()
{
    settings_[settings_entry::kCrcBegin] = crcbegin_->text();
    settings_[settings_entry::kCrcEnd] = crcend_->text();
    settings_[settings_entry::kCrcDest] = crcdest_->text();
    settings_[settings_entry::kDeviceDest] = devicedest_->text();
    settings_[settings_entry::kDeviceLength] = wholeNumberText(devicelength_->text());
    settings_[settings_entry::kDeviceDecimal] = wholeNumberText(devicedecimal_->text());
}

void MainWindow::storeSettings()
{
    storeSettingsFields();
    if (const auto failed = settings_file(QStringLiteral("save"), settings_path_, settings_))
        showReport(*failed);
}
