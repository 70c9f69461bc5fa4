#pragma once
// What the simulated adapter is told at start, and the figures it reports. Shared by the
// protocol core, the pseudo-terminal runner and the command-line front end.

#include "simchip.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>

// The model's time constants. Every duration in the simulator is derived from these, so a
// benchmark can compute the wire-time limit from the same figures the model used.
struct SimTiming {
    int baud = 115200;
    int bitsPerByte = 10;  //!< 8N1: start bit, eight data bits, stop bit
    int i2cHz = 400000;
    qint64 writeCycleNs = 5'000'000;   //!< the chip's internal write cycle after a write stop
    qint64 flashRecordNs = 2'000'000;  //!< boot loader: programming one accepted data record
    qint64 eraseNs = 0;                //!< boot loader: erasing the application memory
    // Like a USB serial bridge, bytes already on the line are handed to the host in packets:
    // at most this long after the oldest waiting byte arrived, and an answer's terminating CR
    // at once. 0 hands over every byte as it arrives.
    qint64 packetLatencyNs = 0;

    // Time n bytes occupy the serial line.
    qint64 lineNs(qint64 bytes) const { return bytes * bitsPerByte * 1'000'000'000LL / baud; }
    qint64 i2cBitNs() const { return 1'000'000'000LL / i2cHz; }
    // A byte on the bus is eight data bits plus the acknowledge bit.
    qint64 i2cByteNs() const { return 9 * i2cBitNs(); }
    // One acknowledge poll: start, control byte with its (missing) acknowledge, stop.
    qint64 ackPollNs() const { return 11 * i2cBitNs(); }
};

// How one answer is damaged on its way to the host, as a noisy line or a confused adapter would.
enum class AnswerDamage {
    DropDigit,     //!< the character in the middle of the body is lost
    Cut,           //!< the body ends after its first half, the CR follows at once
    WrongAddress,  //!< a script answer echoes the word address 0x10 lower than the one sent
    ExtraChar,     //!< one blank more before the CR: code and echoes stay right, the length not
};

// Misbehaviour on request, so the host's error paths can be exercised. Commands are counted
// from 1 over every complete frame received; HEX lines from 1 since the boot loader was entered.
struct SimFaults {
    int pingFrom = 1;          //!< pings before this one go unanswered
    qint64 splitPauseNs = -1;  //!< >= 0: every answer goes out in two pieces, this far apart
    qint64 lateNs = 0;         //!< every answer is held back this long
    //! Command -> how much longer its answer is held back; the answers after it queue behind it.
    QHash<int, qint64> lateCommandNs;
    int silentFrom = 0;          //!< > 0: from this command on nothing is carried out or answered
    QSet<int> drop;              //!< commands whose answer is never sent
    QSet<int> garble;            //!< commands whose answer body is garbled
    QByteArray junk;             //!< bytes sent before every answer, outside its frame
    QHash<int, char> rejectHex;  //!< HEX line -> answer letter given instead of the real check
    //! Answer body -> body of a frame sent right behind every such answer, in the same burst
    //! (a status such as "Bw" behind "Bb", a duplicate, an empty frame).
    QList<QPair<QByteArray, QByteArray>> statusAfter;
    int hangupAfter = 0;        //!< > 0: the terminal closes once this command is answered
    bool noChip = false;        //!< the socket starts empty: no byte sent is acknowledged
    bool writeProtect = false;  //!< the chip's write-protect pin is high: writes change nothing

    //! Commands whose answer is damaged, and how.
    QHash<int, AnswerDamage> damage;
    //! > 0: from this command on every answer is damaged as damageFromHow says, except those
    //! damage names, which are damaged their own way.
    int damageFrom = 0;
    AnswerDamage damageFromHow = AnswerDamage::DropDigit;
};

struct SimOptions {
    enum class Content { Fill, Pattern };

    // The chip's content at start, unless the state file holds one; a chip seated while the
    // adapter runs starts with it too.
    ChipKind device = ChipKind::AA16;
    Content content = Content::Fill;
    quint8 fill = 0xFF;
    QByteArray contentBytes;  //!< laid over the fill or pattern from address 0
    bool realistic = false;   //!< hold every byte back until the model says it is on the wire
    SimTiming timing;
    SimFaults faults;

    // Files written by the runner; empty = not written.
    QString trafficLogPath;  //!< one line per frame, written as the frames pass
    QString flashDumpPath;   //!< at stop: boot loader flash from 0 to the highest byte programmed
    QString chipDumpPath;    //!< at stop: the seated chip's whole content; empty with no chip
    QString statsPath;       //!< at stop: SimStats::toText()
    QString linkPath;        //!< symbolic link to the terminal, removed while unplugged and at stop
    //! The chip's content between runs: read at start when the file exists (it must hold exactly
    //! the chip's size), written at stop when a chip is seated.
    QString statePath;
};

struct SimStats {
    quint64 bytesIn = 0;   //!< every byte received, framed or not
    quint64 bytesOut = 0;  //!< every byte scheduled for sending, junk included
    quint64 framesIn = 0;
    quint64 framesOut = 0;
    quint64 i2cBytes = 0;       //!< bytes sent or read on the bus by scripts
    quint64 i2cConditions = 0;  //!< starts, repeated starts and stops of scripts
    quint64 writeCycles = 0;
    quint64 ackPolls = 0;  //!< unanswered polls while the chip finished a write cycle
    qint64 ackWaitNs = 0;
    quint64 recordsFlashed = 0;
    quint64 erases = 0;
    qint64 lineNs = 0;  //!< time the bytes in and out took on the line, each at the speed it had
    SimTiming timing;
    bool realistic = false;

    // Least time the traffic seen so far needs on the wire and the bus, if nothing overlapped.
    qint64 wireTimeNs() const;
    // "key=value" lines: the counters, the model constants and wire_time_us.
    QByteArray toText() const;
};
