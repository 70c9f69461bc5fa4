#include "durablefile.h"

#include "apperror.h"
#include "fileerror.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace durablefile {

namespace {

// What a failure left at the path, said at the end of its message.
enum class Left { Unsaid, Kept, Nothing };

QString shown(const QString& path) { return QDir::toNativeSeparators(path); }

QString hint(int error)
{
    switch (error) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return QStringLiteral("Make room on the disk, or write to another one.");
    case EACCES:
    case EPERM:
    case EROFS: return QStringLiteral("Choose a folder you may write to, or allow writing there.");
    case EIO:
        return QStringLiteral("The disk reported a fault: check it, or write to another one.");
    case ENOENT:
    case ENOTDIR: return QStringLiteral("Choose a folder that exists.");
    default: return {};
    }
}

Failure make(const QString& path, qint32 number, int error, const QString& reason, Left left)
{
    Failure f;
    f.number = number;
    f.systemError = error;
    f.reason = reason;
    f.message = QStringLiteral("Cannot write %1: %2.").arg(shown(path), reason);
    if (const QString what = hint(error); !what.isEmpty()) f.message += QLatin1Char(' ') + what;
    if (left == Left::Kept) f.message += QStringLiteral(" The file keeps its previous content.");
    if (left == Left::Nothing) f.message += QStringLiteral(" No file was written.");
    return f;
}

Failure systemFailure(const QString& path, int error, Left left)
{
    return make(path, fileerror::FileErrorNumber(error, QFileDevice::WriteError), error,
                QString::fromLocal8Bit(std::strerror(error)), left);
}

// The file a write goes to: path itself, or for a link the file it leads to (which need not
// exist yet). A link loop stays as it is and fails when it is looked at.
QByteArray target(const QString& path)
{
    const QFileInfo info(path);
    if (info.isSymLink()) {
        const QString canonical = info.canonicalFilePath();
        if (!canonical.isEmpty()) return QFile::encodeName(canonical);
        const QString leadsTo = info.symLinkTarget();
        if (!leadsTo.isEmpty() && !QFileInfo(leadsTo).isSymLink())
            return QFile::encodeName(leadsTo);
    }
    return QFile::encodeName(path);
}

QByteArray folderOf(const QByteArray& file)
{
    const qsizetype slash = file.lastIndexOf('/');
    if (slash < 0) return QByteArray(".");
    if (slash == 0) return QByteArray("/");
    return file.left(slash);
}

struct Existing {
    bool exists = false;
    mode_t mode = 0;
};

// Looks at what lies at file: nothing, or a regular file this user may write.
std::optional<Failure> lookAt(const QString& path, const QByteArray& file, Existing* found)
{
    struct stat st {};
    if (::stat(file.constData(), &st) != 0) {
        if (errno == ENOENT) return std::nullopt;
        return systemFailure(path, errno, Left::Unsaid);
    }
    if (!S_ISREG(st.st_mode)) {
        const QString what = S_ISDIR(st.st_mode) ? QStringLiteral("a folder")
                                                 : QStringLiteral("a pipe, socket or device");
        return make(path, errnum::kPathAccess, 0,
                    QStringLiteral("it is not a regular file but %1").arg(what), Left::Unsaid);
    }
    if (::access(file.constData(), W_OK) != 0) return systemFailure(path, errno, Left::Kept);
    found->exists = true;
    found->mode = st.st_mode & 07777;
    return std::nullopt;
}

// Writes every byte; false with the errno otherwise (a short write goes on from where it ended).
bool writeAll(int fd, QByteArrayView bytes, int* error)
{
    const char* data = bytes.data();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, size_t(left));
        if (n < 0) {
            if (errno == EINTR) continue;
            *error = errno;
            return false;
        }
        data += n;
        left -= n;
    }
    return true;
}

// Syncs the folder, so that a rename or a new name in it is on the disk too. A file system
// that cannot sync a folder says EINVAL; its names are as durable as it makes them.
int syncFolder(const QByteArray& folder)
{
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    int error = 0;
    if (::fsync(fd) != 0 && errno != EINVAL) error = errno;
    ::close(fd);
    return error;
}

// A name beside file that nothing holds yet, hidden, ending the way an editor's backups do.
QByteArray temporaryName(const QByteArray& file)
{
    const QByteArray folder = folderOf(file);
    const QByteArray base = file.mid(file.lastIndexOf('/') + 1);
    QByteArray suffix(8, '0');
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (char& c : suffix) c = kLetters[QRandomGenerator::global()->bounded(36)];
    return folder + '/' + '.' + base + '.' + suffix + '~';
}

}  // namespace

std::optional<Failure> checkWritable(const QString& path, Way way)
{
    const QByteArray file = target(path);
    Existing found;
    if (auto refused = lookAt(path, file, &found)) return refused;
    if (way == Way::Append && found.exists) return std::nullopt;
    if (::access(folderOf(file).constData(), W_OK | X_OK) != 0)
        return systemFailure(path, errno, Left::Unsaid);
    return std::nullopt;
}

std::optional<Failure> replace(const QString& path, QByteArrayView bytes)
{
    const QByteArray file = target(path);
    Existing found;
    if (auto refused = lookAt(path, file, &found)) return refused;
    const Left left = found.exists ? Left::Kept : Left::Nothing;

    QByteArray temporary;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temporary = temporaryName(file);
        // The mode is the old file's, or what a new file gets under the user's umask.
        fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) return systemFailure(path, errno, left);
    }
    if (fd < 0) return systemFailure(path, EEXIST, left);

    int error = 0;
    if (found.exists && ::fchmod(fd, found.mode) != 0) error = errno;
    if (error == 0) writeAll(fd, bytes, &error);
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    // close can report a write the file system took in only now (on a network share, say).
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && ::rename(temporary.constData(), file.constData()) != 0) error = errno;
    if (error != 0) {
        ::unlink(temporary.constData());
        return systemFailure(path, error, left);
    }
    if (const int folderError = syncFolder(folderOf(file)); folderError != 0) {
        // The new content stands under the name, but the disk may not hold the rename yet.
        Failure f = systemFailure(path, folderError, Left::Unsaid);
        f.message += QStringLiteral(" The new content is in place but may not be on the disk.");
        return f;
    }
    return std::nullopt;
}

std::optional<Failure> appendSynced(const QString& path, QByteArrayView bytes)
{
    const QByteArray file = target(path);
    Existing found;
    if (auto refused = lookAt(path, file, &found)) return refused;

    // O_NONBLOCK: a FIFO put in the file's place since it was looked at fails the open instead
    // of waiting for a reader; it changes nothing for a regular file.
    const int fd =
        ::open(file.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0) return systemFailure(path, errno, found.exists ? Left::Kept : Left::Nothing);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        return systemFailure(path, error, Left::Kept);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return make(path, errnum::kPathAccess, 0, QStringLiteral("it is not a regular file"),
                    Left::Unsaid);
    }
    const bool created = !found.exists;
    const off_t before = st.st_size;

    int error = 0;
    writeAll(fd, bytes, &error);
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    // Cut back to where the file ended, so it never ends in half a record.
    if (error != 0 && ::ftruncate(fd, before) == 0) ::fsync(fd);
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error != 0) {
        if (created) ::unlink(file.constData());
        return systemFailure(path, error, created ? Left::Nothing : Left::Kept);
    }
    if (created) {
        if (const int folderError = syncFolder(folderOf(file)); folderError != 0)
            return systemFailure(path, folderError, Left::Unsaid);
    }
    return std::nullopt;
}

}  // namespace durablefile
