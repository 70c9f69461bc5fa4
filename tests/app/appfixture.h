#pragma once
// What the main window's tests share: a window started as the program starts it (with its own
// settings file in a temporary folder), the simulated adapter as a child process on a
// pseudo-terminal, and a file dialog that answers from a queue.

#include "filedialogs.h"
#include "mainwindow.h"
#include "portsource.h"
#include "simprocess.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <deque>
#include <memory>
#include <optional>

namespace appfixture {

//! Where the windows of a test program get their ports: a test sets its factory (FakePorts, or
//! the real ports for the simulator) and the extra names its scans try.
inline PortSource& ports()
{
    static PortSource source;
    return source;
}

// The window and the folder its settings file lives in; the folder goes with the window.
struct Started {
    std::unique_ptr<QTemporaryDir> dir = std::make_unique<QTemporaryDir>();
    std::unique_ptr<MainWindow> window;

    MainWindow* operator->() const { return window.get(); }
    MainWindow& operator*() const { return *window; }
    QString settingsPath() const { return dir->filePath(QStringLiteral("eeprom-programmer.ini")); }
};

// lines (without line ends) become the settings file before start-up; none: no file at all.
// storedDevice goes into entry 4 before the load, for a file with fewer than four lines.
inline Started startWindow(const QStringList& lines = {}, const QString& storedDevice = QString(),
                           bool show = true)
{
    Started s;
    if (!lines.isEmpty()) {
        QFile file(s.settingsPath());
        if (file.open(QIODevice::WriteOnly))
            file.write((lines.join(QStringLiteral("\r\n")) + "\r\n").toUtf8());
    }
    s.window = std::make_unique<MainWindow>(s.settingsPath(), ports());
    s.window->settings()[4] = storedDevice;
    s.window->Form_Load();
    if (show) {
        s.window->show();
        if (!QTest::qWaitForWindowActive(s.window.get())) qWarning("window did not become active");
    }
    return s;
}

inline QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The simulated adapter with its chip dump, written when it ends.
class SimAdapter {
public:
    bool start(QStringList args)
    {
        args << QStringLiteral("--chip-dump") << sim_.file(QStringLiteral("chip.bin"));
        return sim_.start(args);
    }
    void stop() { sim_.stop(); }

    QString path() const { return sim_.path(); }
    //! The chip's content, written when the simulator ends.
    QByteArray chip()
    {
        stop();
        return sim_.read(QStringLiteral("chip.bin"));
    }

private:
    SimProcess sim_;
};

// A file dialog that hands out queued answers (std::nullopt: the user cancelled) and records
// the folder each dialog was started in and the filters it offered. A save answer also says
// which filter the user left the dialog on (0: the first, as the dialog opens).
class QueuedFiles : public dialogs::FileDialogBackend {
public:
    QueuedFiles() { dialogs::setFileDialogBackend(this); }
    ~QueuedFiles() override { dialogs::setFileDialogBackend(nullptr); }

    void push(std::optional<QString> answer, int filter = 0)
    {
        answers_.push_back({std::move(answer), filter});
    }
    int calls() const { return int(folders_.size()); }
    QStringList folders() const { return folders_; }
    QStringList titles() const { return titles_; }
    QStringList filters() const { return filters_; }

    std::optional<QString> openFile(const QString& title, const QString& directory, const QString&,
                                    const QString& qtFilter) override
    {
        const std::optional<dialogs::DialogAnswer> answer = next(title, directory, qtFilter);
        if (!answer) return std::nullopt;
        return answer->path;
    }
    std::optional<dialogs::DialogAnswer> saveFile(const QString& title, const QString& directory,
                                                  const QString&, const QString& qtFilter,
                                                  bool) override
    {
        return next(title, directory, qtFilter);
    }

private:
    struct Answer {
        std::optional<QString> path;
        int filter = 0;
    };

    std::optional<dialogs::DialogAnswer> next(const QString& title, const QString& directory,
                                              const QString& qtFilter)
    {
        titles_ << title;
        folders_ << directory;
        filters_ << qtFilter;
        if (answers_.empty()) return std::nullopt;
        const Answer answer = answers_.front();
        answers_.pop_front();
        if (!answer.path) return std::nullopt;
        return dialogs::DialogAnswer{*answer.path, answer.filter};
    }

    std::deque<Answer> answers_;
    QStringList folders_;
    QStringList titles_;
    QStringList filters_;
};

}  // namespace appfixture
