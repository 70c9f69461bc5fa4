#pragma once
// The stamp of one chip in a production run: its ID (little-endian) and the CRC16 over a range,
// written into a copy of the image with the same rules and range checks as the window's stamping
// commands. IDs are whole 64-bit numbers here; nothing is rounded.

#include "devicecatalogue.h"
#include "imagebytes.h"
#include "serialpool.h"

#include <QString>

#include <optional>

namespace production {

//! What a stamp wrote: the ID as hexadecimal digits (most significant first) and the CRC.
struct Stamped {
    QString idHex;
    std::optional<quint16> crc;
};

//! What is wrong with a layout whatever the ID: an ID and a CRC on the same bytes. Empty when
//! nothing is.
QString checkLayout(const IdLayout& layout);

//! Stamps id and its CRC into image; a refused stamp (the layout is wrong, the ID needs more
//! bytes than its length, a range lies outside the device) leaves the image as it was and gives
//! the refusal's words.
std::optional<Stamped> stamp(ImageBytes& image, const DeviceInfo& device, const IdLayout& layout,
                             quint64 id, QString* refusal);

//! The ID and the CRC as the layout puts them into image, read back; nothing when the layout
//! does not fit the device.
struct StampReadBack {
    quint64 id = 0;
    std::optional<quint16> crc;
};
std::optional<StampReadBack> readStamp(const QByteArray& image, const DeviceInfo& device,
                                       const IdLayout& layout);

//! An address as the tools print it: "0x" and four hexadecimal digits (more when needed).
QString addressText(int address);

}  // namespace production
