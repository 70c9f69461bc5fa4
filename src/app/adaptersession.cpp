#include "adaptersession.h"

#include "adapterprotocol.h"
#include "commandlink.h"
#include "session.h"

AdapterSession::AdapterSession(ImageEditor& editor, const PortSource& ports, QObject* parent)
    : QObject(parent), session_(std::make_unique<Session>(ports)),
      protocol_(std::make_unique<AdapterProtocol>(editor, session_->commands(), guard_))
{
    // Until the window has started up, the fast command loop says it has no processor.
    session_->commands().setRxProcessor(0);
}

AdapterSession::~AdapterSession() = default;

AdapterLink& AdapterSession::link() { return session_->link(); }

CommandLink& AdapterSession::commands() { return session_->commands(); }
