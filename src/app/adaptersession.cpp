#include "adaptersession.h"

#include "adapterlink.h"
#include "adapterprotocol.h"
#include "commandlink.h"
#include "portcontroller.h"
#include "portfactory.h"

AdapterSession::AdapterSession(ImageEditor& editor, QObject* parent)
    : QObject(parent), link_(std::make_unique<AdapterLink>(makePort())),
      commands_(std::make_unique<CommandLink>(*link_)),
      protocol_(std::make_unique<AdapterProtocol>(editor, *commands_, guard_))
{}

AdapterSession::~AdapterSession() = default;
