#pragma once
// The adapter's application flash as its boot loader sees it: erased to 0xFF, programmed one
// Intel HEX record at a time. Each record is checked the way the boot loader checks a line, and
// the outcome is the letter of its answer ("B" + letter on the wire).

#include <QByteArray>
#include <QByteArrayView>

class BootFlash {
public:
    static constexpr quint32 kConfigBase = 0x300000;  //!< configuration area: writes ignored
    static constexpr int kLineLimit = 64;             //!< data bytes the line buffer holds

    // Outcome letters.
    static constexpr char kAccepted = 'a';
    static constexpr char kExtended = 'x';
    static constexpr char kHighIgnored = 'h';
    static constexpr char kComplete = 'c';
    static constexpr char kNoData = 'z';
    static constexpr char kShort = 'u';
    static constexpr char kLong = 'o';
    static constexpr char kChecksum = 's';
    static constexpr char kLineLimitReached = 'l';
    static constexpr char kNotRecord = 'f';

    void erase();
    // record: ":" + byte count, address, type, data, checksum as hexadecimal digits.
    char program(QByteArrayView record);

    // Flash from address 0 to the highest byte programmed since the last erase.
    const QByteArray& image() const { return image_; }

private:
    QByteArray image_;
    quint32 base_ = 0;  //!< upper address bits from the last extended address record
};
