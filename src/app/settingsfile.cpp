#include "settingsfile.h"

#include "apperror.h"
#include "boundedfile.h"
#include "durablefile.h"
#include "fileerror.h"
#include "intelhex.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringDecoder>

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

QString shown(const QString& path) { return QDir::toNativeSeparators(path); }

// A failure whose description names the file, for the report's last paragraph.
[[noreturn]] void fail(const QString& path, const AppError& error)
{
    throw AppError(error.number, QStringLiteral("%1: %2").arg(shown(path), error.description));
}

// Writes the file whole under a temporary name, synced and renamed over the old one: a crash or
// a full disk never leaves half a file, and a failure is known before anything is said to be
// stored.
void writeDurably(const QString& path, const QByteArray& bytes)
{
    if (const auto failed = durablefile::replace(path, bytes))
        throw AppError(failed->number, failed->message);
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
    // The device ID in it is handed out only once: it is on the disk when this returns.
    writeDurably(path, text);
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
        writeDurably(path, kFreshFile);
        file.status = Status::Read;
        file.bytes = kFreshFile;
    }
    if (file.status != Status::Read) fail(path, file.error);

    // The whole file is checked before any entry changes: a file that is not a settings file
    // leaves every entry as it was.
    const QList<QByteArrayView> lines = splitLines(file.bytes);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines[i].size() > kMaxLineBytes) {
            const QString why =
                QStringLiteral("line %1 is longer than %2 bytes").arg(i + 1).arg(kMaxLineBytes);
            fail(path, AppError(fileerror::kFileFailure, why));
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
        // The fixed words speak of another program holding the file; the file and the system's
        // own reason below them say what happened (a full disk, a read-only folder, ...).
        return Report::failure(kCaption, e, kMessage + QStringLiteral("\r\n\r\n") + e.description);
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
    if (!isSystemFolder(programDir) && QFileInfo(programDir).isWritable())
        return QDir(programDir).filePath(name);

    // An installed program: the user's own configuration folder.
    const QString configDir = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    QDir().mkpath(configDir);
    return QDir(configDir).filePath(name);
}

bool isSystemFolder(const QString& dir)
{
    QString path = QFileInfo(dir).canonicalFilePath();
    if (path.isEmpty()) path = QDir::cleanPath(QFileInfo(dir).absoluteFilePath());
    for (const QLatin1String root : {QLatin1String("/usr"), QLatin1String("/opt")}) {
        if (path == root || path.startsWith(QString(root) + QLatin1Char('/'))) return true;
    }
    return false;
}
