#pragma once
// Intel HEX records and the line splitting every text file of the program shares: a line ends
// at CR, CR LF or a lone LF, and a line end at the very end of the file starts no further line.
// Used by the firmware download (which sends records) and by the image files (which read and
// write images as records).

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace intelhex {

enum RecordType : int {
    kData = 0x00,
    kEndOfFile = 0x01,
    kExtendedSegmentAddress = 0x02,
    kStartSegmentAddress = 0x03,
    kExtendedLinearAddress = 0x04,
    kStartLinearAddress = 0x05,
};

//! The longest record: ":" and 255 data bytes with count, address, type and checksum.
constexpr int kMaxRecordChars = 1 + 2 * (255 + 5);

struct Record {
    int type = kData;
    int address = 0;  //!< the record's 16-bit address field
    QByteArray data;
};

//! One record line (":" and hexadecimal digits in either case): the byte count matching, a known
//! type with its length, the checksum right. Nothing, with the problem in words, otherwise.
std::optional<Record> parseRecord(QByteArrayView line, QString* problem);

//! The record's line, upper-case digits, without a line end.
QByteArray recordLine(int type, int address, QByteArrayView data);

//! Calls take(line, number) for each line of data (numbers from 1) until it returns false.
template <typename Take>
void forEachLine(QByteArrayView data, Take&& take)
{
    qsizetype start = 0;
    qsizetype number = 0;
    for (qsizetype i = 0; i < data.size(); ++i) {
        const char c = data[i];
        if (c != '\r' && c != '\n') continue;
        if (!take(data.sliced(start, i - start), ++number)) return;
        if (c == '\r' && i + 1 < data.size() && data[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < data.size()) take(data.sliced(start), ++number);
}

}  // namespace intelhex
