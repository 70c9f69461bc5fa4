#pragma once
// The adapter's EEPROM command set: Read, Verify and Write move the selected device through the
// adapter in 16-byte read scripts and 8-byte write scripts laid out from the device catalogue;
// Ping, Rst? and Rst! send single commands. process() takes each answer frame: the answer to
// the chunk in flight is checked against that chunk's script, and only an answer that checks
// stores or counts anything. An answer saying the chip did not acknowledge a byte (no chip at
// the address) ends the transfer: nothing more is sent, and one report says what to check.
//
// Needs no widget: the window binds the "Bytes I/O" box to bytecounterChanged(), turns beep()
// into the system beep and report() into an alert; the transfer guard says what else may run.

#include "i2cscript.h"
#include "report.h"

#include <QObject>
#include <QString>

#include <optional>
#include <vector>

class CommandLink;
class ImageEditor;
class TransferGuard;
struct VerifyResult;

class AdapterProtocol : public QObject {
    Q_OBJECT
public:
    // Installs process() as the link's answer processor; all three must outlive this object.
    AdapterProtocol(ImageEditor& editor, CommandLink& link, TransferGuard& guard,
                    QObject* parent = nullptr);
    ~AdapterProtocol() override;

    void Read();
    void Verify();
    void Write();
    void Ping();
    void RstQuery();  //!< "Rst?": asks the adapter for the cause of its last reset
    void RstForce();  //!< "Rst!": resets the adapter

    //! One answer frame's body. Works only for index 255. Returns whether the frame counts as
    //! an answer: every frame does, except an answer to a chunk in flight that does not check
    //! against the chunk's script (it stores nothing, and the chunk goes on waiting).
    bool process(qint16 index, const QString& body);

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
    void report(const Report& report);

private:
    enum class Direction { Read, Verify, Write };
    struct Chunk {
        int address = 0;
        i2c::Script script;
        bool answered = false;
    };

    //! A chunk the adapter gave up because the chip did not acknowledge a byte of it.
    struct Refusal {
        int address = 0;
        i2c::NotAcknowledged byte;
    };

    void transfer(Direction direction);
    bool mayStart();
    void prepare();
    bool stopRequested() const;
    void setBytecounter(int value);
    void sendChunk(Chunk& chunk, int answerChars);
    bool takeChunkAnswer(const QString& body);
    //! One report for the transfer: a chunk the chip refused, chunks not answered and answers
    //! that did not check, ending with what the user can do; nothing when every chunk was
    //! answered.
    void reportEnd(Direction direction, int chunkSize);
    //! What the Verify just ended found, from the chunks it got answers for.
    VerifyResult verifyResult() const;

    ImageEditor& editor_;
    CommandLink& link_;
    TransferGuard& guard_;

    qint16 transfer_state_ = 0;
    qint16 verify_mode_ = 0;
    int bytecounter_ = 0;

    bool port_lost_ = false;          //!< the link lost its port during this transfer
    std::vector<Chunk> chunks_;       //!< the running transfer's chunks, in address order
    Chunk* in_flight_ = nullptr;      //!< the chunk whose answer is awaited
    int damaged_ = 0;                 //!< answers to a chunk in flight that did not check
    QString first_damage_;            //!< what was wrong with the first of them
    std::optional<Refusal> refused_;  //!< the chip refused a byte: the transfer ends there
};
