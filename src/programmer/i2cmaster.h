#pragma once
// The one seam between the programmer and the hardware that drives the I2C bus. Everything
// above it (transfers, the production cycle, the front ends) hands it I2C scripts and gets
// back checked answers; it never sees command texts or a port. The adapter's text protocol is
// the first driver (AdapterI2cMaster); a Linux /dev/i2c-N bus or a USB I2C bridge would be one
// more driver and no change above it.

#include "i2cscript.h"

#include <QByteArray>
#include <QString>

//! How one script went.
struct ScriptOutcome {
    enum class Status {
        Done,             //!< carried out; bytes holds what was read
        NotAcknowledged,  //!< the chip refused a byte: refusal says which; nothing was read
        Unanswered,       //!< no answer that checks came in time
        Lost,             //!< the way to the bus failed (the port was lost); reported already
        Stopped,          //!< the wait was ended from outside
    };
    Status status = Status::Unanswered;
    QByteArray bytes;
    i2c::NotAcknowledged refusal;
    //! Answers that came but did not check against the script, set aside: how many, what was
    //! wrong with the first, and the first as it came (for quoting).
    int setAside = 0;
    QString firstProblem;
    QString firstSetAside;
    //! Some answer came for the script, whether it checked or not.
    bool heard = false;
    //! The answer set aside was the script's own by its head (see i2c::answersByHead) and
    //! failed the rest of the check: the adapter may answer in a form this program does not
    //! read.
    bool ownHead = false;
};

class I2cMaster {
public:
    virtual ~I2cMaster() = default;
    //! The bus can be driven now (the port is open).
    virtual bool usable() const = 0;
    //! Readies the master for a series of scripts (a transfer). False when it cannot be used.
    virtual bool begin() = 0;
    virtual ScriptOutcome run(const i2c::Script& script) = 0;
};
