#pragma once
// File contents the tests write and read, built independently of the code under test: a text
// image line and an Intel HEX record, each as its format defines it, without a line end.

#include <QByteArray>

namespace filetexts {

//! A text image line: six-digit address, a blank, sixteen two-digit bytes each with a blank.
inline QByteArray textLine(int address, const QByteArray& bytes)
{
    QByteArray line = QByteArray::number(address, 16).rightJustified(6, '0').toUpper() + ' ';
    for (char b : bytes) line += QByteArray(1, b).toHex().toUpper() + ' ';
    return line;
}

//! An Intel HEX record of type with data at address, its checksum right.
inline QByteArray hexRecord(int type, int address, const QByteArray& data)
{
    QByteArray bytes;
    bytes += char(data.size());
    bytes += char(address >> 8);
    bytes += char(address & 0xFF);
    bytes += char(type);
    bytes += data;
    quint8 sum = 0;
    for (char b : bytes) sum = quint8(sum + quint8(b));
    bytes += char(quint8(0x100 - sum));
    return ':' + bytes.toHex().toUpper();
}

}  // namespace filetexts
