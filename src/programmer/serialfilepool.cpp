#include "serialfilepool.h"

#include "durablefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace production {

namespace {

constexpr qint64 kSerialFileMax = 64;  // one number and its line end, with room to spare
const QString kCaption = QStringLiteral("Serial file");

Report problem(const QString& text) { return Report::plain(kCaption, text); }

QString systemReason() { return QString::fromLocal8Bit(std::strerror(errno)); }

// A descriptor closed when it goes out of scope.
struct Fd {
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0) ::close(fd);
    }
};

std::optional<quint64> parseNext(const QByteArray& bytes, const QString& path, QString* why)
{
    const QString text = QString::fromLatin1(bytes).trimmed();
    static const QRegularExpression number(QStringLiteral("^[0-9]{1,20}$"));
    bool ok = number.match(text).hasMatch();
    const quint64 value = ok ? text.toULongLong(&ok) : 0;
    if (!ok) {
        if (why)
            *why = QStringLiteral("%1: holds \"%2\", not the next device ID as a decimal number")
                       .arg(path, text.left(20));
        return std::nullopt;
    }
    return value;
}

// Replaces path with next, durably: once this returns true, a crash or a power cut leaves the
// file holding next.
bool storeDurably(const QString& path, quint64 next, QString* why)
{
    const std::optional<durablefile::Failure> failed =
        durablefile::replace(path, QByteArray::number(next) + '\n');
    if (failed && why) *why = failed->message;
    return !failed;
}

// The serial file locked exclusively. The lock is held on a lock file beside it that is never
// replaced (".serial.txt.lock"): a lock on the serial file itself would be lost with every
// rename that replaces it, and a waiting bench could be starved re-locking new files.
class LockedFile {
public:
    bool lock(const QString& path, QString* why)
    {
        const QFileInfo info(path);
        const QByteArray lockName = QFile::encodeName(info.absoluteDir().filePath(
            QLatin1Char('.') + info.fileName() + QStringLiteral(".lock")));
        lock_.fd = ::open(lockName.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (lock_.fd < 0) {
            if (why)
                *why = QStringLiteral("%1: cannot make its lock file %2: %3")
                           .arg(path, QFile::decodeName(lockName), systemReason());
            return false;
        }
        while (::flock(lock_.fd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                if (why) *why = QStringLiteral("%1: cannot lock it: %2").arg(path, systemReason());
                return false;
            }
        }
        return true;
    }

    std::optional<QByteArray> read(const QString& path, QString* why)
    {
        Fd file{::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC)};
        if (file.fd < 0) {
            if (why) *why = QStringLiteral("%1: %2").arg(path, systemReason());
            return std::nullopt;
        }
        QByteArray bytes(kSerialFileMax + 1, Qt::Uninitialized);
        const ssize_t n = ::pread(file.fd, bytes.data(), size_t(bytes.size()), 0);
        if (n < 0) {
            if (why) *why = QStringLiteral("%1: %2").arg(path, systemReason());
            return std::nullopt;
        }
        if (n > kSerialFileMax) {
            if (why)
                *why = QStringLiteral("%1: not a serial file (one decimal number on one line)")
                           .arg(path);
            return std::nullopt;
        }
        bytes.truncate(n);
        return bytes;
    }

private:
    Fd lock_;  // closing it lets the lock go
};

}  // namespace

SerialFilePool::SerialFilePool(QString path) : path_(std::move(path)) {}

QString SerialFilePool::name() const { return QStringLiteral("serial file %1").arg(path_); }

std::optional<quint64> SerialFilePool::readNextId(const QString& path, QString* why)
{
    const QFileInfo info(path);
    if (!info.exists()) {
        if (why)
            *why = QStringLiteral("%1: no such file; it must hold the next device ID").arg(path);
        return std::nullopt;
    }
    if (!info.isFile() || info.size() > kSerialFileMax) {
        if (why)
            *why =
                QStringLiteral("%1: not a serial file (one decimal number on one line)").arg(path);
        return std::nullopt;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (why) *why = QStringLiteral("%1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    return parseNext(file.read(kSerialFileMax + 1), path, why);
}

bool SerialFilePool::open(const PoolUse& use, Report* failure)
{
    use_ = use;
    QString why;
    if (!readNextId(path_, &why)) {
        if (failure) *failure = problem(why);
        return false;
    }
    // The file is replaced through its folder: both must take it before a chip is touched.
    if (const auto failed = durablefile::checkWritable(path_, durablefile::Way::Replace)) {
        if (failure) *failure = problem(failed->message);
        return false;
    }
    return true;
}

std::optional<Reservation> SerialFilePool::reserve(Report* failure)
{
    note_.clear();
    QString why;
    LockedFile file;
    std::optional<QByteArray> bytes;
    std::optional<quint64> next;
    if (file.lock(path_, &why) && (bytes = file.read(path_, &why))
        && (next = parseNext(*bytes, path_, &why))) {
        if (*next == std::numeric_limits<quint64>::max()) {
            why = QStringLiteral("%1: the device IDs are used up (%2 is the largest)")
                      .arg(path_)
                      .arg(*next);
        } else if (storeDurably(path_, *next + 1, &why)) {
            return Reservation{*next, 0, use_.station, use_.port};
        }
    }
    if (failure) *failure = problem(why);
    return std::nullopt;
}

bool SerialFilePool::commit(const Reservation&, const Settlement&, Report*)
{
    // The file has pointed past the ID since it was reserved.
    note_.clear();
    return true;
}

bool SerialFilePool::release(const Reservation& reservation, const Settlement&, Report* failure)
{
    note_.clear();
    if (use_.policy == FailurePolicy::Void) {
        note_ = QStringLiteral("ID %1 is not handed out again").arg(reservation.id);
        return true;
    }
    QString why;
    LockedFile file;
    std::optional<QByteArray> bytes;
    std::optional<quint64> next;
    if (!file.lock(path_, &why) || !(bytes = file.read(path_, &why))
        || !(next = parseNext(*bytes, path_, &why))) {
        if (failure) *failure = problem(why);
        return false;
    }
    if (*next != reservation.id + 1) {
        // Another chip has taken a later ID meanwhile: giving this one back could not make the
        // file hand it out without skipping that one's successors, so it stays unused.
        note_ = QStringLiteral("ID %1 stays unused (a gap): a later ID was reserved since")
                    .arg(reservation.id);
        return true;
    }
    if (!storeDurably(path_, reservation.id, &why)) {
        if (failure) *failure = problem(why);
        return false;
    }
    return true;
}

bool SerialFilePool::voidReservation(const Reservation&, const QString&, Report*)
{
    // A serial file keeps no reservations to settle.
    return true;
}

std::optional<quint64> SerialFilePool::peekNext(Report* failure)
{
    QString why;
    const std::optional<quint64> next = readNextId(path_, &why);
    if (!next && failure) *failure = problem(why);
    return next;
}

}  // namespace production
