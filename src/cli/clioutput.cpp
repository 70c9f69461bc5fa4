#include "clioutput.h"

#include <QJsonDocument>

#include <cstdio>
#include <unistd.h>

namespace cli {

namespace {

constexpr int kBarWidth = 30;
constexpr qint64 kRedrawMs = 100;

QString clock(double seconds)
{
    const int s = int(seconds + 0.5);
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace

Output::Output(bool quiet, bool json)
    : quiet_(quiet), json_(json), bar_(!quiet && ::isatty(STDERR_FILENO))
{}

void Output::say(const QString& text)
{
    if (json_) return;
    std::fputs(qPrintable(text + u'\n'), stdout);
    std::fflush(stdout);
}

void Output::fail(const QString& text)
{
    endProgress();
    QString line = text;
    line.replace(QStringLiteral("\r\n"), QStringLiteral(" ")).replace(u'\n', u' ');
    std::fputs(qPrintable(QStringLiteral("eeprom-cli: ") + line + u'\n'), stderr);
    std::fflush(stderr);
}

void Output::finish(int exitCode)
{
    if (!json_) return;
    result_.insert(QStringLiteral("exit_code"), exitCode);
    std::fputs(QJsonDocument(result_).toJson(QJsonDocument::Compact).constData(), stdout);
    std::fputs("\n", stdout);
    std::fflush(stdout);
}

void Output::startProgress(const QString& what, qint64 total)
{
    what_ = what;
    total_ = total;
    last_drawn_ms_ = -1;
    clock_.start();
    if (bar_) draw(0);
}

void Output::progress(qint64 done)
{
    if (!bar_ || !clock_.isValid()) return;
    if (clock_.elapsed() - last_drawn_ms_ < kRedrawMs && done < total_) return;
    draw(done);
}

void Output::draw(qint64 done)
{
    last_drawn_ms_ = clock_.elapsed();
    const double share = total_ > 0 ? double(qMin(done, total_)) / double(total_) : 0.0;
    const int filled = int(share * kBarWidth);
    const double seconds = clock_.elapsed() / 1000.0;
    const double rate = seconds > 0 ? double(done) / seconds : 0.0;
    const QString left = rate > 0 ? clock(double(total_ - done) / rate) : QStringLiteral("-:--");
    const QString line = QStringLiteral("\r%1 [%2%3] %4%  %5/%6 bytes  %7 B/s  %8 left ")
                             .arg(what_)
                             .arg(QString(filled, u'#'))
                             .arg(QString(kBarWidth - filled, u'.'))
                             .arg(int(share * 100), 3)
                             .arg(done)
                             .arg(total_)
                             .arg(int(rate))
                             .arg(left);
    std::fputs(qPrintable(line), stderr);
    std::fflush(stderr);
    drawn_ = true;
}

void Output::endProgress()
{
    if (!drawn_) return;
    std::fputs("\n", stderr);
    std::fflush(stderr);
    drawn_ = false;
    clock_.invalidate();
}

}  // namespace cli
