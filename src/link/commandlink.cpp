#include "commandlink.h"

#include "adaptercommands.h"
#include "adapterlink.h"
#include "commandecho.h"
#include "timing.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cmath>

namespace {

const QString kComWriteError = QStringLiteral("ComWrite error");
const QString kComWriteFastError = QStringLiteral("ComWriteFast error");

void processEventsOnce()
{
    if (QCoreApplication::instance()) QCoreApplication::processEvents();
}

}  // namespace

CommandLink::CommandLink(AdapterLink& link, QObject* parent) : QObject(parent), link_(link)
{
    connect(&link_, &AdapterLink::frame, this, &CommandLink::onFrame);
}

QString CommandLink::shownCommand(const QString& text) { return serial::shownCommand(text); }

void CommandLink::onFrame(const QString& body)
{
    emit rxText(QStringLiteral("!") + body + QStringLiteral("[cr]"));
    if (processor_ && processor_(index_, body)) last_response_ = body.left(4);
}

bool CommandLink::beginCommand(const QString& text, bool runEvents)
{
    emit txText(shownCommand(text));
    if (!link_.isOpen()) {
        emit rxText(adapter::kNoPort);
        return false;
    }
    emit rxText(QString());
    link_.clearReceived();
    last_response_.clear();
    if (runEvents) processEventsOnce();
    return true;
}

void CommandLink::ComWrite(const QString& text, int wait)
{
    processEventsOnce();
    if (!beginCommand(text, true)) return;
    // A port lost while events ran has been reported already; nothing more is said here.
    if (!link_.send(text, kComWriteError)) return;
    if (wait > 0) serial::Delay(wait);
}

void CommandLink::ComWriteFast(const QString& text, const QString& expected, double timeLimit,
                               bool filter, int answerChars)
{
    if (rxprocessor_ < 1) {
        emit failed(Report::plain(kComWriteFastError,
                                  QStringLiteral("If using ComWriteFast functions set rxprocessor "
                                                 "variable (1 = not used).\r\nrxprocessor  ")
                                      + QString::number(rxprocessor_)));
    }
    if (!beginCommand(text, false)) return;
    if (!link_.send(text, kComWriteFastError)) return;

    // The time limit is kept by the clock: a pass ends early whenever something arrives.
    const double wanted = std::nearbyint(timeLimit * 1000.0);  // halves to even
    const qint64 limitMs = wanted > 0 ? (wanted < 1e12 ? qint64(wanted) : qint64(1e12)) : 0;
    QElapsedTimer clock;
    clock.start();
    const QString want = expected.toLower();
    // Until it returns, answers count as read by this call, filtered as it reads them.
    struct Reading {
        Reading(CommandLink& c, qint16 index, bool filter) : c(c), saved(c.index_)
        {
            c.index_ = index;
            c.link_.setReceiveFilter(filter);
        }
        ~Reading()
        {
            c.index_ = saved;
            c.link_.setReceiveFilter(false);
        }
        CommandLink& c;
        qint16 saved;
    } reading(*this, rxprocessor_, filter);
    const auto answered = [&] { return last_response_.left(want.size()).toLower() == want; };
    // Pending window events run once while the command is on the line rather than between the
    // previous answer and this command.
    processEventsOnce();
    emit awaitingAnswer();
    if (answered() && !want.isEmpty()) return;  // it came with those events
    do {
        const qint64 left = limitMs - clock.elapsed();
        // The wait ends with the first character that arrives, so it may cover all the time
        // that is left: nothing but arrivals needs this loop.
        if (!link_.poll(int(qMax<qint64>(left, 0)), kComWriteFastError, answerChars)) return;
    } while (!answered() && clock.elapsed() < limitMs);
}
