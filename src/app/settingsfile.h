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
// blank. Lines end with CR LF, LF or CR. mode "save": writes entries 1..100, each ending with
// CR LF, also over a read-only file; the file is replaced whole and is on the disk when save
// returns nothing, and a save that failed leaves the old file as it was. Other modes do
// nothing. Every line keeps its bytes from load to save, whatever its encoding; an entry
// holding a line break is saved empty.
// Returns the "Ini file load/save error" report when the file could not be read or written (a
// full disk, a read-only folder, ...), and when it is no settings file: not a regular file (a
// folder, a pipe, a device), larger than 1 MB or with a line longer than 32 KB. Its message is
// the fixed text, then the file named with the system's reason. A file refused that way
// changes no entry and is never opened for reading.
std::optional<Report> settings_file(const QString& mode, const QString& path,
                                    SettingsArray& settings);

// True when path names an existing regular file, or a link to one; false for an empty path.
bool file_exists(const QString& path);

// The program's folder, its executable's name and ".ini" when that folder is writable and not a
// system folder; otherwise the same file name in the per-user configuration folder (created
// when missing). An installed program's settings are the user's own even when it runs as root.
QString settingsFilePath();

// Whether dir lies under /usr or /opt, where installed programs live (links resolved).
bool isSystemFolder(const QString& dir);
