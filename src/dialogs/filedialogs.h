#pragma once
// The open and save dialogs every file choice goes through. A cancel yields an empty choice and
// no message; any other failure is reported with an alert and also yields an empty choice.

#include <QString>

#include <optional>

namespace dialogs {

// The chosen file. Kept as separate parts: a Linux file name may contain character 255, so a
// packed text cannot always be split back.
struct FileChoice {
    QString path;       //!< full path
    QString directory;  //!< path without the separator and name; "/" for a file in the root
    QString name;       //!< file name without directory
    //! The filter pair the save dialog was left on, counted from 0 in the order of the filter
    //! description; always 0 from the open dialog.
    int filter = 0;

    bool isEmpty() const { return path.isEmpty(); }
    // path, character 255, directory, character 255, name; empty for an empty choice.
    QString packed() const;
};

// "Text files,*.txt,Binary files,*.bin" -> "Text files(*.txt)|*.txt|Binary files(*.bin)|*.bin".
// Throws AppError when a description has no pattern (an odd number of items).
QString DialogFilter(const QString& description);

// The "|" filter text of DialogFilter in the "Text files (*.txt);;Binary files (*.bin)" form of
// QFileDialog; patterns separated by ";" are separated by blanks.
QString QtFileFilter(const QString& dialogFilter);

// Open dialog: the file need not exist, but its folder must. One file is chosen whatever
// multiple says. Failures: alert "File open error".
FileChoice FileOpenDialog(const QString& title, const QString& initialName,
                          const QString& directory, const QString& filterDescription,
                          bool multiple);

// Save dialog; with confirmOverwrite it asks before an existing file is replaced. The first
// pair of the filter description is in force when the dialog opens; the choice says which one
// the user left it on. Failures: alert "File save error".
FileChoice FileSaveDialog(const QString& title, const QString& initialName,
                          const QString& directory, const QString& filterDescription,
                          bool confirmOverwrite);

// What a dialog hands back: the chosen full path and the filter in force, counted from 0
// in the order of the ";;"-separated filters it was given.
struct DialogAnswer {
    QString path;
    int filter = 0;
};

// What puts the dialogs on screen. Return the chosen full path, or std::nullopt when the user
// cancels; throw AppError for a failure.
class FileDialogBackend {
public:
    virtual ~FileDialogBackend();
    virtual std::optional<QString> openFile(const QString& title, const QString& directory,
                                            const QString& initialName,
                                            const QString& qtFilter) = 0;
    virtual std::optional<DialogAnswer> saveFile(const QString& title, const QString& directory,
                                                 const QString& initialName,
                                                 const QString& qtFilter,
                                                 bool confirmOverwrite) = 0;
};

// Replaces the QFileDialog backend (not owned; nullptr restores QFileDialog).
void setFileDialogBackend(FileDialogBackend* backend);

}  // namespace dialogs
