#pragma once
// Gang programming: one Site per adapter, each on a thread of its own at its own line's full
// speed, all taking their IDs from one pool (each through a pool object of its own). The gang
// belongs to the thread that made it (a front end's), and gathers there what its sites report:
// each site's status, the chips as they end, and the tally of the run. The command line and the
// production window both drive it.

#include "site.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QSet>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

class QThread;

namespace production {

struct GangSetup {
    QStringList ports;  //!< one site each, numbered from 1 in this order
    SiteMode mode = SiteMode::Automatic;
    CycleJob job;
    PoolUse use;  //!< each site puts its own port into it
    PoolFactory makePool;
    PortFactory portFactory;  //!< empty: the system's serial ports
};

//! What one site did in a run.
struct SiteTally {
    int site = 0;
    QString port;
    int passed = 0;
    int failed = 0;
};

//! A run's figures: per site and in all, passed, failed, yield and chips per hour.
struct GangSummary {
    QList<SiteTally> sites;
    double seconds = 0;  //!< from the start until the last site ended, or until now

    SiteTally all() const;
    //! Passed of all chips that ended; none before the first.
    static std::optional<double> yield(const SiteTally& tally);
    //! Chips that ended, passed or not, per hour of the run.
    double perHour(const SiteTally& tally) const;
};

class Gang : public QObject {
    Q_OBJECT
public:
    explicit Gang(GangSetup setup, QObject* parent = nullptr);
    //! Stops every site at once and waits for their threads.
    ~Gang() override;

    //! Every site starts on a thread of its own.
    void start();
    //! OnRequest: every site programs the chip in its socket; requestDone() once all have.
    void programAll();
    //! The sites end once the chips being programmed have ended; finished() then.
    void finish();
    //! The chips being programmed end too, after the chunk in flight.
    void stopNow();

    bool running() const { return running_ > 0; }
    //! programAll() has sites that have not answered yet.
    bool busy() const { return !pending_.isEmpty(); }
    int siteCount() const { return int(status_.size()); }
    const SiteStatus& status(int index) const { return status_.at(index); }
    const QString& port(int index) const { return setup_.ports.at(index); }
    GangSummary summary() const;

signals:
    //! index counts from 0; status(index) holds the new status.
    void siteChanged(int index);
    void chipFinished(const production::FinishedChip& chip);
    void note(int index, const QString& text);
    void requestDone();
    //! Every site has ended.
    void finished();

private:
    void siteEnded(int index);

    GangSetup setup_;
    std::vector<std::unique_ptr<Site>> sites_;
    std::vector<std::unique_ptr<QThread>> threads_;
    QList<SiteStatus> status_;
    QList<SiteTally> tally_;
    QSet<int> pending_;  //!< sites asked by programAll() that have not answered
    int running_ = 0;
    QElapsedTimer clock_;
    double seconds_ = -1;  //!< the run's length once it has ended
};

}  // namespace production
