#pragma once
// The main window's side of the adapter: its port component, the command link over it and the
// adapter's EEPROM command set, owned together and taken down in the right order. Needs no
// widget; the window binds its port list, its transmit and receive boxes, "Bytes I/O" and the
// command buttons to what this exposes.

#include <QObject>
#include <QRect>
#include <QStringList>

#include <memory>
#include <optional>

class AdapterProtocol;
class CommandLink;
class ImageEditor;
class PortController;

class AdapterSession : public QObject {
    Q_OBJECT
public:
    //! The start of the adapter's answer to a ping: how the scan recognises it.
    static const QString kExpectedId;

    // editor must outlive the session.
    explicit AdapterSession(ImageEditor& editor, QObject* parent = nullptr);
    ~AdapterSession() override;

    CommandLink& link() { return *link_; }
    AdapterProtocol& protocol() { return *protocol_; }

    // Closes the port, then tries every candidate port: with forAdapter only those where the
    // adapter answers the ping are listed, otherwise every port that opens. caller is where the
    // scan window is centred (pixels). Nothing when a scan is already running: the port and the
    // caller's list then stay as they are.
    std::optional<QStringList> findPorts(bool forAdapter, const QRect& caller);

    // A Read, Verify or Write is running (its report included).
    bool transferRunning() const;

private:
    // Declared in this order so that the protocol lets go of the link before the link goes,
    // and the link of the port.
    std::unique_ptr<PortController> rs232_;
    std::unique_ptr<CommandLink> link_;
    std::unique_ptr<AdapterProtocol> protocol_;
};
