#pragma once
// File contents the tests write and read, built independently of the code under test: a text
// image line and an Intel HEX record, each as its format defines it, without a line end; the
// CRC16 a stamped image carries; and whole files read and written.

#include <QByteArray>
#include <QFile>
#include <QString>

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

//! CRC-16/UMTS, bit by bit.
inline quint16 crc16(const QByteArray& bytes)
{
    quint16 crc = 0;
    for (char c : bytes) {
        crc ^= quint16(quint8(c) << 8);
        for (int i = 0; i < 8; ++i)
            crc = crc & 0x8000 ? quint16(crc << 1 ^ 0x8005) : quint16(crc << 1);
    }
    return crc;
}

//! The whole file; empty when it cannot be read.
inline QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline bool writeAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

}  // namespace filetexts
