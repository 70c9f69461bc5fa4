#pragma once
// The main window's settings: entries 1..100 are the lines of the settings file, the line
// number being the key; entry 0 is never stored.

#include <QString>
#include <array>

using SettingsArray = std::array<QString, 101>;

namespace settings_entry {
constexpr int kLastFolder = 1;  //!< folder of the last Save, Load or Binary file
constexpr int kCrcBegin = 2;
constexpr int kCrcEnd = 3;
constexpr int kDeviceIndex = 4;  //!< " 3" style: a blank before non-negative numbers
constexpr int kCrcDest = 5;
constexpr int kDeviceDest = 6;
constexpr int kDeviceLength = 7;
constexpr int kDeviceDecimal = 8;
}  // namespace settings_entry
