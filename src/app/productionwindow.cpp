/*
 * A top-level window that runs a gang of adapters to program chips. Job... loads the device, the
 * image, the ID and CRC layout and the serial pool, and keeps them only when all of them succeed.
 * Scan fills one table row per answering port. Start borrows the main window's port through
 * host_.lend and builds a production::Gang over the ticked rows, with gang_rows_ mapping each site
 * index to its table row. The gang's signals update the rows, the next ID and the message line.
 * When a run ends, each site's counts are folded into rows_, the gang is deleted and the port is
 * handed back.
 */
#include "productionwindow.h"

#include "adaptercommands.h"
#include "devicecatalogue.h"
#include "errortext.h"
#include "filedialogs.h"
#include "imagefiles.h"
#include "portscan.h"
#include "portsource.h"
#include "sqlserialpool.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSysInfo>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

using production::SiteState;

// The state colours: green and red as the main window's Verify result has them.
const QColor kGreen(76, 217, 100);
const QColor kRed(255, 90, 90);
// Yellow marks a site while it is programming.
const QColor kYellow(255, 214, 102);
// Grey marks a site that is absent or stopped.
const QColor kGrey(200, 200, 200);

std::optional<QColor> stateColour(SiteState state)
{
    switch (state) {
    case SiteState::Programming: return kYellow;
    case SiteState::Passed: return kGreen;
    case SiteState::Failed: return kRed;
    case SiteState::Absent:
    case SiteState::Stopped: return kGrey;
    // States with no colour of their own clear the cell background, because the caller passes an
    // empty QBrush.
    default: return std::nullopt;
    }
}

// Only ItemIsEnabled is set, so these cells can be neither selected nor edited.
QTableWidgetItem* cell(const QString& text = QString())
{
    auto* item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsEnabled);
    return item;
}

// A job's image as Load reads a file: raw binary by its extension, otherwise a text image or
// Intel HEX as its content says.
imagefiles::LoadResult loadJobImage(const QString& path, ImageBytes& image)
{
    // The image is reset to 0xFF before either loader runs.
    image.fill(0xFF);
    // The suffix is compared case-insensitively, so ".BIN" is also read as raw binary.
    return QFileInfo(path).suffix().compare(QLatin1String("bin"), Qt::CaseInsensitive) == 0
               ? imagefiles::loadBinaryImage(path, image)
               : imagefiles::loadImage(path, image);
}

}  // namespace

ProductionWindow::ProductionWindow(PortSource& ports, ProductionHost host, QWidget* parent)
    : QWidget(parent, Qt::Window), ports_(ports), host_(std::move(host))
{
    setObjectName(QStringLiteral("production"));
    setWindowTitle(QStringLiteral("Production"));
    resize(760, 360);

    job_label_ = new QLabel(QStringLiteral("No job: choose one with Job..."), this);
    job_label_->setObjectName(QStringLiteral("job"));
    job_button_ = new QPushButton(QStringLiteral("Job..."), this);
    job_button_->setToolTip(QStringLiteral(
        "A job file: the device, the image, where the ID and the CRC16 go, and the pool the IDs "
        "come from"));
    next_label_ = new QLabel(this);
    next_label_->setObjectName(QStringLiteral("nextId"));
    yield_label_ = new QLabel(this);
    yield_label_->setObjectName(QStringLiteral("yield"));

    table_ = new QTableWidget(0, kColumns, this);
    table_->setObjectName(QStringLiteral("sites"));
    table_->setHorizontalHeaderLabels({QStringLiteral("Port"), QStringLiteral("State"),
                                       QStringLiteral("ID"), QStringLiteral("Progress"),
                                       QStringLiteral("Passed"), QStringLiteral("Failed")});
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table_->horizontalHeader()->setSectionResizeMode(kState, QHeaderView::Stretch);
    table_->setSelectionMode(QAbstractItemView::NoSelection);
    table_->setToolTip(QStringLiteral("A row per adapter; the ticked ones are the sites of the "
                                      "next run"));

    scan_button_ = new QPushButton(QStringLiteral("Scan"), this);
    scan_button_->setToolTip(QStringLiteral("Looks for adapters on every serial port"));
    auto_ = new QCheckBox(QStringLiteral("Auto"), this);
    auto_->setObjectName(QStringLiteral("auto"));
    auto_->setToolTip(QStringLiteral(
        "Each site programs a chip as soon as one is seated (it looks four times a second), "
        "then waits for it to be taken out, until Stop"));
    start_button_ = new QPushButton(QStringLiteral("Start"), this);
    start_button_->setObjectName(QStringLiteral("start"));
    start_button_->setToolTip(QStringLiteral("Without Auto: programs the chip in every ticked "
                                             "site once"));
    stop_button_ = new QPushButton(QStringLiteral("Stop"), this);
    stop_button_->setObjectName(QStringLiteral("stop"));
    stop_button_->setToolTip(QStringLiteral("The chips being programmed end, then the run; a "
                                            "second Stop ends them at once (they fail)"));
    message_ = new QLabel(this);
    message_->setObjectName(QStringLiteral("message"));
    message_->setWordWrap(true);
    QPalette red = message_->palette();
    red.setColor(QPalette::WindowText, kRed.darker(150));
    message_->setPalette(red);

    auto* top = new QHBoxLayout;
    top->addWidget(job_label_, 1);
    top->addWidget(job_button_);
    auto* figures = new QHBoxLayout;
    figures->addWidget(next_label_, 1);
    figures->addWidget(yield_label_, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(scan_button_);
    buttons->addStretch(1);
    buttons->addWidget(auto_);
    buttons->addWidget(start_button_);
    buttons->addWidget(stop_button_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(figures);
    layout->addWidget(table_, 1);
    layout->addWidget(message_);
    layout->addLayout(buttons);

    connect(job_button_, &QPushButton::clicked, this, [this] {
        const dialogs::FileChoice choice =
            dialogs::FileOpenDialog(QStringLiteral("Select the job file"), QString(), QString(),
                                    QStringLiteral("Job files,*.json"), false);
        // Cancelling the dialog leaves the current job as it was.
        if (!choice.isEmpty()) setJob(choice.path);
    });
    connect(scan_button_, &QPushButton::clicked, this, &ProductionWindow::scan);
    connect(start_button_, &QPushButton::clicked, this, &ProductionWindow::start);
    connect(stop_button_, &QPushButton::clicked, this, &ProductionWindow::stop);
    // Before any job is chosen these show "no job" and "no chip yet", because pool_ is unset and
    // rows_ is empty.
    showNextId();
    showCounts();
    enableControls();
}

// A run's sites end at once with the window (it goes with the main window, which is going too,
// so its port is not handed back).
ProductionWindow::~ProductionWindow() = default;

// Folds each site's counts into its table row through gang_rows_, then clears the mapping so
// showCounts cannot add the same counts a second time. Needs gang_ to be set.
void ProductionWindow::endGang()
{
    for (int i = 0; i < gang_->siteCount(); ++i) {
        Row& row = rows_[gang_rows_.at(i)];
        row.passed += gang_->status(i).passed;
        row.failed += gang_->status(i).failed;
    }
    gang_rows_.clear();
    stop_button_->setText(QStringLiteral("Stop"));
    // Hands the borrowed port back to the main window.
    if (host_.lend) host_.lend(false);
}

void ProductionWindow::say(const QString& text)
{
    message_->setText(text);
    // Clearing the message with empty text does not beep.
    if (!text.isEmpty()) QApplication::beep();
}

bool ProductionWindow::setJob(const QString& path)
{
    if (running()) {
        QApplication::beep();
        return false;
    }
    Report failure;
    const std::optional<production::Job> job = production::readJob(path, &failure);
    if (!job) {
        say(failure.message);
        return false;
    }
    // The job's device name is lowercased before the lookup.
    const DeviceInfo* device = findDevice(job->device.toLower());
    if (!device) {
        say(QStringLiteral("%1: the job is for a \"%2\", which is none of 24AA00 .. 24AA64.")
                .arg(path, job->device));
        return false;
    }
    ImageBytes image{};
    const imagefiles::LoadResult loaded = loadJobImage(job->imagePath, image);
    if (!loaded.ok) {
        say(loaded.message);
        return false;
    }
    // The pool is asked now, so that a job it refuses is said before the first chip.
    auto pool = std::make_unique<production::SqlSerialPool>(job->poolUrl, job->poolName);
    // A failure from either opening the pool or peeking the next ID is reported, and the previous
    // job stays in force.
    if (!pool->open(job->use(QSysInfo::machineHostName(), QString()), &failure)
        || !pool->peekNext(&failure)) {
        say(util::describe(failure));
        return false;
    }
    // The job, image and pool are replaced together, only after every check above has passed.
    job_ = job;
    image_ = image;
    pool_ = std::move(pool);
    job_label_->setText(QStringLiteral("Job: %1 (%2, %3)")
                            .arg(job->name, job->device, QFileInfo(job->imagePath).fileName()));
    job_label_->setToolTip(path);
    say(QString());
    showNextId();
    return true;
}

void ProductionWindow::setPorts(const QStringList& ports)
{
    // Ignored during a run, because gang_rows_ holds indexes into the current rows.
    if (running()) return;
    QList<Row> rows;
    for (const QString& port : ports) {
        // A port that was listed before keeps its pass and fail counts; a port that is no longer
        // found loses them.
        Row row{port, 0, 0};
        for (const Row& old : std::as_const(rows_)) {
            if (old.port == port) row = old;
        }
        rows << row;
    }
    rows_ = rows;
    table_->setRowCount(int(rows_.size()));
    for (int r = 0; r < int(rows_.size()); ++r) {
        auto* port = new QTableWidgetItem(rows_.at(r).port);
        port->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        // Every row, kept or new, starts ticked.
        port->setCheckState(Qt::Checked);
        table_->setItem(r, kPort, port);
        table_->setItem(r, kState, cell());
        table_->setItem(r, kId, cell());
        auto* bar = new QProgressBar(table_);
        bar->setRange(0, 100);
        bar->setValue(0);
        table_->setCellWidget(r, kProgress, bar);
        table_->setItem(r, kPassed, cell());
        table_->setItem(r, kFailed, cell());
    }
    table_->resizeColumnToContents(kPort);
    showCounts();
}

void ProductionWindow::scan()
{
    if (running()) return;
    QStringList found;
    QString settings = adapter::kPortSettings;
    QList<RefusedPort> refused;
    PortScan(ports_, found, adapter::kExpectedId, settings, 1000, {}, &refused);
    // The first entry is the count and the ports follow: {"2","COM3","COM5"} gives
    // {"COM3","COM5"}, and an empty list gives none.
    QStringList ports = found.mid(1, found.value(0).toInt());
    // The main window's port does not answer a scan while it holds it; it lends it for a run.
    const QString held = host_.heldPort ? host_.heldPort() : QString();
    // The held port is placed first, because it cannot answer the scan itself.
    if (!held.isEmpty() && !ports.contains(held)) ports.prepend(held);
    setPorts(ports);
    if (!ports.isEmpty()) say(QString());
    else if (const auto hint = permissionHint(refused)) say(util::describe(*hint));
    else say(QStringLiteral("No adapter answers on any serial port."));
}

bool ProductionWindow::start()
{
    if (running()) return false;
    if (!job_) {
        say(QStringLiteral("Choose a job first (Job...)."));
        return false;
    }
    QStringList ports;
    QList<int> rows;
    for (int r = 0; r < table_->rowCount(); ++r) {
        // ports and rows are filled in step, so site i of the gang is table row rows[i].
        if (table_->item(r, kPort)->checkState() != Qt::Checked) continue;
        ports << rows_.at(r).port;
        rows << r;
    }
    if (ports.isEmpty()) {
        say(QStringLiteral("Tick the port of at least one adapter (Scan looks for them)."));
        return false;
    }
    // If the main window will not lend its port, no gang is built.
    if (host_.lend && !host_.lend(true)) {
        say(QStringLiteral("The main window is reading or writing a chip: start once it has "
                           "ended."));
        return false;
    }

    production::GangSetup setup;
    setup.ports = ports;
    setup.mode = auto_->isChecked() ? production::SiteMode::Automatic : production::SiteMode::Once;
    setup.job = {findDevice(job_->device.toLower()), image_, job_->layout, false};
    setup.use = job_->use(QSysInfo::machineHostName(), QString());
    const QString url = job_->poolUrl;
    const QString name = job_->poolName;
    // The pool's URL and name are captured by value, so pools the gang makes later do not read
    // job_.
    setup.makePool = [url, name]() -> std::unique_ptr<production::SerialPool> {
        return std::make_unique<production::SqlSerialPool>(url, name);
    };
    setup.portFactory = [this](QObject* parent) { return ports_.make(parent); };
    gang_ = std::make_unique<production::Gang>(setup);
    gang_rows_ = rows;
    // Reset so that the first Stop of this run asks for a graceful finish.
    stopping_ = false;
    const bool automatic = auto_->isChecked();
    connect(gang_.get(), &production::Gang::siteChanged, this, [this, automatic](int index) {
        const production::SiteStatus& s = gang_->status(index);
        const int row = gang_rows_.at(index);
        table_->item(row, kState)->setText(s.words(automatic));
        table_->item(row, kState)->setToolTip(s.reason);
        const std::optional<QColor> colour = stateColour(s.state);
        table_->item(row, kState)->setBackground(colour ? QBrush(*colour) : QBrush());
        const QString id = s.id ? QString::number(*s.id) : QString();
        // A site that has just taken an ID moves the pool's next one on.
        const bool taken = s.state == SiteState::Programming && !id.isEmpty()
                           && table_->item(row, kId)->text() != id;
        // taken compared the cell's old text before this overwrite, so a repeated signal for the
        // same ID does not refresh the next ID again.
        table_->item(row, kId)->setText(id);
        if (taken) showNextId();
        auto* bar = static_cast<QProgressBar*>(table_->cellWidget(row, kProgress));
        // Progress shows the percentage while programming, 100 once passed, and 0 in every other
        // state.
        bar->setValue(s.state == SiteState::Programming ? s.percent
                      : s.state == SiteState::Passed    ? 100
                                                        : 0);
        showCounts();
    });
    connect(gang_.get(), &production::Gang::chipFinished, this,
            [this](const production::FinishedChip&) { showNextId(); });
    connect(gang_.get(), &production::Gang::note, this, [this](int index, const QString& text) {
        // Notes go straight to the label, without say()'s beep.
        message_->setText(QStringLiteral("%1: %2").arg(gang_->port(index), text));
    });
    connect(gang_.get(), &production::Gang::finished, this, &ProductionWindow::runEnded);
    say(QString());
    // The signals are connected before start(), so the gang's first updates are caught.
    gang_->start();
    enableControls();
    emit runningChanged(true);
    return true;
}

void ProductionWindow::stop()
{
    if (!gang_) return;
    // The first Stop lets the current chips finish; the second calls stopNow().
    if (!stopping_) {
        stopping_ = true;
        gang_->finish();
        stop_button_->setText(QStringLiteral("Stop now"));
    } else {
        gang_->stopNow();
    }
}

void ProductionWindow::runEnded()
{
    endGang();
    // Not in the middle of the gang's own signal: it goes once that has returned.
    gang_.release()->deleteLater();
    showCounts();
    showNextId();
    enableControls();
    emit runningChanged(false);
    emit runFinished();
}

void ProductionWindow::showCounts()
{
    int passed = 0;
    int failed = 0;
    for (int r = 0; r < int(rows_.size()); ++r) {
        int p = rows_.at(r).passed;
        int f = rows_.at(r).failed;
        // During a run, the live gang counts are added to the stored ones; rows_ receives them
        // only in endGang.
        const qsizetype site = gang_ ? gang_rows_.indexOf(r) : -1;
        if (site >= 0) {
            p += gang_->status(int(site)).passed;
            f += gang_->status(int(site)).failed;
        }
        table_->item(r, kPassed)->setText(QString::number(p));
        table_->item(r, kFailed)->setText(QString::number(f));
        passed += p;
        failed += f;
    }
    const int chips = passed + failed;
    // For example, 3 passed and 1 failed gives "Yield: 75.0 % (3 passed, 1 failed)".
    yield_label_->setText(chips == 0 ? QStringLiteral("Yield: no chip yet")
                                     : QStringLiteral("Yield: %1 % (%2 passed, %3 failed)")
                                           .arg(100.0 * passed / chips, 0, 'f', 1)
                                           .arg(passed)
                                           .arg(failed));
}

void ProductionWindow::showNextId()
{
    if (!pool_) {
        next_label_->setText(QStringLiteral("Next ID: no job"));
        return;
    }
    Report failure;
    // The pool is asked again on every call; on failure its message is shown in brackets.
    const std::optional<quint64> next = pool_->peekNext(&failure);
    next_label_->setText(next ? QStringLiteral("Next ID: %1").arg(*next)
                              : QStringLiteral("Next ID: none (%1)").arg(failure.message));
    next_label_->setToolTip(pool_->name());
}

void ProductionWindow::enableControls()
{
    const bool idle = !running();
    job_button_->setEnabled(idle);
    scan_button_->setEnabled(idle);
    auto_->setEnabled(idle);
    start_button_->setEnabled(idle);
    stop_button_->setEnabled(!idle);
    for (int r = 0; r < table_->rowCount(); ++r) {
        QTableWidgetItem* port = table_->item(r, kPort);
        // During a run the tick boxes cannot be changed.
        port->setFlags(idle ? Qt::ItemIsEnabled | Qt::ItemIsUserCheckable : Qt::ItemIsEnabled);
    }
}

void ProductionWindow::closeEvent(QCloseEvent* event)
{
    // A run does not outlive its window: the chips being programmed end now (they fail, their
    // IDs go back as a failed chip's do).
    if (gang_) {
        // Unlike runEnded, this path destroys the gang at once with reset() and does not emit
        // runFinished.
        gang_->stopNow();
        endGang();
        gang_.reset();
        showCounts();
        enableControls();
        emit runningChanged(false);
    }
    // The close is always accepted, with or without a run.
    event->accept();
}
