#pragma once
// The image file formats. The text image, the programmer's own, has one 55-character line per
// 16 bytes: a six-digit address, a blank, then sixteen two-digit bytes each followed by a
// blank, lines ending in CR LF. The binary image is the bytes themselves from address 0. The
// Intel HEX image is data records with their addresses (what other tools and objcopy write).
//
// Loading parses into a copy and commits only when the whole file was good, so a refused file
// leaves the image as it was. Only a regular file (or a link to one) is loaded, and only within
// a size cap: a folder, a pipe, a device or a huge file is refused by name before it is read.
// Saving writes under a temporary name, syncs it and renames it over the old file once
// complete: a save that failed (a full disk, a read-only folder) leaves the old file as it was
// and says why, naming the file.

#include "imagebytes.h"
#include "imageoutcome.h"

#include <QBitArray>
#include <QString>
#include <QStringList>

#include <optional>

struct DeviceInfo;

namespace imagefiles {

enum class Format { Text, Binary, Hex };

//! What a load read, besides success or refusal.
struct LoadResult : ImageOutcome {
    Format format = Format::Text;
    int extent = 0;        //!< one past the highest address the file set
    int skippedLines = 0;  //!< text image lines that are not image lines, nor comments or empty
    int firstSkipped = 0;  //!< the first of them, numbered from 1
    QBitArray covered;     //!< the addresses the file sets, kImageEntries bits

    //! Addresses below size that the file sets.
    int coveredBelow(int size) const;

    static LoadResult refused(const ImageOutcome& why)
    {
        LoadResult r;
        static_cast<ImageOutcome&>(r) = why;
        return r;
    }
};

// The name Save writes to: the chosen path with the format's extension (".txt", ".bin" or
// ".hex") appended unless it already ends in it in any case (dump -> dump.txt, dump.TXT stays,
// dump.bin -> dump.bin.txt for a text image).
QString imageFileName(const QString& path, Format format);

// The format a name asks for by its extension (".txt", ".bin" or ".hex", in any case); none for
// a name without one of them.
std::optional<Format> formatOfName(const QString& path);

// Whether a file opened without a command that says how to read it (named at start, dropped on
// the window) is a raw binary image rather than a text or Intel HEX image: a name ending in
// ".bin" is, one ending in ".txt" or ".hex" is not, and for any other name the content decides:
// a control character other than tab, line and page ends, or a byte no UTF-8 text holds (0xFF,
// as in an erased chip) makes it binary. Anything but a regular file counts as text, for Load to
// refuse by name.
bool isBinaryImageFile(const QString& path);

// Writes the lines for addresses 0, 16, ... device_size - 16 to path, replacing the file.
// A failed write leaves an existing file as it was; its message names the file and the
// system's reason, its number is the one the alert window explains.
ImageOutcome saveTextImage(const QString& path, const ImageBytes& image, int device_size);

// Writes addresses 0 .. device_size - 1 as raw bytes.
ImageOutcome saveBinaryImage(const QString& path, const ImageBytes& image, int device_size);
// Writes addresses 0 .. device_size - 1 as Intel HEX data records of 16 bytes and an
// end-of-file record, lines ending in CR LF.
ImageOutcome saveHexImage(const QString& path, const ImageBytes& image, int device_size);

// The bytes a save in format writes for addresses 0 .. device_size - 1.
QByteArray imageFileBytes(Format format, const ImageBytes& image, int device_size);

// Writes addresses 0 .. device_size - 1 in format.
ImageOutcome saveImage(const QString& path, Format format, const ImageBytes& image,
                       int device_size);

// Reads a text image into image. Only lines of exactly 55 characters not starting with ";"
// count; their blank-separated fields are the address and 16 bytes. Lines may come in any
// order and later ones overwrite earlier ones. Comment lines (";") and empty or blank lines are
// skipped silently; any other line is skipped and counted. A line reaching past the image's
// last index or holding a value above FF refuses the whole file, as does a file over 16 MB and
// one without any image line.
LoadResult loadTextImage(const QString& path, ImageBytes& image);

// Reads a raw binary image into image: byte i of the file to address i. A file longer than
// the image is refused.
LoadResult loadBinaryImage(const QString& path, ImageBytes& image);

// Reads an Intel HEX image into image, each data record at its address (extended segment and
// linear address records honoured), in whatever order the records come. Empty lines are
// skipped; any other line that is not a well-formed record, data past the image's last index,
// a file without data or without its end-of-file record refuse the file. Lines after the
// end-of-file record are ignored.
LoadResult loadHexImage(const QString& path, ImageBytes& image);

// Load's choice by content: a file whose every line is an Intel HEX record (":") is read as
// Intel HEX, any other as a text image.
LoadResult loadImage(const QString& path, ImageBytes& image);

//! The most a text or HEX image may hold; a binary image holds at most the image's bytes.
inline constexpr qint64 kMaxImageFileBytes = 16 << 20;

// Reads an image in format from bytes that did not come from a regular file (standard input,
// say), with the same rules and size caps as the loads above; name stands for the file in
// the messages.
LoadResult parseImage(Format format, const QByteArray& bytes, const QString& name,
                      ImageBytes& image);

// What the user should be told about a file that loaded, one message each: text lines that
// were skipped (how many, and the first one's number), a binary or Intel HEX image that
// reaches past the end of device, and an Intel HEX file that does not cover all of it (how
// much it covers; the rest of the image is FF). Empty when there is nothing to say.
QStringList loadNotes(const QString& path, const LoadResult& loaded, const DeviceInfo* device);

}  // namespace imagefiles
