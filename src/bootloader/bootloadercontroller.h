#pragma once
// The firmware download of the boot loader window, without widgets: the port, the receive
// buffer, the last answer, the cancel flag and every display field the download writes. The
// window binds its controls to the fields and forwards its buttons and check boxes here.
//
// The procedures wait for the adapter's answers on the user-interface thread: their waits let
// window events run (serial notifications, Cancel, check boxes), so handlers of this object and
// of the window can run nested inside appentry, booterase and bootload.

#include "answerdecoding.h"
#include "hexlines.h"
#include "report.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class AdapterLink;
class PortController;
namespace serial {
class Clock;
}

namespace bootloader {

// The display fields; fieldChanged names the one whose value changed.
enum class Field {
    ErrorList,        //!< errorlist, replaced as a whole (prepends raise errorLineAdded)
    BlocksWritten,    //!< blockswritten, "Prog blocks"
    HighRomPointers,  //!< highrompointers, "High ROM"
    HighRomBlocks,    //!< highromblocks, "High Blocks"
    CommentLines,     //!< commentlines, "Comments"
    EofRecords,       //!< eofrecords, "Completion"
    DataErrors,       //!< dataerrors, "Errors"
    ProgramTime,      //!< programtime, "Time"
    CodeFileName,     //!< codefilename, "File"
    TxBuffer,         //!< txbufferbox, "TXD"
    RxBuffer,         //!< rxbufferbox, "RXD"
    ResponseCode,     //!< responsecode: text and colour
    ResponseDecode,   //!< responsedecode
    Progress,         //!< progressp, 0..100
};

//! How a firmware update ended, for whoever ran it without reading the display fields.
struct DownloadResult {
    //! The end-of-file record was answered "Bc" and nothing went wrong on the way: no line
    //! rejected or unanswered, no answer that no line waited for, no cancel.
    bool complete = false;
    int blocks = 0;       //!< data records the boot loader took ("Ba")
    int errors = 0;       //!< the Errors count
    double seconds = -1;  //!< the download's time; negative when it ended without one
    //! The first thing that went wrong, in plain words: the line of the file named and the boot
    //! loader's answer decoded. Empty when complete.
    QString firstError;
};

class BootLoaderController : public QObject {
    Q_OBJECT
public:
    static constexpr double kEntryLimit = 5.0;  //!< seconds for "Bb" after the jump command
    static constexpr double kEraseLimit = 5.0;  //!< seconds for the answer to the erase
    static constexpr double kLineLimit = 0.5;   //!< seconds for the answer to one HEX line

    //! The download talks through its own adapter link over port.
    explicit BootLoaderController(std::unique_ptr<PortController> port, QObject* parent = nullptr);
    ~BootLoaderController() override;

    AdapterLink& link() { return *link_; }

    // Port selection through the link: a port that does not open is reported ("PortSelect
    // error") and left closed. closePort never fails.
    bool openPort(const QString& name, const QString& settings);
    void closePort();
    bool portOpen() const;

    // The check boxes: decoding display on or off, and going on after a rejected line.
    void setShowProgress(bool on) { show_progress_ = on; }
    bool showProgress() const { return show_progress_; }
    void setRunWithErrors(bool on) { run_with_errors_ = on; }
    bool runWithErrors() const { return run_with_errors_; }

    // Cancel: stops the running wait and every later wait until the next clearstats.
    void requestCancel() { cancel_requested_ = true; }
    bool cancelRequested() const { return cancel_requested_; }

    void clearstats();
    void reset_responses();
    // Sends txdata unchanged (echoed in the TXD field) and pauses timetowait hundredths.
    void comwrite(const QString& txdata, int timetowait);
    // Each wait below takes as answers only the frames that arrive after its command went out,
    // in order of arrival; status frames that answer no command ("Bw") are shown and passed
    // over. It allows the time the command and its answer take on the line at the baud rate.
    //
    // Makes the application jump into the boot loader; true when it announced itself ("Bb"
    // among the answers).
    bool appentry();
    // Erases the application memory; true when the boot loader reported "Be". Another answer
    // fails with its reason in the error list and a beep.
    bool booterase();
    // Streams lines (read and checked from the file at path) one per command, one answer
    // awaited per line; fileLines numbers them as in the file (1, 2, ... when not given).
    // Only the end-of-file record completes the download, and only when answered "Bc": "Bc"
    // to any other line, or another answer to the end-of-file record, is an error, as is an
    // answer that arrives when no line waits for one (a duplicate, which would otherwise be
    // taken for the next line's answer). Each error line shows the answer decoded, in the quiet
    // way too. A rejected line stops the download when "Run w/Errors" is off; an answer "Bl"
    // (the boot loader's data line limit reached) stops it whatever the check box says, since
    // every later line would meet the limit too. A download that ended after errors ends with
    // a beep.
    DownloadResult bootload(const QString& path, const QStringList& lines,
                            const QList<int>& fileLines = {});
    // The update as App Write (enterBootLoader) and Boot Write run it once the file was read
    // and the erase agreed to: clearstats, appentry when asked, booterase, bootload.
    DownloadResult firmwareUpdate(const QString& path, const HexLines& file, bool enterBootLoader);
    //! The outcome so far, as bootload and firmwareUpdate return it.
    DownloadResult result() const;

    // Display fields.
    const QString& errorlist() const { return errorlist_; }
    void setErrorList(const QString& text);
    int blockswritten() const { return blockswritten_; }
    int highrompointers() const { return highrompointers_; }
    int highromblocks() const { return highromblocks_; }
    int commentlines() const { return commentlines_; }
    int eofrecords() const { return eofrecords_; }
    int dataerrors() const { return dataerrors_; }
    const QString& programtime() const { return programtime_; }
    const QString& codefilename() const { return codefilename_; }
    void setCodeFileName(const QString& path);
    const QString& txbufferbox() const { return txbufferbox_; }
    const QString& rxbufferbox() const { return rxbufferbox_; }
    void setRxBuffer(const QString& text);
    const QString& responsecode() const { return responsecode_; }
    Rgb responsecodeColour() const { return responsecode_colour_; }
    const QString& responsedecode() const { return responsedecode_; }
    double progress() const { return progress_; }
    void clearProgress();

    const QString& lastResponse() const { return last_response_; }

    //! The clock the waits and the programming time are measured on; nullptr (the default)
    //! for the system's. A test lets time run fast with its own.
    void setClock(const serial::Clock* clock) { clock_ = clock; }

signals:
    void fieldChanged(bootloader::Field field);
    // line (without its line end) now stands in front of the error list.
    void errorLineAdded(const QString& line);
    void beep();
    //! A failure for the user, the link's port failures included.
    void report(const Report& report);

private:
    // Sends "$" body CR and waits up to limit seconds (and the line time of the command and its
    // answer) for done(), a cancel or the time-out. Returns true when the time-out was noticed.
    bool waitFor(const QString& body, double limit, const std::function<bool()>& done);
    //! The first answer of the running wait that is not a status frame; null when none came.
    const QString* firstAnswer() const;
    bool answered(const QString& body) const;
    // Error bookkeeping after a wait: one error line each for a cancel and a time-out.
    void waitErrors(bool timedOut);
    void addError(const QString& text);
    //! An error line for the answer resp: its code and message (or what was received, when it
    //! decodes to nothing), padded to column 57, then tail.
    void addAnswerError(const QString& resp, const QString& tail);
    void noteFirstError(const QString& text);
    //! Lists the answers that came when no line waited; true when any did.
    bool reportUnasked();
    //! One answer frame from the link: shown and decoded (display way) or only stored.
    void onFrame(const QString& resp);
    void displayAnswer(const QString& resp);
    void setCounter(int& counter, int value, Field field);
    void drawProgress(double pct);
    const serial::Clock& clock() const;

    std::unique_ptr<AdapterLink> link_;
    const serial::Clock* clock_ = nullptr;
    QString last_response_;         //!< body of the last frame; emptied before each command
    bool waiting_ = false;          //!< a command awaits its answer; frames go into answers_
    std::vector<QString> answers_;  //!< frames since the awaited command went out, in order
    //! bootload runs: an answer that arrives outside a line's wait answers no line.
    bool downloading_ = false;
    //! Such answers, not yet listed as errors, each with the file line whose answer came
    //! before it (0: none yet).
    QList<std::pair<QString, int>> unasked_;
    int answered_line_ = 0;  //!< the file line whose wait ended last
    bool complete_ = false;  //!< the end-of-file record was answered "Bc"
    double seconds_ = -1;    //!< what programtime shows, as a number
    QString first_error_;    //!< DownloadResult::firstError; cleared by clearstats
    bool cancel_requested_ = false;
    bool show_progress_ = true;
    bool run_with_errors_ = true;

    QString errorlist_;  //!< newest first, lines separated by CR LF
    int blockswritten_ = 0;
    int highrompointers_ = 0;
    int highromblocks_ = 0;
    int commentlines_ = 0;
    int eofrecords_ = 0;
    int dataerrors_ = 0;
    QString programtime_ = QStringLiteral("---");
    QString codefilename_;
    QString txbufferbox_;
    QString rxbufferbox_;
    QString responsecode_ = QStringLiteral("-");
    Rgb responsecode_colour_ = colours::kWhite;
    QString responsedecode_ = QStringLiteral("-");
    double progress_ = 0.0;  //!< width of the bar in per cent; only grows until cleared
};

}  // namespace bootloader
