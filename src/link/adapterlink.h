#pragma once
// The one link to the adapter that both windows and the command-line tool talk through: the
// port component, whether it is open, and the text received and not yet cut into frames. What
// arrives is cut into answer frames ("!" body CR) in order of arrival and handed on through
// frame(); failures are reported through failed(), never shown here.
//
// Arrival comes two ways: the port's DataReceived notification (while window events run), and
// poll(), which reads the port itself without running window events, for the fast command
// loop. Both end in the same frame cutting.

#include "report.h"

#include <QObject>
#include <QString>

#include <memory>

class PortController;

class AdapterLink : public QObject {
    Q_OBJECT
public:
    explicit AdapterLink(std::unique_ptr<PortController> port, QObject* parent = nullptr);
    ~AdapterLink() override;

    PortController& port() const { return *port_; }

    //! Closes, then opens name with settings ("115200,n,8,1"). A failure is reported as
    //! "PortSelect error", leaves the port closed and raises portLost(); returns false then.
    bool open(const QString& name, const QString& settings);
    //! Closes the port; never fails and reports nothing.
    void close();
    bool isOpen() const { return open_; }
    //! Seconds one character takes on the line at the open port's settings.
    double characterSeconds() const { return double(charNs_) / 1e9; }

    //! Sends text unchanged. False, sending nothing, when no port is open; false too when the
    //! port fails: that is reported with failureCaption, the port closed and portLost() raised.
    bool send(const QString& text, const QString& failureCaption);

    //! Forgets what has arrived and is not yet a complete frame.
    void clearReceived() { received_.clear(); }
    //! Characters received and not yet taken out as frames.
    qsizetype pendingChars() const { return received_.size(); }

    //! Reads what the port holds without running window events, waiting up to msecs for the
    //! first character; the receive filter applies as to notifications. frameChars,
    //! when known, is the length of the frame being awaited ("!" and CR included): once it has
    //! begun to arrive, the wait sleeps until the rest can have come over the line rather than
    //! waking for every character. Frames go out through frame(). False when the port failed
    //! (reported with failureCaption).
    bool poll(int msecs, const QString& failureCaption, int frameChars = 0);

    //! text without its control characters other than CR.
    static QString filterControl(const QString& text);
    //! Whether control characters other than CR are dropped from what arrives, by poll() and
    //! by the port's notification alike.
    void setReceiveFilter(bool on) { filter_ = on; }

signals:
    //! One complete answer body, in order of arrival; empty frames are skipped.
    void frame(const QString& body);
    void failed(const Report& report);
    //! The port was closed after a failure; lists go back to "Select...". Raised once per loss.
    void portLost();

private:
    void onDataReceived();
    //! Appends what arrived (filtered when asked) and hands on the frames it completes.
    void take(const QString& chunk);
    void deliverFrames();
    void lose(const Report& report);
    void restUntilFrameComplete(int frameChars) const;
    //! Sleeps ns nanoseconds without running window events, and without timer slack.
    static void rest(qint64 ns);

    std::unique_ptr<PortController> port_;
    bool open_ = false;
    QString received_;        //!< arrived, not yet cut into frames
    qint64 charNs_ = 86'806;  //!< one character on the line at the open port's settings
    bool filter_ = false;     //!< what arrives loses its control characters other than CR
};
