#pragma once
// Reading a firmware file into the lines that are sent to the boot loader one by one. The host
// does not parse Intel HEX: every line goes out unchanged and the boot loader judges it.

#include <QString>
#include <QStringList>

namespace bootloader {

constexpr int kMaxHexLines = 10000;

struct HexLines {
    QStringList lines;  //!< as read, without terminators; one byte per character (Latin-1)
    QString error;      //!< why the file is refused; empty when it can be sent
    bool ok() const { return error.isEmpty(); }
};

// Splits text at carriage returns; a carriage return + line feed pair is one terminator, a lone
// line feed is an ordinary character, and a terminator at the very end starts no further line.
QStringList split_hex_lines(const QByteArray& data);

// Reads the file at path. A file that cannot be opened or read, an empty file and one of more
// than kMaxHexLines lines are refused with a message for the user.
HexLines read_hex_lines(const QString& path);

}  // namespace bootloader
