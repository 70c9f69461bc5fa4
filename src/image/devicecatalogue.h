#pragma once
// The devices the programmer knows, in the order of the device list: the list index is what
// the settings store, the lower-case list text is what selects a device.

#include <QString>
#include <QStringView>
#include <array>

struct DeviceInfo {
    const char* listText;  //!< as the device list shows it, e.g. "24AA04"
    int size;              //!< bytes in the device

    QString name() const { return QString::fromLatin1(listText); }
    //! 256-byte pages the page selector offers; a device below 256 bytes still shows one page.
    constexpr int pages() const { return size < 256 ? 1 : size / 256; }
    constexpr int pageMax() const { return pages() - 1; }
    //! Only devices with one address byte (block number in the control byte) can be read,
    //! verified and written; larger devices are kept for editing and files.
    constexpr bool hasTransfers() const { return size >= 8 && size <= 2048; }
};

inline constexpr std::array<DeviceInfo, 8> kDeviceCatalogue{{
    {"24AA00", 16},
    {"24AA01", 128},
    {"24AA02", 256},
    {"24AA04", 512},
    {"24AA08", 1024},
    {"24AA16", 2048},
    {"24AA32", 4096},
    {"24AA64", 8192},
}};

//! The device whose list text, lower-cased, equals lowerCaseName ("24aa16"); nullptr for none.
//! The comparison is exact: callers lower-case what the list shows.
const DeviceInfo* findDevice(QStringView lowerCaseName);
