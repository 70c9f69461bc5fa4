#include "simulatedadapter.h"

#include "adaptersim.h"
#include "terminalspeed.h"

#include <QFile>

#include <cerrno>
#include <chrono>
#include <cstring>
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
    return QStringLiteral("%1: %2").arg(QLatin1String(what),
                                        QString::fromLocal8Bit(strerror(errno)));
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

}  // namespace

SimulatedAdapter::SimulatedAdapter() = default;

SimulatedAdapter::~SimulatedAdapter() { stop(); }

bool SimulatedAdapter::fail(const QString& message)
{
    error_ = message;
    closeTerminal();
    closeFd(wake_);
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
    sim_ = std::make_unique<AdapterSim>(options);

    if (!options.trafficLogPath.isEmpty()) {
        // Unbuffered, so a reader sees every line as soon as its frame has passed.
        trafficLog_ = std::make_unique<QFile>(options.trafficLogPath);
        if (!trafficLog_->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
            return fail(QStringLiteral("cannot write %1: %2")
                            .arg(options.trafficLogPath, trafficLog_->errorString()));
        sim_->setTrafficLog(trafficLog_.get());
    }

    if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0)
        return fail(errnoText("openpty"));
    termios tio{};
    if (::tcgetattr(slave_, &tio) != 0) return fail(errnoText("tcgetattr"));
    ::cfmakeraw(&tio);
    ::cfsetspeed(&tio, B115200);
    if (::tcsetattr(slave_, TCSANOW, &tio) != 0) return fail(errnoText("tcsetattr"));
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    char name[256];
    if (::ptsname_r(master_, name, sizeof name) != 0) return fail(errnoText("ptsname"));
    portPath_ = QString::fromLocal8Bit(name);

    wake_ = ::eventfd(0, EFD_CLOEXEC);
    if (wake_ < 0) return fail(errnoText("eventfd"));

    if (!options.linkPath.isEmpty()) {
        // Never replace a file that is already there: the path was given by the user.
        const QByteArray link = QFile::encodeName(options.linkPath);
        if (::symlink(name, link.constData()) != 0)
            return fail(errnoText("cannot make the link") + QLatin1String(" (") + options.linkPath
                        + QLatin1Char(')'));
        linkPath_ = options.linkPath;
    }

    filesWritten_ = false;
    running_ = true;
    thread_ = std::thread(&SimulatedAdapter::serve, this);
    return true;
}

bool SimulatedAdapter::stop()
{
    if (thread_.joinable()) {
        const quint64 one = 1;
        [[maybe_unused]] const auto n = ::write(wake_, &one, sizeof one);
        thread_.join();
    }
    running_ = false;
    closeTerminal();
    closeFd(wake_);
    if (!linkPath_.isEmpty()) {
        // Only the link this run made; someone may have put something else there meanwhile.
        if (QFile::symLinkTarget(linkPath_) == portPath_) QFile::remove(linkPath_);
        linkPath_.clear();
    }
    trafficLog_.reset();
    if (filesWritten_ || !sim_) return true;
    filesWritten_ = true;
    bool ok = writeFile(options_.flashDumpPath, sim_->flash().image(), error_);
    ok = writeFile(options_.chipDumpPath, sim_->chip().memory(), error_) && ok;
    ok = writeFile(options_.statsPath, sim_->stats().toText(), error_) && ok;
    return ok;
}

void SimulatedAdapter::closeTerminal()
{
    closeFd(master_);
    closeFd(slave_);
}

SimStats SimulatedAdapter::stats() const
{
    std::lock_guard lock(mutex_);
    return sim_ ? sim_->stats() : SimStats{};
}

QByteArray SimulatedAdapter::chipImage() const
{
    std::lock_guard lock(mutex_);
    return sim_ ? sim_->chip().memory() : QByteArray();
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
    // master reach the host's queue a moment later.
    const qint64 deadline = nowNs() + 1'000'000'000;
    for (;;) {
        pollfd wake{wake_, POLLIN, 0};
        if (::poll(&wake, 1, 5) > 0) return false;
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

    QByteArray pending;  // due bytes the terminal has not taken yet
    char buffer[4096];
    for (;;) {
        bool hangup = false;
        qint64 due = -1;
        {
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
            closeTerminal();
            running_ = false;
            if (onHangup_) onHangup_();
            return;
        }

        // Sleep until input arrives, room appears for held-back output, the next packet is due
        // or stop() rings.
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
        if (fds[1].revents) break;
        if (fds[0].revents & POLLIN) {
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n > 0) {
                // The host sets the speed when it opens its side; the line runs at it.
                const int baud = terminalBaud(master_);
                std::lock_guard lock(mutex_);
                sim_->setBaud(baud);
                sim_->receive(QByteArrayView(buffer, n), nowNs());
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                break;
            }
        } else if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
            break;  // cannot happen while the slave is held open; never spin on it
        }
    }
    running_ = false;
}
