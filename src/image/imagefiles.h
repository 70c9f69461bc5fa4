#pragma once
// The two image file formats. The text image has one 55-character line per 16 bytes: a
// six-digit address, a blank, then sixteen two-digit bytes each followed by a blank, lines
// ending in CR LF. The binary image is the bytes themselves from address 0.
//
// Loading parses into a copy and commits only when the whole file was good, so a refused file
// leaves the image as it was. Only a regular file (or a link to one) is loaded, and only within
// a size cap: a folder, a pipe, a device or a huge file is refused by name before it is read.
// Which format a file is read as is the caller's choice (the button), never the file's extension.

#include "imagebytes.h"
#include "imageoutcome.h"

#include <QString>

namespace imagefiles {

// The name Save writes to: the chosen path with ".txt" appended unless it already ends in
// ".txt" in any case (dump -> dump.txt, dump.TXT stays, dump.bin -> dump.bin.txt).
QString textImageName(const QString& path);

// Writes the lines for addresses 0, 16, ... device_size - 16 to path, replacing the file.
// A failed write leaves an existing file as it was.
ImageOutcome saveTextImage(const QString& path, const ImageBytes& image, int device_size);

// Reads a text image into image. Only lines of exactly 55 characters not starting with ";"
// count; their blank-separated fields are the address and 16 bytes. Lines may come in any
// order and later ones overwrite earlier ones. A line reaching past the image's last index or
// holding a value above FF refuses the whole file, as does a file over 16 MB. An empty file
// loads nothing.
ImageOutcome loadTextImage(const QString& path, ImageBytes& image);

// Reads a raw binary image into image: byte i of the file to address i. A file longer than
// the image is refused.
ImageOutcome loadBinaryImage(const QString& path, ImageBytes& image);

}  // namespace imagefiles
