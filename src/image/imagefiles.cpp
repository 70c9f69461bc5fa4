#include "imagefiles.h"

#include "apperror.h"
#include "basicutilities.h"
#include "boundedfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <array>
#include <optional>

namespace imagefiles {

namespace {

constexpr int kLineLength = 55;
constexpr int kBytesPerLine = 16;
constexpr double kLastIndex = kImageEntries - 1;
// A 24AA64 text image is 29 KB; with comments and repeated lines a real one stays far below.
constexpr qint64 kMaxTextImageBytes = 16 << 20;

enum class Access { Read, Write };

QString shown(const QString& path) { return QDir::toNativeSeparators(path); }

// A file that could not be created, opened, read or written, with the number the alert
// window explains: a missing folder, a file or folder the user may not touch, or any other
// access failure.
ImageOutcome file_failure(const QString& what, const QString& path, const QString& reason,
                          Access access)
{
    const QFileInfo file(path);
    const QFileInfo folder(file.absolutePath());
    qint32 number = errnum::kPathAccess;
    if (!folder.isDir()) {
        number = errnum::kPathNotFound;
    } else if (access == Access::Read) {
        if (file.exists() && !file.isReadable()) number = errnum::kFileLocked;
    } else if (file.exists() ? !file.isWritable() : !folder.isWritable()) {
        number = errnum::kFileLocked;
    }
    return ImageOutcome::refused(QStringLiteral("%1 %2: %3").arg(what, shown(path), reason),
                                 number);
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
    return {{}, file_failure(QStringLiteral("Cannot open the file"), path, reason, Access::Read)};
}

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

QString textImageName(const QString& path)
{
    if (path.right(4).toLower() == QLatin1String(".txt")) return path;
    return path + QStringLiteral(".txt");
}

ImageOutcome saveTextImage(const QString& path, const ImageBytes& image, int device_size)
{
    // The catalogue's largest device fills the image; the bound only keeps a stray size from
    // reading past it.
    const int size = std::min(device_size, kImageEntries);
    QByteArray text;
    text.reserve(std::max(size, 0) / kBytesPerLine * (kLineLength + 2));
    for (int a = 0; a <= size - kBytesPerLine; a += kBytesPerLine) text += text_line(image, a);

    QSaveFile file(path);
    // A file we may write in a folder we may not create files in is still written, in place.
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly)) {
        return file_failure(QStringLiteral("Cannot create the file"), path, file.errorString(),
                            Access::Write);
    }
    if (file.write(text) != text.size() || !file.commit()) {
        return file_failure(QStringLiteral("Cannot write the file"), path, file.errorString(),
                            Access::Write);
    }
    return ImageOutcome::success();
}

ImageOutcome loadTextImage(const QString& path, ImageBytes& image)
{
    const ChosenFile file = read_chosen(
        path, kMaxTextImageBytes,
        QStringLiteral("%1 is larger than %2 MB, far more than any text image; nothing was loaded")
            .arg(shown(path))
            .arg(kMaxTextImageBytes >> 20));
    if (file.refusal) return *file.refusal;
    const QByteArray& data = file.bytes;

    ImageBytes loaded = image;
    // Lines end in CR LF, LF or CR, so files edited on any system read alike.
    qsizetype pos = 0;
    int lineNumber = 0;
    while (pos < data.size()) {
        qsizetype end = pos;
        while (end < data.size() && data[end] != '\r' && data[end] != '\n') ++end;
        const qsizetype length = end - pos;
        const char* start = data.constData() + pos;
        ++lineNumber;
        pos = end + 1;
        if (end + 1 < data.size() && data[end] == '\r' && data[end + 1] == '\n') ++pos;

        // Only lines of the exact length count, so no other line is ever taken apart.
        if (length != kLineLength || start[0] == ';') continue;
        // Bytes as characters one to one, so the length is the file's byte count.
        const QString problem = apply_line(QString::fromLatin1(start, length), loaded);
        if (!problem.isEmpty()) {
            return ImageOutcome::refused(QStringLiteral("%1, line %2: %3; nothing was loaded")
                                             .arg(shown(path))
                                             .arg(lineNumber)
                                             .arg(problem));
        }
    }
    image = loaded;
    return ImageOutcome::success();
}

ImageOutcome loadBinaryImage(const QString& path, ImageBytes& image)
{
    const ChosenFile file =
        read_chosen(path, kImageEntries,
                    QStringLiteral("%1 is longer than the image's %2 bytes; nothing was loaded")
                        .arg(shown(path))
                        .arg(kImageEntries));
    if (file.refusal) return *file.refusal;
    std::copy(file.bytes.begin(), file.bytes.end(), image.begin());
    return ImageOutcome::success();
}

}  // namespace imagefiles
