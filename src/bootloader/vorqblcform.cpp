/*
 * Builds the boot loader window's controls at fixed positions and wires them to a
 * BootLoaderController that the window owns. Button clicks go through cmmd_Click to runCommand,
 * which either sends one adapter command or, for the two write buttons, reads and checks a HEX
 * file, asks before the erase and hands the lines to the controller. The controller signals
 * changed fields and new error lines; fieldChanged and errorLineAdded only note them, and
 * refreshDisplay copies them into the controls when the RedrawThrottle fires or a command ends.
 * The port list, its baud rate and the port another window holds are handled through a
 * PortListBinder.
 */
#include "vorqblcform.h"

#include "adaptercommands.h"
#include "alert.h"
#include "filedialogs.h"
#include "hexlines.h"
#include "portlistbinder.h"
#include "portsource.h"
#include "progressbox.h"
#include "question.h"
#include "redrawthrottle.h"
#include "twips.h"
#include "uifonts.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTextCursor>

using bootloader::BootLoaderController;
using bootloader::Field;

// Form_Load selects the last entry by index, so 115200 must stay last for it to be the starting
// rate.
const std::array<int, 16> VorqBLCForm::kBaudRates{300,   600,   1200,  2400,  3600,  4800,
                                                  9600,  14400, 19200, 24000, 28800, 33600,
                                                  38400, 57600, 86400, 115200};

namespace {

// Shared by every boot loader window for the life of the program; not saved.
QString hex_dir;  //!< folder of the last HEX file chosen

// The controller's error list separates lines with carriage return + line feed pairs, as
// askForPort's text does; the text box gets one line feed per pair so no stray carriage return is
// shown.
QString withLineFeeds(QString text)
{
    return text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

}  // namespace

QString PortHeldElsewhere::explain(const QString& name) const
{
    // %1 is the port's name and %2 the holder, which appears twice in the message.
    return QStringLiteral("%1 is in use: %2 holds it open. To update the adapter's firmware "
                          "through it, choose \"Select...\" in the port list of %2 to close it "
                          "there, then press Rescan here and pick %1.")
        .arg(name, holder);
}

// The controller gets the link that ports makes; the binder built below uses that same link, so
// the port chosen in the list is the one the controller talks through.
VorqBLCForm::VorqBLCForm(PortSource& ports, QWidget* parent, PortHeldElsewhere held)
    : QWidget(parent), controller_(std::make_unique<BootLoaderController>(ports.make())),
      held_(std::move(held))
{
    setWindowFlag(Qt::Window);
    setWindowTitle(QStringLiteral("Vorq Boot Loader Controller"));
    buildControls();

    // Redraws run through the throttle instead of straight from the controller's signals;
    // fieldChanged and errorLineAdded only request one.
    display_ = new RedrawThrottle([this] { refreshDisplay(); }, this);
    // The third member yields the port settings from the baud rate shown now, for example
    // "115200,n,8,1".
    PortListBinder::Options listing{QString(), false, [this] {
                                        return baudrateselect_->currentText()
                                               + QStringLiteral(",n,8,1");
                                    }};
    // Returns an explanation only for the one port the other window holds now, and an empty string
    // for every other name or when nothing is held, so only that entry is marked.
    listing.heldElsewhere = [this](const QString& name) {
        const QString port = held_.port ? held_.port() : QString();
        return !port.isEmpty() && port == name ? held_.explain(name) : QString();
    };
    ports_ = new PortListBinder(*portselect_, controller_->link(), ports, *this, listing);
    connect(controller_.get(), &BootLoaderController::fieldChanged, this,
            &VorqBLCForm::fieldChanged);
    connect(controller_.get(), &BootLoaderController::errorLineAdded, this,
            &VorqBLCForm::errorLineAdded);
    connect(controller_.get(), &BootLoaderController::beep, this, [] { QApplication::beep(); });
    // Every report of this window keeps the alert's own size.
    const auto show = [](const Report& report) { dialogs::ShowAlert(report, 0); };
    connect(controller_.get(), &BootLoaderController::report, this, show);
    connect(ports_, &PortListBinder::hint, this, show);
    connect(showprogress_, &QCheckBox::toggled, controller_.get(),
            &BootLoaderController::setShowProgress);
    connect(runwitherrors_, &QCheckBox::toggled, controller_.get(),
            &BootLoaderController::setRunWithErrors);
    // Each button passes its own Command index, copied into the lambda, so one handler serves all
    // of them.
    for (const auto& [index, button] : cmmd_) {
        connect(button, &QPushButton::clicked, this, [this, i = index] { cmmd_Click(i); });
    }
    connect(baudrateselect_, &QComboBox::activated, this, &VorqBLCForm::baudrateselect_Click);

    // Fills these controls from the controller's values once, before any field has changed; later
    // only fields marked stale are shown again.
    for (Field f : {Field::ErrorList, Field::BlocksWritten, Field::HighRomPointers,
                    Field::HighRomBlocks, Field::CommentLines, Field::EofRecords, Field::DataErrors,
                    Field::ProgramTime, Field::CodeFileName, Field::TxBuffer, Field::RxBuffer,
                    Field::ResponseCode, Field::ResponseDecode, Field::Progress}) {
        showField(f);
    }
    // Runs after the controls and the binder exist, as it selects a baud rate in the list.
    Form_Load();
}

// The controller is destroyed after this body, so the port is closed while it still exists.
VorqBLCForm::~VorqBLCForm() { controller_->closePort(); }

void VorqBLCForm::buildControls()
{
    // Sizes and positions are given in twips and converted to pixels; the window cannot be
    // resized, as every control sits at a fixed place.
    setFixedSize(twips::px(7305), twips::px(6840));

    auto button = [this](int index, const char* caption, QRect where) {
        auto* b = new QPushButton(QString::fromLatin1(caption), this);
        b->setObjectName(QStringLiteral("cmmd%1").arg(index));
        b->setGeometry(where);
        b->setFont(ui_font::arial(12));
        b->setAutoDefault(false);
        // Stored by index so that runCommand, confirmErase and the enable and disable loops can
        // reach each button by its Command value.
        cmmd_[index] = b;
    };
    auto label = [this](const char* name, const char* caption, QRect where, double points) {
        auto* l = new QLabel(QString::fromLatin1(caption), this);
        l->setObjectName(QString::fromLatin1(name));
        l->setGeometry(where);
        l->setFont(ui_font::arial(points));
        return l;
    };
    auto box = [this](const char* name, QRect where, const QFont& font) {
        auto* e = new QLineEdit(this);
        e->setObjectName(QString::fromLatin1(name));
        e->setGeometry(where);
        e->setFont(font);
        e->setReadOnly(true);
        return e;
    };
    auto check = [this](const char* name, QRect where) {
        auto* c = new QCheckBox(this);
        c->setObjectName(QString::fromLatin1(name));
        c->setGeometry(where);
        // Both check boxes start ticked: progress is shown and the download goes on after rejected
        // lines until the user unticks them.
        c->setChecked(true);
        return c;
    };

    const QFont counterFont = ui_font::consolas(12, true);
    const QFont bufferFont = ui_font::consolas(11.25, true);

    button(kAppWrite, "App Write", twips::rect(60, 120, 1935, 435));
    button(kBootWrite, "Boot Write", twips::rect(2040, 120, 1935, 435));
    button(kAppToBoot, "App -> Boot", twips::rect(4020, 120, 1935, 435));
    button(kCancel, "Cancel", twips::rect(6000, 120, 1215, 435));
    label("Label1_2", "File", twips::rect(120, 660, 495, 315), 12);
    codefilename_ = box("codefilename", twips::rect(660, 600, 6555, 375), ui_font::arial(9.75));
    responsecode_ = box("responsecode", twips::rect(120, 1020, 495, 435), ui_font::arial(12));
    // The background of this box is recoloured by showField from the controller's response colour.
    responsecode_->setAutoFillBackground(true);
    responsedecode_ = box("responsedecode", twips::rect(660, 1020, 6555, 435), ui_font::arial(12));
    label("Label2_0", "Prog blocks", twips::rect(120, 1560, 1695, 375), 12);
    blockswritten_ = box("blockswritten", twips::rect(1620, 1500, 795, 375), counterFont);
    label("Label2_7", "Completion", twips::rect(2640, 1560, 1515, 375), 12);
    eofrecords_ = box("eofrecords", twips::rect(4080, 1500, 795, 375), counterFont);
    label("Label2_3", "Time", twips::rect(5160, 1560, 855, 375), 12);
    programtime_ = box("programtime", twips::rect(5820, 1500, 1095, 375), counterFont);
    label("Label2_4", "S", twips::rect(6960, 1560, 255, 375), 12);
    label("Label2_5", "High ROM", twips::rect(120, 1980, 1635, 375), 12);
    highrompointers_ = box("highrompointers", twips::rect(1620, 1920, 795, 375), counterFont);
    label("Label2_1", "Comments", twips::rect(2640, 1980, 1635, 375), 12);
    commentlines_ = box("commentlines", twips::rect(4080, 1920, 795, 375), counterFont);
    label("Label2_6", "High Blocks", twips::rect(120, 2400, 1695, 375), 12);
    highromblocks_ = box("highromblocks", twips::rect(1620, 2340, 795, 375), counterFont);
    label("Label2_2", "Errors", twips::rect(2640, 2400, 1215, 375), 12);
    dataerrors_ = box("dataerrors", twips::rect(4080, 2340, 795, 375), counterFont);
    showprogress_ = check("showprogress", twips::rect(120, 2850, 195, 255));
    label("Label1_3", "Errors", twips::rect(360, 2820, 795, 315), 9.75);
    runwitherrors_ = check("runwitherrors", twips::rect(1260, 2850, 195, 255));
    label("Label2_8", "Run w/Errors", twips::rect(1500, 2820, 1695, 375), 9.75);

    progressp_ = new bootloader::ProgressBox(this);
    progressp_->setObjectName(QStringLiteral("progressp"));
    progressp_->setGeometry(twips::rect(3180, 2820, 4035, 315));

    errorlist_ = new QPlainTextEdit(this);
    errorlist_->setObjectName(QStringLiteral("errorlist"));
    errorlist_->setGeometry(twips::rect(120, 3180, 7095, 2055));
    errorlist_->setFont(ui_font::consolas(9.75, true));
    errorlist_->setReadOnly(true);
    errorlist_->setLineWrapMode(QPlainTextEdit::NoWrap);
    errorlist_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    errorlist_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    portselect_ = new QComboBox(this);
    portselect_->setObjectName(QStringLiteral("portselect"));
    portselect_->setGeometry(twips::rect(120, 5340, 1635, 450));
    portselect_->setFont(ui_font::arial(14.25));
    baudrateselect_ = new QComboBox(this);
    baudrateselect_->setObjectName(QStringLiteral("baudrateselect"));
    baudrateselect_->setGeometry(twips::rect(1800, 5340, 1515, 450));
    baudrateselect_->setFont(ui_font::arial(14.25));
    // The list holds the rates in kBaudRates order, so an index into one is an index into the
    // other.
    for (int baud : kBaudRates) baudrateselect_->addItem(QString::number(baud));

    button(kRescan, "Rescan", twips::rect(3360, 5340, 975, 435));
    button(kPing, "Ping", twips::rect(4380, 5340, 795, 435));
    button(kResetQuery, "Reset?", twips::rect(5220, 5340, 975, 435));
    button(kResetNow, "Reset!", twips::rect(6240, 5340, 975, 435));
    label("Label1_0", "TXD", twips::rect(120, 5880, 735, 375), 12);
    txbufferbox_ = box("txbufferbox", twips::rect(780, 5820, 6435, 375), bufferFont);
    label("Label1_1", "RXD", twips::rect(120, 6300, 675, 375), 12);
    rxbufferbox_ = box("rxbufferbox", twips::rect(780, 6240, 6435, 375), bufferFont);

    // Must run after every named control exists, as setToolTips finds them by object name.
    setToolTips();
}

void VorqBLCForm::setToolTips()
{
    // What each control is, in the user's words; a counter's label and box say the same.
    const auto tip = [this](const char* name, const char* text) {
        // Each name passed must be an object name given in buildControls; otherwise findChild
        // yields null.
        findChild<QWidget*>(QString::fromLatin1(name))->setToolTip(QString::fromLatin1(text));
    };
    cmmd_[kAppWrite]->setToolTip(QStringLiteral(
        "Update the adapter's firmware: choose a HEX file, switch the running adapter to its "
        "boot loader, erase its firmware and program the file."));
    cmmd_[kBootWrite]->setToolTip(QStringLiteral(
        "As App Write, for an adapter whose boot loader already runs (after App -> Boot, or "
        "after an update that failed): erase its firmware and program a HEX file."));
    cmmd_[kAppToBoot]->setToolTip(QStringLiteral(
        "Switch the running adapter from its firmware to its boot loader. Nothing is erased."));
    for (const char* name : {"Label2_5", "highrompointers"}) {
        tip(name, "Address records (extended address lines of the HEX file) the boot loader "
                  "took.");
    }
    for (const char* name : {"Label2_6", "highromblocks"}) {
        tip(name, "Data lines for memory above the firmware area (usually the configuration "
                  "fuses) that the boot loader left out on purpose.");
    }
    for (const char* name : {"Label2_7", "eofrecords"}) {
        tip(name, "1 when the boot loader took the file's end record and reported the "
                  "programming complete; 0 while it has not.");
    }
    for (const char* name : {"showprogress", "Label1_3"}) {
        tip(name, "Show each answer of the adapter decoded while a file is sent. Off, long "
                  "files go faster; errors are still counted and listed.");
    }
    for (const char* name : {"runwitherrors", "Label2_8"}) {
        tip(name, "Go on sending the file after a line the boot loader rejected. Off, the "
                  "update stops at the first rejected line.");
    }
}

void VorqBLCForm::Form_Load()
{
    // At this point window_loaded_ is still false, so the call below does not clear the port
    // choice; only later rate changes do.
    baudrateselect_->setCurrentIndex(int(kBaudRates.size()) - 1);
    baudrateselect_Click();
    window_loaded_ = true;
}

void VorqBLCForm::Form_QueryUnload()
{
    // Clearing the port choice on close leaves no port held by this window while it is hidden.
    ports_->selectNoPort();
    window_loaded_ = false;
}

void VorqBLCForm::closeEvent(QCloseEvent* event)
{
    Form_QueryUnload();
    event->accept();
}

void VorqBLCForm::showEvent(QShowEvent* event)
{
    // Set again here because closeEvent clears it, and ShowBootLoaderWindow shows the same window
    // again after a close.
    window_loaded_ = true;
    QWidget::showEvent(event);
}

void VorqBLCForm::cmmd_Click(int index)
{
    // Each command starts with the progress cleared, and the display is brought up to date at its
    // end instead of waiting for the throttle's next tick.
    controller_->clearProgress();
    runCommand(index);
    display_->flushNow();
}

void VorqBLCForm::runCommand(int index)
{
    switch (index) {
    // disablebuttons leaves Cancel enabled, so this request can be made while another command has
    // the other buttons off.
    case kCancel: controller_->requestCancel(); break;
    case kAppToBoot:
        if (!controller_->portOpen()) {
            askForPort();
            break;
        }
        disablebuttons();
        // The counters are cleared before the switch so that what is shown afterwards belongs to
        // this command alone.
        controller_->clearstats();
        controller_->appentry();
        enablebuttons();
        break;
    case kAppWrite: download(true); break;
    case kBootWrite: download(false); break;
    case kResetNow:
        // The reply box shows "---" until an answer arrives, so an old reply is not taken for the
        // answer to this command.
        controller_->setRxBuffer(QStringLiteral("---"));
        controller_->comwrite(adapter::kReset + adapter::kCr, 10);
        break;
    case kRescan: portscanx(); break;
    case kPing:
        controller_->setRxBuffer(QStringLiteral("---"));
        controller_->comwrite(adapter::kPing + adapter::kCr, 10);
        break;
    case kResetQuery:
        controller_->setRxBuffer(QStringLiteral("---"));
        controller_->comwrite(adapter::kResetCause + adapter::kCr, 10);
        break;
    default: break;
    }
}

void VorqBLCForm::download(bool enterBootLoader)
{
    // Checked before the file dialog, so without a port no file is chosen and the adapter is not
    // touched.
    if (!controller_->portOpen()) {
        askForPort();
        return;
    }
    disablebuttons();
    const dialogs::FileChoice choice =
        dialogs::FileOpenDialog(QStringLiteral("Select Hex file to load"), QString(), hex_dir,
                                QStringLiteral("Hex files,*.hex"), false);
    // An empty choice is a cancelled dialog: nothing changes and only the buttons are enabled
    // again.
    if (!choice.isEmpty()) {
        hex_dir = choice.directory;
        // The whole file is read before anything is sent, so a file that cannot be sent
        // leaves the adapter's application running.
        const bootloader::HexLines file = bootloader::read_hex_lines(choice.path);
        if (!file.ok()) {
            // A refused file replaces the counters and the error list with its name and the
            // reason, so the message is not mixed with a previous download's results.
            controller_->clearstats();
            controller_->setCodeFileName(choice.path);
            controller_->setErrorList(file.error);
            QApplication::beep();
        } else if (confirmErase(enterBootLoader, choice.path)) {
            // The outcome stands in the counters and the error list.
            controller_->firmwareUpdate(choice.path, file, enterBootLoader);
        }
    }
    // Reached on every path, so the buttons come back whether the file was sent, refused or the
    // dialog cancelled.
    enablebuttons();
}

void VorqBLCForm::askForPort()
{
    QApplication::beep();
    QString text = QStringLiteral("Select a COM port to proceed...");
    // Most likely the adapter's port is the one the other window holds.
    const QString port = held_.port ? held_.port() : QString();
    // For example, with COM3 held by the main window the list reads the request to select a port,
    // then the explanation naming COM3 and the main window.
    if (!port.isEmpty()) text += QStringLiteral("\r\n") + held_.explain(port);
    controller_->setErrorList(text);
}

bool VorqBLCForm::confirmErase(bool enterBootLoader, const QString& path)
{
    // The erase cannot be undone: an adapter left without firmware runs only its boot loader
    // until a file is programmed. Answered No, nothing was sent and the fields stay as they
    // were, as after a cancelled file choice.
    return dialogs::AskYesNo(this, cmmd_[enterBootLoader ? kAppWrite : kBootWrite]->text(),
                             QStringLiteral("This erases the adapter's firmware and programs "
                                            "%1. Continue?")
                                 .arg(QDir::toNativeSeparators(path)));
}

void VorqBLCForm::baudrateselect_Click()
{
    // A new baud rate always requires choosing the port again.
    if (window_loaded_) ports_->selectNoPort();
}

// The binder fills the port list anew; the port choice itself is not cleared here.
void VorqBLCForm::portscanx() { ports_->scan(QString()); }

void VorqBLCForm::disablebuttons()
{
    for (const auto& [index, button] : cmmd_) {
        // Cancel is the only button that stays usable while a command runs.
        if (index != kCancel) button->setEnabled(false);
    }
}

void VorqBLCForm::enablebuttons()
{
    for (const auto& [index, button] : cmmd_) button->setEnabled(true);
}

void VorqBLCForm::fieldChanged(Field field)
{
    stale_.set(size_t(field));
    // A cleared list must not receive lines added before it was reset; showField sets the whole
    // text instead.
    if (field == Field::ErrorList) new_error_lines_.clear();  // the whole list is shown anew
    display_->request();
}

void VorqBLCForm::errorLineAdded(const QString& line)
{
    // While the whole list is waiting to be shown, the line is already in the controller's list
    // and will appear with it, so it is not queued twice.
    if (!stale_.test(size_t(Field::ErrorList))) new_error_lines_.append(line);
    display_->request();
}

void VorqBLCForm::refreshDisplay()
{
    if (!new_error_lines_.isEmpty()) {
        QTextCursor cursor(errorlist_->document());
        for (const QString& line : std::as_const(new_error_lines_)) {
            // Each line goes to the very top, so of lines queued together the last ends uppermost:
            // queued a then b, the box reads b, a, then the older text.
            cursor.movePosition(QTextCursor::Start);
            cursor.insertText(line + QLatin1Char('\n'));
        }
        new_error_lines_.clear();
    }
    for (size_t f = 0; f < stale_.size(); ++f) {
        // Fields are shown in the order of their values, with the new error lines already in
        // place.
        if (stale_.test(f)) showField(Field(f));
    }
    stale_.reset();
}

void VorqBLCForm::showField(Field field)
{
    const BootLoaderController& c = *controller_;
    switch (field) {
    case Field::ErrorList: errorlist_->setPlainText(withLineFeeds(c.errorlist())); break;
    case Field::BlocksWritten: blockswritten_->setText(QString::number(c.blockswritten())); break;
    case Field::HighRomPointers:
        highrompointers_->setText(QString::number(c.highrompointers()));
        break;
    case Field::HighRomBlocks: highromblocks_->setText(QString::number(c.highromblocks())); break;
    case Field::CommentLines: commentlines_->setText(QString::number(c.commentlines())); break;
    case Field::EofRecords: eofrecords_->setText(QString::number(c.eofrecords())); break;
    case Field::DataErrors: {
        dataerrors_->setText(QString::number(c.dataerrors()));
        // Red while anything went wrong, so a download that ended on "Programming complete"
        // after rejected lines does not pass for a clean one.
        QPalette palette = dataerrors_->palette();
        if (c.dataerrors() > 0) {
            const bootloader::Rgb red = bootloader::colours::kRed;
            palette.setColor(QPalette::Base, QColor(red.red, red.green, red.blue));
        } else {
            palette.setColor(QPalette::Base, this->palette().color(QPalette::Base));
        }
        dataerrors_->setPalette(palette);
        break;
    }
    case Field::ProgramTime: programtime_->setText(c.programtime()); break;
    case Field::CodeFileName: codefilename_->setText(c.codefilename()); break;
    case Field::TxBuffer: txbufferbox_->setText(c.txbufferbox()); break;
    case Field::RxBuffer: rxbufferbox_->setText(c.rxbufferbox()); break;
    case Field::ResponseCode: {
        responsecode_->setText(c.responsecode());
        const bootloader::Rgb rgb = c.responsecodeColour();
        const QColor colour(rgb.red, rgb.green, rgb.blue);
        // The palette is set only when the colour differs, so answers that keep the same code do
        // not restyle the box each time.
        if (responsecode_->palette().color(QPalette::Base) != colour) {
            QPalette palette = responsecode_->palette();
            palette.setColor(QPalette::Base, colour);
            responsecode_->setPalette(palette);
        }
        break;
    }
    case Field::ResponseDecode: responsedecode_->setText(c.responsedecode()); break;
    case Field::Progress: progressp_->setPercent(c.progress()); break;
    }
}

VorqBLCForm* ShowBootLoaderWindow(QWidget* owner, PortSource& ports, PortHeldElsewhere held)
{
    if (!owner) return nullptr;
    // Only a direct child counts, so each owner has at most one boot loader window, found again on
    // every later call.
    auto* form = owner->findChild<VorqBLCForm*>(QString(), Qt::FindDirectChildrenOnly);
    if (!form) form = new VorqBLCForm(ports, owner, std::move(held));
    // Raising and activating bring an existing window to the front even when it was already shown
    // behind others.
    form->show();
    form->raise();
    form->activateWindow();
    return form;
}
