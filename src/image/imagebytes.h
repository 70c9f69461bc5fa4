#pragma once
// The EEPROM image storage: one entry more than the largest device (8192 bytes), whatever
// device is selected. Device operations use indexes 0 .. device_size - 1 only.

#include <QtGlobal>
#include <array>

constexpr int kImageEntries = 8193;

using ImageBytes = std::array<quint8, kImageEntries>;
