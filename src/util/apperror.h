#pragma once
// A failure as the error handlers see it: a number (the platform's, the file system's or the
// port component's) and the description that came with it. Procedures that can fail throw it;
// each catches failures of its own body and reports them through the alert window.

#include <QString>
#include <exception>

struct AppError : std::exception {
    AppError(qint32 n, QString d) : number(n), description(std::move(d)) {}
    const char* what() const noexcept override { return "AppError"; }

    qint32 number;
    QString description;
};

// Numbers of failures this program maps itself, besides the port component's own.
namespace errnum {
constexpr qint32 kOverflow = 6;
constexpr qint32 kFileLocked = 70;  // permission denied, file busy
constexpr qint32 kDriveNotReady = 71;
constexpr qint32 kRenameAcrossDrives = 74;
constexpr qint32 kPathAccess = 75;
constexpr qint32 kPathNotFound = 76;
constexpr qint32 kDialogCancel = 32755;

// The port component's numbers.
constexpr qint32 kPortOpenBusy = -2147220987;      // 0x80040205: already open, busy or missing
constexpr qint32 kPortWriteMissing = -2147220986;  // 0x80040206: write to a port that is gone
constexpr qint32 kPortOpenMissing = -2147417848;   // 0x80010108: open a port that does not exist
constexpr qint32 kPortFailed = -2147418113;        // 0x8000FFFF: port failed while open
// Port failures without a number of the component's own carry this base plus the serial
// library's error value; the one a user meets most is a port the user may not open.
constexpr qint32 kPortOtherBase = 9000;
constexpr qint32 kPortPermission = kPortOtherBase + 2;
}  // namespace errnum
