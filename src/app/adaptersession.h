#pragma once
// The main window's side of the adapter: a session of the programmer layer (its link, the
// command sending over it and the I2C master), the window's Read, Verify and Write on top, and
// the guard of a running transfer, owned together and taken down in the right order. Needs no
// widget; the window binds its port list, its transmit and receive boxes, "Bytes I/O" and the
// command buttons to what this exposes, and shows what they report.

#include "transferguard.h"

#include <QObject>

#include <memory>

class AdapterLink;
class AdapterProtocol;
class CommandLink;
class ImageEditor;
class PortSource;
class Session;

class AdapterSession : public QObject {
    Q_OBJECT
public:
    // editor must outlive the session; the port comes from ports.
    AdapterSession(ImageEditor& editor, const PortSource& ports, QObject* parent = nullptr);
    ~AdapterSession() override;

    AdapterLink& link();
    CommandLink& commands();
    AdapterProtocol& protocol() { return *protocol_; }
    TransferGuard& guard() { return guard_; }

    // A Read, Verify or Write is running (its report included).
    bool transferRunning() const { return guard_.running(); }

private:
    TransferGuard guard_;
    // Declared in this order so that the protocol lets go of the session before it goes.
    std::unique_ptr<Session> session_;
    std::unique_ptr<AdapterProtocol> protocol_;
};
