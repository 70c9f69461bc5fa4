/*
 * Tests the file dialog wrappers FileOpenDialog and FileSaveDialog by swapping in a scripted
 * backend through setFileDialogBackend, then checking the FileChoice each returns and the alerts
 * it raises. FakeBackend answers, cancels or throws on demand and records the arguments it was
 * given, while AlertRecorder captures each AlertWindow and closes any other modal window. Each
 * test installs a backend that lives on its own stack, and cleanup clears it after every test. The
 * last two tests install none and drive the real QFileDialog through its line edit and buttons.
 * Filters are checked in both forms: the comma-separated description and the Qt filter string the
 * backend receives.
 */
#include "alert.h"
#include "errortext.h"
#include "filedialogs.h"
#include "modalanswerer.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>

using namespace dialogs;

namespace {

// Answers every dialog from a script; records what it was asked.
class FakeBackend : public FileDialogBackend {
public:
    // Both dialogs return this when no failure is set; left empty it acts as a cancel, which
    // cancelIsSilent relies on.
    std::optional<QString> answer;
    int filter = 0;  //!< the filter a save dialog was left on
    // When set, respond throws it before reading answer, so an answer set alongside never reaches
    // the caller.
    std::optional<AppError> failure;
    // Counts every call to either dialog; a description the filter conversion refuses stops the
    // wrappers before this goes up.
    int calls = 0;
    QStringList lastArguments;  //!< title, directory, initial name, filter
    // Holds the confirmOverwrite flag of the last save; open calls leave it untouched.
    bool lastConfirm = false;

    std::optional<QString> openFile(const QString& title, const QString& directory,
                                    const QString& initialName, const QString& qtFilter) override
    {
        // The backend takes the directory before the initial name, while the wrappers take the
        // initial name first.
        return respond({title, directory, initialName, qtFilter});
    }
    std::optional<DialogAnswer> saveFile(const QString& title, const QString& directory,
                                         const QString& initialName, const QString& qtFilter,
                                         bool confirmOverwrite) override
    {
        lastConfirm = confirmOverwrite;
        const std::optional<QString> path = respond({title, directory, initialName, qtFilter});
        if (!path) return std::nullopt;
        // A save answer pairs the path with the filter index from the filter field, which tests
        // may set out of range.
        return DialogAnswer{*path, filter};
    }

private:
    std::optional<QString> respond(const QStringList& arguments)
    {
        // Counting and recording happen before the throw, so a failing call still shows in calls
        // and lastArguments.
        ++calls;
        lastArguments = arguments;
        if (failure) throw *failure;
        return answer;
    }
};

// One alert as seen: its window title, the plain text of its message and the message font's point
// size.
struct AlertSeen {
    QString caption;
    QString text;
    double pointSize = 0;
};

// Records and closes every alert; closes any other modal window so nothing can hang.
class AlertRecorder {
public:
    QList<AlertSeen> alerts;
    ModalAnswerer answerer{[this](QWidget* widget) {
        if (auto* window = qobject_cast<AlertWindow*>(widget)) {
            alerts.append({window->windowTitle(), window->message()->toPlainText(),
                           window->message()->font().pointSizeF()});
            // Dismisses the alert through its first command button so the wrapper under test can
            // return.
            window->command1(0)->click();
        } else {
            widget->close();
        }
    }};
};

enum class Dialog { Open, Save };

// Runs one dialog with a fixed title, initial name and start folder, passing false to the open and
// true to the save as the last argument; the filter defaults to one valid pair.
FileChoice run(Dialog dialog, const QString& filter = QStringLiteral("Text files,*.txt"))
{
    if (dialog == Dialog::Open)
        return FileOpenDialog(QStringLiteral("Title"), QStringLiteral("init"),
                              QStringLiteral("/start"), filter, false);
    return FileSaveDialog(QStringLiteral("Title"), QStringLiteral("init"), QStringLiteral("/start"),
                          filter, true);
}

}  // namespace

class TestFileDialogs : public QObject {
    Q_OBJECT
private slots:
    // Each test points the wrappers at a FakeBackend on its own stack, so clearing it here keeps
    // the next test from reaching a destroyed object.
    void cleanup() { setFileDialogBackend(nullptr); }

    void dialogFilter_data();
    void dialogFilter();
    void choiceParts_data();
    void choiceParts();
    void cancelIsSilent_data();
    void cancelIsSilent();
    void failureAlertsOnce_data();
    void failureAlertsOnce();
    void argumentsReachBackend();
    void chosenFilter_data();
    void chosenFilter();
    void qtOpenDialogAcceptsMissingFile();
    void qtSaveDialogTellsFilter();
};

// For 'Images,*.txt;*.bin' DialogFilter keeps the pattern list whole in
// 'Images(*.txt;*.bin)|*.txt;*.bin', and QtFileFilter turns its semicolons into spaces, giving
// 'Images (*.txt *.bin)'.
void TestFileDialogs::dialogFilter_data()
{
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("expected");  //!< empty: a failure
    QTest::addColumn<QString>("qtFilter");
    QTest::newRow("two pairs") << "Text files,*.txt,Binary files,*.bin"
                               << "Text files(*.txt)|*.txt|Binary files(*.bin)|*.bin"
                               << "Text files (*.txt);;Binary files (*.bin)";
    QTest::newRow("hex") << "Hex files,*.hex"
                         << "Hex files(*.hex)|*.hex"
                         << "Hex files (*.hex)";
    QTest::newRow("several patterns") << "Images,*.txt;*.bin"
                                      << "Images(*.txt;*.bin)|*.txt;*.bin"
                                      << "Images (*.txt *.bin)";
    // Three items leave a name without a pattern, which DialogFilter refuses with AppError, as it
    // does empty text.
    QTest::newRow("odd item count") << "Text files,*.txt,Binary files" << QString() << QString();
    QTest::newRow("empty") << QString() << QString() << QString();
}

void TestFileDialogs::dialogFilter()
{
    QFETCH(QString, description);
    QFETCH(QString, expected);
    QFETCH(QString, qtFilter);
    // An empty expected value marks a description that must throw; QtFileFilter is then not tried.
    if (expected.isEmpty()) {
        QVERIFY_THROWS_EXCEPTION(AppError, DialogFilter(description));
        return;
    }
    QCOMPARE(DialogFilter(description), expected);
    QCOMPARE(QtFileFilter(expected), qtFilter);
}

// Each row is a chosen path with the folder and name a FileChoice must split it into; for '/a.txt'
// the folder keeps its root slash rather than being empty.
void TestFileDialogs::choiceParts_data()
{
    // QChar(255) is the separator packed() puts between the three parts.
    const QChar y(255);
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("directory");
    QTest::addColumn<QString>("name");
    QTest::newRow("plain") << "/data/a.txt"
                           << "/data"
                           << "a.txt";
    QTest::newRow("nested") << "/home/u/ee/dump.bin"
                            << "/home/u/ee"
                            << "dump.bin";
    QTest::newRow("root") << "/a.txt"
                          << "/"
                          << "a.txt";
    // Character 255 inside names: the packed text can no longer be split, the parts still hold.
    QTest::newRow("255 in name") << "/data/caf" + QString(y) + ".txt"
                                 << "/data"
                                 << "caf" + QString(y) + ".txt";
    QTest::newRow("255 in folder") << "/d" + QString(y) + "r/" + QString(y) + "a" + QString(y)
                                   << "/d" + QString(y) + "r" << QString(y) + "a" + QString(y);
}

void TestFileDialogs::choiceParts()
{
    QFETCH(QString, path);
    QFETCH(QString, directory);
    QFETCH(QString, name);
    FakeBackend backend;
    backend.answer = path;
    setFileDialogBackend(&backend);
    AlertRecorder recorder;

    // The same backend answer goes through both dialogs, so open and save must split a path alike.
    for (Dialog dialog : {Dialog::Open, Dialog::Save}) {
        const FileChoice choice = run(dialog);
        QCOMPARE(choice.path, path);
        QCOMPARE(choice.directory, directory);
        QCOMPARE(choice.name, name);
        QVERIFY(!choice.isEmpty());
        // For the plain row this is '/data/a.txt', 255, '/data', 255, 'a.txt'.
        QCOMPARE(choice.packed(), path + QChar(255) + directory + QChar(255) + name);
    }
    QVERIFY(recorder.alerts.isEmpty());
}

void TestFileDialogs::cancelIsSilent_data()
{
    QTest::addColumn<Dialog>("dialog");
    QTest::addColumn<bool>("cancelAsError");
    QTest::newRow("open, cancelled") << Dialog::Open << false;
    QTest::newRow("save, cancelled") << Dialog::Save << false;
    // Error 32755 with 'Cancel was selected.' counts as a cancel, not a failure, so it must raise
    // no alert.
    QTest::newRow("open, cancel raised as 32755") << Dialog::Open << true;
    QTest::newRow("save, cancel raised as 32755") << Dialog::Save << true;
}

void TestFileDialogs::cancelIsSilent()
{
    QFETCH(Dialog, dialog);
    QFETCH(bool, cancelAsError);
    FakeBackend backend;
    if (cancelAsError) backend.failure = AppError(32755, QStringLiteral("Cancel was selected."));
    setFileDialogBackend(&backend);
    AlertRecorder recorder;

    // A cancel, plain or raised, yields an empty choice whose packed text is also empty, after
    // exactly one backend call.
    const FileChoice choice = run(dialog);
    QCOMPARE(backend.calls, 1);
    QVERIFY(choice.isEmpty());
    QVERIFY(choice.packed().isEmpty());
    QVERIFY(recorder.alerts.isEmpty());
}

void TestFileDialogs::failureAlertsOnce_data()
{
    QTest::addColumn<Dialog>("dialog");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<double>("pointSize");
    QTest::addColumn<bool>("backendCalled");
    QTest::addColumn<QString>("text");
    // The alert text starts with the error number as eight hex digits, 70 giving 0x00000046, then
    // a blank line and util::ErrorText for that number.
    const QString locked = "Error Code: 0x00000046\n\n" + util::ErrorText(70, QString());
    // A one-item filter fails as error 9 before any backend call; CR LF in its ErrorText is turned
    // into LF, the line break the recorded alert text is expected to hold.
    const QString badFilter =
        "Error Code: 0x00000009\n\n"
        + util::ErrorText(9, QStringLiteral("Subscript out of range")).replace("\r\n", "\n");
    // Open alerts use caption 'File open error' at 14.25 points, save alerts 'File save error' at
    // 12.
    QTest::newRow("open, backend fails") << Dialog::Open << "Text files,*.txt"
                                         << "File open error" << 14.25 << true << locked;
    QTest::newRow("save, backend fails") << Dialog::Save << "Text files,*.txt"
                                         << "File save error" << 12.0 << true << locked;
    QTest::newRow("open, odd filter") << Dialog::Open << "Text files"
                                      << "File open error" << 14.25 << false << badFilter;
    QTest::newRow("save, odd filter") << Dialog::Save << "Text files"
                                      << "File save error" << 12.0 << false << badFilter;
}

void TestFileDialogs::failureAlertsOnce()
{
    QFETCH(Dialog, dialog);
    QFETCH(QString, filter);
    QFETCH(QString, caption);
    QFETCH(double, pointSize);
    QFETCH(bool, backendCalled);
    QFETCH(QString, text);
    FakeBackend backend;
    // An answer is set as well, so a filled choice would show the failure being passed over.
    backend.answer = QStringLiteral("/data/a.txt");
    backend.failure = AppError(70, QStringLiteral("Permission denied"));
    setFileDialogBackend(&backend);
    AlertRecorder recorder;

    const FileChoice choice = run(dialog, filter);
    QVERIFY(choice.isEmpty());
    QCOMPARE(backend.calls, backendCalled ? 1 : 0);
    // Exactly one alert, whichever step failed, backend or filter conversion.
    QCOMPARE(recorder.alerts.size(), 1);
    QCOMPARE(recorder.alerts[0].caption, caption);
    QCOMPARE(recorder.alerts[0].pointSize, pointSize);
    QCOMPARE(recorder.alerts[0].text, text);
}

// No answer is set, so every call here ends as a silent cancel; only the arguments the backend saw
// are checked, including a null initial name passed through as a null QString.
void TestFileDialogs::argumentsReachBackend()
{
    FakeBackend backend;
    setFileDialogBackend(&backend);
    FileOpenDialog(QStringLiteral("Select EE data file to load"), QString(),
                   QStringLiteral("/home/u"), QStringLiteral("Text files,*.txt,Binary files,*.bin"),
                   false);
    QCOMPARE(backend.lastArguments,
             QStringList({"Select EE data file to load", "/home/u", QString(),
                          "Text files (*.txt);;Binary files (*.bin)"}));
    FileSaveDialog(QStringLiteral("Save"), QStringLiteral("x.txt"), QStringLiteral("/d"),
                   QStringLiteral("Text files,*.txt"), true);
    QCOMPARE(backend.lastArguments, QStringList({"Save", "/d", "x.txt", "Text files (*.txt)"}));
    // The wrappers' last argument reaches the backend as confirmOverwrite, true here and false in
    // the next call.
    QVERIFY(backend.lastConfirm);
    FileSaveDialog(QStringLiteral("Save"), QString(), QString(), QStringLiteral("Text files,*.txt"),
                   false);
    QVERIFY(!backend.lastConfirm);
}

void TestFileDialogs::chosenFilter_data()
{
    QTest::addColumn<int>("given");
    QTest::addColumn<int>("expected");
    // The index a backend reports is kept only within the filters given; three pairs allow 0 to 2.
    QTest::newRow("first") << 0 << 0;
    QTest::newRow("last") << 2 << 2;
    // A backend that names a filter it was not given: the first, the default, holds.
    QTest::newRow("past the last") << 3 << 0;
    // An index below the range also falls back to 0.
    QTest::newRow("negative") << -1 << 0;
}

void TestFileDialogs::chosenFilter()
{
    QFETCH(int, given);
    QFETCH(int, expected);
    FakeBackend backend;
    backend.answer = QStringLiteral("/data/a");
    backend.filter = given;
    setFileDialogBackend(&backend);
    const FileChoice choice =
        run(Dialog::Save, QStringLiteral("Text,*.txt,Binary,*.bin,HEX,*.hex"));
    QCOMPARE(choice.path, QStringLiteral("/data/a"));
    QCOMPARE(choice.filter, expected);
}

// The real QFileDialog: a name that does not exist is accepted when its folder exists; a name
// in a missing folder is refused with a warning and the dialog stays open.
void TestFileDialogs::qtOpenDialogAcceptsMissingFile()
{
    // The temporary folder exists, while its 'nowhere' subfolder does not.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString missingFile = dir.filePath(QStringLiteral("new.txt"));
    const QString missingFolder = dir.filePath(QStringLiteral("nowhere/new.txt"));

    int warnings = 0;
    bool stayedOpen = false;
    bool wrongWindow = false;
    // Called for the file dialog and again, while Open's click is still running, for the warning
    // box, which is counted and closed so the click can return.
    ModalAnswerer answerer([&](QWidget* widget) {
        if (auto* box = qobject_cast<QMessageBox*>(widget)) {
            ++warnings;
            box->close();
            return;
        }
        auto* dialog = qobject_cast<QFileDialog*>(widget);
        // The name edit is found by object name and the Open button by role; if either is missing
        // the window is flagged and closed so the test fails instead of hanging.
        auto* edit =
            dialog ? dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")) : nullptr;
        auto* buttons = dialog ? dialog->findChild<QDialogButtonBox*>() : nullptr;
        QPushButton* open = buttons ? buttons->button(QDialogButtonBox::Open) : nullptr;
        if (!edit || !open) {
            wrongWindow = true;
            widget->close();
            return;
        }
        edit->setText(missingFolder);
        open->click();  // the warning box is answered from within
        // Read right after the refused click: a dialog still visible means the missing folder did
        // not close it.
        stayedOpen = dialog->isVisible();
        edit->setText(missingFile);
        open->click();
    });

    const FileChoice choice =
        FileOpenDialog(QStringLiteral("Select EE data file to load"), QString(), dir.path(),
                       QStringLiteral("Text files,*.txt"), false);
    QVERIFY(!wrongWindow);
    QCOMPARE(warnings, 1);
    QVERIFY(stayedOpen);
    // The accepted missing file is split into folder and name like any other choice.
    QCOMPARE(choice.path, missingFile);
    QCOMPARE(choice.directory, dir.path());
    QCOMPARE(choice.name, QStringLiteral("new.txt"));
}

// The real save dialog says which filter the user left it on.
void TestFileDialogs::qtSaveDialogTellsFilter()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString chosen = dir.filePath(QStringLiteral("dump"));
    bool wrongWindow = false;
    ModalAnswerer answerer([&](QWidget* widget) {
        auto* dialog = qobject_cast<QFileDialog*>(widget);
        auto* edit =
            dialog ? dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")) : nullptr;
        auto* buttons = dialog ? dialog->findChild<QDialogButtonBox*>() : nullptr;
        QPushButton* save = buttons ? buttons->button(QDialogButtonBox::Save) : nullptr;
        if (!edit || !save) {
            wrongWindow = true;
            widget->close();
            return;
        }
        // Selects the Qt form of the third filter, so the choice must report index 2.
        dialog->selectNameFilter(QStringLiteral("Intel HEX files (*.hex)"));
        edit->setText(chosen);
        save->click();
    });

    const FileChoice choice = FileSaveDialog(
        QStringLiteral("Select name to save EE data"), QString(), dir.path(),
        QStringLiteral("Text files,*.txt,Binary files,*.bin,Intel HEX files,*.hex"), true);
    QVERIFY(!wrongWindow);
    QCOMPARE(choice.path, chosen);
    QCOMPARE(choice.filter, 2);
}

// Creates the application object and runs every private slot, calling cleanup after each one.
QTEST_MAIN(TestFileDialogs)
#include "tst_filedialogs.moc"
