#pragma once
// Command texts the way the programmer builds them, and its reading of a read-chunk answer,
// written out here independently so the simulator is checked against the host's view.

#include <QByteArray>
#include <QList>

namespace simtest {

inline QByteArray hex2(int value)
{
    return QByteArray::number(value & 0xFF, 16).toUpper().rightJustified(2, '0');
}

inline int blockField(int address) { return (address & 0x700) / 128; }

// "00101A00" + start, write control, low address, repeated start, read control, 15 x 02, 03, 04.
inline QByteArray readChunk(int address)
{
    return "00101A0001" + hex2(0xA0 | blockField(address)) + "01" + hex2(address) + "0001"
           + hex2(0xA1 | blockField(address)) + "0202020202020202020202020202020304";
}

inline QByteArray writeChunk(int address, const QByteArray& eight)
{
    QByteArray text = "0010170001" + hex2(0xA0 | blockField(address)) + "01" + hex2(address);
    for (char b : eight) text += "01" + hex2(quint8(b));
    return text + "04";
}

// The same chunks for the chips with two address bytes: control bytes A0 and A1, the address
// high byte first. "00101C00" + start, A0, high, low, repeated start, A1, 15 x 02, 03, 04.
inline QByteArray readChunkWide(int address)
{
    return "00101C0001A001" + hex2(address >> 8) + "01" + hex2(address) + "0001A1"
           + "0202020202020202020202020202020304";
}

inline QByteArray writeChunkWide(int address, const QByteArray& eight)
{
    QByteArray text = "0010190001A001" + hex2(address >> 8) + "01" + hex2(address);
    for (char b : eight) text += "01" + hex2(quint8(b));
    return text + "04";
}

struct ReadAnswer {
    int base = -1;
    QByteArray data;
};

// The host's decoding: body characters counted from 1; digit 8 carries the block in bits 1..3,
// 11-12 the low address, 20+4j..21+4j data byte j.
inline ReadAnswer decodeReadAnswer(const QByteArray& body)
{
    ReadAnswer answer;
    if (body.size() < 81 || !body.startsWith("0010")) return answer;
    const int block = (QByteArray(1, body[7]).toInt(nullptr, 16) & 14) / 2;
    answer.base = block * 256 + body.mid(10, 2).toInt(nullptr, 16);
    for (int j = 0; j < 16; ++j) answer.data += char(body.mid(19 + 4 * j, 2).toInt(nullptr, 16));
    return answer;
}

// An Intel HEX record with its checksum.
inline QByteArray hexRecord(int offset, int type, const QByteArray& data)
{
    QByteArray bytes;
    bytes += char(data.size());
    bytes += char(offset >> 8);
    bytes += char(offset);
    bytes += char(type);
    bytes += data;
    quint8 sum = 0;
    for (char b : bytes) sum = quint8(sum + quint8(b));
    bytes += char(quint8(-sum));
    return ':' + bytes.toHex().toUpper();
}

}  // namespace simtest
