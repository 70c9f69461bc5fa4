#pragma once
// The adapter's EEPROM command set: Read, Verify and Write move the selected device through the
// adapter in 16-byte read scripts and 8-byte write scripts; Ping, Rst? and Rst! send single
// commands. process() takes the adapter's answers out of the link's receive buffer and stores
// the bytes of read answers in the image arrays.
//
// Needs no widget: the window binds the "Bytes I/O" box to bytecounterChanged(), turns beep()
// into the system beep, and refuses its own commands while busy() is true. Alerts go through
// dialogs::ShowAlert.

#include <QObject>
#include <QString>

#include <vector>

class CommandLink;
class ImageEditor;

class AdapterProtocol : public QObject {
    Q_OBJECT
public:
    // Installs process() as the link's answer processor; both objects must outlive this one.
    AdapterProtocol(ImageEditor& editor, CommandLink& link, QObject* parent = nullptr);
    ~AdapterProtocol() override;

    void Read();
    void Verify();
    void Write();
    void Ping();
    void RstQuery();  //!< "Rst?": asks the adapter for the cause of its last reset
    void RstForce();  //!< "Rst!": resets the adapter

    // Takes every complete answer out of the link's receive buffer. Works only for index 255;
    // datain is not used. Called by the link after each arrival.
    void process(qint16& index, QString& datain);

    // True from the start of a Read, Verify or Write until it has ended and its report has
    // been answered. Read, Verify and Write refuse to start (with a beep) while it is true.
    bool busy() const { return busy_; }
    // Ends the running transfer before its next chunk; no report is shown for it. For a window
    // that closes in the middle of a transfer.
    void abort();

    // 0 when no transfer runs, 1 while a Read or Verify chunk is in flight, 2 while a Write
    // chunk is in flight. Only state 1 lets an answer write into the image arrays.
    qint16 transfer_state() const { return transfer_state_; }
    // 0 for Read, -1 for Verify.
    qint16 verify_mode() const { return verify_mode_; }

    // The "Bytes I/O" counter as the box shows it: bytes that really moved in the last transfer.
    QString bytecounter() const { return QString::number(bytecounter_); }

signals:
    void bytecounterChanged(const QString& text);
    // The window sounds the system beep.
    void beep();

private:
    enum class Direction { Read, Verify, Write };

    void transfer(Direction direction);
    bool mayStart(Direction direction);
    void prepare();
    bool stopRequested() const;
    void setBytecounter(int value);
    void addBytes(int count);
    void storeReadAnswer(const QString& body);
    void reportUnanswered(Direction direction, int chunkSize) const;
    void reportProcessError(qint32 number, const QString& description, qint16 index,
                            const QString& body) const;

    ImageEditor& editor_;
    CommandLink& link_;

    qint16 transfer_state_ = 0;
    qint16 verify_mode_ = 0;
    int bytecounter_ = 0;

    bool busy_ = false;
    bool abort_ = false;      //!< set by abort(); checked before each chunk
    bool port_lost_ = false;  //!< the link reported a port failure during this transfer
    //! One flag per chunk of the running transfer: true once its answer has been handled.
    //! Read chunks are matched by the address in the answer, write chunks by their answer.
    std::vector<bool> answered_;
    int write_chunk_ = -1;  //!< index of the write chunk in flight; -1 when none
};
