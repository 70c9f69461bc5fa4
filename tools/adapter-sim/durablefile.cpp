/*
 * Writes a byte buffer to a path by way of a temporary file beside it, so the path only ever names
 * the old content or the whole new content. writeAll pushes the bytes through ::write until all
 * are out. writeFileDurably creates the temporary file exclusively, then writes, syncs, closes,
 * renames it over the target and syncs the folder, strictly in that order. Any failure fills error
 * from the step's name and errno. Failures up to the rename also remove the temporary file and
 * keep errno intact.
 */
#include "durablefile.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

bool writeAll(int fd, QByteArrayView bytes)
{
    qsizetype done = 0;
    // A short write is normal for large buffers, so the loop resumes after the bytes the kernel
    // took.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, size_t(bytes.size() - done));
        // A write interrupted by a signal before it transferred anything is simply retried.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that returns zero sets no errno, so EIO is supplied to give the error
            // message a cause.
            if (n == 0) errno = EIO;
            return false;
        }
        done += n;
    }
    return true;
}

}  // namespace

bool writeFileDurably(const QString& path, QByteArrayView bytes, QString& error)
{
    const auto failed = [&](const char* step) {
        error = QStringLiteral("cannot write %1 (%2): %3")
                    .arg(path, QLatin1String(step), qt_error_string(errno));
        return false;
    };
    const QByteArray target = QFile::encodeName(path);
    // The process id keeps simulators in different processes apart, the count those in one.
    static std::atomic<unsigned> count = 0;
    QByteArray temp;
    int fd = -1;
    // O_EXCL makes an existing name fail with EEXIST, which tries the next count; up to 100 names
    // are tried. Any other error stops at once.
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temp = target + ".tmp" + QByteArray::number(::getpid()) + '-' + QByteArray::number(count++);
        fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return failed("creating a temporary file beside it");

    const auto discard = [&](const char* step) {
        // close and unlink can overwrite errno, so the cause of the failed step is saved and
        // restored for the message.
        const int cause = errno;
        if (fd >= 0) ::close(fd);
        ::unlink(temp.constData());
        errno = cause;
        return failed(step);
    };
    if (!writeAll(fd, bytes)) return discard("writing");
    if (::fsync(fd) != 0) return discard("syncing");
    const int closed = ::close(fd);
    // After the close the descriptor is gone, so discard must not close it a second time.
    fd = -1;
    if (closed != 0) return discard("closing");
    if (::rename(temp.constData(), target.constData()) != 0) return discard("renaming");

    // The rename itself is durable only once the folder is.
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return failed("opening its folder");
    const int synced = ::fsync(dir);
    const int cause = errno;
    ::close(dir);
    errno = cause;
    if (synced != 0) return failed("syncing its folder");
    return true;
}
