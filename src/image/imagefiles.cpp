#include "imagefiles.h"

#include "apperror.h"
#include "basicutilities.h"
#include "boundedfile.h"
#include "devicecatalogue.h"
#include "durablefile.h"
#include "intelhex.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <array>
#include <optional>

namespace imagefiles {

namespace {

constexpr int kLineLength = 55;
constexpr int kBytesPerLine = 16;
constexpr double kLastIndex = kImageEntries - 1;
// A 24AA64 text image is 29 KB and a HEX image 23 KB; with comments and repeated lines a real
// one stays far below the cap.
constexpr qint64 kMaxTextImageBytes = kMaxImageFileBytes;
constexpr int kHexRecordBytes = 16;

QString shown(const QString& path) { return QDir::toNativeSeparators(path); }

// A file that could not be opened or read, with the number the alert window explains: a
// missing folder, a file the user may not read, or any other access failure.
ImageOutcome read_failure(const QString& path, const QString& reason)
{
    const QFileInfo file(path);
    const QFileInfo folder(file.absolutePath());
    qint32 number = errnum::kPathAccess;
    if (!folder.isDir()) {
        number = errnum::kPathNotFound;
    } else if (file.exists() && !file.isReadable()) {
        number = errnum::kFileLocked;
    }
    return ImageOutcome::refused(
        QStringLiteral("Cannot open the file %1: %2").arg(shown(path), reason), number);
}

// The bytes of a file chosen for loading, or why it cannot be loaded. Only a regular file is
// opened (a pipe would hold the window until something wrote to it), and never more than
// maxBytes of it is read; tooLarge is the refusal for a longer one.
struct ChosenFile {
    QByteArray bytes;
    std::optional<ImageOutcome> refusal;
};

ChosenFile read_chosen(const QString& path, qint64 maxBytes, const QString& tooLarge)
{
    boundedfile::Contents file = boundedfile::readRegularFile(path, maxBytes);
    switch (file.status) {
    case boundedfile::Status::Read: return {std::move(file.bytes), std::nullopt};
    case boundedfile::Status::NotRegular:
        return {{},
                ImageOutcome::refused(QStringLiteral("%1 is %2; nothing was loaded")
                                          .arg(shown(path), file.error.description),
                                      file.error.number)};
    case boundedfile::Status::TooLarge: return {{}, ImageOutcome::refused(tooLarge)};
    case boundedfile::Status::Missing:
    case boundedfile::Status::Failed: break;
    }
    const QString reason = file.status == boundedfile::Status::Missing
                               ? QStringLiteral("no such file")
                               : file.error.description;
    return {{}, read_failure(path, reason)};
}

// Writes bytes to path under a temporary name, synced and renamed over the old file once
// complete; a failure leaves the old file as it was.
ImageOutcome write_file(const QString& path, const QByteArray& bytes)
{
    if (const auto failed = durablefile::replace(path, bytes))
        return ImageOutcome::refused(failed->message, failed->number);
    return ImageOutcome::success();
}

// The catalogue's largest device fills the image; the bound only keeps a stray size from
// reading past it.
int bounded_size(int device_size) { return std::clamp(device_size, 0, kImageEntries); }

QByteArray text_line(const ImageBytes& image, int address)
{
    QString line = util::hex_fixed(address, 6) + QLatin1Char(' ');
    for (int k = 0; k < kBytesPerLine; ++k) {
        line += util::hex_fixed(image[address + k], 2) + QLatin1Char(' ');
    }
    return line.toLatin1() + "\r\n";
}

// Applies one line of a text image to image; a refusal message when it cannot be applied.
QString apply_line(const QString& line, ImageBytes& image)
{
    const QString blank = QStringLiteral(" ");
    const double address = util::hex_value(util::text_field(line, 1, blank));
    if (address + kBytesPerLine - 1 > kLastIndex) {
        return QStringLiteral("address %1 puts the line's bytes past the image's last address %2")
            .arg(outcome_address(address), outcome_address(kLastIndex));
    }
    std::array<quint8, kBytesPerLine> bytes{};
    for (int k = 0; k < kBytesPerLine; ++k) {
        const QString field = util::text_field(line, k + 2, blank);
        const double value = util::hex_value(field);
        if (value > 255) {
            return QStringLiteral("byte %1 of the line, \"%2\", is above FF").arg(k + 1).arg(field);
        }
        bytes[k] = quint8(value);
    }
    std::copy(bytes.begin(), bytes.end(), image.begin() + int(address));
    return {};
}

}  // namespace

QString imageFileName(const QString& path, Format format)
{
    const QString suffix = format == Format::Text     ? QStringLiteral(".txt")
                           : format == Format::Binary ? QStringLiteral(".bin")
                                                      : QStringLiteral(".hex");
    if (path.right(4).toLower() == suffix) return path;
    return path + suffix;
}

std::optional<Format> formatOfName(const QString& path)
{
    const QString suffix = path.right(4).toLower();
    if (suffix == QLatin1String(".txt")) return Format::Text;
    if (suffix == QLatin1String(".bin")) return Format::Binary;
    if (suffix == QLatin1String(".hex")) return Format::Hex;
    return std::nullopt;
}

bool isBinaryImageFile(const QString& path)
{
    if (const std::optional<Format> named = formatOfName(path)) return *named == Format::Binary;
    if (!QFileInfo(path).isFile()) return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;  // Load says why
    // The start of the file tells: an image file's first lines are image lines or comments.
    const QByteArray head = file.read(64 * 1024);
    for (const char c : head) {
        const auto b = quint8(c);
        const bool control = b < 0x20 && b != '\t' && b != '\n' && b != '\r' && b != '\f';
        const bool neverUtf8 = b == 0xC0 || b == 0xC1 || b >= 0xF5;
        if (control || b == 0x7F || neverUtf8) return true;
    }
    return false;
}

QByteArray imageFileBytes(Format format, const ImageBytes& image, int device_size)
{
    const int size = bounded_size(device_size);
    QByteArray bytes;
    switch (format) {
    case Format::Text:
        bytes.reserve(size / kBytesPerLine * (kLineLength + 2));
        for (int a = 0; a <= size - kBytesPerLine; a += kBytesPerLine) bytes += text_line(image, a);
        break;
    case Format::Binary:
        bytes = QByteArray(reinterpret_cast<const char*>(image.data()), size);
        break;
    case Format::Hex:
        for (int a = 0; a < size; a += kHexRecordBytes) {
            const QByteArrayView data(reinterpret_cast<const char*>(image.data()) + a,
                                      std::min(kHexRecordBytes, size - a));
            bytes += intelhex::recordLine(intelhex::kData, a, data) + "\r\n";
        }
        bytes += intelhex::recordLine(intelhex::kEndOfFile, 0, {}) + "\r\n";
        break;
    }
    return bytes;
}

ImageOutcome saveTextImage(const QString& path, const ImageBytes& image, int device_size)
{
    return write_file(path, imageFileBytes(Format::Text, image, device_size));
}

ImageOutcome saveBinaryImage(const QString& path, const ImageBytes& image, int device_size)
{
    return write_file(path, imageFileBytes(Format::Binary, image, device_size));
}

ImageOutcome saveHexImage(const QString& path, const ImageBytes& image, int device_size)
{
    return write_file(path, imageFileBytes(Format::Hex, image, device_size));
}

namespace {

QString binary_too_long(const QString& path)
{
    return QStringLiteral("%1 is longer than the image's %2 bytes; nothing was loaded")
        .arg(shown(path))
        .arg(kImageEntries);
}

LoadResult load_binary(const QByteArray& bytes, ImageBytes& image)
{
    std::copy(bytes.begin(), bytes.end(), image.begin());
    LoadResult result;
    result.format = Format::Binary;
    result.extent = int(bytes.size());
    result.covered = QBitArray(kImageEntries);
    result.covered.fill(true, 0, qMin(result.extent, kImageEntries));
    return result;
}

QString image_too_large(const QString& path, const char* kind)
{
    return QStringLiteral("%1 is larger than %2 MB, far more than any %3; nothing was loaded")
        .arg(shown(path))
        .arg(kMaxTextImageBytes >> 20)
        .arg(QLatin1String(kind));
}

}  // namespace

LoadResult loadBinaryImage(const QString& path, ImageBytes& image)
{
    const ChosenFile file = read_chosen(path, kImageEntries, binary_too_long(path));
    if (file.refusal) return LoadResult::refused(*file.refusal);
    return load_binary(file.bytes, image);
}

namespace {

LoadResult load_text(const QString& path, const QByteArray& bytes, ImageBytes& image)
{
    LoadResult result;
    result.format = Format::Text;
    result.covered = QBitArray(kImageEntries);
    ImageBytes loaded = image;
    int imageLines = 0;
    QString problem;
    qsizetype problemLine = 0;
    // Lines end in CR LF, LF or CR, so files edited on any system read alike.
    intelhex::forEachLine(bytes, [&](QByteArrayView line, qsizetype number) {
        // Comments and empty lines belong to the file's layout and pass unremarked.
        if (line.trimmed().isEmpty() || line.front() == ';') return true;
        // Only lines of the exact length count, so no other line is ever taken apart; the
        // others look like image lines gone wrong and are counted for the note.
        if (line.size() != kLineLength) {
            if (result.skippedLines++ == 0) result.firstSkipped = int(number);
            return true;
        }
        // Bytes as characters one to one, so the length is the file's byte count.
        const QString text = QString::fromLatin1(line);
        problem = apply_line(text, loaded);
        if (!problem.isEmpty()) {
            problemLine = number;
            return false;
        }
        ++imageLines;
        const int address = int(util::hex_value(util::text_field(text, 1, QStringLiteral(" "))));
        result.extent = std::max(result.extent, address + kBytesPerLine);
        result.covered.fill(true, address, qMin(address + kBytesPerLine, kImageEntries));
        return true;
    });
    if (!problem.isEmpty()) {
        return LoadResult::refused(
            ImageOutcome::refused(QStringLiteral("%1, line %2: %3; nothing was loaded")
                                      .arg(shown(path))
                                      .arg(problemLine)
                                      .arg(problem)));
    }
    if (imageLines == 0) {
        return LoadResult::refused(ImageOutcome::refused(
            QStringLiteral("%1 holds no image line (an address and sixteen bytes in 55 "
                           "characters); it is not a text image. Nothing was loaded")
                .arg(shown(path))));
    }
    image = loaded;
    return result;
}

LoadResult hex_refusal(const QString& path, const QString& why)
{
    return LoadResult::refused(
        ImageOutcome::refused(QStringLiteral("%1: %2; nothing was loaded").arg(shown(path), why)));
}

LoadResult load_hex(const QString& path, const QByteArray& bytes, ImageBytes& image)
{
    LoadResult result;
    result.format = Format::Hex;
    result.covered = QBitArray(kImageEntries);
    ImageBytes loaded = image;
    int base = 0;
    bool ended = false;
    bool data = false;
    QString problem;
    intelhex::forEachLine(bytes, [&](QByteArrayView line, qsizetype number) {
        if (line.trimmed().isEmpty()) return true;
        const std::optional<intelhex::Record> record = intelhex::parseRecord(line, &problem);
        if (!record) {
            problem = QStringLiteral("line %1: %2").arg(number).arg(problem);
            return false;
        }
        switch (record->type) {
        case intelhex::kEndOfFile: ended = true; return false;
        case intelhex::kExtendedSegmentAddress:
        case intelhex::kExtendedLinearAddress: {
            const int value = quint8(record->data[0]) << 8 | quint8(record->data[1]);
            base = record->type == intelhex::kExtendedLinearAddress ? value << 16 : value << 4;
            return true;
        }
        case intelhex::kData: break;
        default: return true;  // start addresses mean nothing to an EEPROM
        }
        const qint64 first = qint64(base) + record->address;
        const qint64 last = first + record->data.size() - 1;
        if (last > kLastIndex) {
            problem = QStringLiteral("line %1: data at %2 lies past the image's last address %3")
                          .arg(number)
                          .arg(outcome_address(double(last)), outcome_address(kLastIndex));
            return false;
        }
        std::copy(record->data.begin(), record->data.end(), loaded.begin() + first);
        result.extent = std::max(result.extent, int(last + 1));
        if (last >= first) result.covered.fill(true, int(first), int(last + 1));
        data = data || !record->data.isEmpty();
        return true;
    });
    if (!problem.isEmpty()) return hex_refusal(path, problem);
    if (!ended) {
        return hex_refusal(path, QStringLiteral("the file ends without its end-of-file record "
                                                "(:00000001FF): it may have been cut short"));
    }
    if (!data) return hex_refusal(path, QStringLiteral("the file holds no data record"));
    image = loaded;
    return result;
}

// A text or HEX image file, read whole within the cap both share; kind names it in the refusal.
ChosenFile read_image_file(const QString& path, const char* kind)
{
    return read_chosen(path, kMaxTextImageBytes, image_too_large(path, kind));
}

// Every line that holds anything is a record.
bool looks_like_hex(const QByteArray& bytes)
{
    bool any = false;
    bool all = true;
    intelhex::forEachLine(bytes, [&](QByteArrayView line, qsizetype) {
        const QByteArrayView t = line.trimmed();
        if (t.isEmpty()) return true;
        any = true;
        all = t.front() == ':';
        return all;
    });
    return any && all;
}

}  // namespace

ImageOutcome saveImage(const QString& path, Format format, const ImageBytes& image, int device_size)
{
    switch (format) {
    case Format::Text: return saveTextImage(path, image, device_size);
    case Format::Binary: return saveBinaryImage(path, image, device_size);
    case Format::Hex: return saveHexImage(path, image, device_size);
    }
    return saveTextImage(path, image, device_size);
}

LoadResult loadTextImage(const QString& path, ImageBytes& image)
{
    const ChosenFile file = read_image_file(path, "text image");
    if (file.refusal) return LoadResult::refused(*file.refusal);
    return load_text(path, file.bytes, image);
}

LoadResult loadHexImage(const QString& path, ImageBytes& image)
{
    const ChosenFile file = read_image_file(path, "HEX image");
    if (file.refusal) return LoadResult::refused(*file.refusal);
    return load_hex(path, file.bytes, image);
}

LoadResult loadImage(const QString& path, ImageBytes& image)
{
    const ChosenFile file = read_image_file(path, "image file");
    if (file.refusal) return LoadResult::refused(*file.refusal);
    if (looks_like_hex(file.bytes)) return load_hex(path, file.bytes, image);
    return load_text(path, file.bytes, image);
}

int LoadResult::coveredBelow(int size) const
{
    int n = 0;
    for (int a = 0; a < size && a < covered.size(); ++a) n += covered.testBit(a) ? 1 : 0;
    return n;
}

LoadResult parseImage(Format format, const QByteArray& bytes, const QString& name,
                      ImageBytes& image)
{
    switch (format) {
    case Format::Binary:
        if (bytes.size() > kImageEntries)
            return LoadResult::refused(ImageOutcome::refused(binary_too_long(name)));
        return load_binary(bytes, image);
    case Format::Text:
    case Format::Hex: break;
    }
    const char* kind = format == Format::Text ? "text image" : "HEX image";
    if (bytes.size() > kMaxTextImageBytes)
        return LoadResult::refused(ImageOutcome::refused(image_too_large(name, kind)));
    return format == Format::Text ? load_text(name, bytes, image) : load_hex(name, bytes, image);
}

QStringList loadNotes(const QString& path, const LoadResult& loaded, const DeviceInfo* device)
{
    QStringList notes;
    if (!loaded.ok) return notes;
    if (loaded.skippedLines == 1) {
        notes << QStringLiteral("%1: line %2 is not an image line (an address and sixteen bytes "
                                "in 55 characters) and was skipped. The other lines were loaded.")
                     .arg(shown(path))
                     .arg(loaded.firstSkipped);
    } else if (loaded.skippedLines > 1) {
        notes << QStringLiteral("%1: %2 lines are not image lines (an address and sixteen bytes "
                                "in 55 characters) and were skipped, the first of them line %3. "
                                "The other lines were loaded.")
                     .arg(shown(path))
                     .arg(loaded.skippedLines)
                     .arg(loaded.firstSkipped);
    }
    // A text image is the programmer's own and is loaded whole whatever device is selected.
    // A raw binary image is taken as it is, however long; an Intel HEX file names its
    // addresses, and one that leaves part of the device out may be a partial file by mistake.
    if (device && loaded.format == Format::Hex) {
        const int covered = loaded.coveredBelow(device->size);
        if (covered < device->size) {
            notes << QStringLiteral("%1 covers %2 of the %3's %4 bytes; the rest of the image is "
                                    "FF (erased), and a Write puts FF there.")
                         .arg(shown(path))
                         .arg(covered)
                         .arg(device->name())
                         .arg(device->size);
        }
    }
    if (device && loaded.format != Format::Text && loaded.extent > device->size) {
        notes << QStringLiteral("%1 reaches address %2, past the end of the %3 at %4. The bytes "
                                "past its end are kept in the image but not written to the chip "
                                "(nor verified or saved) while the %3 is selected.")
                     .arg(shown(path), outcome_address(loaded.extent - 1), device->name(),
                          outcome_address(device->size - 1));
    }
    return notes;
}

}  // namespace imagefiles
