/*
 * Turns a comma-separated filter description into QFileDialog filter text, shows an open or save
 * dialog through the current backend, and splits the chosen path into a FileChoice. Both public
 * dialogs run choose(), which builds the filter, calls the backend through a lambda, bounds the
 * returned filter index and catches AppError. The default backend is a non-native Qt dialog that
 * refuses a name whose folder is missing. setFileDialogBackend swaps the shared backend pointer,
 * and nullptr resets it to the Qt one.
 */
#include "filedialogs.h"

#include "alert.h"
#include "apperror.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QStringList>

namespace dialogs {

namespace {

// QFileDialog with the folder of the chosen name required to exist: without that the open
// dialog, which accepts names of files that do not exist, would hand back unusable paths.
class PathCheckingDialog : public QFileDialog {
public:
    using QFileDialog::QFileDialog;

    void accept() override
    {
        const QStringList files = selectedFiles();
        if (!files.isEmpty()) {
            const QFileInfo info(files.first());
            // A chosen folder passes unchanged; for a file name, absoluteDir() is the folder that
            // would hold it, so "/tmp/missing/a.txt" is refused when "/tmp/missing" does not
            // exist.
            if (!info.isDir() && !info.absoluteDir().exists()) {
                QMessageBox::warning(
                    this, windowTitle(),
                    QStringLiteral("%1\nThe folder does not exist.\nCheck the path and try again.")
                        .arg(QDir::toNativeSeparators(info.absolutePath())));
                // Skipping QFileDialog::accept() keeps the dialog open so the user can correct the
                // path.
                return;
            }
        }
        QFileDialog::accept();
    }
};

std::optional<QString> runDialog(QFileDialog& dialog, const QString& initialName)
{
    // Qt's own dialog everywhere, so the folder check and the overwrite question behave the
    // same on every desktop.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    // AnyFile lets a name that does not exist yet be chosen, in open mode as well as save mode.
    dialog.setFileMode(QFileDialog::AnyFile);
    if (!initialName.isEmpty()) dialog.selectFile(initialName);
    // Cancel, Escape or closing the window all give nullopt, which choose() treats as a silent
    // cancel.
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty()) return std::nullopt;
    return files.first();
}

// Which of the ";;"-separated filters the dialog was left on; 0 when it cannot tell.
int chosenFilter(const QFileDialog& dialog, const QString& qtFilter)
{
    const qsizetype index =
        qtFilter.split(QStringLiteral(";;")).indexOf(dialog.selectedNameFilter());
    // indexOf gives -1 when the selected text is not among the split filters; that and index 0
    // both yield 0.
    return index > 0 ? int(index) : 0;
}

class QtFileDialogBackend final : public FileDialogBackend {
public:
    std::optional<QString> openFile(const QString& title, const QString& directory,
                                    const QString& initialName, const QString& qtFilter) override
    {
        PathCheckingDialog dialog(nullptr, title, directory, qtFilter);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        return runDialog(dialog, initialName);
    }

    std::optional<DialogAnswer> saveFile(const QString& title, const QString& directory,
                                         const QString& initialName, const QString& qtFilter,
                                         bool confirmOverwrite) override
    {
        PathCheckingDialog dialog(nullptr, title, directory, qtFilter);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        // The option is the inverse of confirmOverwrite, so Qt asks before replacing a file only
        // when confirmOverwrite is true.
        dialog.setOption(QFileDialog::DontConfirmOverwrite, !confirmOverwrite);
        const std::optional<QString> path = runDialog(dialog, initialName);
        if (!path) return std::nullopt;
        // The filter is read after exec() returns, while the dialog still holds the user's last
        // filter choice.
        return DialogAnswer{*path, chosenFilter(dialog, qtFilter)};
    }
};

QtFileDialogBackend qtBackend;
// Every dialog goes through this pointer; it never holds nullptr because setFileDialogBackend
// substitutes qtBackend.
FileDialogBackend* currentBackend = &qtBackend;

FileChoice choiceOf(const QString& path, int filter = 0)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    FileChoice choice;
    choice.path = path;
    choice.filter = filter;
    // Splitting at the last '/': "/a.txt" gives directory "/", "d/a.txt" gives "d", and a path
    // without '/' (slash -1) gives an empty directory with the whole path as name.
    choice.directory = slash == 0 ? QStringLiteral("/") : path.left(qMax<qsizetype>(slash, 0));
    choice.name = path.mid(slash + 1);
    return choice;
}

// Runs one dialog: a cancel gives an empty choice silently, a failure an alert and then an
// empty choice.
template <typename Show>
FileChoice choose(const QString& filterDescription, const QString& caption, double fontSize,
                  Show show)
{
    try {
        const QString qtFilter = QtFileFilter(DialogFilter(filterDescription));
        const std::optional<DialogAnswer> chosen = show(qtFilter);
        // A backend that hands back an empty path counts as a cancel too.
        if (!chosen || chosen->path.isEmpty()) return {};
        // A filter the dialog was not given counts as the first.
        const int filters = int(qtFilter.count(QStringLiteral(";;"))) + 1;
        // For "Text files,*.txt,Binary files,*.bin" the Qt filter holds one ";;", so filters is 2:
        // an answer of 1 stays, while 5 or -1 becomes 0.
        const int filter = chosen->filter >= 0 && chosen->filter < filters ? chosen->filter : 0;
        return choiceOf(chosen->path, filter);
    } catch (const AppError& error) {
        // Errors from DialogFilter or from a backend arrive here; only kDialogCancel passes
        // without an alert.
        if (error.number != errnum::kDialogCancel) ShowAlert(caption, error, fontSize);
        return {};
    }
}

}  // namespace

QString FileChoice::packed() const
{
    // An empty choice packs to empty text, not to two lone separators.
    if (isEmpty()) return QString();
    return path + QChar(255) + directory + QChar(255) + name;
}

QString DialogFilter(const QString& description)
{
    const QStringList items = description.split(QLatin1Char(','));
    // An empty description splits into one empty item, so it is refused here as well.
    if (items.size() % 2 != 0) {
        // The pattern of the last description is missing: the item after the last one is read.
        throw AppError(9, QStringLiteral("Subscript out of range"));
    }
    QString filter;
    for (qsizetype i = 0; i < items.size(); i += 2) {
        // For "Text files,*.txt" this appends "Text files(*.txt)|*.txt|".
        filter += items[i] + QLatin1Char('(') + items[i + 1] + QStringLiteral(")|") + items[i + 1]
                  + QLatin1Char('|');
    }
    // Drops the trailing '|' left by the last pair.
    filter.chop(1);
    return filter;
}

QString QtFileFilter(const QString& dialogFilter)
{
    const QStringList items = dialogFilter.split(QLatin1Char('|'));
    QStringList filters;
    // Testing i + 1 keeps a trailing name without a pattern from reading past the list; that name
    // is dropped.
    for (qsizetype i = 0; i + 1 < items.size(); i += 2) {
        QString name = items[i];
        const QString pattern = items[i + 1];
        // The shown text already carries "(pattern)"; QFileDialog wants it once, blank-separated.
        const QString shownPattern = QLatin1Char('(') + pattern + QLatin1Char(')');
        // "Text files(*.txt)" with pattern "*.txt" becomes "Text files (*.txt)", and a pattern
        // "*.txt;*.log" becomes "(*.txt *.log)".
        if (name.endsWith(shownPattern)) name.chop(shownPattern.size());
        QString patterns = pattern;
        patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
        filters << name.trimmed() + QStringLiteral(" (") + patterns.simplified() + QLatin1Char(')');
    }
    return filters.join(QStringLiteral(";;"));
}

FileChoice FileOpenDialog(const QString& title, const QString& initialName,
                          const QString& directory, const QString& filterDescription,
                          bool /*multiple*/)
{
    return choose(filterDescription, QStringLiteral("File open error"), 0,
                  [&](const QString& qtFilter) -> std::optional<DialogAnswer> {
                      const std::optional<QString> path =
                          currentBackend->openFile(title, directory, initialName, qtFilter);
                      if (!path) return std::nullopt;
                      // The open backend reports no filter, so the answer always carries filter 0.
                      return DialogAnswer{*path, 0};
                  });
}

FileChoice FileSaveDialog(const QString& title, const QString& initialName,
                          const QString& directory, const QString& filterDescription,
                          bool confirmOverwrite)
{
    return choose(filterDescription, QStringLiteral("File save error"), 12,
                  [&](const QString& qtFilter) {
                      return currentBackend->saveFile(title, directory, initialName, qtFilter,
                                                      confirmOverwrite);
                  });
}

FileDialogBackend::~FileDialogBackend() = default;

void setFileDialogBackend(FileDialogBackend* backend)
{
    // nullptr falls back to the built-in Qt backend; the caller keeps ownership of any other
    // backend and must keep it alive while it is set.
    currentBackend = backend ? backend : &qtBackend;
}

}  // namespace dialogs
