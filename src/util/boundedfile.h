#pragma once
// Reading a file whose name came from outside (a dialog, the program's folder) with bounds: only
// a regular file, or a link to one, is opened, and no more than a cap is read. A folder, a pipe
// or a device is never opened, so it can neither block the program nor feed it without end, and
// a huge file is refused before it fills the memory.

#include "apperror.h"

#include <QByteArray>
#include <QString>

namespace boundedfile {

enum class Status {
    Read,        //!< bytes holds the whole file
    Missing,     //!< nothing at all at the path, not even a link
    NotRegular,  //!< a folder, a pipe, a socket, a device, or a link that leads to no file
    TooLarge,    //!< longer than the cap; nothing was read
    Failed,      //!< the file could not be opened or read
};

struct Contents {
    Status status = Status::Failed;
    QByteArray bytes;  //!< the file's bytes when Read
    //! Why, when not Read: the file system's number and text for Failed, the program's own
    //! for NotRegular (errnum::kPathAccess) and TooLarge (fileerror::kFileFailure).
    AppError error{0, QString()};
};

//! True when the file system has anything at path, a link leading nowhere included.
bool anythingAt(const QString& path);

//! Reads path whole when it is a regular file of at most maxBytes.
Contents readRegularFile(const QString& path, qint64 maxBytes);

}  // namespace boundedfile
