#include "commandlink.h"

#include "adaptercommands.h"
#include "adapterlink.h"
#include "commandecho.h"
#include "timing.h"

#include <QCoreApplication>
#include <cmath>
#include <utility>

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

bool CommandLink::counts(const QString& body) const
{
    if (accept_) return (*accept_)(body);
    return !processor_ || processor_(index_, body);
}

void CommandLink::onFrame(const QString& body)
{
    emit rxText(QStringLiteral("!") + body + QStringLiteral("[cr]"));
    if (counts(body)) last_response_ = body.left(4);
}

bool CommandLink::beginCommand(const QString& text, bool runEvents)
{
    emit txText(shownCommand(text));
    if (!link_.isOpen()) {
        emit rxText(adapter::kNoPort);
        return false;
    }
    // Whatever waits on the line answers an earlier command: it is shown and set aside before
    // the receive box is cleared for this one (the fast loop's exchange does that itself).
    if (runEvents && !link_.drain(QStringLiteral("PortController error"))) return false;
    emit rxText(QString());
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

std::optional<QString> CommandLink::ComWriteFast(const QString& text, const QString& expected,
                                                 double timeLimit, bool filter, int answerChars,
                                                 const Accept& accept)
{
    if (rxprocessor_ < 1) {
        emit failed(Report::plain(kComWriteFastError,
                                  QStringLiteral("If using ComWriteFast functions set rxprocessor "
                                                 "variable (1 = not used).\r\nrxprocessor  ")
                                      + QString::number(rxprocessor_)));
    }
    if (!beginCommand(text, false)) return std::nullopt;

    // Until it returns, answers count as read by this call, by its rule when it has one.
    const qint16 savedIndex = std::exchange(index_, rxprocessor_);
    const Accept* savedAccept = std::exchange(accept_, accept ? &accept : nullptr);
    const QString want = expected.toLower();
    // An empty expected text is met by the first answer.
    const auto answered = [&] {
        return !last_response_.isEmpty() && last_response_.left(want.size()).toLower() == want;
    };

    AdapterLink::Await await;
    // onFrame has judged the frame and set the last response before the link asks here.
    await.answers = [&](const QString&) { return answered(); };
    const double wanted = std::nearbyint(timeLimit * 1000.0);  // halves to even
    await.seconds = wanted > 0 ? qMin(wanted, 1e12) / 1000.0 : 0.0;
    await.answerChars = answerChars;
    await.filter = filter;
    await.failureCaption = kComWriteFastError;
    // Pending window events run once while the command is on the line rather than between the
    // previous answer and this command; a window may redraw there.
    await.sent = [this] {
        processEventsOnce();
        emit awaitingAnswer();
    };
    const AdapterLink::Exchange done = link_.exchange(text, await);

    index_ = savedIndex;
    accept_ = savedAccept;
    if (!done.answered()) return std::nullopt;
    return done.answer;
}
