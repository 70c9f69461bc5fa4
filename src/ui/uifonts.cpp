/*
 * Builds the windows' fonts: each starts from a default QFont, lists the named family and then a
 * generic fallback, and sets the point size. consolas and msSansSerif also set a style hint, and
 * consolas can be bold.
 */
#include "uifonts.h"

#include <QStringList>

namespace ui_font {

QFont arial(qreal points)
{
    QFont font;
    font.setFamilies({QStringLiteral("Arial"), QStringLiteral("sans")});
    font.setPointSizeF(points);
    return font;
}

QFont consolas(qreal points, bool bold)
{
    QFont font;
    font.setFamilies({QStringLiteral("Consolas"), QStringLiteral("monospace")});
    font.setStyleHint(QFont::Monospace);
    font.setPointSizeF(points);
    font.setBold(bold);
    return font;
}

QFont msSansSerif(qreal points)
{
    QFont font;
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("sans")});
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(points);
    return font;
}

}  // namespace ui_font
