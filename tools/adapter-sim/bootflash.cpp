#include "bootflash.h"

#include "hexdigit.h"

void BootFlash::erase()
{
    image_.clear();
    base_ = 0;
}

char BootFlash::program(QByteArrayView record)
{
    if (record.isEmpty() || record.front() != ':') return kNotRecord;

    // Only hexadecimal digit pairs: a line feed, any other character or a dangling half byte
    // make the line no record.
    QByteArray bytes;
    bytes.reserve(record.size() / 2);
    for (qsizetype i = 1; i < record.size(); ++i) {
        if (hexDigit(record[i]) < 0) return kNotRecord;
    }
    if ((record.size() - 1) % 2) return kNotRecord;
    for (qsizetype i = 1; i + 1 < record.size(); i += 2)
        bytes.append(char(hexDigit(record[i]) << 4 | hexDigit(record[i + 1])));

    // Count, address and type come first; without anything after them there is no data and
    // no checksum.
    const qsizetype n = bytes.size();
    if (n <= 4) return kNoData;
    const int count = quint8(bytes[0]);
    const qsizetype received = n - 5;  // the last byte is taken as the checksum
    if (count > kLineLimit || received > kLineLimit) return kLineLimitReached;
    if (received < count) return kShort;
    if (received > count) return kLong;
    quint8 sum = 0;
    for (char b : bytes) sum = quint8(sum + quint8(b));
    if (sum != 0) return kChecksum;

    const quint32 offset = quint32(quint8(bytes[1])) << 8 | quint8(bytes[2]);
    const int type = quint8(bytes[3]);
    const auto data = QByteArrayView(bytes).sliced(4, count);
    const auto word = [&] { return quint32(quint8(data[0])) << 8 | quint8(data[1]); };
    switch (type) {
    case 0x00: {
        const quint32 address = base_ + offset;
        if (address >= kConfigBase) return kHighIgnored;
        const qsizetype end = qsizetype(address) + count;
        if (end > image_.size()) image_.append(QByteArray(end - image_.size(), char(0xFF)));
        // Programming can only clear bits; setting them again needs an erase.
        for (int i = 0; i < count; ++i)
            image_[address + i] = char(quint8(image_[address + i]) & quint8(data[i]));
        return kAccepted;
    }
    case 0x01:
        if (count != 0) return kNotRecord;
        base_ = 0;
        return kComplete;
    case 0x02:
        if (count != 2) return kNotRecord;
        base_ = word() << 4;
        return kExtended;
    case 0x04:
        if (count != 2) return kNotRecord;
        base_ = word() << 16;
        return kExtended;
    case 0x03:
    case 0x05:
        // Start addresses mean nothing to a loader that returns to the application anyway.
        return count == 4 ? kExtended : kNotRecord;
    default: return kNotRecord;
    }
}
