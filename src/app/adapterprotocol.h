#pragma once
// The main window's Read, Verify and Write, and its single commands Ping, Rst? and Rst!: the
// window's binding of the programmer layer to its image. A transfer runs over the adapter's I2C
// master (through the command link, so the transmit and receive boxes follow every command) and
// its answers go into the image arrays as they come: in Read into the image and the chip copy,
// in Verify into the chip copy only. "Bytes I/O" counts the bytes that really moved. Bytes typed
// into the grid stop being edits where a Read replaced them or a Write's chunk was answered.
//
// Needs no widget: the window binds the "Bytes I/O" box to bytecounterChanged(), turns beep()
// into the system beep and report() into an alert; the transfer guard says what else may run.

#include "report.h"
#include "transfer.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class AdapterI2cMaster;
class CommandLink;
class I2cMaster;
class ImageEditor;
class TransferGuard;
namespace production {
class Cycle;
}

class AdapterProtocol : public QObject {
    Q_OBJECT
public:
    // All three must outlive this object.
    AdapterProtocol(ImageEditor& editor, CommandLink& link, TransferGuard& guard,
                    QObject* parent = nullptr);
    ~AdapterProtocol() override;

    void Read();
    void Verify();
    void Write();
    void Ping();
    void RstQuery();  //!< "Rst?": asks the adapter for the cause of its last reset
    void RstForce();  //!< "Rst!": resets the adapter

    //! The I2C master the window's transfers run over.
    I2cMaster& master();
    //! Whether a transfer may start now; when not, the user has been told (the beep, "[No port
    //! is selected]").
    bool mayStart();
    //! Mirrors a production cycle's transfers in the image, the counters and the Verify result
    //! exactly as the window's own Write and Verify do, while the cycle lives.
    void follow(production::Cycle& cycle);

    // 0 when no transfer runs, 1 while a Read or Verify runs, 2 while a Write runs.
    qint16 transfer_state() const { return transfer_state_; }
    // 0 for Read, -1 for Verify.
    qint16 verify_mode() const { return verify_mode_; }

    // The "Bytes I/O" counter as the box shows it: bytes that really moved in the last transfer.
    QString bytecounter() const { return QString::number(bytecounter_); }

    //! What a transfer the user stopped did, in the style of the other transfer reports: how far
    //! it got, what that leaves in the image or on the chip, and what to do.
    static Report stoppedReport(const TransferResult& result);
    //! The same without what to do: how far it got and what that leaves.
    static QString stoppedText(const TransferResult& result);

signals:
    //! A transfer starts, the window's own or one of a production cycle it follows.
    void transferStarted(TransferKind kind);
    void bytecounterChanged(const QString& text);
    //! The running transfer has passed done of total bytes of the device.
    void progress(int done, int total);
    // The window sounds the system beep.
    void beep();
    void report(const Report& report);

private:
    void transfer(TransferKind kind);
    //! The image and the counters as a transfer of kind finds them when it starts.
    void beginTransfer(TransferKind kind);
    void storeChunk(int address, const QByteArray& bytes);
    //! The grid, the count and the Verify result once a transfer has ended.
    void endTransfer(const TransferResult& result);
    void setBytecounter(int value);

    ImageEditor& editor_;
    CommandLink& link_;
    TransferGuard& guard_;
    std::unique_ptr<AdapterI2cMaster> master_;

    //! The chip's content as the last whole Read or Verify found it, while nothing has been
    //! written since; and what it held before the last Write, for that Write's Verify.
    std::optional<QByteArray> last_read_;
    std::optional<QByteArray> before_write_;
    QString last_device_;  //!< the device those were read as

    qint16 transfer_state_ = 0;
    qint16 verify_mode_ = 0;
    int bytecounter_ = 0;
};
