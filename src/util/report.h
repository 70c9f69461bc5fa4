#pragma once
// A message for the user as the layers below the windows hand it up: the link, the protocol,
// the settings file and the image files never show anything themselves. A window turns a
// report into an alert, the command-line tool into a line on standard error.

#include "apperror.h"

#include <QString>

// How a report is shown.
namespace report_mode {
constexpr int kPlain = 0;  //!< the message alone
constexpr int kError = 2;  //!< the error code ("Error Code: 0x" and eight hex digits) above it
}  // namespace report_mode

struct Report {
    QString caption;      //!< names what failed, e.g. "ComWrite error"
    QString message;      //!< empty: the explanation that belongs to number
    qint32 number = 0;    //!< the failure's number; 0 for a plain message
    QString description;  //!< the failure's own text, quoted for numbers without an explanation
    int mode = report_mode::kPlain;

    // An error report for a caught failure: its code above the explanation of its number.
    static Report failure(const QString& caption, const AppError& error, QString message = {})
    {
        return {caption, std::move(message), error.number, error.description, report_mode::kError};
    }
    // A message of the program's own, without an error code.
    static Report plain(const QString& caption, const QString& message)
    {
        return {caption, message, 0, QString(), report_mode::kPlain};
    }
};
