#pragma once
// Image files as eeprom-cli reads and writes them: the format from --format or from the file's
// extension (.txt the programmer's text image, .bin raw binary, .hex Intel HEX). Output files
// are written under a temporary name and renamed once complete. A file named "-" is standard
// input, or standard output for the one written; it has no extension, so it needs --format.

#include "clioptions.h"
#include "devicecatalogue.h"
#include "hexlines.h"
#include "imagebytes.h"

#include <QBitArray>
#include <QStringList>

#include <QString>

#include <optional>

namespace cli {

//! How a file of the command line is named in messages: "-" is standard input, or standard
//! output when it is written.
QString fileShown(const QString& path, bool written = false);

//! The format of path: requested, or its extension's; nothing, with the problem in words
//! naming the file, for an unknown extension.
std::optional<FileFormat> formatOf(const QString& path, FileFormat requested,
                                   QString* problem = nullptr);

//! What a file that was read set, besides its bytes.
struct ReadImage {
    ImageBytes image{};
    int extent = 0;     //!< one past the highest address the file sets
    QBitArray covered;  //!< the addresses the file sets
    QStringList notes;  //!< what the user should know (lines skipped, the part covered, ...)
};

//! Reads an image; the notes speak of device when one is given. Nothing, with the problem in
//! words naming the file, when it cannot be read or understood.
std::optional<ReadImage> readImageFile(const QString& path, FileFormat requested,
                                       const DeviceInfo* device, QString* problem);
//! Writes addresses 0 .. size - 1 of image; false, with the problem, when it failed (an
//! existing file is then left as it was).
bool writeImageFile(const QString& path, FileFormat requested, const ImageBytes& image, int size,
                    QString* problem);

//! Reads and checks a firmware file as the boot loader gets it, "-" from standard input.
bootloader::HexLines readFirmwareFile(const QString& path);

}  // namespace cli
