/*
 * Builds one adapter's stack in order (the link, the command link on it, the I2C master on the
 * command link) and opens the port, handing the link's own failure report to the caller.
 */
#include "session.h"

#include "adaptercommands.h"
#include "adapteri2cmaster.h"
#include "adapterlink.h"
#include "commandlink.h"
#include "portsource.h"

#include <QObject>

#include <optional>

Session::Session(const PortSource& ports)
    : link_(std::make_unique<AdapterLink>(ports.make())),
      commands_(std::make_unique<CommandLink>(*link_)),
      master_(std::make_unique<AdapterI2cMaster>(*commands_))
{
    // Frames are read by the exchanges that await them; none is kept for a processor.
    commands_->setRxProcessor(255);
}

Session::~Session() = default;

bool Session::open(const QString& port, Report* failure)
{
    port_ = port;
    std::optional<Report> reported;
    // context lives only for this call, and its destruction drops the connection, so the lambda
    // never outlives reported.
    QObject context;
    QObject::connect(link_.get(), &AdapterLink::failed, &context,
                     [&reported](const Report& r) { reported = r; });
    if (link_->open(port, adapter::kPortSettings)) return true;
    if (failure && reported) *failure = *reported;
    return false;
}
