#pragma once
// The devices the programmer knows, in the order of the device list: the list index is what
// the settings store, the lower-case list text is what selects a device. How a transfer
// addresses a chip follows from its entry here.

#include <QString>
#include <QStringView>
#include <array>

struct DeviceInfo {
    const char* listText;  //!< as the device list shows it, e.g. "24AA04"
    int size;              //!< bytes in the device
    int addressBytes;      //!< word address bytes after the control byte: 1, or 2 from 24AA32 on
    int pageSize;          //!< bytes one write reaches; addresses wrap inside the page

    QString name() const { return QString::fromLatin1(listText); }
    //! 256-byte pages the page selector offers; a device below 256 bytes still shows one page.
    constexpr int pages() const { return size < 256 ? 1 : size / 256; }
    constexpr int pageMax() const { return pages() - 1; }
};

inline constexpr std::array<DeviceInfo, 8> kDeviceCatalogue{{
    {"24AA00", 16, 1, 8},
    {"24AA01", 128, 1, 8},
    {"24AA02", 256, 1, 8},
    {"24AA04", 512, 1, 16},
    {"24AA08", 1024, 1, 16},
    {"24AA16", 2048, 1, 16},
    {"24AA32", 4096, 2, 32},
    {"24AA64", 8192, 2, 32},
}};

//! Bytes of one write chunk: the same for every device, and never across a page.
inline constexpr int kWriteChunkBytes = 8;
//! Bytes of one read chunk.
inline constexpr int kReadChunkBytes = 16;

static_assert(
    [] {
        for (const DeviceInfo& d : kDeviceCatalogue) {
            if (d.pageSize % kWriteChunkBytes != 0 || d.size % kReadChunkBytes != 0) return false;
        }
        return true;
    }(),
    "write chunks must stay inside a page, and read chunks must tile every device");

//! The device whose list text, lower-cased, equals lowerCaseName ("24aa16"); nullptr for none.
//! The comparison is exact: callers lower-case what the list shows.
const DeviceInfo* findDevice(QStringView lowerCaseName);

//! The device a part name people type stands for, in any case: the list text, or the same chip
//! under another family or maker's name: 24AAnn, 24LCnn, 24FCnn and 24Cnn, AT24Cnn, M24Cnn and
//! CAT24Cnn, each with or without one revision letter A to D (24LC02B), where nn is the size
//! in the list (00, 01, 02, 04, 08, 16, 32, 64). nullptr for any other name.
const DeviceInfo* findDeviceByPartName(QStringView name);

//! The list texts, "24AA00, 24AA01, ... and 24AA64", for a message.
QString deviceNames();
