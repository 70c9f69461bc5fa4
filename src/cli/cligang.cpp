#include "cligang.h"

#include "adaptercommands.h"
#include "clifiles.h"
#include "errortext.h"
#include "gang.h"
#include "jobfile.h"
#include "portscan.h"
#include "portsource.h"
#include "productionlog.h"
#include "serialfilepool.h"
#include "sqlserialpool.h"

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <QSysInfo>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <limits>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace cli {

production::PoolFactory poolFactory(const Options& o)
{
    if (o.serialFile.isEmpty()) {
        const QString url = o.pool;
        const QString name = o.poolName.isEmpty() ? QStringLiteral("default") : o.poolName;
        const int lockMs = o.lockTimeoutMs;
        return [url, name, lockMs]() -> std::unique_ptr<production::SerialPool> {
            return std::make_unique<production::SqlSerialPool>(url, name,
                                                               production::PoolTimeouts{lockMs});
        };
    }
    const QString path = o.serialFile;
    return [path]() -> std::unique_ptr<production::SerialPool> {
        return std::make_unique<production::SerialFilePool>(path);
    };
}

production::PoolUse poolUse(const Options& o, const QString& imageHash)
{
    production::PoolUse use;
    use.station = o.station.isEmpty() ? QSysInfo::machineHostName() : o.station;
    use.imageHash = imageHash;
    use.policy = o.failurePolicy == QLatin1String("void") ? production::FailurePolicy::Void
                                                          : production::FailurePolicy::Reuse;
    use.device = o.device->name();
    use.layout = layoutOf(o);
    return use;
}

production::IdLayout layoutOf(const Options& o)
{
    production::IdLayout layout;
    layout.idLength = o.idLength;
    layout.idDest = *o.idDest;
    if (o.crc) layout.crc = production::CrcRange{o.crc->begin, o.crc->end, o.crc->dest};
    return layout;
}

std::optional<QString> poolImageHash(const Options& o, const QString& known, Output& out)
{
    // A database pool stands for one image: the file's hash is checked against the pool's.
    if (!known.isEmpty() || !o.serialFile.isEmpty()) return known;
    Report failure;
    const std::optional<QString> hash = production::fileSha256(o.files.first(), &failure);
    if (!hash) out.fail(failure.message);
    return hash;
}

bool wantsGang(const Options& o) { return o.ports.size() > 1 || o.allPorts || o.automatic; }

namespace {

using production::SiteState;

// An ID as JSON: a number, exact as long as it fits a signed 64-bit integer, else its text.
QJsonValue idJson(quint64 id)
{
    if (id <= quint64(std::numeric_limits<qint64>::max())) return QJsonValue(qint64(id));
    return QJsonValue(QString::number(id));
}

QString crcText(quint16 crc) { return QString::number(crc, 16).toUpper().rightJustified(4, u'0'); }

QString duration(double seconds)
{
    const qint64 s = qint64(seconds + 0.5);
    return QStringLiteral("%1:%2:%3")
        .arg(s / 3600)
        .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(s % 60, 2, 10, QLatin1Char('0'));
}

QString yieldText(const production::SiteTally& tally)
{
    const std::optional<double> yield = production::GangSummary::yield(tally);
    return yield ? QStringLiteral("%1 %").arg(*yield * 100, 5, 'f', 1) : QStringLiteral("    -");
}

// What a site's line says about its state; counts and ID stand before it.
QString stateText(const production::SiteStatus& s, bool automatic)
{
    if (s.state == SiteState::Programming)
        return s.words(automatic) + QStringLiteral(" %1 %").arg(s.percent, 3);
    return s.words(automatic);
}

const QString kPrompt =
    QStringLiteral("Seat a chip in every site and press Enter (q and Enter to stop): ");

}  // namespace

// The sites' lines on a terminal, one each, redrawn in place at most ten times a second. A
// note goes above them, and they are drawn again below it. A prompt may follow them on a line
// of its own; the Enter typed there moves the cursor one line down, which the next drawing
// takes into account.
class SiteLines {
public:
    explicit SiteLines(int count) : lines_(count)
    {
        timer_.setSingleShot(true);
        timer_.setInterval(100);
        QObject::connect(&timer_, &QTimer::timeout, [this] { draw(); });
    }

    void set(int index, const QString& text)
    {
        lines_[index] = text;
        if (!timer_.isActive()) timer_.start();
    }
    void setFooter(const QString& text)
    {
        footer_ = text;
        draw();
    }
    void note(const QString& text)
    {
        write(home() + QStringLiteral("eeprom-cli: ") + text + u'\n');
        up_ = 0;
        draw();
    }
    //! A line was typed at the prompt and echoed: the cursor is one line further down.
    void inputEchoed() { ++up_; }
    //! The last drawing, without the prompt; the cursor stays below it.
    void finish()
    {
        timer_.stop();
        footer_.clear();
        draw();
    }

private:
    // Back to the first line of the drawing, and everything from there cleared.
    QString home() const
    {
        return up_ > 0 ? QStringLiteral("\r\x1b[%1A\x1b[J").arg(up_) : QStringLiteral("\r\x1b[J");
    }
    static int width()
    {
        winsize size{};
        if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 10) return size.ws_col;
        return 80;
    }
    void draw()
    {
        timer_.stop();
        // A line as wide as the terminal would wrap, and the drawing would no longer know
        // where it starts.
        const int room = width() - 1;
        QString text = home();
        for (const QString& line : std::as_const(lines_)) text += line.left(room) + u'\n';
        text += footer_.left(room);
        up_ = int(lines_.size());
        write(text);
    }
    static void write(const QString& text)
    {
        std::fputs(qPrintable(text), stderr);
        std::fflush(stderr);
    }

    QStringList lines_;
    QString footer_;
    int up_ = 0;  //!< lines between the drawing's first line and the cursor's
    QTimer timer_;
};

QStringList GangRun::sitePorts()
{
    if (!o_.allPorts) return o_.ports;
    // Names the system does not list (a pseudo-terminal) are tried too.
    PortSource source;
    source.setExtraNames(o_.ports);
    QStringList found;
    QString settings = adapter::kPortSettings;
    QList<RefusedPort> refused;
    PortScan(source, found, adapter::kExpectedId, settings, 1000, {}, &refused);
    const QStringList ports = found.mid(1, found.value(0).toInt());
    if (!ports.isEmpty()) {
        out_.note(QStringLiteral("%1 adapter(s) answer: %2")
                      .arg(ports.size())
                      .arg(ports.join(QStringLiteral(", "))));
        return ports;
    }
    if (const auto hint = permissionHint(refused)) out_.fail(util::describe(*hint));
    else out_.fail(QStringLiteral("no adapter answers on any serial port"));
    return {};
}

GangRun::GangRun(const Options& options, Output& out, QString imageHash)
    : o_(options), out_(out), image_hash_(std::move(imageHash))
{}

GangRun::~GangRun() = default;

void GangRun::note(const QString& text)
{
    if (lines_) lines_->note(text);
    else out_.note(text);
}

void GangRun::showSite(int index, const production::SiteStatus& s)
{
    if (!lines_) return;
    const QString id = s.id ? QString::number(*s.id) : QStringLiteral("-");
    lines_->set(index, QStringLiteral("site %1  %2 %3 passed %4 failed  ID %5  %6")
                           .arg(index + 1)
                           .arg(ports_.at(index), -int(port_width_))
                           .arg(s.passed, 4)
                           .arg(s.failed, 3)
                           .arg(id, -6)
                           .arg(stateText(s, o_.automatic)));
}

void GangRun::chipEnded(const production::FinishedChip& c)
{
    const QString idText = QString::number(*c.id);
    QString result = c.passed() ? QStringLiteral("passed") : c.reason;
    if (!c.poolNote.isEmpty()) result += QStringLiteral("; ") + c.poolNote;
    if (c.poolReport) {
        // The chip is as its outcome says, but the pool does not know it: said loudly.
        note(QStringLiteral("site %1 (%2): ID %3: %4")
                 .arg(c.site)
                 .arg(c.port, idText, util::describe(*c.poolReport)));
        result += QStringLiteral("; the pool was not updated");
        file_problem_ = true;
    }
    if (!c.passed()) chip_failed_ = true;
    // The row is on disk before the chip is said to have passed.
    if (!o_.logFile.isEmpty()) {
        production::LogRow row;
        row.time = c.time;
        row.port = c.port;
        row.device = o_.device->name();
        row.id = *c.id;
        row.idHex = c.idHex;
        row.crc = c.crc;
        row.result = result;
        row.seconds = c.seconds;
        QString why;
        if (!production::appendLogRow(o_.logFile, row, &why)) {
            note(QStringLiteral("site %1 (%2): the chip %3 with ID %4, but its row is not in the "
                                "log: %5")
                     .arg(c.site)
                     .arg(c.port, c.passed() ? QStringLiteral("passed") : QStringLiteral("failed"),
                          idText, why));
            file_problem_ = true;
        }
    }
    if (o_.json) {
        QJsonObject object{
            {"site", c.site},
            {"port", c.port},
            {"id", idJson(*c.id)},
            {"id_hex", c.idHex},
            {"crc", c.crc ? QJsonValue(int(*c.crc)) : QJsonValue()},
            {"result", c.passed() ? "passed" : "failed"},
            {"reason", c.passed() ? QJsonValue() : QJsonValue(c.reason)},
            {"seconds", qRound(c.seconds * 1000) / 1000.0},
        };
        if (!c.poolNote.isEmpty()) object.insert(QStringLiteral("note"), c.poolNote);
        std::fputs(QJsonDocument(object).toJson(QJsonDocument::Compact).constData(), stdout);
        std::fputs("\n", stdout);
        std::fflush(stdout);
    } else if (chip_lines_) {
        const QString crc = c.crc ? QStringLiteral(", CRC %1").arg(crcText(*c.crc)) : QString();
        out_.say(c.passed() ? QStringLiteral("site %1 %2: passed: ID %3 (0x%4)%5, %6 s")
                                  .arg(c.site)
                                  .arg(c.port, idText, c.idHex, crc)
                                  .arg(c.seconds, 0, 'f', 1)
                            : QStringLiteral("site %1 %2: failed, ID %3 not used: %4, %5 s")
                                  .arg(c.site)
                                  .arg(c.port, idText, result)
                                  .arg(c.seconds, 0, 'f', 1));
    } else if (!c.passed()) {
        // The site's line has room for a few words only: the whole reason goes above.
        note(QStringLiteral("site %1 (%2): failed, ID %3 not used: %4")
                 .arg(c.site)
                 .arg(c.port, idText, result));
    }
}

int GangRun::exec()
{
    ports_ = sitePorts();
    if (ports_.isEmpty()) return exit_code::kAdapter;

    QString problem;
    const std::optional<ReadImage> read =
        readImageFile(o_.files.first(), o_.format, o_.device, &problem);
    if (!read) {
        out_.fail(problem);
        return exit_code::kFile;
    }
    for (const QString& n : read->notes) out_.note(n);
    if (read->extent > o_.device->size && !o_.force) {
        out_.fail(QStringLiteral("%1: holds %2 bytes, the %3 only %4 (--force writes the first %4)")
                      .arg(o_.files.first())
                      .arg(read->extent)
                      .arg(o_.device->name())
                      .arg(o_.device->size));
        return exit_code::kFile;
    }

    // Asked once before any site starts, so that a pool that cannot serve this job is said
    // once, and not by every site.
    const production::PoolFactory makePool = poolFactory(o_);
    const std::optional<QString> hash = poolImageHash(o_, image_hash_, out_);
    if (!hash) return exit_code::kFile;
    const production::PoolUse use = poolUse(o_, *hash);
    {
        const std::unique_ptr<production::SerialPool> pool = makePool();
        production::PoolUse first = use;
        first.port = ports_.first();
        Report failure;
        std::optional<quint64> next;
        if (!pool->open(first, &failure) || !(next = pool->peekNext(&failure))) {
            out_.fail(util::describe(failure));
            return exit_code::kFile;
        }
        out_.result().insert(QStringLiteral("pool"), pool->name());
        out_.result().insert(QStringLiteral("first_id"), idJson(*next));
    }

    production::GangSetup setup;
    setup.ports = ports_;
    setup.mode = o_.automatic ? production::SiteMode::Automatic
                 : o_.repeat  ? production::SiteMode::OnRequest
                              : production::SiteMode::Once;
    setup.job = {o_.device, read->image, use.layout, o_.reprogram};
    setup.use = use;
    setup.makePool = makePool;
    production::Gang gang(setup);

    // On a terminal the sites' lines show what each does; the chips' lines are left out where
    // they would land among them.
    if (!o_.quiet && ::isatty(STDERR_FILENO))
        lines_ = std::make_unique<SiteLines>(int(ports_.size()));
    chip_lines_ = !o_.json && !(lines_ && ::isatty(STDOUT_FILENO));
    for (const QString& port : std::as_const(ports_)) port_width_ = qMax(port_width_, port.size());
    QObject context;
    QObject::connect(&gang, &production::Gang::siteChanged, &context,
                     [&](int index) { showSite(index, gang.status(index)); });
    QObject::connect(&gang, &production::Gang::note, &context, [&](int index, const QString& text) {
        note(QStringLiteral("site %1 (%2): %3").arg(index + 1).arg(ports_.at(index), text));
    });
    QObject::connect(&gang, &production::Gang::chipFinished, &context,
                     [this](const production::FinishedChip& chip) { chipEnded(chip); });

    // SIGINT and SIGTERM are read here, from a descriptor: blocked before the sites' threads
    // start, which keep that, so no site is ever cut off by one. The first lets the chips being
    // programmed end; the second ends them too.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &stops, &before);
    const int stopFd = ::signalfd(-1, &stops, SFD_CLOEXEC | SFD_NONBLOCK);
    QSocketNotifier signalled(stopFd, QSocketNotifier::Read);
    int stopsAsked = 0;
    QObject::connect(&signalled, &QSocketNotifier::activated, &context, [&] {
        signalfd_siginfo info{};
        while (::read(stopFd, &info, sizeof info) == ssize_t(sizeof info)) ++stopsAsked;
        if (stopsAsked == 1) {
            note(QStringLiteral("stopping once the chips being programmed have ended; a second "
                                "Ctrl+C stops them now"));
            gang.finish();
        } else {
            gang.stopNow();
        }
    });

    // --repeat: every site programs the chip in its socket on each Enter.
    std::unique_ptr<QSocketNotifier> input;
    QByteArray typed;
    const auto prompt = [&] {
        if (lines_) {
            lines_->setFooter(kPrompt);
        } else {
            std::fputs(qPrintable(kPrompt), stderr);
            std::fflush(stderr);
        }
    };
    if (setup.mode == production::SiteMode::OnRequest) {
        input = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
        const bool echoed = ::isatty(STDIN_FILENO);
        QObject::connect(input.get(), &QSocketNotifier::activated, &context, [&, echoed] {
            char chunk[256];
            const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
            if (n <= 0) {
                input->setEnabled(false);
                gang.finish();
                return;
            }
            typed.append(chunk, n);
            for (qsizetype end = 0; (end = typed.indexOf('\n')) >= 0;) {
                const QByteArray line = typed.left(end).trimmed();
                typed.remove(0, end + 1);
                if (lines_ && echoed) lines_->inputEchoed();
                if (line.startsWith('q') || line.startsWith('Q')) {
                    input->setEnabled(false);
                    gang.finish();
                    return;
                }
                // An Enter while the sites are busy asks for nothing more.
                if (gang.busy()) continue;
                if (lines_) lines_->setFooter(QString());
                gang.programAll();
            }
        });
        QObject::connect(&gang, &production::Gang::requestDone, &context, [&] {
            if (input->isEnabled()) prompt();
        });
    }

    QEventLoop loop;
    QObject::connect(&gang, &production::Gang::finished, &loop, &QEventLoop::quit);
    gang.start();
    if (input) prompt();
    loop.exec();
    input.reset();
    ::close(stopFd);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (lines_) lines_->finish();
    return summarise(gang);
}

int GangRun::summarise(const production::Gang& gang)
{
    const production::GangSummary summary = gang.summary();
    bool siteProblem = false;
    bool poolProblem = false;
    QJsonArray siteList;
    out_.say(QStringLiteral("summary: %1 site(s), %2")
                 .arg(ports_.size())
                 .arg(duration(summary.seconds)));
    out_.say(QStringLiteral("site  %1  passed  failed    yield  chips/h")
                 .arg(QStringLiteral("port"), -int(port_width_)));
    for (qsizetype i = 0; i < summary.sites.size(); ++i) {
        const production::SiteTally& t = summary.sites.at(i);
        const production::SiteStatus& s = gang.status(int(i));
        // A site that ended by itself, not when it was asked to: it could not be used.
        const bool stoppedAlone = s.state == SiteState::Stopped && !s.reason.isEmpty();
        siteProblem = siteProblem || stoppedAlone;
        poolProblem = poolProblem || (stoppedAlone && s.poolFailed);
        out_.say(QStringLiteral("%1  %2  %3  %4  %5  %6%7")
                     .arg(t.site, 4)
                     .arg(t.port, -int(port_width_))
                     .arg(t.passed, 6)
                     .arg(t.failed, 6)
                     .arg(yieldText(t), 7)
                     .arg(summary.perHour(t), 7, 'f', 1)
                     .arg(stoppedAlone ? QStringLiteral("  stopped: ") + s.reason : QString()));
        const std::optional<double> yield = production::GangSummary::yield(t);
        QJsonObject site{{"site", t.site},
                         {"port", t.port},
                         {"passed", t.passed},
                         {"failed", t.failed},
                         {"yield", yield ? QJsonValue(*yield) : QJsonValue()},
                         {"chips_per_hour", summary.perHour(t)}};
        if (stoppedAlone) site.insert(QStringLiteral("stopped"), s.reason);
        siteList.append(site);
    }
    const production::SiteTally all = summary.all();
    out_.say(QStringLiteral(" all  %1  %2  %3  %4  %5")
                 .arg(QString(), -int(port_width_))
                 .arg(all.passed, 6)
                 .arg(all.failed, 6)
                 .arg(yieldText(all), 7)
                 .arg(summary.perHour(all), 7, 'f', 1));
    const std::optional<double> yield = production::GangSummary::yield(all);
    out_.result().insert(
        QStringLiteral("summary"),
        QJsonObject{{"seconds", qRound(summary.seconds * 1000) / 1000.0},
                    {"sites", siteList},
                    {"all", QJsonObject{{"passed", all.passed},
                                        {"failed", all.failed},
                                        {"yield", yield ? QJsonValue(*yield) : QJsonValue()},
                                        {"chips_per_hour", summary.perHour(all)}}}});

    if (file_problem_ || poolProblem) return exit_code::kFile;
    if (chip_failed_) return exit_code::kDifferent;
    if (siteProblem) return exit_code::kAdapter;
    return exit_code::kDone;
}

}  // namespace cli
