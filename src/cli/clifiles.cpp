/*
 * Reads and writes image files and firmware files for the command line, where the path "-" stands
 * for standard input or standard output. formatOf settles the format from the request or the
 * file's extension; readImageFile and writeImageFile then either load or save through imagefiles
 * by path, or parse and produce the bytes in memory for the standard streams. readFirmwareFile
 * does the same for HEX firmware, reading standard input with the firmware size limit and checking
 * it with check_hex_lines. Failures come back as empty results with a message in problem or in the
 * returned error.
 */
#include "clifiles.h"

#include "imagefiles.h"

#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace cli {

namespace {

const QString kStandardStream = QStringLiteral("-");

imagefiles::Format imageFormat(FileFormat format)
{
    // ByExtension never reaches this mapping, as formatOf has resolved it first.
    return format == FileFormat::Binary ? imagefiles::Format::Binary
           : format == FileFormat::Hex  ? imagefiles::Format::Hex
                                        : imagefiles::Format::Text;
}

// Standard input up to its end, or max + 1 bytes when it holds more: enough for the readers to
// refuse it as too large. Nothing, with the system's reason, when it could not be read.
std::optional<QByteArray> readStandardInput(qint64 max, QString* reason)
{
    QByteArray bytes;
    char buffer[64 * 1024];
    // With max = 4 MiB and 5 MiB waiting, the loop stops after 65 full reads holding 4 MiB + 64
    // KiB, and the result keeps 4 MiB + 1 bytes.
    while (bytes.size() <= max) {
        const size_t n = std::fread(buffer, 1, sizeof buffer, stdin);
        bytes.append(buffer, qsizetype(n));
        // A short read is the end of the input or a failure; ferror below tells which.
        if (n < sizeof buffer) break;
    }
    if (std::ferror(stdin)) {
        *reason = QString::fromLocal8Bit(std::strerror(errno));
        return std::nullopt;
    }
    return bytes.left(max + 1);
}

}  // namespace

QString fileShown(const QString& path, bool written)
{
    if (path != kStandardStream) return path;
    return written ? QStringLiteral("standard output") : QStringLiteral("standard input");
}

std::optional<FileFormat> formatOf(const QString& path, FileFormat requested, QString* problem)
{
    // An explicit format wins even for a name whose extension says otherwise.
    if (requested != FileFormat::ByExtension) return requested;
    const QString suffix = QFileInfo(path).suffix().toLower();
    // The standard streams have no name to judge by, so "-" always needs --format.
    if (path != kStandardStream) {
        if (suffix == QLatin1String("txt")) return FileFormat::Text;
        if (suffix == QLatin1String("bin")) return FileFormat::Binary;
        if (suffix == QLatin1String("hex") || suffix == QLatin1String("ihx"))
            return FileFormat::Hex;
    }
    // problem may be null here; readImageFile and writeImageFile pass theirs on.
    if (problem) {
        *problem = QStringLiteral("%1: cannot tell the format from the name; give --format "
                                  "text, bin or hex")
                       .arg(fileShown(path));
    }
    return std::nullopt;
}

std::optional<ReadImage> readImageFile(const QString& path, FileFormat requested,
                                       const DeviceInfo* device, QString* problem)
{
    const std::optional<FileFormat> format = formatOf(path, requested, problem);
    if (!format) return std::nullopt;
    ImageBytes image;
    // The image starts as erased bytes, so every address the file leaves out stays FF.
    image.fill(0xFF);
    imagefiles::LoadResult loaded;
    if (path == kStandardStream) {
        QString reason;
        const std::optional<QByteArray> bytes =
            readStandardInput(imagefiles::kMaxImageFileBytes, &reason);
        if (!bytes) {
            *problem = QStringLiteral("cannot read standard input: %1").arg(reason);
            return std::nullopt;
        }
        loaded = imagefiles::parseImage(imageFormat(*format), *bytes, fileShown(path), image);
    } else {
        switch (*format) {
        case FileFormat::Text: loaded = imagefiles::loadTextImage(path, image); break;
        case FileFormat::Binary: loaded = imagefiles::loadBinaryImage(path, image); break;
        case FileFormat::Hex: loaded = imagefiles::loadHexImage(path, image); break;
        // Cannot occur, since formatOf returned a resolved format.
        case FileFormat::ByExtension: break;
        }
    }
    if (!loaded.ok) {
        *problem = loaded.message;
        return std::nullopt;
    }
    QStringList notes = imagefiles::loadNotes(path, loaded, device);
    // A short binary file is written as it is with FF after it: the command line says so, as
    // nobody looks at the image before it reaches the chip.
    if (device && *format == FileFormat::Binary && loaded.extent < device->size) {
        notes << QStringLiteral("%1 holds %2 bytes, the %3 %4; the rest of the image is FF "
                                "(erased), and a write puts FF there.")
                     .arg(path)
                     .arg(loaded.extent)
                     .arg(device->name())
                     .arg(device->size);
    }
    return ReadImage{image, loaded.extent, loaded.covered, notes};
}

bool writeImageFile(const QString& path, FileFormat requested, const ImageBytes& image, int size,
                    QString* problem)
{
    const std::optional<FileFormat> format = formatOf(path, requested, problem);
    if (!format) return false;
    if (path == kStandardStream) {
        const QByteArray bytes = imagefiles::imageFileBytes(imageFormat(*format), image, size);
        // Counts as written only when every byte went out and the flush succeeded, so a closed or
        // full output is reported.
        const bool written =
            std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout) == size_t(bytes.size())
            && std::fflush(stdout) == 0;
        if (!written) {
            *problem = QStringLiteral("cannot write the image to standard output: %1")
                           .arg(QString::fromLocal8Bit(std::strerror(errno)));
        }
        return written;
    }
    const ImageOutcome saved = imagefiles::saveImage(path, imageFormat(*format), image, size);
    if (!saved.ok) *problem = saved.message;
    return saved.ok;
}

bootloader::HexLines readFirmwareFile(const QString& path)
{
    // A named file gets the same checks as in the boot loader window.
    if (path != kStandardStream) return bootloader::read_hex_lines(path);
    bootloader::HexLines refused;
    QString reason;
    const std::optional<QByteArray> bytes =
        readStandardInput(bootloader::kMaxHexFileBytes, &reason);
    if (!bytes) {
        refused.error = QStringLiteral("Cannot read it: %1").arg(reason);
        return refused;
    }
    // readStandardInput returns one byte beyond the limit when more is waiting, which lands here;
    // kMaxHexFileBytes >> 20 gives 4 for the message.
    if (bytes->size() > bootloader::kMaxHexFileBytes) {
        refused.error = QStringLiteral("The file is larger than %1 MB: not sent")
                            .arg(bootloader::kMaxHexFileBytes >> 20);
        return refused;
    }
    return bootloader::check_hex_lines(*bytes);
}

}  // namespace cli
