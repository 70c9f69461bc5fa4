/*
 * Turns a run's results, failures and progress into text on the standard streams. say writes
 * result lines to standard output, or to standard error once the image owns standard output. note
 * and fail write prefixed lines to standard error, and fail also keeps its text. With --json the
 * results gather in one object, and finish prints it once with the kept failures as its "error". A
 * progress bar, drawn only when standard error is a terminal and --quiet is off, is redrawn in
 * place, and note closes a running bar before its own line.
 */
#include "clioutput.h"

#include "clioptions.h"

#include <QJsonDocument>

#include <cstdio>
#include <unistd.h>

namespace cli {

namespace {

// 30 characters between the brackets; redraws come at most every 100 ms, except the one that
// reaches the total.
constexpr int kBarWidth = 30;
constexpr qint64 kRedrawMs = 100;

QString clock(double seconds)
{
    // Rounds to whole seconds and shows minutes with zero-padded seconds: 125.6 s becomes 126,
    // shown as "2:06".
    const int s = int(seconds + 0.5);
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace

// Whether a bar is drawn is settled once, here, from --quiet and whether standard error is a
// terminal.
Output::Output(bool quiet, bool json)
    : quiet_(quiet), json_(json), bar_(!quiet && ::isatty(STDERR_FILENO))
{}

void Output::say(const QString& text)
{
    // With --json, nothing but the final object goes to standard output, so result lines are
    // dropped rather than moved to standard error.
    if (json_) return;
    std::FILE* to = image_on_stdout_ ? stderr : stdout;
    std::fputs(qPrintable(text + u'\n'), to);
    std::fflush(to);
}

void Output::note(const QString& text)
{
    // A bar being drawn gets its newline first, so the message starts on a line of its own.
    endProgress();
    std::fputs(qPrintable(QStringLiteral("eeprom-cli: ") + text + u'\n'), stderr);
    std::fflush(stderr);
}

void Output::fail(const QString& text)
{
    QString line = text;
    // Line breaks become spaces, so each failure stays one line on standard error and one line of
    // the JSON error text.
    line.replace(QStringLiteral("\r\n"), QStringLiteral(" ")).replace(u'\n', u' ');
    failures_ << line;
    note(line);
}

void Output::finish(int exitCode)
{
    // Without --json, every failure was already said on standard error, and nothing is left to
    // print.
    if (!json_) return;
    if (exitCode != exit_code::kDone) {
        QString kind;
        // kPool equals kFile, so a pool failure reaches this switch as "file".
        switch (exitCode) {
        case exit_code::kDifferent: kind = QStringLiteral("different"); break;
        case exit_code::kUsage: kind = QStringLiteral("usage"); break;
        case exit_code::kAdapter: kind = QStringLiteral("adapter"); break;
        case exit_code::kFile: kind = QStringLiteral("file"); break;
        default: kind = QStringLiteral("failure"); break;
        }
        // Every failure is said where it happens; the words stand in only if one was not.
        const QString error = failures_.isEmpty()
                                  ? QStringLiteral("failed with exit code %1").arg(exitCode)
                                  : failures_.join(u'\n');
        result_.insert(QStringLiteral("error"), error);
        result_.insert(QStringLiteral("error_kind"), kind);
    }
    result_.insert(QStringLiteral("exit_code"), exitCode);
    std::fputs(QJsonDocument(result_).toJson(QJsonDocument::Compact).constData(), stdout);
    std::fputs("\n", stdout);
    std::fflush(stdout);
}

void Output::startProgress(const QString& what, qint64 total, Unit unit)
{
    what_ = what;
    total_ = total;
    unit_ = unit;
    last_width_ = 0;
    last_drawn_ms_ = -1;
    clock_.start();
    if (bar_) draw(0);
}

void Output::progress(qint64 done)
{
    if (!bar_ || !clock_.isValid()) return;
    // An invalid clock means no bar has started or endProgress has closed it. The throttle is
    // skipped once done reaches the total, so the bar always ends full.
    if (clock_.elapsed() - last_drawn_ms_ < kRedrawMs && done < total_) return;
    draw(done);
}

void Output::draw(qint64 done)
{
    last_drawn_ms_ = clock_.elapsed();
    // Example: 512 of 2048 bytes gives share 0.25, 7 of 30 '#' and " 25%". A total of 0 (detect
    // before it knows its size) draws an empty bar.
    const double share = total_ > 0 ? double(qMin(done, total_)) / double(total_) : 0.0;
    const int filled = int(share * kBarWidth);
    const double seconds = clock_.elapsed() / 1000.0;
    const double rate = seconds > 0 ? double(done) / seconds : 0.0;
    // Time left is the remaining units over the rate so far: 1024 of 2048 bytes after 2 s is 512
    // B/s, which shows "0:02". With no rate yet it shows "-:--".
    const QString left = rate > 0 ? clock(double(total_ - done) / rate) : QStringLiteral("-:--");
    QString line = QStringLiteral("%1 [%2%3] %4%  ")
                       .arg(what_)
                       .arg(QString(filled, u'#'))
                       .arg(QString(kBarWidth - filled, u'.'))
                       .arg(int(share * 100), 3);
    if (unit_ == Unit::Bytes) {
        line += QStringLiteral("%1/%2 bytes  %3 B/s  ").arg(done).arg(total_).arg(int(rate));
    }
    line += QStringLiteral("%1 left ").arg(left);
    // A line shorter than one drawn before (a lower rate) covers the rest of it with blanks.
    if (line.size() < last_width_) line += QString(last_width_ - line.size(), u' ');
    last_width_ = line.size();
    // The carriage return puts the cursor back at the line's start, so each draw overwrites the
    // last.
    line.prepend(u'\r');
    std::fputs(qPrintable(line), stderr);
    std::fflush(stderr);
    drawn_ = true;
}

void Output::endProgress()
{
    // Only a bar actually drawn gets its closing newline. Invalidating the clock makes later
    // progress calls do nothing until the next startProgress.
    if (!drawn_) return;
    std::fputs("\n", stderr);
    std::fflush(stderr);
    drawn_ = false;
    clock_.invalidate();
}

}  // namespace cli
