#pragma once
// What eeprom-cli says: results on standard output (or one JSON object with --json), every
// failure as one line on standard error naming the port, the file or the address, and a
// progress bar on standard error while a transfer runs, when standard error is a terminal and
// --quiet is not given.

#include <QElapsedTimer>
#include <QJsonObject>
#include <QString>

namespace cli {

class Output {
public:
    Output(bool quiet, bool json);

    bool json() const { return json_; }
    //! A line of the result on standard output (left out with --json).
    void say(const QString& text);
    //! One line on standard error: "eeprom-cli: " and text.
    void fail(const QString& text);
    //! Something the user should know that is no failure, on standard error like a failure
    //! (so the output stays the result alone).
    void note(const QString& text) { fail(text); }
    //! The JSON result that --json prints at the end.
    QJsonObject& result() { return result_; }
    //! Prints the JSON result (with --json); call once, at the end.
    void finish(int exitCode);

    //! A transfer of total bytes starts; what names it ("Reading 24AA16").
    void startProgress(const QString& what, qint64 total);
    void progress(qint64 done);
    //! The running bar's total, once it is known.
    void setProgressTotal(qint64 total) { total_ = total; }
    void endProgress();

private:
    void draw(qint64 done);

    bool quiet_;
    bool json_;
    bool bar_;  //!< standard error is a terminal and the bar is wanted
    QJsonObject result_;
    QString what_;
    qint64 total_ = 0;
    qint64 last_drawn_ms_ = -1;
    bool drawn_ = false;
    QElapsedTimer clock_;
};

}  // namespace cli
