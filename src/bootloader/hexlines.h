#pragma once
// Reading a firmware file into the lines that are sent to the boot loader one by one. Each line
// goes out unchanged and the boot loader judges it; but the boot loader carries out whatever
// command a line holds, and the download starts with an erase, so the whole file is checked
// before anything is sent. Only comment lines and well-formed Intel HEX records up to the
// end-of-file record are sent, without the blanks that may trail them; empty lines are passed
// over; anything else refuses the file.

#include "intelhex.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace bootloader {

constexpr int kMaxHexLines = 10000;
constexpr qint64 kMaxHexFileBytes = 4 * 1024 * 1024;
//! The longest line: a record with 255 data bytes.
constexpr int kMaxHexLineChars = intelhex::kMaxRecordChars;

struct HexLines {
    //! As read, without terminators, up to and including the end-of-file record; one byte per
    //! character (Latin-1).
    QStringList lines;
    QList<int> numbers;  //!< the file's line number of each of lines, from 1
    QString error;       //!< why the file is refused; empty when it can be sent
    bool ok() const { return error.isEmpty(); }
};

// Splits text into lines: a carriage return, a carriage return + line feed pair and a lone line
// feed each end a line; a terminator at the very end starts no further line.
QStringList split_hex_lines(const QByteArray& data);

// The lines of a file's content up to its end-of-file record; lines after it are ignored.
// Trailing spaces and tabs are dropped, and lines left empty are passed over. Every other line
// must be a comment line (";", no "$" and no control characters) or a well-formed Intel HEX
// record (":", an even number of hexadecimal digits, the byte count matching, a known record
// type with its length, the checksum right). The first line that is neither, more than
// kMaxHexLines lines before the end-of-file record, or none at all refuse the content with a
// message that names the line.
HexLines check_hex_lines(const QByteArray& data);

// Reads and checks the file at path. Anything but a regular file, a file that cannot be read,
// an empty one and one of more than kMaxHexFileBytes are refused with a message for the user.
HexLines read_hex_lines(const QString& path);

}  // namespace bootloader
