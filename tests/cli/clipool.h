#pragma once
// What the tests of eeprom-cli on a serial-number pool share: the program run as a process, the
// database under test with the test's own connection to it, and the image a chip must hold once
// stamped, worked out here independently of the program.

#include "cliprocess.h"
#include "filetexts.h"
#include "testdatabase.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace clipool {

using cliprocess::cli;
using cliprocess::Result;
using filetexts::crc16;
using filetexts::readAll;
using filetexts::writeAll;

//! Where the tests put a chip's ID and CRC: the ID little-endian at idDest, the CRC16 over
//! crcBegin..crcEnd low byte first at crcDest.
struct Layout {
    int idLength = 2;
    int idDest = 0;
    int crcBegin = 0;
    int crcEnd = 0;
    int crcDest = 0;
    QStringList args() const
    {
        return {
            "--id-length",
            QString::number(idLength),
            "--id-dest",
            QString::number(idDest, 16),
            "--crc",
            QStringLiteral("%1:%2@%3").arg(crcBegin, 0, 16).arg(crcEnd, 0, 16).arg(crcDest, 0, 16)};
    }
    QByteArray stamped(QByteArray image, quint64 id) const
    {
        for (int k = 0; k < idLength; ++k) image[idDest + k] = char(id >> (8 * k));
        const quint16 crc = crc16(image.mid(crcBegin, crcEnd - crcBegin + 1));
        image[crcDest] = char(crc & 0xFF);
        image[crcDest + 1] = char(crc >> 8);
        return image;
    }
    //! The ID a chip carries, whatever else it holds.
    quint64 idOf(const QByteArray& chip) const
    {
        quint64 id = 0;
        for (int k = idLength - 1; k >= 0; --k) id = id << 8 | quint8(chip[idDest + k]);
        return id;
    }
};

using Database = TestDatabase;

}  // namespace clipool
