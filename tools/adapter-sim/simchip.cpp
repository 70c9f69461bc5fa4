#include "simchip.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>

namespace {

constexpr std::array<ChipInfo, 8> kChips{{
    {ChipKind::AA00, "24AA00", 16, 8, 0, 1},
    {ChipKind::AA01, "24AA01", 128, 8, 0, 1},
    {ChipKind::AA02, "24AA02", 256, 8, 0, 1},
    {ChipKind::AA04, "24AA04", 512, 16, 1, 1},
    {ChipKind::AA08, "24AA08", 1024, 16, 2, 1},
    {ChipKind::AA16, "24AA16", 2048, 16, 3, 1},
    {ChipKind::AA32, "24AA32", 4096, 32, 0, 2},
    {ChipKind::AA64, "24AA64", 8192, 32, 0, 2},
}};

}  // namespace

const ChipInfo& chipInfo(ChipKind kind) { return kChips[static_cast<size_t>(kind)]; }

std::optional<ChipKind> chipKindFromName(const QString& name)
{
    // The same part names the programmer takes (the simulator links nothing of it): the other
    // families and makers of these chips, with or without a revision letter.
    static const QRegularExpression part(
        QStringLiteral("^(?:24(?:AA|LC|FC|C)|(?:AT|M|CAT)24C)([0-9]{2})[A-D]?$"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = part.match(name);
    if (!m.hasMatch()) return std::nullopt;
    const QString listed = QStringLiteral("24AA") + m.captured(1);
    for (const ChipInfo& info : kChips) {
        if (listed == QLatin1String(info.name)) return info.kind;
    }
    return std::nullopt;
}

QString chipNames()
{
    QStringList names;
    for (const ChipInfo& info : kChips) names << QLatin1String(info.name);
    return names.join(QStringLiteral(", "));
}

SimChip::SimChip(ChipKind kind, qint64 writeCycleNs)
    : info_(chipInfo(kind)), writeCycleNs_(writeCycleNs), memory_(info_.size, char(0xFF))
{
    static_assert(std::all_of(kChips.begin(), kChips.end(),
                              [](const ChipInfo& c) { return c.pageSize <= kMaxPage; }),
                  "the page buffer holds the largest page");
    pageData_.fill(-1);
}

quint8 SimChip::patternByte(int address)
{
    // 0x3B is odd, so the 32 blocks of 256 bytes give 32 different values at each low address.
    return quint8((address & 0xFF) + 0x3B * (address >> 8) + 0x5A);
}

void SimChip::fill(quint8 value) { memory_.fill(char(value)); }

void SimChip::fillPattern()
{
    for (int a = 0; a < memory_.size(); ++a) memory_[a] = char(patternByte(a));
}

void SimChip::load(const QByteArray& bytes)
{
    memory_.replace(0, qMin(bytes.size(), memory_.size()), bytes.left(memory_.size()));
}

int SimChip::blockBase(quint8 control) const
{
    // Chips without blocks ignore the bits; the others take as many as they have blocks.
    const int block = (control >> 1) & ((1 << info_.blockBits) - 1);
    return block * 256;
}

bool SimChip::answersTo(quint8 control) const
{
    if ((control & 0xF0) != 0xA0) return false;
    // Chips with address pins compare them; the others take those bits as block bits or
    // ignore them.
    return info_.addressBytes == 1 || ((control >> 1) & 0x07) == kAddressPins;
}

void SimChip::start()
{
    // A start before the stop abandons a write: only a stop starts the write cycle.
    state_ = State::Control;
    pageBytes_ = 0;
    pageData_.fill(-1);
}

bool SimChip::write(quint8 byte, qint64 now)
{
    switch (state_) {
    case State::Control:
        // During the write cycle the chip ignores its address; that is what the master polls.
        if (busy(now) || !answersTo(byte)) {
            state_ = State::Idle;
            return false;
        }
        if (byte & 1) {
            // A read goes on from the address counter; the block bits replace its block.
            if (info_.addressBytes == 1) pointer_ = wrap(blockBase(byte) | (pointer_ & 0xFF));
            state_ = State::Reading;
        } else {
            writeBase_ = blockBase(byte);
            state_ = info_.addressBytes == 1 ? State::WordAddress : State::AddressHigh;
        }
        return true;
    case State::AddressHigh:
        // The address counter changes only once the low byte is in as well.
        writeBase_ = byte << 8;
        state_ = State::WordAddress;
        return true;
    case State::WordAddress:
        pointer_ = wrap(writeBase_ | byte);
        pageStart_ = pointer_ & ~(info_.pageSize - 1);
        state_ = State::Writing;
        return true;
    case State::Writing: {
        pageData_[size_t(pointer_ - pageStart_)] = byte;
        ++pageBytes_;
        pointer_ = pageStart_ + ((pointer_ + 1) & (info_.pageSize - 1));
        return true;
    }
    case State::Idle:
    case State::Reading: break;
    }
    return false;
}

quint8 SimChip::read(bool ack)
{
    if (state_ != State::Reading) return 0xFF;
    const quint8 value = quint8(memory_[pointer_]);
    // Sequential reads run through the whole array, across blocks, and wrap at the end.
    pointer_ = wrap(pointer_ + 1);
    if (!ack) state_ = State::Idle;
    return value;
}

void SimChip::powerOff()
{
    state_ = State::Idle;
    pageBytes_ = 0;
    pageData_.fill(-1);
}

bool SimChip::stop(qint64 now)
{
    const bool cycle = state_ == State::Writing && pageBytes_ > 0 && !write_protected_;
    if (cycle) {
        for (int i = 0; i < info_.pageSize; ++i) {
            if (pageData_[size_t(i)] >= 0) memory_[pageStart_ + i] = char(pageData_[size_t(i)]);
        }
        busyUntil_ = now + writeCycleNs_;
    }
    state_ = State::Idle;
    pageBytes_ = 0;
    pageData_.fill(-1);
    return cycle;
}
