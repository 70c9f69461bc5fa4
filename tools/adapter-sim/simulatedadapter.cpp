#include "simulatedadapter.h"

#include "adaptersim.h"
#include "durablefile.h"
#include "terminalspeed.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

QString errnoText(const char* what)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what), qt_error_string(errno));
}

void closeFd(int& fd)
{
    if (fd >= 0) ::close(fd);
    fd = -1;
}

bool writeFile(const QString& path, const QByteArray& bytes, QString& error)
{
    if (path.isEmpty()) return true;
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size()
        && file.flush())
        return true;
    error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
    return false;
}

void drain(int eventFd)
{
    quint64 count = 0;
    [[maybe_unused]] const auto n = ::read(eventFd, &count, sizeof count);
}

}  // namespace

SimulatedAdapter::SimulatedAdapter() = default;

SimulatedAdapter::~SimulatedAdapter() { stop(); }

bool SimulatedAdapter::fail(const QString& message)
{
    error_ = message;
    closeTerminal();
    closeFd(wake_);
    removeLink();
    trafficLog_.reset();
    return false;
}

bool SimulatedAdapter::start(const SimOptions& options)
{
    if (thread_.joinable()) {
        error_ = QStringLiteral("already running");
        return false;
    }
    options_ = options;
    error_.clear();
    linked_ = false;
    stopping_ = false;

    // The state file's content replaces the start content; chips seated later start fresh.
    SimOptions first = options;
    if (!options.statePath.isEmpty() && QFileInfo::exists(options.statePath)) {
        const QString& path = options.statePath;
        const ChipInfo& chip = chipInfo(options.device);
        const QFileInfo info(path);
        if (!info.isFile())
            return fail(QStringLiteral("the chip's state file %1 is not a regular file").arg(path));
        if (info.size() != chip.size)
            return fail(
                QStringLiteral("the chip's state file %1 holds %2 bytes, not the %3 of a %4")
                    .arg(path)
                    .arg(info.size())
                    .arg(chip.size)
                    .arg(QLatin1String(chip.name)));
        QFile state(path);
        const QByteArray bytes = state.open(QIODevice::ReadOnly) ? state.readAll() : QByteArray();
        if (bytes.size() != chip.size)
            return fail(QStringLiteral("cannot read the chip's state file %1: %2")
                            .arg(path, state.errorString()));
        first.contentBytes = bytes;
    }
    sim_ = std::make_unique<AdapterSim>(first);

    if (!options.trafficLogPath.isEmpty()) {
        // Unbuffered, so a reader sees every line as soon as its frame has passed.
        trafficLog_ = std::make_unique<QFile>(options.trafficLogPath);
        if (!trafficLog_->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
            return fail(QStringLiteral("cannot write %1: %2")
                            .arg(options.trafficLogPath, trafficLog_->errorString()));
        sim_->setTrafficLog(trafficLog_.get());
    }

    if (!openTerminal()) return fail(error_);
    wake_ = ::eventfd(0, EFD_CLOEXEC);
    if (wake_ < 0) return fail(errnoText("eventfd"));
    if (!makeLink()) return fail(error_);

    filesWritten_ = false;
    serving_ = true;
    running_ = true;
    thread_ = std::thread(&SimulatedAdapter::serve, this);
    return true;
}

bool SimulatedAdapter::stop()
{
    if (thread_.joinable()) {
        stopping_ = true;
        ring();
        thread_.join();
    }
    running_ = false;
    std::lock_guard lock(mutex_);
    closeTerminal();
    closeFd(wake_);
    removeLink();
    trafficLog_.reset();
    if (filesWritten_ || !sim_) return true;
    filesWritten_ = true;
    // With the socket empty there is no chip to keep: the state file stays as it was.
    const bool seated = sim_->chipSeated();
    const QByteArray chip = seated ? sim_->chip().memory() : QByteArray();
    bool ok = options_.statePath.isEmpty() || !seated
              || writeFileDurably(options_.statePath, chip, error_);
    ok = writeFile(options_.flashDumpPath, sim_->flash().image(), error_) && ok;
    ok = writeFile(options_.chipDumpPath, chip, error_) && ok;
    ok = writeFile(options_.statsPath, sim_->stats().toText(), error_) && ok;
    return ok;
}

QString SimulatedAdapter::portPath() const
{
    std::lock_guard lock(mutex_);
    return portPath_;
}

QString SimulatedAdapter::errorString() const
{
    std::lock_guard lock(mutex_);
    return error_;
}

bool SimulatedAdapter::openTerminal()
{
    if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) {
        error_ = errnoText("openpty");
        return false;
    }
    const auto failed = [this](const char* what) {
        error_ = errnoText(what);
        closeTerminal();
        return false;
    };
    termios tio{};
    if (::tcgetattr(slave_, &tio) != 0) return failed("tcgetattr");
    ::cfmakeraw(&tio);
    ::cfsetspeed(&tio, B115200);
    if (::tcsetattr(slave_, TCSANOW, &tio) != 0) return failed("tcsetattr");
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    char name[256];
    if (::ptsname_r(master_, name, sizeof name) != 0) return failed("ptsname");
    portPath_ = QString::fromLocal8Bit(name);
    return true;
}

void SimulatedAdapter::closeTerminal()
{
    closeFd(master_);
    closeFd(slave_);
}

bool SimulatedAdapter::makeLink()
{
    if (options_.linkPath.isEmpty()) return true;
    // Never replace a file that is already there: the path was given by the user.
    const QByteArray link = QFile::encodeName(options_.linkPath);
    if (::symlink(QFile::encodeName(portPath_).constData(), link.constData()) != 0) {
        error_ = errnoText("cannot make the link") + QLatin1String(" (") + options_.linkPath
                 + QLatin1Char(')');
        return false;
    }
    linked_ = true;
    return true;
}

void SimulatedAdapter::removeLink()
{
    // Only the link this object made; someone may have put something else there meanwhile.
    if (linked_ && QFile::symLinkTarget(options_.linkPath) == portPath_)
        QFile::remove(options_.linkPath);
    linked_ = false;
}

void SimulatedAdapter::ring()
{
    const quint64 one = 1;
    [[maybe_unused]] const auto n = ::write(wake_, &one, sizeof one);
}

QByteArray SimulatedAdapter::removeChip()
{
    std::lock_guard lock(mutex_);
    return sim_ ? sim_->removeChip() : QByteArray();
}

void SimulatedAdapter::insertChip()
{
    std::lock_guard lock(mutex_);
    if (sim_) sim_->insertChip(options_.content, options_.fill, options_.contentBytes);
}

void SimulatedAdapter::insertChip(SimOptions::Content content, quint8 fill)
{
    std::lock_guard lock(mutex_);
    if (sim_) sim_->insertChip(content, fill);
}

bool SimulatedAdapter::chipSeated() const
{
    std::lock_guard lock(mutex_);
    return sim_ && sim_->chipSeated();
}

bool SimulatedAdapter::waitForScripts(int count, int timeoutMs)
{
    std::unique_lock lock(mutex_);
    if (!sim_ || !serving_) return false;
    const quint64 until = sim_->scriptsRun() + quint64(qMax(count, 0));
    return received_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        return sim_->scriptsRun() >= until || !serving_;
    }) && sim_->scriptsRun() >= until;
}

bool SimulatedAdapter::unplug() { return lineRequest(Request::Unplug); }

bool SimulatedAdapter::plug() { return lineRequest(Request::Plug); }

bool SimulatedAdapter::isPlugged() const
{
    std::lock_guard lock(mutex_);
    return master_ >= 0;
}

bool SimulatedAdapter::lineRequest(Request request)
{
    // The terminal belongs to the service thread: it carries the request out, this one waits.
    std::lock_guard one(requestMutex_);
    std::unique_lock lock(mutex_);
    if (!serving_) {
        error_ = QStringLiteral("the simulated adapter is not running");
        return false;
    }
    request_ = request;
    ring();
    requestDone_.wait(lock, [this] { return request_ == Request::None || !serving_; });
    if (request_ != Request::None) {
        request_ = Request::None;
        error_ = QStringLiteral("the simulated adapter stopped");
        return false;
    }
    return requestOk_;
}

void SimulatedAdapter::handleRequest(QByteArray& pending)
{
    bool ok = true;
    if (request_ == Request::Unplug && master_ >= 0) {
        // What the host has not read yet goes with the cable, and so does the board's supply.
        pending.clear();
        sim_->powerOff();
        closeTerminal();
        removeLink();
        portPath_.clear();
    } else if (request_ == Request::Plug && master_ < 0) {
        ok = openTerminal() && makeLink();
        if (!ok) {
            closeTerminal();
            portPath_.clear();
        }
    }
    requestOk_ = ok;
    request_ = Request::None;
    requestDone_.notify_all();
}

SimStats SimulatedAdapter::stats() const
{
    std::lock_guard lock(mutex_);
    return sim_ ? sim_->stats() : SimStats{};
}

QByteArray SimulatedAdapter::chipImage() const
{
    std::lock_guard lock(mutex_);
    return sim_ && sim_->chipSeated() ? sim_->chip().memory() : QByteArray();
}

QByteArray SimulatedAdapter::flashImage() const
{
    std::lock_guard lock(mutex_);
    return sim_ ? sim_->flash().image() : QByteArray();
}

bool SimulatedAdapter::waitUntilHostRead(const std::function<qint64()>& nowNs)
{
    // The terminal gives no event for "input queue empty", so this one rare step looks every
    // few milliseconds, for a second at most. The first look waits too: bytes written to the
    // master reach the host's queue a moment later. A request meanwhile is refused once the
    // service has ended.
    const qint64 deadline = nowNs() + 1'000'000'000;
    for (;;) {
        pollfd wake{wake_, POLLIN, 0};
        if (::poll(&wake, 1, 5) > 0) {
            drain(wake_);
            if (stopping_) return false;
        }
        int queued = 0;
        if (::ioctl(slave_, TIOCINQ, &queued) != 0 || queued <= 0 || nowNs() >= deadline)
            return true;
    }
}

void SimulatedAdapter::serve()
{
    // The model says to the nanosecond when each byte is due; the kernel's default slack of
    // 50 us on every timed wait would make each answer late by up to that much.
    ::prctl(PR_SET_TIMERSLACK, 1UL);
    using Clock = std::chrono::steady_clock;
    const Clock::time_point epoch = Clock::now();
    const auto nowNs = [epoch] {
        return qint64(
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - epoch).count());
    };

    // Only this thread opens and closes the terminal while it runs, so it reads master_
    // without the lock.
    QByteArray pending;  // due bytes the terminal has not taken yet
    char buffer[4096];
    bool hungUp = false;
    for (;;) {
        bool hangup = false;
        qint64 due = -1;
        if (master_ >= 0) {
            std::lock_guard lock(mutex_);
            pending += sim_->takeDue(nowNs());
            while (!pending.isEmpty()) {
                const ssize_t n = ::write(master_, pending.constData(), size_t(pending.size()));
                if (n > 0) pending.remove(0, n);
                else if (n < 0 && errno == EINTR) continue;
                else break;  // the host's side is full: wait until there is room
            }
            hangup = pending.isEmpty() && sim_->hangupDue();
            due = sim_->nextRelease();
        }
        if (hangup) {
            // The answers before the hang-up count as delivered, and closing the terminal
            // discards whatever the host has not read yet.
            if (!waitUntilHostRead(nowNs)) break;  // stop() came first
            // Both sides go: the host's reads and writes fail as with an unplugged cable.
            std::lock_guard lock(mutex_);
            closeTerminal();
            hungUp = true;
            break;
        }

        // Sleep until input arrives, room appears for held-back output, the next packet is due,
        // or stop(), unplug() or plug() rings. Unplugged, only the ring wakes it.
        pollfd fds[2] = {{master_, short(POLLIN | (pending.isEmpty() ? 0 : POLLOUT)), 0},
                         {wake_, POLLIN, 0}};
        timespec timeout{};
        timespec* wait = nullptr;
        if (pending.isEmpty() && due >= 0) {
            const qint64 ns = std::max<qint64>(0, due - nowNs());
            timeout = {time_t(ns / 1'000'000'000), long(ns % 1'000'000'000)};
            wait = &timeout;
        }
        if (::ppoll(fds, 2, wait, nullptr) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents) {
            drain(wake_);
            if (stopping_) break;
            std::lock_guard lock(mutex_);
            handleRequest(pending);
            continue;
        }
        if (fds[0].revents & POLLIN) {
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n > 0) {
                // The host sets the speed when it opens its side; the line runs at it.
                const int baud = terminalBaud(master_);
                {
                    std::lock_guard lock(mutex_);
                    sim_->setBaud(baud);
                    sim_->receive(QByteArrayView(buffer, n), nowNs());
                }
                received_.notify_all();
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                break;
            }
        } else if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
            break;  // cannot happen while the slave is held open; never spin on it
        }
    }
    {
        std::lock_guard lock(mutex_);
        serving_ = false;
    }
    running_ = false;
    requestDone_.notify_all();
    received_.notify_all();
    if (hungUp && onHangup_) onHangup_();
}
