/*
 * Builds one Site per port from the shared setup and runs each on its own QThread. Everything the
 * sites emit reaches the gang through queued connections, so status_, tally_, pending_ and
 * running_ are only touched on the gang's own thread. start() launches the threads once.
 * programAll() records which live sites were asked and emits requestDone() when the last of them
 * answers. siteEnded() joins a site's thread, and after the last one fixes the run's length and
 * emits finished(); GangSummary turns the tallies into totals, yield and chips per hour.
 */
#include "gang.h"

#include <QThread>

namespace production {

// Adds up passed and failed over every site; site and port stay at their defaults in the total.
SiteTally GangSummary::all() const
{
    SiteTally total;
    for (const SiteTally& site : sites) {
        total.passed += site.passed;
        total.failed += site.failed;
    }
    return total;
}

// Example: 45 passed and 5 failed gives 0.9; with no chips at all there is no yield rather than a
// division by zero.
std::optional<double> GangSummary::yield(const SiteTally& tally)
{
    const int chips = tally.passed + tally.failed;
    if (chips == 0) return std::nullopt;
    return double(tally.passed) / chips;
}

// Example: 120 chips over 1800 seconds gives 240 per hour; with no time elapsed yet the rate is 0.
double GangSummary::perHour(const SiteTally& tally) const
{
    return seconds > 0 ? (tally.passed + tally.failed) * 3600.0 / seconds : 0.0;
}

// sites_, status_ and tally_ are appended in the same order, so an index names the same site in
// all three and in setup_.ports, and site numbers are index + 1.
Gang::Gang(GangSetup setup, QObject* parent) : QObject(parent), setup_(std::move(setup))
{
    for (qsizetype i = 0; i < setup_.ports.size(); ++i) {
        const int index = int(i);
        SiteSetup site;
        site.number = index + 1;
        site.port = setup_.ports.at(i);
        site.mode = setup_.mode;
        site.job = setup_.job;
        site.use = setup_.use;
        site.makePool = setup_.makePool;
        site.ports = setup_.portFactory;
        sites_.push_back(std::make_unique<Site>(std::move(site)));
        status_.append(SiteStatus{});
        tally_.append(SiteTally{index + 1, setup_.ports.at(i), 0, 0});

        // The sites emit on their own threads; what they say is taken in here, in order.
        Site* s = sites_.back().get();
        connect(
            s, &Site::statusChanged, this,
            [this, index](const SiteStatus& status) {
                status_[index] = status;
                emit siteChanged(index);
            },
            Qt::QueuedConnection);
        connect(
            s, &Site::chipFinished, this,
            [this, index](const FinishedChip& chip) {
                if (chip.passed()) ++tally_[index].passed;
                else ++tally_[index].failed;
                emit chipFinished(chip);
            },
            Qt::QueuedConnection);
        connect(
            s, &Site::note, this, [this, index](const QString& text) { emit note(index, text); },
            Qt::QueuedConnection);
        connect(
            s, &Site::requestDone, this,
            [this, index] {
                // remove() is false for a site that was not pending, so a late answer, or one
                // after siteEnded() already removed the site, cannot emit requestDone() twice.
                if (pending_.remove(index) && pending_.isEmpty()) emit requestDone();
            },
            Qt::QueuedConnection);
        connect(
            s, &Site::ended, this, [this, index] { siteEnded(index); }, Qt::QueuedConnection);
    }
}

Gang::~Gang()
{
    // Every site is told to stop before any thread is waited on, so the sites wind down together
    // rather than one after another.
    for (const auto& site : sites_) site->stopNow();
    for (const auto& thread : threads_) thread->wait();
}

void Gang::start()
{
    // A second call does nothing once threads exist.
    if (!threads_.empty()) return;
    clock_.start();
    for (const auto& site : sites_) {
        Site* s = site.get();
        // The thread holds a raw Site pointer; sites_ outlives the threads because the destructor
        // waits for all of them.
        threads_.emplace_back(QThread::create([s] { s->run(); }));
        threads_.back()->setObjectName(QStringLiteral("site %1").arg(s->number()));
        // running_ is counted up before the thread starts, so each siteEnded() has a count to take
        // down.
        ++running_;
        threads_.back()->start();
    }
}

void Gang::programAll()
{
    if (busy()) return;
    for (int i = 0; i < int(sites_.size()); ++i) {
        // Before start(), and for sites whose thread has already finished, no request is made; if
        // no site was asked, requestDone() is emitted at once so a caller is not left waiting.
        if (threads_.empty() || threads_.at(size_t(i))->isFinished()) continue;
        pending_.insert(i);
        sites_.at(size_t(i))->request();
    }
    if (pending_.isEmpty()) emit requestDone();
}

void Gang::finish()
{
    for (const auto& site : sites_) site->finish();
}

void Gang::stopNow()
{
    for (const auto& site : sites_) site->stopNow();
}

void Gang::siteEnded(int index)
{
    threads_.at(size_t(index))->wait();
    // A site that ends while still pending counts as having answered.
    if (pending_.remove(index) && pending_.isEmpty()) emit requestDone();
    if (--running_ > 0) return;
    // seconds_ is set only once the last site has ended; summary() then stops following the clock.
    seconds_ = double(clock_.nsecsElapsed()) / 1e9;
    emit finished();
}

GangSummary Gang::summary() const
{
    GangSummary summary;
    summary.sites = tally_;
    // Before start() the clock is invalid and the length is 0; during the run it is the time so
    // far.
    summary.seconds = seconds_ >= 0      ? seconds_
                      : clock_.isValid() ? double(clock_.nsecsElapsed()) / 1e9
                                         : 0.0;
    return summary;
}

}  // namespace production
