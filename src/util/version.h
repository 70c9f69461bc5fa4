#pragma once
#include <QString>

namespace util {
// Major, minor and revision as "1.02.05" (minor and revision: last two digits, zero-padded).
QString version_text();
QString version_text(int major, int minor, int revision);
}  // namespace util
