/*
 * Turns an error number into the explanation the user reads, and a Report into one line of plain
 * words. ErrorText maps each listed errnum constant to a fixed text and any other number to a text
 * that quotes the description. describe uses the report's own message when it has one, or else
 * that explanation, and adds the system's description in parentheses when it brings something new.
 * It then flattens line ends and runs of blanks so the result fits on one line.
 */
#include "errortext.h"

#include "report.h"

#include "apperror.h"

namespace util {

QString ErrorText(qint32 number, const QString& description)
{
    // The texts are shown verbatim, spelling included: users and support know them by wording.
    switch (number) {
    case errnum::kOverflow:
        return QStringLiteral("A math operation has resulted in an overflow condition.");
    case errnum::kFileLocked:
        return QStringLiteral(
            "A file access error occurred typical of an attempt to write to a file locked for "
            "access by another program.  Check that files written to by this program are not open "
            "in another program (such as Excel) and if so close that program.");
    case errnum::kDriveNotReady:
        return QStringLiteral(
            "A file access error occurred typical of an attempt to write to a file when the target "
            "drive is not ready.  Wait for any drive initialization to complete and re-try the "
            "operation.");
    case errnum::kRenameAcrossDrives:
        return QStringLiteral(
            "A file access error occured typical of an attempt to rename a file using a different "
            "drive letter that its current path.");
    // Two numbers share one text: a path that cannot be reached and a path that is not there are
    // told to the user the same way.
    case errnum::kPathAccess:
    case errnum::kPathNotFound:
        return QStringLiteral(
            "A file access error occured typical of an attempt to write a file to a directory that "
            "does not exist.  Check that the directory expected by this program actually exists.");
    case errnum::kDialogCancel:
        return QStringLiteral("The selected file is not available for access.");
    case errnum::kPortOpenMissing:
        return QStringLiteral("An attempt was made to open a serial port that does not exist.");
    case errnum::kPortFailed:
        return QStringLiteral(
            "A serial port error occurred typical of unplugging the USB cable while the port was "
            "open.  Reconnect the cable, rescan the ports (By hitting \"Enter\" with the cursor in "
            "the port select list) and then re-open the desired port.");
    case errnum::kPortOpenBusy:
        return QStringLiteral(
            "An attempt was made to open a serial port that was already open or does not exist.  "
            "If the device was unplugged after the port scan was completed, reconnect the device "
            "and then rescan the ports.");
    case errnum::kPortWriteMissing:
        return QStringLiteral(
            "An attempt was made to write to a serial port that does not exist.  If the device was "
            "unplugged after the port scan was completed, reconnect the device and then rescan the "
            "ports.");
    case errnum::kPortPermission:
        return QStringLiteral(
            "The serial port exists, but this user may not open it.  Add yourself to the group "
            "that owns the serial ports (sudo usermod -aG dialout $USER; the group is uucp on some "
            "distributions), log out and in again, and then re-open the port.");
    // Every number without a case of its own lands here. The CR LF pairs in this text are turned
    // into spaces later by describe.
    default:
        return QStringLiteral("An error has occured for which no handler is available: [")
               + description
               + QStringLiteral("]\r\n\r\nReport this error so that it may be fixed.");
    }
}

QString describe(const Report& report)
{
    // A non-empty message wins even when the number has an explanation. The description is only
    // added to an explanation, only for a nonzero number, and not when the text already holds it:
    // the fallback text quotes it in brackets already, so it is not repeated.
    QString text =
        report.message.isEmpty() ? ErrorText(report.number, report.description) : report.message;
    // A message of its own says what happened; an explanation gets the system's words beside it.
    if (report.message.isEmpty() && report.number != 0 && !report.description.isEmpty()
        && !text.contains(report.description))
        text += QStringLiteral(" (%1)").arg(report.description);
    // The fallback text carries CR LF pairs. Turning them into spaces first lets simplified() fold
    // them together with the blanks around them.
    text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    // simplified() trims both ends and folds each run of white space into one space. For example
    // "open.  Reconnect" becomes "open. Reconnect".
    return text.simplified();
}

}  // namespace util
