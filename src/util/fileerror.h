#pragma once
// Failed file operations as the error handlers report them: the number picks the explanation
// the user reads, the system's text goes along as the description.

#include "apperror.h"

#include <QFileDevice>

namespace fileerror {

// The number for a failure with errno systemError (0 when unknown) on a device reporting
// error: locked, denied or busy 70; not ready 71; across devices 74; path not accessible 75;
// path not found 76. Other errno values keep their own number unless it would be read as one
// of those explanations; failures without an errno get kFileFailure.
qint32 FileErrorNumber(int systemError, QFileDevice::FileError error);

// A number of its own for a file failure nothing else describes; the user sees the system's
// text with it.
constexpr qint32 kFileFailure = 57;

// The failure of the last operation on file. Pass errno as read right after the failing call:
// QFileDevice keeps only the text.
AppError FileError(const QFileDevice& file, int systemError);

}  // namespace fileerror
