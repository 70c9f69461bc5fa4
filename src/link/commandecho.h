#pragma once
// How a sent command shows in a transmit box: its final terminator made visible.

#include <QString>

namespace serial {

// Only the final terminator is replaced: CR LF -> "[nl]", CR -> "[cr]", LF -> "[lf]"; the text
// sent is never altered.
QString shownCommand(const QString& text);

}  // namespace serial
