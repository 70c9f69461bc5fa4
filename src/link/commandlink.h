#pragma once
// The main window's link to the adapter: its port flag and receive state, the sending of
// command text (ComWrite, ComWriteFast), the port's DataReceived handler and the opening of the
// port chosen in the port list. Needs no widget: the window shows txText in its transmit box and
// rxText in its receive box, and puts its port list back to "Select..." on portLost.

#include <QObject>
#include <QString>
#include <functional>

class PortController;

class CommandLink : public QObject {
    Q_OBJECT
public:
    // The window's answer processor, called as process(index, datain): with rxprocessor by
    // ComWriteFast, with 255 by the DataReceived handler; datain is always empty.
    using Processor = std::function<void(qint16& index, QString& datain)>;

    // port must outlive the link.
    explicit CommandLink(PortController& port, QObject* parent = nullptr);

    PortController& port() const { return port_; }
    void setProcessor(Processor processor) { processor_ = std::move(processor); }

    // Shows text, clears the receive side and sends text; then waits wait hundredths of a second
    // while window events go on. Without an open port only shows "[No port is selected]".
    void ComWrite(const QString& text, int wait);
    // Sends text and reads the port itself, without processing window events, until
    // last_response starts with expected (in any letter case; after at least one pass) or about
    // timeLimit seconds (timeLimit x 1000 polls) have gone by. filter drops every control
    // character except CR from what arrives.
    void ComWriteFast(const QString& text, const QString& expected, double timeLimit, bool filter);

    // Opens name at "115200,n,8,1" for the port list's selection; on failure alerts, leaves the
    // port closed and raises portLost. Returns whether the port is open.
    bool selectPort(const QString& name);
    // Closes the port ("Select..." chosen).
    void closePort();

    // The command as the transmit box shows it: a final CR LF, CR or LF made visible as
    // "[nl]", "[cr]" or "[lf]".
    static QString shownCommand(const QString& text);
    // text without its control characters other than CR.
    static QString filterControl(const QString& text);

    bool port_open = false;  //!< the port is open; ComWrite and ComWriteFast send only then
    QString rx_buffer;       //!< received and not yet taken apart by the processor
    QString last_response;   //!< code of the last answer the processor handled
    qint16 rxprocessor = 0;  //!< what ComWriteFast passes to the processor; set to 255 at start

signals:
    void txText(const QString& text);  //!< the transmit box's new text
    void rxText(const QString& text);  //!< the receive box's new text
    // The port was closed after a failure; the port list goes back to "Select...".
    void portLost();

private:
    // What every command starts with: the command shown, then without a port "[No port is
    // selected]" in the receive box and false; with one the status flag, the receive box,
    // rx_buffer and last_response cleared and pending events run.
    bool beginCommand(const QString& text);
    void onDataReceived();
    void callProcessor(qint16 index);
    void loseConnection();

    PortController& port_;
    Processor processor_;
};
