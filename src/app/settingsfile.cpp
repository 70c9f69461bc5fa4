#include "settingsfile.h"

#include "apperror.h"
#include "boundedfile.h"
#include "fileerror.h"
#include "intelhex.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringDecoder>

#include <cerrno>

namespace {

constexpr int kLines = 100;
// A settings file is a hundred short lines; anything far larger is not one, and is neither read
// whole nor handed on.
constexpr qint64 kMaxFileBytes = 1 << 20;
// Entry 1 holds a folder; no path comes near this.
constexpr qsizetype kMaxLineBytes = 32 * 1024;
const QByteArray kFreshFile = " \r\n \r\n";

const QString kCaption = QStringLiteral("Ini file load/save error");
const QString kMessage = QStringLiteral(
    "This is usually the result of another program taking over the INI file for this program.  "
    "This can typically be resolved by deleting the INI file in this program's directory and "
    "then re-starting the program");

[[noreturn]] void fail(const QFileDevice& file) { throw fileerror::FileError(file, errno); }

void openOrFail(QFileDevice& file, QIODevice::OpenMode mode)
{
    errno = 0;
    if (!file.open(mode)) fail(file);
}

void writeOrFail(QFileDevice& file, const QByteArray& bytes)
{
    errno = 0;
    if (file.write(bytes) != bytes.size()) fail(file);
}

// Lines keep their bytes from load to save, whoever wrote them. A line of valid UTF-8 (what this
// program writes) is read as text; in any other line each byte from 0x80 up is kept as the lone
// low surrogate U+DC00 + byte, which no valid UTF-8 line yields, and is written back as that byte.
QString decodeLine(QByteArrayView line)
{
    QStringDecoder utf8(QStringDecoder::Utf8,
                        QStringDecoder::Flag::ConvertInitialBom | QStringDecoder::Flag::Stateless);
    QString text = utf8(line);
    if (!utf8.hasError()) return text;
    text.clear();
    text.reserve(line.size());
    for (const char c : line) {
        const auto byte = static_cast<uchar>(c);
        text += byte < 0x80 ? QChar(byte) : QChar(char16_t(0xDC00 + byte));
    }
    return text;
}

QByteArray encodeLine(const QString& entry)
{
    QByteArray bytes;
    qsizetype run = 0;  // start of the text not yet encoded
    for (qsizetype i = 0; i < entry.size(); ++i) {
        const char16_t c = entry.at(i).unicode();
        const bool keptByte =
            c >= 0xDC80 && c <= 0xDCFF && (i == 0 || !entry.at(i - 1).isHighSurrogate());
        if (!keptByte) continue;
        bytes += QStringView(entry).mid(run, i - run).toUtf8();
        bytes += char(c - 0xDC00);
        run = i + 1;
    }
    return bytes + QStringView(entry).mid(run).toUtf8();
}

void save(const QString& path, const SettingsArray& settings)
{
    // A pipe would hold the program in the open until something read it, and a device is no
    // place for settings.
    const QFileInfo info(path);
    if (info.exists() && !info.isFile())
        throw AppError(errnum::kPathAccess, QStringLiteral("not a regular file"));
    if (file_exists(path)) {
        // A read-only file is still overwritten.
        QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::WriteOwner
                                        | QFileDevice::WriteUser);
    }
    QByteArray text;
    for (int n = 1; n <= kLines; ++n) {
        // An entry that would span lines would move every entry after it; it is left empty, so
        // the next start falls back to that entry's default.
        const bool oneLine =
            !settings[n].contains(QLatin1Char('\r')) && !settings[n].contains(QLatin1Char('\n'));
        if (oneLine) text += encodeLine(settings[n]);
        text += "\r\n";
    }
    // Written under a temporary name and renamed over the old file once complete, so a crash
    // or a full disk never leaves half a file: the device ID in it is handed out only once.
    QSaveFile file(path);
    // A file we may write in a folder we may not create files in is still written, in place.
    file.setDirectWriteFallback(true);
    openOrFail(file, QIODevice::WriteOnly);
    writeOrFail(file, text);
    errno = 0;
    if (!file.commit()) fail(file);
}

// The lines of bytes, at most kLines: each ends at CR LF, at a lone LF or at a lone CR; a final
// line end opens no new line.
QList<QByteArrayView> splitLines(QByteArrayView bytes)
{
    QList<QByteArrayView> lines;
    intelhex::forEachLine(bytes, [&lines](QByteArrayView line, qsizetype) {
        lines.append(line);
        return lines.size() < kLines;
    });
    return lines;
}

void load(const QString& path, SettingsArray& settings)
{
    boundedfile::Contents file = boundedfile::readRegularFile(path, kMaxFileBytes);
    using boundedfile::Status;
    // A link leading nowhere is written through like a missing file; a link loop then fails.
    const bool missing = file.status == Status::Missing
                         || (file.status == Status::NotRegular && !QFileInfo::exists(path));
    if (missing || (file.status == Status::Read && file.bytes.isEmpty())) {
        QFile fresh(path);
        openOrFail(fresh, QIODevice::WriteOnly | QIODevice::Truncate);
        writeOrFail(fresh, kFreshFile);
        fresh.close();
        file.status = Status::Read;
        file.bytes = kFreshFile;
    }
    if (file.status != Status::Read) throw file.error;

    // The whole file is checked before any entry changes: a file that is not a settings file
    // leaves every entry as it was.
    const QList<QByteArrayView> lines = splitLines(file.bytes);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines[i].size() > kMaxLineBytes) {
            throw AppError(
                fileerror::kFileFailure,
                QStringLiteral("line %1 is longer than %2 bytes").arg(i + 1).arg(kMaxLineBytes));
        }
    }
    for (qsizetype i = 0; i < lines.size(); ++i) settings[i + 1] = decodeLine(lines[i]);
}

}  // namespace

std::optional<Report> settings_file(const QString& mode, const QString& path,
                                    SettingsArray& settings)
{
    const QString m = mode.toLower();
    try {
        if (m == QLatin1String("save")) save(path, settings);
        else if (m == QLatin1String("load")) load(path, settings);
    } catch (const AppError& e) {
        return Report::failure(kCaption, e, kMessage);
    }
    return std::nullopt;
}

bool file_exists(const QString& path) { return !path.isEmpty() && QFileInfo(path).isFile(); }

QString settingsFilePath()
{
    QString name = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    if (name.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive)) name.chop(4);
    name += QStringLiteral(".ini");

    const QString programDir = QCoreApplication::applicationDirPath();
    if (QFileInfo(programDir).isWritable()) return QDir(programDir).filePath(name);

    // An installed program: the user's own configuration folder.
    const QString configDir = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    QDir().mkpath(configDir);
    return QDir(configDir).filePath(name);
}
