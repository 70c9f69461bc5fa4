#pragma once
// The main window's command sending over the adapter link: ComWrite shows a command and sends
// it, its answer arriving later through the port's notification; ComWriteFast sends one and
// reads the port itself, without running window events, until the answer it waits for has been
// handled. Every answer frame goes to the processor (the adapter protocol), which says whether
// it answers; the code of such a frame becomes the last response that ComWriteFast waits for.
//
// Needs no widget: the window shows txText in its transmit box and rxText in its receive box.

#include "report.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class AdapterLink;

class CommandLink : public QObject {
    Q_OBJECT
public:
    // The answer processor, called with every frame's body: index is rxprocessor for frames
    // read by ComWriteFast, 255 for frames from the port's notification. Returns true when the
    // frame counts as an answer, whose first four characters then become the last response.
    // Without a processor every frame counts.
    using Processor = std::function<bool(qint16 index, const QString& body)>;

    // link must outlive this object.
    explicit CommandLink(AdapterLink& link, QObject* parent = nullptr);

    AdapterLink& link() const { return link_; }
    void setProcessor(Processor processor) { processor_ = std::move(processor); }
    //! The index ComWriteFast hands the processor; until it is set above 0, every ComWriteFast
    //! reports that it is not set (and still sends).
    void setRxProcessor(qint16 value) { rxprocessor_ = value; }

    // Shows text, takes in what waits on the line, clears the receive side and sends text; then
    // waits wait hundredths of a second while window events go on. Without an open port only
    // shows "[No port is selected]".
    void ComWrite(const QString& text, int wait);

    //! Whether a frame answers the command in flight; see ComWriteFast.
    using Accept = std::function<bool(const QString& body)>;
    // Sends text, lets pending window events run once while it is on the line, then reads the
    // port itself, without processing window events, until the last response starts with
    // expected (in any letter case; after at least one pass) or timeLimit seconds have gone by.
    // filter drops every control character except CR from what arrives. answerChars, when
    // known, is the length of the awaited answer frame ("!" and CR included): the reading then
    // sleeps while the answer streams in instead of waking for each character.
    // accept, when given, decides for this command alone which frames count as answers (in
    // place of the processor). Returns the frame that ended the wait; nothing when none did.
    std::optional<QString> ComWriteFast(const QString& text, const QString& expected,
                                        double timeLimit, bool filter, int answerChars = 0,
                                        const Accept& accept = {});

    //! Code (first four characters) of the last frame the processor took as an answer.
    const QString& lastResponse() const { return last_response_; }

    // The command as the transmit box shows it: a final CR LF, CR or LF made visible as
    // "[nl]", "[cr]" or "[lf]".
    static QString shownCommand(const QString& text);

signals:
    void txText(const QString& text);  //!< the transmit box's new text
    void rxText(const QString& text);  //!< the receive box's new text
    //! A failure for the user; the link's own port failures come through the link.
    void failed(const Report& report);
    //! ComWriteFast has sent its command and now waits: the answer is at least the command's
    //! wire time away, so a window may redraw here, off the path from an answer to the next
    //! command. No window events run.
    void awaitingAnswer();

private:
    // What every command starts with: the command shown, then without a port "[No port is
    // selected]" in the receive box and false; with one the receive box, the receive buffer
    // and the last response cleared and, with runEvents, pending events run.
    bool beginCommand(const QString& text, bool runEvents);
    void onFrame(const QString& body);
    //! Whether body counts as an answer now, by the command's own rule or the processor's.
    bool counts(const QString& body) const;

    AdapterLink& link_;
    Processor processor_;
    QString last_response_;  //!< code of the last answer the processor took
    qint16 rxprocessor_ = 0;
    qint16 index_ = 255;  //!< index for frames arriving now: rxprocessor inside ComWriteFast
    const Accept* accept_ = nullptr;  //!< the rule of the ComWriteFast running now, if it has one
};
