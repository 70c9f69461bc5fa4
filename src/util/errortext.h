#pragma once
// Explanations written for the user, keyed by error number. The alert window shows them under
// the error code whenever the caller has no message of its own.

#include <QString>

struct Report;

namespace util {

// The explanation for number; for a number without one, a text that quotes description and
// asks for the error to be reported. Never fails.
QString ErrorText(qint32 number, const QString& description);

//! A report as one line of plain words: its own message, or the explanation of its number with
//! the system's description.
QString describe(const Report& report);

}  // namespace util
