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

#include <QString>

namespace cli {

//! The pool every site takes its IDs from, made once per site on that site's thread (a
//! database connection belongs to one thread): today the serial file of --serial-file.
production::PoolFactory poolFactory(const Options& o);
//! Who uses the pool, and for what; each site puts its port into it.
production::PoolUse poolUse(const Options& o);

//! Whether the options ask for a gang: more than one --port, --ports all or --auto.
bool wantsGang(const Options& o);

class GangRun {
public:
    //! The options are checked already (the layout, the log file).
    GangRun(const Options& options, Output& out) : o_(options), out_(out) {}
    int exec();

private:
    //! The ports to serve: --port's, or with --ports all those where an adapter answers;
    //! empty when there are none (said).
    QStringList sitePorts();

    const Options& o_;
    Output& out_;
};

}  // namespace cli
