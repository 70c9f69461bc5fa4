#include "adaptersession.h"

#include "adapterprotocol.h"
#include "commandlink.h"
#include "portcontroller.h"
#include "portfactory.h"
#include "portscan.h"

namespace {

constexpr int kPortLimit = 1000;

}  // namespace

const QString AdapterSession::kExpectedId = QStringLiteral("!0000022600");

AdapterSession::AdapterSession(ImageEditor& editor, QObject* parent)
    : QObject(parent),
      rs232_(makePort()),
      link_(std::make_unique<CommandLink>(*rs232_)),
      protocol_(std::make_unique<AdapterProtocol>(editor, *link_))
{
}

AdapterSession::~AdapterSession() = default;

std::optional<QStringList> AdapterSession::findPorts(bool forAdapter, const QRect& caller)
{
    // Refused quietly: the scan already running owns the scan window and its port.
    if (scanRunning()) return std::nullopt;

    link_->closePort();
    QStringList ports;
    QString settings = QStringLiteral("115200,n,8,1");
    PortScan(ports, forAdapter ? kExpectedId : QString(), settings, kPortLimit, caller);

    const int found = ports.value(0).toInt();  // empty: none found
    return ports.mid(1, found);
}

bool AdapterSession::transferRunning() const { return protocol_->busy(); }
