#pragma once
// eeprom-cli program on several adapters at once (gang programming): one site per adapter, each
// on a thread of its own, all taking IDs from one pool. --auto runs unattended, a chip
// programmed as soon as it is seated, until SIGINT or SIGTERM; --repeat programs every site on
// each Enter; otherwise every site programs the chip in its socket once. On a terminal one line
// per site is redrawn in place; without one, one line per finished chip; with --json one object
// per finished chip. At the end a summary, per site and in all.

#include "clioptions.h"
#include "clioutput.h"
#include "site.h"

namespace production {
class Gang;
}

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace cli {

//! The pool every site takes its IDs from, made once per site on that site's thread (a
//! database connection belongs to one thread): the serial file of --serial-file, or the
//! database pool of --pool or the job.
production::PoolFactory poolFactory(const Options& o);
//! Who uses the pool, and for what; each site puts its port into it. imageHash: the image's
//! SHA-256, which a database pool checks.
production::PoolUse poolUse(const Options& o, const QString& imageHash);
//! Where the ID and the CRC go, as the options say.
production::IdLayout layoutOf(const Options& o);
//! The image's SHA-256 for the pool: known (from the job file), or worked out from the image
//! file for a database pool, which checks it; empty for a serial file. Nothing when the file
//! cannot be read, which is said through out.
std::optional<QString> poolImageHash(const Options& o, const QString& known, Output& out);

//! Whether the options ask for a gang: more than one --port, --ports all or --auto.
bool wantsGang(const Options& o);

class SiteLines;

class GangRun {
public:
    //! The options are checked already (the layout, the log file); imageHash: the image's
    //! SHA-256 as a job gives it, empty to be computed from the image file when a database pool
    //! needs it.
    GangRun(const Options& options, Output& out, QString imageHash = {});
    ~GangRun();
    int exec();

private:
    //! The ports to serve: --port's, or with --ports all those where an adapter answers;
    //! empty when there are none (said).
    QStringList sitePorts();
    //! A line on standard error, above the sites' lines when they show.
    void note(const QString& text);
    void showSite(int index, const production::SiteStatus& status);
    //! A chip that ended: its row in the log, then its line or JSON object.
    void chipEnded(const production::FinishedChip& chip);
    //! The summary, per site and in all; the exit code.
    int summarise(const production::Gang& gang);

    const Options& o_;
    Output& out_;
    QString image_hash_;
    QStringList ports_;
    qsizetype port_width_ = 0;
    std::unique_ptr<SiteLines> lines_;  //!< the sites' lines, on a terminal
    bool chip_lines_ = false;           //!< a line per chip on standard output
    bool chip_failed_ = false;
    bool file_problem_ = false;  //!< the pool or the log could not record a chip
};

}  // namespace cli
