#pragma once
// What eeprom-cli says: results on standard output (or one JSON object with --json, which on a
// failure carries its text and kind), every failure as one line on standard error naming the
// port, the file or the address, and a progress bar on standard error while a transfer runs,
// when standard error is a terminal and --quiet is not given. When the image goes to standard
// output, the results are said on standard error instead.

#include <QElapsedTimer>
#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace cli {

class Output {
public:
    Output(bool quiet, bool json);

    bool json() const { return json_; }
    //! Standard output carries the image: the result's lines go to standard error.
    void setImageOnStdout(bool on) { image_on_stdout_ = on; }
    //! A line of the result on standard output (left out with --json).
    void say(const QString& text);
    //! One line on standard error, "eeprom-cli: " and text, that is not a failure.
    void note(const QString& text);
    //! One line on standard error: "eeprom-cli: " and text. With --json it is also the error.
    void fail(const QString& text);
    //! A failure said already, in other words, before there was an Output (wrong usage).
    void failed(const QString& text) { failures_ << text; }
    //! The JSON result that --json prints at the end.
    QJsonObject& result() { return result_; }
    //! Prints the JSON result (with --json); call once, at the end. Unless exitCode is 0, it
    //! holds "error", the failures said, and "error_kind", the exit code's meaning.
    void finish(int exitCode);

    //! What a bar counts: bytes moved, or per cent of a job whose size is not in bytes.
    enum class Unit { Bytes, Percent };
    //! A transfer of total units starts; what names it ("Reading 24AA16").
    void startProgress(const QString& what, qint64 total, Unit unit = Unit::Bytes);
    void progress(qint64 done);
    //! The running bar's total, once it is known.
    void setProgressTotal(qint64 total) { total_ = total; }
    void endProgress();

private:
    void draw(qint64 done);

    bool quiet_;
    bool json_;
    bool bar_;  //!< standard error is a terminal and the bar is wanted
    bool image_on_stdout_ = false;
    QJsonObject result_;
    QStringList failures_;
    QString what_;
    qint64 total_ = 0;
    Unit unit_ = Unit::Bytes;
    qint64 last_drawn_ms_ = -1;
    qsizetype last_width_ = 0;  //!< the widest line of this bar yet, which each next one covers
    bool drawn_ = false;
    QElapsedTimer clock_;
};

}  // namespace cli
