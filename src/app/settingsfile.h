#pragma once
// The settings file: 100 lines, line n holding entry n of the main window's settings, each
// ending with CR LF. A failure is handed back as a report for the window to show; it is never
// fatal.

#include "report.h"
#include "settings.h"

#include <QString>

#include <optional>

// mode "load" (any letter case): reads at most 100 lines into entries 1.., leaving later
// entries as they were; a missing or empty file is first created holding two lines of a single
// blank. mode "save": writes entries 1..100, also over a read-only file. Other modes do nothing.
// Returns the "Ini file load/save error" report when the file could not be read or written;
// entries read before the failure keep their new values.
std::optional<Report> settings_file(const QString& mode, const QString& path,
                                    SettingsArray& settings);

// True when path names an existing file (not a folder). False for an empty path and for one
// ending in a folder separator or in a character that sorts before "0".
bool file_exists(const QString& path);

// The program's folder, its executable's name and ".ini" when that folder is writable;
// otherwise the same file name in the per-user configuration folder (created when missing).
QString settingsFilePath();
