/*
 * Makes a sent command's final terminator visible for display, trying CR LF before a lone CR or
 * LF.
 */
#include "commandecho.h"

namespace serial {

QString shownCommand(const QString& text)
{
    if (text.endsWith(QLatin1String("\r\n"))) return text.chopped(2) + QStringLiteral("[nl]");
    if (text.endsWith(QLatin1Char('\r'))) return text.chopped(1) + QStringLiteral("[cr]");
    if (text.endsWith(QLatin1Char('\n'))) return text.chopped(1) + QStringLiteral("[lf]");
    return text;
}

}  // namespace serial
