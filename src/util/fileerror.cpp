#include "fileerror.h"

#include <cerrno>

namespace fileerror {

qint32 FileErrorNumber(int systemError, QFileDevice::FileError error)
{
    switch (systemError) {
    case EACCES:
    case EPERM:
    case EBUSY:
    case ETXTBSY:
    case EAGAIN:
    case EROFS: return errnum::kFileLocked;
    case ENOMEDIUM:
    case ENXIO: return errnum::kDriveNotReady;
    case EXDEV: return errnum::kRenameAcrossDrives;
    case EISDIR:
    case ENAMETOOLONG:
    case ELOOP: return errnum::kPathAccess;
    case ENOENT:
    case ENOTDIR: return errnum::kPathNotFound;
    case 0: return error == QFileDevice::PermissionsError ? errnum::kFileLocked : kFileFailure;
    default: break;
    }
    // Some errno values equal numbers that carry an explanation (ECOMM is 70, EOVERFLOW 75, ...);
    // showing that explanation would send the user after the wrong cause.
    switch (systemError) {
    case errnum::kOverflow:
    case errnum::kFileLocked:
    case errnum::kDriveNotReady:
    case errnum::kRenameAcrossDrives:
    case errnum::kPathAccess:
    case errnum::kPathNotFound:
    case errnum::kDialogCancel: return kFileFailure;
    default: return systemError;
    }
}

AppError FileError(const QFileDevice& file, int systemError)
{
    return AppError(FileErrorNumber(systemError, file.error()), file.errorString());
}

}  // namespace fileerror
