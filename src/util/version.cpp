/*
 * Formats the version as major, then minor and revision each cut or padded to two digits; the form
 * without arguments uses the build's numbers.
 */
#include "version.h"

#include "version_numbers.h"

namespace util {

QString version_text(int major, int minor, int revision)
{
    auto two = [](int n) { return QStringLiteral("00%1").arg(n).right(2); };
    return QString::number(major) + QLatin1Char('.') + two(minor) + QLatin1Char('.')
           + two(revision);
}

QString version_text()
{
    return version_text(EEPROG_VERSION_MAJOR, EEPROG_VERSION_MINOR, EEPROG_VERSION_REVISION);
}

}  // namespace util
