#include "settingsfile.h"

#include "apperror.h"
#include "fileerror.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>

namespace {

constexpr int kLines = 100;

const QString kCaption = QStringLiteral("Ini file load/save error");
const QString kMessage = QStringLiteral(
    "This is usually the result of another program taking over the INI file for this program.  "
    "This can typically be resolved by deleting the INI file in this program's directory and "
    "then re-starting the program");

[[noreturn]] void fail(const QFile& file) { throw fileerror::FileError(file, errno); }

void openOrFail(QFile& file, QIODevice::OpenMode mode)
{
    errno = 0;
    if (!file.open(mode)) fail(file);
}

void writeOrFail(QFile& file, const QByteArray& bytes)
{
    errno = 0;
    if (file.write(bytes) != bytes.size()) fail(file);
}

void save(const QString& path, const SettingsArray& settings)
{
    if (file_exists(path)) {
        // A read-only file is still overwritten.
        QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::WriteOwner
                                        | QFileDevice::WriteUser);
    }
    QByteArray text;
    for (int n = 1; n <= kLines; ++n) text += settings[n].toUtf8() + "\r\n";
    QFile file(path);
    openOrFail(file, QIODevice::WriteOnly | QIODevice::Truncate);
    writeOrFail(file, text);
    errno = 0;
    if (!file.flush()) fail(file);
    file.close();
}

void load(const QString& path, SettingsArray& settings)
{
    if (!file_exists(path) || QFileInfo(path).size() == 0) {
        QFile fresh(path);
        openOrFail(fresh, QIODevice::WriteOnly | QIODevice::Truncate);
        writeOrFail(fresh, " \r\n \r\n");
        fresh.close();
    }
    QFile file(path);
    openOrFail(file, QIODevice::ReadOnly);
    errno = 0;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) fail(file);
    file.close();
    if (bytes.isEmpty()) return;

    // Lines end with CR LF; a bare LF is accepted too. A final line end opens no new line.
    QList<QByteArray> lines = bytes.split('\n');
    if (bytes.endsWith('\n')) lines.removeLast();
    for (int n = 1; n <= kLines && n <= lines.size(); ++n) {
        QByteArray line = lines[n - 1];
        if (line.endsWith('\r')) line.chop(1);
        settings[n] = QString::fromUtf8(line);
    }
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

bool file_exists(const QString& path)
{
    if (path.isEmpty()) return false;
    const QChar last = path.back();
    if (last == QLatin1Char('\\') || last == QLatin1Char('/') || last < QLatin1Char('0'))
        return false;
    return QFileInfo(path).isFile();
}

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
