#include "commandlink.h"

#include "alert.h"
#include "apperror.h"
#include "commandecho.h"
#include "portcontroller.h"
#include "timing.h"

#include <QCoreApplication>
#include <cmath>

namespace {

const QString kSettings = QStringLiteral("115200,n,8,1");
const QString kNoPort = QStringLiteral("[No port is selected]");

void processEventsOnce()
{
    if (QCoreApplication::instance()) QCoreApplication::processEvents();
}

}  // namespace

CommandLink::CommandLink(PortController& port, QObject* parent) : QObject(parent), port_(port)
{
    connect(&port_, &PortController::DataReceived, this, &CommandLink::onDataReceived);
}

QString CommandLink::shownCommand(const QString& text)
{
    return serial::shownCommand(text);
}

QString CommandLink::filterControl(const QString& text)
{
    QString kept;
    kept.reserve(text.size());
    for (QChar c : text) {
        if (c.unicode() > 31 || c == QLatin1Char('\r')) kept += c;
    }
    return kept;
}

void CommandLink::callProcessor(qint16 index)
{
    if (!processor_) return;
    QString datain;
    processor_(index, datain);
}

void CommandLink::loseConnection()
{
    port_.ClosePort();
    port_open = false;
    emit portLost();
}

bool CommandLink::beginCommand(const QString& text)
{
    emit txText(shownCommand(text));
    if (!port_open) {
        emit rxText(kNoPort);
        return false;
    }
    if (port_.StatusFlag()) port_.setStatusFlag(false);
    emit rxText(QString());
    rx_buffer.clear();
    last_response.clear();
    processEventsOnce();
    return true;
}

void CommandLink::ComWrite(const QString& text, int wait)
{
    try {
        processEventsOnce();
        if (!beginCommand(text)) return;
        port_.WriteText(text, 0, 100);
        if (wait > 0) serial::Delay(wait);
    } catch (const AppError& e) {
        dialogs::ShowAlert(QStringLiteral("ComWrite error"), e, 0);
        loseConnection();
    }
}

void CommandLink::ComWriteFast(const QString& text, const QString& expected, double timeLimit,
                               bool filter)
{
    try {
        processEventsOnce();
        if (rxprocessor < 1) {
            dialogs::ShowAlert(QStringLiteral("ComWriteFast error"),
                               QStringLiteral("If using ComWriteFast functions set rxprocessor "
                                              "variable (1 = not used).\r\nrxprocessor  ") +
                                   QString::number(rxprocessor),
                               0, dialogs::kAlertPlain, 12);
        }
        if (!beginCommand(text)) return;

        const double wanted = std::nearbyint(timeLimit * 1000.0);  // halves to even
        qint64 polls = 0;
        if (wanted > 0) polls = wanted < 1e12 ? qint64(wanted) : qint64(1e12);

        ComWrite(text, 0);
        if (!port_open) return;  // ComWrite has reported its failure and closed the port

        const QString want = expected.toLower();
        do {
            // Returns as soon as something arrives: the answer is picked up at once, and an
            // idle pass sleeps instead of spinning.
            port_.WaitForData(1);
            QString chunk = port_.ReadText();
            if (filter) chunk = filterControl(chunk);
            if (!chunk.isEmpty()) {
                rx_buffer += chunk;
                callProcessor(rxprocessor);
            }
            --polls;
        } while (last_response.left(want.size()).toLower() != want && polls > 0);
    } catch (const AppError& e) {
        dialogs::ShowAlert(QStringLiteral("ComWriteFast error"), e, 0);
        loseConnection();
    }
}

void CommandLink::onDataReceived()
{
    try {
        rx_buffer += port_.ReadText();
        callProcessor(255);
    } catch (const AppError& e) {
        dialogs::ShowAlert(QStringLiteral("PortController error"), e, 12);
        loseConnection();
    }
}

bool CommandLink::selectPort(const QString& name)
{
    try {
        port_.ClosePort();
        port_.OpenPort(name, kSettings);
        port_.PostOpen1();
        port_.PostOpen2();
        port_open = true;
    } catch (const AppError& e) {
        dialogs::ShowAlert(QStringLiteral("PortSelect error"), e, 12);
        loseConnection();
    }
    return port_open;
}

void CommandLink::closePort()
{
    port_.ClosePort();
    port_open = false;
}
