#pragma once
// The main window's side of the adapter: its link (port and frames), the command sending over
// it, the adapter's EEPROM command set and the guard of a running transfer, owned together and
// taken down in the right order. Needs no widget; the window binds its port list, its transmit
// and receive boxes, "Bytes I/O" and the command buttons to what this exposes, and shows what
// they report.

#include "transferguard.h"

#include <QObject>

#include <memory>

class AdapterLink;
class AdapterProtocol;
class CommandLink;
class ImageEditor;

class AdapterSession : public QObject {
    Q_OBJECT
public:
    // editor must outlive the session.
    explicit AdapterSession(ImageEditor& editor, QObject* parent = nullptr);
    ~AdapterSession() override;

    AdapterLink& link() { return *link_; }
    CommandLink& commands() { return *commands_; }
    AdapterProtocol& protocol() { return *protocol_; }
    TransferGuard& guard() { return guard_; }

    // A Read, Verify or Write is running (its report included).
    bool transferRunning() const { return guard_.running(); }

private:
    TransferGuard guard_;
    // Declared in this order so that the protocol lets go of the command link before it goes,
    // and the command link of the link.
    std::unique_ptr<AdapterLink> link_;
    std::unique_ptr<CommandLink> commands_;
    std::unique_ptr<AdapterProtocol> protocol_;
};
