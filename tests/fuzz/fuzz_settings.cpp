// Settings file: any bytes as the file beside the program. Either it is refused with the
// settings alert and no entry changes, or what was read survives a save: the saved file holds
// exactly 100 lines ending in CR LF, loading it gives the same entries, and a file that was
// already such lines (up to 100 of them) comes back byte for byte at the start of the saved one.

#include "fuzzinput.h"
#include "settingsfile.h"

#include <QByteArrayView>

namespace {

SettingsArray filled(const QString& text)
{
    SettingsArray s;
    s.fill(text);
    return s;
}

// Up to 100 lines, each ending in CR LF, with no other CR or LF.
bool savedForm(QByteArrayView data)
{
    if (!data.endsWith("\r\n") || data.count('\n') > 100) return false;
    for (qsizetype i = 0; i < data.size(); ++i) {
        if (data[i] == '\n' && (i == 0 || data[i - 1] != '\r')) return false;
        if (data[i] == '\r' && (i + 1 == data.size() || data[i + 1] != '\n')) return false;
    }
    return true;
}

QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString path = fuzz::inputFile(data, size, QStringLiteral("settings.ini"));
    SettingsArray settings = filled(QStringLiteral("kept"));
    if (const auto refused = settings_file(QStringLiteral("load"), path, settings)) {
        if (refused->caption != QLatin1String("Ini file load/save error"))
            fuzz::broken("a refusal under another caption");
        if (settings != filled(QStringLiteral("kept"))) fuzz::broken("a refused file set entries");
        return 0;
    }

    const QString saved = fuzz::inputFile(nullptr, 0, QStringLiteral("saved.ini"));
    if (settings_file(QStringLiteral("save"), saved, settings)) fuzz::broken("the save failed");
    const QByteArray written = contents(saved);
    if (written.count("\r\n") != 100 || written.count('\r') != 100 || written.count('\n') != 100)
        fuzz::broken("the save is not 100 CR LF lines");
    const QByteArrayView input(reinterpret_cast<const char*>(data), qsizetype(size));
    if (savedForm(input) && !written.startsWith(input)) fuzz::broken("a line lost its bytes");

    SettingsArray back = filled(QStringLiteral("other"));
    if (settings_file(QStringLiteral("load"), saved, back))
        fuzz::broken("the saved file is refused");
    for (int n = 1; n <= 100; ++n) {
        if (back[n] != settings[n]) fuzz::broken("an entry changed from load to save to load");
    }
    return 0;
}
