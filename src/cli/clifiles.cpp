#include "clifiles.h"

#include "imagefiles.h"

#include <QFileInfo>

namespace cli {

std::optional<FileFormat> formatOf(const QString& path, FileFormat requested)
{
    if (requested != FileFormat::ByExtension) return requested;
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("txt")) return FileFormat::Text;
    if (suffix == QLatin1String("bin")) return FileFormat::Binary;
    if (suffix == QLatin1String("hex") || suffix == QLatin1String("ihx")) return FileFormat::Hex;
    return std::nullopt;
}

namespace {

bool unknownFormat(const QString& path, QString* problem)
{
    *problem = QStringLiteral("%1: cannot tell the format from the name; give --format text, bin "
                              "or hex")
                   .arg(path);
    return false;
}

}  // namespace

std::optional<ImageBytes> readImageFile(const QString& path, FileFormat requested, int* extent,
                                        QString* problem)
{
    const std::optional<FileFormat> format = formatOf(path, requested);
    if (!format) {
        unknownFormat(path, problem);
        return std::nullopt;
    }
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
    *extent = loaded.extent;
    return image;
}

bool writeImageFile(const QString& path, FileFormat requested, const ImageBytes& image, int size,
                    QString* problem)
{
    const std::optional<FileFormat> format = formatOf(path, requested);
    if (!format) return unknownFormat(path, problem);
    ImageOutcome saved;
    switch (*format) {
    case FileFormat::Text: saved = imagefiles::saveTextImage(path, image, size); break;
    case FileFormat::Binary: saved = imagefiles::saveBinaryImage(path, image, size); break;
    case FileFormat::Hex: saved = imagefiles::saveHexImage(path, image, size); break;
    case FileFormat::ByExtension: break;
    }
    if (!saved.ok) *problem = saved.message;
    return saved.ok;
}

}  // namespace cli
