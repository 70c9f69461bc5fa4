#pragma once
// The windows ask for their designed fonts by name, each with a generic family that
// fontconfig resolves well where the named font is missing.

#include <QFont>

namespace ui_font {

QFont arial(qreal points);                        //!< falls back to "sans"
QFont consolas(qreal points, bool bold = false);  //!< falls back to "monospace"
QFont msSansSerif(qreal points = 8.25);           //!< falls back to "sans"

}  // namespace ui_font
