#pragma once
// The one link to the adapter that both windows and the command-line tool talk through: the
// port component, whether it is open, and the text received and not yet cut into frames. What
// arrives is cut into answer frames ("!" body CR) in order of arrival and handed on through
// frame(); failures are reported through failed(), never shown here.
//
// Arrival comes two ways: the port's DataReceived notification (while window events run), and
// poll(), which reads the port itself without running window events, for the fast command
// loop. Both end in the same frame cutting.
//
// exchange() is the one way a command is sent and its answer awaited, by every caller: the
// main window's command sending, the drivers of the programmer layer, the firmware download,
// the command line and the port scan. What waits on the line before the command goes out
// answers something else and is taken in first (shown, never taken as the answer).

#include "report.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace serial {
class Clock;
}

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
    //! As open(), but quietly: a port that does not open is closed again and its failure handed
    //! back in error, not reported.
    bool tryOpen(const QString& name, const QString& settings, AppError* error);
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

    //! What a command waits for, and how.
    struct Await {
        //! Whether a frame answers the command; the first that does ends the wait. Every frame
        //! still goes out through frame() first, in order of arrival.
        std::function<bool(const QString& body)> answers;
        //! Whether the text received so far answers the command, for answers that are not
        //! framed; given every piece as it arrives (frames included, before they are cut).
        std::function<bool(const QString& received)> answersText;
        //! What waits on the line is taken in (and set aside) before the command goes out. Off
        //! for a probe repeated on the same port, whose answer may still be on its way.
        bool drainFirst = true;
        double seconds = 1.0;  //!< from the moment the command went out
        //! Window events go on running for the whole wait, and answers arrive through the
        //! port's notification; otherwise the port is read directly and nothing else runs.
        bool runEvents = false;
        //! The length of the awaited frame ("!" and CR included), when known: see poll().
        int answerChars = 0;
        //! Control characters other than CR are dropped from what arrives during the wait.
        bool filter = false;
        //! Called once the command is on the line, before the wait (a window may run its
        //! pending events there).
        std::function<void()> sent;
        //! Asked between turns of the wait: true ends it (a cancel).
        std::function<bool()> stop;
        //! Names a failure of the port while sending or waiting.
        QString failureCaption = QStringLiteral("PortController error");
        //! The clock the wait is measured on; nullptr for the system's.
        const serial::Clock* clock = nullptr;
    };
    enum class Exchanged {
        Answered,
        TimedOut,
        Stopped,   //!< stop() said so
        NotSent,   //!< no port was open
        PortLost,  //!< the port failed; reported once through failed()
    };
    struct Exchange {
        Exchanged outcome = Exchanged::NotSent;
        QString answer;  //!< the frame that answered
        bool answered() const { return outcome == Exchanged::Answered; }
    };
    //! Takes in what waits on the line, sends command unchanged and waits as await says.
    Exchange exchange(const QString& command, const Await& await);

    //! Takes in what the port holds now, without waiting and without running window events:
    //! complete frames go out through frame(), the start of a frame not yet complete is
    //! dropped. Run before a command is sent, so that nothing that came before it is paired
    //! with it. False when the port failed (reported with failureCaption).
    bool drain(const QString& failureCaption);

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
    //! The frame answers the exchange running now, if any.
    void offerToExchange(const QString& body);
    void restUntilFrameComplete(int frameChars) const;
    //! Sleeps ns nanoseconds without running window events, and without timer slack.
    static void rest(qint64 ns);

    std::unique_ptr<PortController> port_;
    bool open_ = false;
    QString received_;        //!< arrived, not yet cut into frames
    qint64 charNs_ = 86'806;  //!< one character on the line at the open port's settings
    bool filter_ = false;     //!< what arrives loses its control characters other than CR
    struct Waiting {
        const Await* await;
        std::optional<QString> answer;
    };
    Waiting* waiting_ = nullptr;  //!< the exchange that waits now; frames are offered to it
};
