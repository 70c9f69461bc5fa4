#pragma once
// Device ID and CRC16 stamping over the image, and the rules of their text fields. Nothing
// here knows a widget: the window hands over the fields' texts and puts back what it gets.
// A stamp lands only inside the selected device, where Write takes it to the chip: one that
// would reach past the device's last address is refused and leaves the image untouched, as is
// a pull reaching past the image's last index. On success the window syncs the chip copy and
// redraws.

#include "devicecatalogue.h"
#include "imagebytes.h"
#include "imageoutcome.h"

#include <QString>

namespace stamping {

// ---- Device ID ----

// The texts of the device ID group as the window shows them.
struct DeviceIdFields {
    QString decimal;  //!< devicedecimal: the ID in decimal
    QString hex;      //!< devicehex: two hexadecimal digits per byte, most significant first
    QString length;   //!< devicelength: bytes in the ID, decimal
    QString dest;     //!< devicedest: hexadecimal address of the ID's least significant byte
    bool autoIncrement = false;  //!< deviceautoincr
};

// The decimal and hex texts after a stamp or pull. A refused stamp repeats the texts it was
// given; a refused pull leaves them empty and the window keeps its fields.
struct DeviceIdResult : ImageOutcome {
    QString decimal;
    QString hex;
};

// devicehex for a devicedecimal text: the ID in hexadecimal, 2 * length digits.
QString device_hex(const QString& decimal, const QString& length);

// Key press in devicedecimal: returns the key to deliver (0 = swallowed). Enter is swallowed
// and normalises text in place.
qint16 decimal_key(qint16 key, QString& text);
// devicedecimal on Enter or focus loss: an empty field becomes "0".
QString decimal_normalised(const QString& text);

// Key press in devicedest, as decimal_key.
qint16 dest_key(qint16 key, QString& text);
// devicedest on Enter or focus loss: the address's hexadecimal text without leading zeros.
QString dest_normalised(const QString& text);

// Double click on devicedecimal: the ID read back from the image at dest, length bytes
// little-endian, as decimal text ("0" for length 0), with its devicehex.
DeviceIdResult device_pull(const ImageBytes& image, const QString& length, const QString& dest);

// "Set Deivce ID": optionally increments the ID, pads or cuts the hex text to the length and
// writes its digit pairs into image little-endian at dest. The bytes come from the hex text,
// which the window refreshes on every change of the ID and of the length, so the stamp is the
// ID shown modulo 256 to the power of the length. Refused when the ID would reach past
// device's last address.
DeviceIdResult memory_device(ImageBytes& image, const DeviceIdFields& fields,
                             const DeviceInfo& device);

// ---- CRC16 ----

// Key press in crcbegin, crcend or crcdest, as decimal_key.
qint16 crc_address_key(qint16 key, QString& text);
// An address field on Enter or focus loss: exactly five characters, zero-padded or cut left.
QString crc_address_normalised(const QString& text);

// The CRC-16/UMTS of image bytes begin..end (hexadecimal texts), leaving out dest and dest + 1,
// stored low byte at dest and high byte at dest + 1. Begin after end gives the CRC of nothing.
// Refused when the range or the two CRC bytes would reach past device's last address.
ImageOutcome memory_crc16(ImageBytes& image, const QString& begin, const QString& end,
                          const QString& dest, const DeviceInfo& device);

// ---- ID and CRC together ----

// The problem when the device ID's bytes (length bytes from idDest) and the CRC16's two bytes at
// crcDest share an address: one would overwrite the other on every chip. Empty when they do not.
QString id_crc_overlap(double idDest, double idLength, double crcDest);

// The problem when id needs more bytes than length (a stamp would keep only its low bytes):
// empty when it fits. Production stamps refuse such an ID; the window's own "Set Deivce ID"
// stamps it modulo 256 to the power of the length.
QString id_too_large(quint64 id, int length);

}  // namespace stamping
