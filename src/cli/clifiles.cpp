#include "clifiles.h"

#include "imagefiles.h"

#include <QFileInfo>

namespace cli {

std::optional<FileFormat> formatOf(const QString& path, FileFormat requested, QString* problem)
{
    if (requested != FileFormat::ByExtension) return requested;
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("txt")) return FileFormat::Text;
    if (suffix == QLatin1String("bin")) return FileFormat::Binary;
    if (suffix == QLatin1String("hex") || suffix == QLatin1String("ihx")) return FileFormat::Hex;
    if (problem) {
        *problem = QStringLiteral("%1: cannot tell the format from the name; give --format "
                                  "text, bin or hex")
                       .arg(path);
    }
    return std::nullopt;
}

std::optional<ReadImage> readImageFile(const QString& path, FileFormat requested,
                                       const DeviceInfo* device, QString* problem)
{
    const std::optional<FileFormat> format = formatOf(path, requested, problem);
    if (!format) return std::nullopt;
    ImageBytes image;
    image.fill(0xFF);
    imagefiles::LoadResult loaded;
    switch (*format) {
    case FileFormat::Text: loaded = imagefiles::loadTextImage(path, image); break;
    case FileFormat::Binary: loaded = imagefiles::loadBinaryImage(path, image); break;
    case FileFormat::Hex: loaded = imagefiles::loadHexImage(path, image); break;
    case FileFormat::ByExtension: break;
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
    const imagefiles::Format as = *format == FileFormat::Binary ? imagefiles::Format::Binary
                                  : *format == FileFormat::Hex  ? imagefiles::Format::Hex
                                                                : imagefiles::Format::Text;
    const ImageOutcome saved = imagefiles::saveImage(path, as, image, size);
    if (!saved.ok) *problem = saved.message;
    return saved.ok;
}

}  // namespace cli
