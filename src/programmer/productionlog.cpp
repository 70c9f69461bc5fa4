#include "productionlog.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace production {

namespace {

bool fail(QString* problem, const QString& text)
{
    if (problem) *problem = text;
    return false;
}

QString systemReason() { return QString::fromLocal8Bit(std::strerror(errno)); }

// A CSV field: quoted when it holds a separator, a quote or a line end.
QString field(QString text)
{
    if (!text.contains(u',') && !text.contains(u'"') && !text.contains(u'\n')
        && !text.contains(u'\r'))
        return text;
    return u'"' + text.replace(QStringLiteral("\""), QStringLiteral("\"\"")) + u'"';
}

}  // namespace

QString logHeader() { return QStringLiteral("time_utc,port,device,id,id_hex,crc,result,seconds"); }

bool checkLogFile(const QString& path, QString* problem)
{
    const QFileInfo info(path);
    if (info.exists() && !info.isFile()) {
        return fail(problem,
                    QStringLiteral("%1: not a regular file; the log must be a file").arg(path));
    }
    const QByteArray name = QFile::encodeName(path);
    const QByteArray folder = QFile::encodeName(info.absolutePath());
    if (info.exists() ? ::access(name.constData(), W_OK) != 0
                      : ::access(folder.constData(), W_OK | X_OK) != 0)
        return fail(problem, QStringLiteral("%1: cannot be written: %2").arg(path, systemReason()));
    return true;
}

bool appendLogRow(const QString& path, const LogRow& row, QString* problem)
{
    // O_NONBLOCK: a FIFO without a reader must not hang the run (it is refused below).
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0) return fail(problem, QStringLiteral("%1: %2").arg(path, systemReason()));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st = {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return fail(problem,
                    QStringLiteral("%1: not a regular file; the log must be a file").arg(path));

    QString line;
    if (st.st_size == 0) line = logHeader() + u'\n';
    line +=
        QStringList{
            row.time.toUTC().toString(Qt::ISODate),
            field(row.port),
            field(row.device),
            QString::number(row.id),
            row.idHex,
            row.crc ? QString::number(*row.crc, 16).toUpper().rightJustified(4, u'0') : QString(),
            field(row.result),
            QString::number(row.seconds, 'f', 3),
        }
            .join(u',')
        + u'\n';
    const QByteArray bytes = line.toUtf8();
    // A row that could not be written whole is taken back: the log holds whole rows only.
    const auto undo = [&] {
        const int saved = errno;
        if (::ftruncate(fd, st.st_size) == 0) ::fsync(fd);
        errno = saved;
        return fail(problem, QStringLiteral("%1: %2").arg(path, systemReason()));
    };
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            return undo();
        }
        written += n;
    }
    if (::fsync(fd) != 0) return undo();
    return true;
}

}  // namespace production
