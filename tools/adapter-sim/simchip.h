#pragma once
// A 24AA serial EEPROM seen from the I2C bus: a control byte, a word address, a page buffer
// and the write cycle after a stop. Up to 2048 bytes the control byte is 1010 b2 b1 b0 r/w,
// whose block bits pick a 256-byte block, and one address byte follows; from 4096 bytes on it
// is 1010 A2 A1 A0 r/w, which the chip answers only when A2..A0 match its address pins (tied
// low: 000), and the address follows as a high and a low byte.

#include <QByteArray>
#include <QString>

#include <array>
#include <optional>

enum class ChipKind { AA00, AA01, AA02, AA04, AA08, AA16, AA32, AA64 };

struct ChipInfo {
    ChipKind kind;
    const char* name;
    int size;          //!< bytes
    int pageSize;      //!< bytes one write can reach; addresses wrap inside the page
    int blockBits;     //!< control-byte bits that select a 256-byte block
    int addressBytes;  //!< word address bytes after the control byte: 1, or 2 (high first)
};

const ChipInfo& chipInfo(ChipKind kind);
// "24AA16" (case-insensitive) -> kind; also the same chip as 24LC16B, AT24C16, M24C16, ...
std::optional<ChipKind> chipKindFromName(const QString& name);
QString chipNames();  // "24AA00, 24AA01, ..." for help texts

class SimChip {
public:
    explicit SimChip(ChipKind kind, qint64 writeCycleNs = 5'000'000);

    const ChipInfo& info() const { return info_; }
    const QByteArray& memory() const { return memory_; }

    // A byte that differs from block to block at the same low address and from address to
    // address inside a block, so data read from the wrong block or address shows up.
    static quint8 patternByte(int address);
    void fill(quint8 value);
    void fillPattern();
    // Lays bytes over the content from address 0; the rest stays.
    void load(const QByteArray& bytes);

    // Bus side. Times are the bus model's nanoseconds.
    void start();
    bool write(quint8 byte, qint64 now);  //!< returns the chip's acknowledge
    quint8 read(bool ack);                //!< 0xFF (released bus) unless addressed for reading
    bool stop(qint64 now);                //!< returns true when a write cycle began
    //! The write-protect pin: while it is high the chip acknowledges writes and stores nothing.
    void setWriteProtected(bool on) { write_protected_ = on; }
    //! The supply went: page bytes no stop has committed are lost, the content stays.
    void powerOff();
    bool busy(qint64 now) const { return now < busyUntil_; }
    qint64 busyUntil() const { return busyUntil_; }

private:
    enum class State { Idle, Control, AddressHigh, WordAddress, Writing, Reading };
    static constexpr int kMaxPage = 32;
    static constexpr int kAddressPins = 0;  //!< A2..A0 of the chips that have them: tied low

    int wrap(int address) const { return address & (info_.size - 1); }
    int blockBase(quint8 control) const;
    bool answersTo(quint8 control) const;

    const ChipInfo& info_;
    qint64 writeCycleNs_;
    QByteArray memory_;
    State state_ = State::Idle;
    int pointer_ = 0;    //!< internal address counter, always < size
    int writeBase_ = 0;  //!< block selected by the write control byte, or the high address
    int pageStart_ = 0;  //!< page the data bytes of the current write land in
    std::array<int, kMaxPage> pageData_{};  //!< pending page bytes; -1 = untouched
    int pageBytes_ = 0;                     //!< data bytes received in the current write
    qint64 busyUntil_ = 0;
    bool write_protected_ = false;
};
