#pragma once
// One adapter as the programmer layer drives it: its link (port and frames), the command sending
// over it and the I2C master on top. A session belongs to the thread that made it; sessions on
// different threads (one per adapter) share nothing, so each runs at its own line's speed.

#include "report.h"

#include <QString>

#include <memory>

class AdapterLink;
class CommandLink;
class I2cMaster;
class PortSource;

class Session {
public:
    //! The port component comes from ports; nothing else of ports is kept.
    explicit Session(const PortSource& ports);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    //! Opens port at 115200,n,8,1. False, with failure, when it does not open.
    bool open(const QString& port, Report* failure);
    QString portName() const { return port_; }

    AdapterLink& link() { return *link_; }
    CommandLink& commands() { return *commands_; }
    I2cMaster& master() { return *master_; }

private:
    QString port_;
    // In this order, so that the master lets go of the command link before it goes, and the
    // command link of the link.
    std::unique_ptr<AdapterLink> link_;
    std::unique_ptr<CommandLink> commands_;
    std::unique_ptr<I2cMaster> master_;
};
