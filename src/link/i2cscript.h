#pragma once
// The adapter's I2C scripts (command code "10"): building the command text and checking the
// answer against the script it answers. No port and no window: a table of texts tests it.
//
// Command: "$0010", the script length (every payload byte, itself included), then the
// operations, each byte as two upper-case hexadecimal digits, and a CR:
//   00 start (a repeated start when the bus is still held), 01 xx send byte xx,
//   02 read a byte and acknowledge it, 03 read a byte without acknowledge, 04 stop.
//
// Answer body (between "!" and CR): "0010", then one echo per operation, in order:
//   start          nothing when it opens the transfer, "R" when it is a repeated start
//   send xx        "01" and the byte sent, which the chip acknowledged
//   read           "02" (acknowledged) or "03" (not acknowledged) and the byte read
//   stop           "P"
// Hexadecimal digits may come in either letter case. A read chunk at 0x530 of a 24AA16 is
// answered "0010" "01AA" "0130" "R" "01AB" "02dd" x 15 "03dd" "P": 82 characters. With two
// address bytes the address takes one echo more: a read chunk at 0x1230 of a 24AA64 is
// answered "0010" "01A0" "0112" "0130" "R" "01A1" "02dd" x 15 "03dd" "P": 86 characters.
//
// A byte sent that no chip acknowledges ends the script there: the adapter echoes "N" and the
// byte instead of "01" and the byte, puts a stop on the bus, echoes its "P" and carries out
// nothing more. When no chip answers to the control byte (none on the bus, or one whose
// address pins are not those of the control byte) a chunk at address 0 is answered "0010"
// "NA0" "P"; a chip that refuses a later byte leaves the echoes before it: "0010" "01A0" "N12"
// "P".

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <optional>
#include <vector>

namespace i2c {

class Script {
public:
    enum class Op : quint8 {
        Start = 0x00,
        Send = 0x01,
        ReadAck = 0x02,
        ReadLast = 0x03,
        Stop = 0x04
    };
    struct Step {
        Op op;
        quint8 byte = 0;  //!< the byte a Send puts on the bus
    };

    Script& start();
    Script& send(quint8 byte);
    //! A read acknowledged (ack) or not (the last byte of a read).
    Script& read(bool ack);
    Script& stop();

    const std::vector<Step>& steps() const { return steps_; }
    //! The length byte: every payload byte, the length byte itself included.
    int length() const;
    int readCount() const;
    //! The command text, CR included.
    QString command() const;
    //! Characters of a well-formed answer body.
    int answerLength() const;

private:
    std::vector<Step> steps_;
};

//! The byte sent that the chip did not acknowledge, where the adapter gave up the script.
struct NotAcknowledged {
    int send = 0;          //!< which byte sent, counted from 1 over the whole script
    quint8 byte = 0;       //!< the byte itself
    bool control = false;  //!< a control byte (the first byte after a start): no chip answered
};

struct Answer {
    bool ok = false;
    QByteArray bytes;  //!< the bytes read, in order, when ok
    QString problem;   //!< when not ok: what is wrong with the body, in plain words
    //! Set when the body is the adapter's well-formed answer that a byte was not acknowledged:
    //! the script was not carried out, so ok is false and no byte comes with it.
    std::optional<NotAcknowledged> notAcknowledged;
};

//! Checks body against the script it answers: its length, its code, every echo and the
//! hexadecimal digits of every byte read. Only a body that checks in full yields bytes; a body
//! that matches the script up to a byte not acknowledged yields notAcknowledged.
Answer parseAnswer(const Script& script, QStringView body);

//! Whether body is this script's answer by its head: the code "0010" and the echoes of the
//! first two bytes sent (the control byte and the address, or its high byte), the characters
//! that say which chunk an answer belongs to. An answer with the right head that fails the rest
//! of the check is this chunk's answer in a form that differs, or one damaged on the line.
bool answersByHead(const Script& script, QStringView body);

// The scripts of whole-chip transfers, for a chip at bus address pins 000. With one address
// byte the 256-byte block number (address bits 8..10) travels in bits 1..3 of the control
// byte; with two, the address goes as a high and a low byte after control byte A0.

//! Start, control byte for writing, the address, repeated start, control byte for reading,
//! count - 1 reads with acknowledge, one without, stop.
Script readChunk(int addressBytes, int address, int count);
//! Start, control byte for writing, the address, the data bytes, stop.
Script writeChunk(int addressBytes, int address, QByteArrayView data);
//! Start, control, stop: whether a chip answers to control, and nothing else on the bus.
Script probe(quint8 control);

}  // namespace i2c
