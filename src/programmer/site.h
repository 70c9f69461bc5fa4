#pragma once
// One site of a gang: one adapter, served from a thread of its own with its own session, its own
// production cycle and its own pool object (made on that thread, so a database connection
// belongs to it), programming chip after chip from the pool the gang's sites share. A site's
// failures (a chip that fails, an adapter unplugged, a port that does not open) stay on that
// site: it says so in its status and goes on, and nothing of it reaches another site's thread.
//
// Automatic sites watch their socket with a presence probe (start, control byte A0, stop: the
// chip acknowledges or nothing does, and nothing is read or written) every kProbeMs. A chip
// counts as seated once kSettleProbes probes in a row have found it, and as taken out once as
// many have found the socket empty: a chip still being pressed into its socket is not written,
// and a finished chip is never programmed twice, whatever its contacts do meanwhile. After a
// chip ends, passed or failed, the site waits for it to be taken out before the next. A port
// that is lost or does not open is tried again every kReopenMs by its name, so an adapter
// unplugged and plugged back (under the same name) is picked up again; a chip left in the
// socket meanwhile is taken for the chip that was there, never for a new one.
//
// Apart from run(), which the gang runs on the site's thread, every function may be called from
// any thread. Signals are emitted on the site's thread.

#include "cycle.h"
#include "portsource.h"
#include "serialpool.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class I2cMaster;

namespace production {

//! Makes the pool object of one site, on that site's thread.
using PoolFactory = std::function<std::unique_ptr<SerialPool>()>;

//! When a site programs a chip.
enum class SiteMode {
    Once,       //!< the chip in its socket, then the site ends
    OnRequest,  //!< the chip in its socket each time it is asked (request())
    Automatic,  //!< every chip as soon as it is seated, one after the other
};

enum class SiteState {
    Connecting,   //!< opening its port for the first time
    Absent,       //!< the port does not open, or the adapter does not answer: reason says
    Waiting,      //!< ready for a chip
    Programming,  //!< percent done
    Passed,       //!< the last chip passed (Automatic: it is still in the socket)
    Failed,       //!< the last chip failed: reason says why
    Stopped,      //!< the site has ended; reason says why when it was not asked to
};

//! What a site shows: its state and its counts.
struct SiteStatus {
    SiteState state = SiteState::Connecting;
    int percent = 0;
    //! The ID of the chip being programmed, or of the last one that ended; none before.
    std::optional<quint64> id;
    QString reason;
    //! Passed, Failed: how the last chip ended.
    std::optional<ChipResult::Outcome> outcome;
    int passed = 0;
    int failed = 0;
    //! Stopped: the pool could not serve (refused the job, gave no ID, could not be read).
    bool poolFailed = false;

    //! The reason in as few words as a site's line has room for: its first sentence or clause
    //! (the rest says what to do, which the log and the notes keep).
    QString brief() const;
    //! The state in words for a site's line, with the brief reason where there is one; with
    //! automatic, the words of a site that watches its socket. Programming is said without its
    //! percentage, which each display shows its own way.
    QString words(bool automatic) const;
};

//! A chip that ended, passed or not: for the display, the log and --json.
struct FinishedChip {
    int site = 0;  //!< from 1
    QString port;
    ChipResult::Outcome outcome = ChipResult::Outcome::AdapterFailed;
    //! The ID the chip got (passed) or was given and did not keep (failed); none when no ID
    //! was taken (a chip that already holds this image with an ID of its own).
    std::optional<quint64> id;
    QString idHex;
    std::optional<quint16> crc;
    QString reason;    //!< why it failed; empty for a chip that passed
    QString poolNote;  //!< what became of a failed chip's ID, when it is not simply given back
    //! The pool could not record how the chip ended: the chip is as outcome says.
    std::optional<Report> poolReport;
    double seconds = 0;
    QDateTime time;  //!< when it ended, UTC
    bool passed() const { return outcome == ChipResult::Outcome::Passed; }
};

struct SiteSetup {
    int number = 1;  //!< from 1, as the display and the record name it
    QString port;    //!< opened, and opened again after a loss, by this name
    SiteMode mode = SiteMode::Automatic;
    CycleJob job;
    PoolUse use;  //!< the site's port goes into it
    PoolFactory makePool;
    PortFactory ports;  //!< empty: the system's serial ports
};

class Site : public QObject {
    Q_OBJECT
public:
    static constexpr int kProbeMs = 250;
    static constexpr int kSettleProbes = 2;
    static constexpr int kReopenMs = 1000;

    explicit Site(SiteSetup setup, QObject* parent = nullptr);
    ~Site() override;

    int number() const { return setup_.number; }
    const QString& port() const { return setup_.port; }

    //! The site's whole life, on the calling thread, until it ends (finish(), stopNow(), the
    //! Once mode's chip, or a pool that cannot serve).
    void run();

    //! OnRequest: program the chip in the socket now; answered by requestDone().
    void request();
    //! Ends the site once the chip being programmed has ended; no new chip is started.
    void finish();
    //! Also ends the chip being programmed after the chunk in flight (it fails, its ID goes
    //! back as a failed chip's does).
    void stopNow();

signals:
    void statusChanged(const production::SiteStatus& status);
    void chipFinished(const production::FinishedChip& chip);
    //! Something worth a line of its own in an unattended log: a port that does not open, an
    //! adapter lost or back, reservations settled.
    void note(const QString& text);
    //! OnRequest: the request was carried out (programmed, or said why not).
    void requestDone();
    //! run() is about to return.
    void ended();

private:
    enum class Socket { Seated, Empty, NoAnswer, Lost };
    Socket probeSocket(I2cMaster& master);
    enum class Attempt {
        Ended,         //!< the chip ended, passed or failed: it waits to be taken out
        NotAttempted,  //!< nothing was written (the chip went, the port was lost first)
        SiteEnds,      //!< no chip can be programmed here any more (the pool failed)
    };
    Attempt programChip(Cycle& cycle, SerialPool& pool);
    //! Waits up to ms for finish(), stopNow() or a request.
    void rest(int ms);
    bool requestPending();
    void setStatus(SiteState state, const QString& reason = QString());

    SiteSetup setup_;
    SiteStatus status_;  //!< the site thread's own copy, sent out whole
    std::mutex mutex_;
    std::condition_variable wake_;
    bool requested_ = false;  //!< guarded by mutex_
    std::atomic<bool> finishing_ = false;
    std::atomic<bool> stop_now_ = false;
};

}  // namespace production

Q_DECLARE_METATYPE(production::SiteStatus)
Q_DECLARE_METATYPE(production::FinishedChip)
