/*
 * Reads a file named from outside only when it is a regular file within a byte cap, and returns
 * its bytes or a status with an error. anythingAt settles Missing first. The file info then rules
 * out other kinds of file and sizes over the cap before any open, and the read loop checks the cap
 * again while reading.
 */
#include "boundedfile.h"

#include "fileerror.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>

namespace boundedfile {

namespace {

constexpr qint64 kReadPiece = 64 * 1024;

Contents refused(Status status, qint32 number, const QString& why)
{
    Contents c;
    c.status = status;
    c.error = AppError(number, why);
    return c;
}

}  // namespace

bool anythingAt(const QString& path)
{
    if (path.isEmpty()) return false;
    const QFileInfo info(path);
    // exists() follows links, so a link that leads nowhere is caught by isSymLink().
    return info.exists() || info.isSymLink();
}

Contents readRegularFile(const QString& path, qint64 maxBytes)
{
    if (!anythingAt(path)) {
        Contents c;
        c.status = Status::Missing;
        return c;
    }
    const QFileInfo info(path);
    // isFile() follows links, so a link to a regular file is read.
    if (!info.isFile()) {
        const QString what = info.isDir()     ? QStringLiteral("a folder")
                             : !info.exists() ? QStringLiteral("a link that leads to no file")
                                              : QStringLiteral("a pipe, socket or device");
        return refused(Status::NotRegular, errnum::kPathAccess,
                       QStringLiteral("not a regular file but %1").arg(what));
    }
    const QString tooLarge = QStringLiteral("larger than %1 bytes").arg(maxBytes);
    if (info.size() > maxBytes) return refused(Status::TooLarge, fileerror::kFileFailure, tooLarge);

    QFile file(path);
    // Cleared so the error carries this call's errno; on an open or read failure the status stays
    // Failed.
    errno = 0;
    if (!file.open(QIODevice::ReadOnly)) {
        Contents c;
        c.error = fileerror::FileError(file, errno);
        return c;
    }
    // Read in pieces up to one byte past the cap: a file that grew since it was measured is
    // still caught, and nothing beyond the cap is ever held.
    QByteArray bytes;
    bytes.reserve(info.size());
    for (;;) {
        errno = 0;
        // With maxBytes 100, at most 101 bytes are ever requested; a 101st byte shows that the
        // file grew past the cap.
        const QByteArray piece = file.read(qMin(kReadPiece, maxBytes + 1 - bytes.size()));
        if (file.error() != QFileDevice::NoError) {
            Contents c;
            c.error = fileerror::FileError(file, errno);
            return c;
        }
        if (piece.isEmpty()) break;
        bytes += piece;
        if (bytes.size() > maxBytes)
            return refused(Status::TooLarge, fileerror::kFileFailure, tooLarge);
    }
    Contents c;
    c.status = Status::Read;
    c.bytes = std::move(bytes);
    return c;
}

}  // namespace boundedfile
