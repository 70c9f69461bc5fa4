/*
 * Runs one programming site on its own thread: run opens the pool and the session, settles what an
 * earlier run left reserved, then loops probing the socket and programming chips through Cycle,
 * emitting each change as a SiteStatus and each finished chip as a FinishedChip. Other threads
 * steer it through request, finish and stopNow, which set flags under mutex_ and wake rest. The
 * port is reopened whenever the link closes. Once programs at most one chip, OnRequest one per
 * request, and the automatic mode waits for a chip to stay seated, then for it to be taken out.
 */
#include "site.h"

#include "adapterlink.h"
#include "errortext.h"
#include "i2cmaster.h"
#include "session.h"
#include "stamp.h"

#include <QMetaType>

namespace production {

namespace {

// The control byte of a write to block 0 with the address pins A2..A0 low: every 24AA
// acknowledges it, whatever its size.
constexpr quint8 kControl = 0xA0;

// A report of the link as a few plain words: the system's own text where it has one.
QString plainly(const Report& report)
{
    // util::describe is used only when the report carries no description of its own.
    return report.description.isEmpty() ? util::describe(report) : report.description;
}

}  // namespace

QString SiteStatus::brief() const
{
    if (outcome == ChipResult::Outcome::WriteProtected)
        return QStringLiteral("write-protected (its WP pin is high)");
    QString text = reason;
    // Each separator cuts in turn, so the earliest one wins: "no ack. retry; twice" gives "no
    // ack"; a separator at the very start is ignored.
    for (const QString& end : {QStringLiteral("; "), QStringLiteral(". "), QStringLiteral("\r")}) {
        const qsizetype at = text.indexOf(end);
        if (at > 0) text.truncate(at);
    }
    return text;
}

QString SiteStatus::words(bool automatic) const
{
    // The shortened reason is appended only when there is one; Absent shows its reason alone and
    // in full.
    const auto with = [this](const QString& words) {
        return reason.isEmpty() ? words : words + QStringLiteral(": ") + brief();
    };
    switch (state) {
    case SiteState::Connecting: return QStringLiteral("opening the port");
    case SiteState::Absent: return reason;
    case SiteState::Waiting:
        return with(automatic ? QStringLiteral("waiting for a chip") : QStringLiteral("ready"));
    case SiteState::Programming: return QStringLiteral("programming");
    case SiteState::Passed:
        return automatic ? QStringLiteral("passed, take it out") : QStringLiteral("passed");
    case SiteState::Failed: return with(QStringLiteral("failed"));
    case SiteState::Stopped: return with(QStringLiteral("stopped"));
    }
    return {};
}

Site::Site(SiteSetup setup, QObject* parent) : QObject(parent), setup_(std::move(setup))
{
    // Registered so that both types can travel in queued signals from this thread to others.
    qRegisterMetaType<SiteStatus>();
    qRegisterMetaType<FinishedChip>();
}

Site::~Site() = default;

void Site::request()
{
    {
        // The flag is set under the mutex before the notify, so rest cannot test its predicate and
        // then miss the wake-up.
        std::lock_guard lock(mutex_);
        requested_ = true;
    }
    wake_.notify_all();
}

void Site::finish()
{
    {
        std::lock_guard lock(mutex_);
        finishing_ = true;
    }
    wake_.notify_all();
}

void Site::stopNow()
{
    {
        // stopNow is finish plus stop_now_, which run hands to the cycle as its stop check.
        std::lock_guard lock(mutex_);
        finishing_ = true;
        stop_now_ = true;
    }
    wake_.notify_all();
}

void Site::rest(int ms)
{
    // Sleeps up to ms, returning early once finishing or a request is pending; the request is left
    // for requestPending to clear.
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, std::chrono::milliseconds(ms),
                   [this] { return finishing_.load() || requested_; });
}

bool Site::requestPending()
{
    std::lock_guard lock(mutex_);
    // Reads and clears the request in one step, so each request is served once.
    return std::exchange(requested_, false);
}

void Site::setStatus(SiteState state, const QString& reason)
{
    // The outcome survives only in Passed and Failed, the percentage only in Programming, so each
    // chip starts at zero.
    if (state != SiteState::Passed && state != SiteState::Failed) status_.outcome.reset();
    status_.state = state;
    status_.reason = reason;
    if (state != SiteState::Programming) status_.percent = 0;
    emit statusChanged(status_);
}

Site::Socket Site::probeSocket(I2cMaster& master)
{
    // Probes with the write control byte: an acknowledge means a chip is seated, none an empty
    // socket; any other failure counts as no answer while the master is still usable, otherwise as
    // a lost link.
    const ScriptOutcome outcome = master.run(i2c::probe(kControl));
    switch (outcome.status) {
    case ScriptOutcome::Status::Done: return Socket::Seated;
    case ScriptOutcome::Status::NotAcknowledged: return Socket::Empty;
    case ScriptOutcome::Status::Lost: return Socket::Lost;
    default: return master.usable() ? Socket::NoAnswer : Socket::Lost;
    }
}

void Site::run()
{
    const PortSource ports(setup_.ports);
    Report failure;
    // The pool is opened before the port: a pool that cannot serve the job stops the site with
    // poolFailed set, before the adapter is touched.
    std::unique_ptr<SerialPool> pool = setup_.makePool ? setup_.makePool() : nullptr;
    PoolUse use = setup_.use;
    use.port = setup_.port;
    if (!pool || !pool->open(use, &failure)) {
        status_.poolFailed = true;
        setStatus(SiteState::Stopped, failure.message);
        emit note(failure.message);
        emit ended();
        return;
    }

    Session session(ports);
    Cycle cycle(session.master(), *pool, setup_.job);
    cycle.setStopCheck([this] { return stop_now_.load(); });
    // A chip's progress (the write and the verify as one job) and the ID the write stamps.
    connect(&cycle, &Cycle::progress, &cycle, [this](int done, int total) {
        // qint64 keeps done * 100 from overflowing; 3 of 8 gives 37. Only a changed percentage
        // during Programming is emitted.
        const int percent = total > 0 ? int(qint64(done) * 100 / total) : 0;
        if (percent == status_.percent || status_.state != SiteState::Programming) return;
        status_.percent = percent;
        emit statusChanged(status_);
    });
    connect(&cycle, &Cycle::transferStarted, &cycle,
            [this](TransferKind kind, const QByteArray& image) {
                // Only a write carries the stamp, so the ID shown is the one read from the image
                // about to be written.
                if (kind != TransferKind::Write) return;
                if (const auto held = readStamp(image, *setup_.job.device, setup_.job.layout)) {
                    status_.id = held->id;
                    emit statusChanged(status_);
                }
            });
    QString lost;
    // lost keeps the link's last failure in plain words for the note said when the adapter goes.
    connect(&session.link(), &AdapterLink::failed, &cycle,
            [&lost](const Report& report) { lost = plainly(report); });

    bool open = false;    // the port was open: its loss is news
    bool absent = false;  // the site has said its adapter is not there
    bool settled = false;
    bool awaitingRemoval = false;  // the chip that ended is still in the socket
    SiteStatus afterChip;          // what the site showed when that chip ended
    int seated = 0;                // probes in a row that found a chip
    int empty = 0;                 // probes in a row that found none
    bool done = false;
    // finishing_ is tested only between passes, so a chip in progress ends its cycle first.
    while (!done && !finishing_) {
        if (!session.link().isOpen()) {
            // open tells a loss from a port that never opened: only a loss is announced, and it
            // also sets absent so the failed reopening is not announced again.
            if (open) {
                open = false;
                absent = true;
                setStatus(SiteState::Absent,
                          QStringLiteral("the adapter is gone; waiting for it to come back"));
                emit note(QStringLiteral("the adapter is gone (%1); waiting for it to come back")
                              .arg(lost.isEmpty() ? QStringLiteral("the port failed") : lost));
            }
            if (!session.open(setup_.port, &failure)) {
                const QString why = plainly(failure);
                // Once gives up at the first failure to open; the other modes retry every
                // kReopenMs, announcing it only once.
                if (setup_.mode == SiteMode::Once) {
                    setStatus(SiteState::Stopped, QStringLiteral("the port does not open"));
                    emit note(QStringLiteral("the port does not open: %1").arg(why));
                    break;
                }
                if (!absent) {
                    absent = true;
                    setStatus(SiteState::Absent,
                              QStringLiteral("the port does not open; trying again every second"));
                    emit note(QStringLiteral("the port does not open (%1); trying again every "
                                             "second")
                                  .arg(why));
                }
                // A pending request is answered although nothing was programmed, so a requester is
                // not left waiting.
                if (requestPending()) emit requestDone();
                rest(kReopenMs);
                continue;
            }
            if (absent) emit note(QStringLiteral("the adapter is back"));
            absent = false;
            open = true;
            seated = empty = 0;
            lost.clear();
            if (!session.master().begin()) continue;
            if (!settled) {
                // What a run that ended early left reserved on this port is settled before
                // the first chip, by reading the chip in the socket.
                const std::optional<QList<SettledReservation>> list = cycle.settle(&failure);
                // A settle failure stops the site as a pool failure, before any chip is
                // programmed; settled then keeps this to once per run across reconnections.
                if (!list) {
                    status_.poolFailed = true;
                    setStatus(SiteState::Stopped, failure.message);
                    emit note(failure.message);
                    break;
                }
                for (const SettledReservation& s : *list) {
                    emit note(QStringLiteral("ID %1, left reserved by a run that ended early: %2")
                                  .arg(s.reservation.id)
                                  .arg(s.committed
                                           ? QStringLiteral("committed, the chip in the socket "
                                                            "holds it and verifies")
                                           : QStringLiteral("void, ") + s.reason));
                }
                settled = true;
            }
            // After a reconnection the site shows again what it showed when the last chip ended,
            // if that chip is still awaited out of the socket.
            if (awaitingRemoval) {
                status_ = afterChip;
                emit statusChanged(status_);
            } else {
                setStatus(SiteState::Waiting);
            }
        }

        if (setup_.mode == SiteMode::Once || setup_.mode == SiteMode::OnRequest) {
            // OnRequest checks for a request every kReopenMs; Once goes straight to its single
            // probe.
            if (setup_.mode == SiteMode::OnRequest && !requestPending()) {
                rest(kReopenMs);
                continue;
            }
            switch (probeSocket(session.master())) {
            case Socket::Seated:
                if (programChip(cycle, *pool) == Attempt::SiteEnds) done = true;
                break;
            case Socket::Empty: setStatus(SiteState::Waiting, QStringLiteral("no chip")); break;
            case Socket::NoAnswer:
                setStatus(SiteState::Absent, QStringLiteral("the adapter does not answer"));
                break;
            case Socket::Lost:
                // Said at the top of the loop, where the port is opened again.
                if (setup_.mode == SiteMode::Once)
                    setStatus(SiteState::Stopped, QStringLiteral("the adapter is gone"));
                break;
            }
            // Once always ends after this probe; an empty socket or an absent adapter is shown as
            // Stopped, keeping its reason.
            if (setup_.mode == SiteMode::Once) {
                if (status_.state == SiteState::Waiting || status_.state == SiteState::Absent)
                    setStatus(SiteState::Stopped, status_.reason);
                done = true;
            }
            emit requestDone();
            continue;
        }

        // Automatic: the socket decides.
        switch (probeSocket(session.master())) {
        // The counts debounce the socket: a chip is programmed after kSettleProbes seated probes
        // in a row, and an ended chip counts as removed after as many empty ones.
        case Socket::Seated:
            ++seated;
            empty = 0;
            break;
        case Socket::Empty:
            ++empty;
            seated = 0;
            break;
        case Socket::NoAnswer:
            seated = empty = 0;
            // Both counts restart, so the debounce begins afresh once the adapter answers again.
            if (status_.state != SiteState::Absent)
                setStatus(SiteState::Absent, QStringLiteral("the adapter does not answer"));
            rest(kProbeMs);
            continue;
        case Socket::Lost: continue;
        }
        if (status_.state == SiteState::Absent) {
            // The adapter answers again.
            if (awaitingRemoval) {
                status_ = afterChip;
                emit statusChanged(status_);
            } else {
                setStatus(SiteState::Waiting);
            }
        }
        if (awaitingRemoval) {
            if (empty >= kSettleProbes) {
                awaitingRemoval = false;
                // The ended chip's ID stays shown until the chip is out.
                status_.id.reset();
                setStatus(SiteState::Waiting);
            }
        } else if (seated >= kSettleProbes) {
            seated = 0;
            const Attempt attempt = programChip(cycle, *pool);
            if (attempt == Attempt::SiteEnds) break;
            // Only an ended chip is awaited out of the socket; NotAttempted leaves the site ready
            // to debounce and program a chip seated again. afterChip keeps the ended chip's status
            // for restoring after a reconnection.
            if (attempt == Attempt::Ended) {
                awaitingRemoval = true;
                afterChip = status_;
            }
            continue;  // the next probe at once: it starts the wait for the chip's removal
        }
        rest(kProbeMs);
    }
    emit ended();
}

Site::Attempt Site::programChip(Cycle& cycle, SerialPool& pool)
{
    // The ID is cleared first, so the transferStarted handler fills in the one this chip is
    // stamped with.
    status_.id.reset();
    setStatus(SiteState::Programming);
    const ChipResult chip = cycle.programOne();
    using Outcome = ChipResult::Outcome;

    if (chip.outcome == Outcome::PoolFailed || chip.outcome == Outcome::Refused) {
        // No ID to give, or one that does not fit: no chip can be programmed here any more.
        status_.poolFailed = true;
        setStatus(SiteState::Stopped, chip.reason);
        emit note(chip.reason);
        return Attempt::SiteEnds;
    }
    if (chip.outcome == Outcome::AlreadySerialised) {
        // Nothing written, no ID taken: it is not counted, but it must not go unseen.
        status_.id = chip.existingId;
        status_.outcome = chip.outcome;
        const QString words =
            QStringLiteral("already serialised: ID %1 with this image; left as it is")
                .arg(chip.existingId);
        setStatus(SiteState::Failed, words);
        emit note(words);
        return Attempt::Ended;
    }
    if (!chip.reservation) {
        // The chip went before anything was written (taken out, the port lost): nothing of it
        // is counted, and a chip seated again is programmed as a new one.
        setStatus(SiteState::Waiting, chip.reason);
        return Attempt::NotAttempted;
    }

    // A chip with a reservation is always counted and reported, passed or failed; its reason is
    // kept only for a failure.
    FinishedChip done;
    done.site = setup_.number;
    done.port = setup_.port;
    done.outcome = chip.outcome;
    done.id = chip.reservation->id;
    done.idHex = chip.stamped.idHex;
    done.crc = chip.stamped.crc;
    done.reason = chip.passed() ? QString() : chip.reason;
    // The pool's note is taken right after programOne, before a later call on the pool can replace
    // it.
    done.poolNote = pool.lastNote();
    done.poolReport = chip.poolReport;
    done.seconds = chip.seconds;
    done.time = QDateTime::currentDateTimeUtc();
    if (chip.passed()) ++status_.passed;
    else ++status_.failed;
    status_.id = done.id;
    status_.outcome = chip.outcome;
    setStatus(chip.passed() ? SiteState::Passed : SiteState::Failed, done.reason);
    emit chipFinished(done);
    return Attempt::Ended;
}

}  // namespace production
