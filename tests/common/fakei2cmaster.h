#pragma once
// An I2C master over a plain byte array, for tests of what sits above the seam: it carries out
// the scripts of whole-chip transfers (start, control byte, address, then a repeated start and
// reads, or data bytes) on the array as a chip with one or two address bytes would, with no
// port and no timing. Faults on request: a chunk whose control byte or a data byte the chip does
// not acknowledge, answers damaged on the line (set aside, the chunk unanswered), chunks never
// answered, a write-protected chip, and a way to the bus that fails.

#include "i2cmaster.h"

#include <QByteArray>
#include <QSet>
#include <QStringList>

#include <functional>

class FakeI2cMaster final : public I2cMaster {
public:
    explicit FakeI2cMaster(int size, int addressBytes = 1)
        : memory(size, char(0xFF)), addressBytes_(addressBytes)
    {}

    QByteArray memory;
    QSet<int> refuseControlAt;  //!< chunk addresses where no chip answers the control byte
    QSet<int> refuseDataAt;     //!< chunk addresses whose first data byte is not acknowledged
    QSet<int> damagedAt;        //!< chunk addresses whose answer comes damaged on the line
    QSet<int> foreignAt;        //!< chunk addresses answered in a form not read (right head)
    QSet<int> silentAt;         //!< chunk addresses never answered
    int loseAfter = -1;         //!< the bus is lost after this many scripts (-1: never)
    bool writeProtected = false;
    bool noChip = false;  //!< no chip on the bus: every control byte goes unacknowledged
    int begins = 0;
    QList<int> addresses;  //!< every script's address, in order
    int writes = 0;        //!< write scripts carried out
    int probes = 0;        //!< control bytes sent alone

    bool usable() const override { return !lost_; }
    bool begin() override
    {
        ++begins;
        return usable();
    }

    ScriptOutcome run(const i2c::Script& script) override
    {
        ScriptOutcome out;
        if (lost_) {
            out.status = ScriptOutcome::Status::Lost;
            return out;
        }
        // The steps: start, control byte, the address (one or two bytes), then either a
        // repeated start, the read control byte and reads, or data bytes; a stop. A probe is
        // the control byte alone.
        const auto& steps = script.steps();
        const quint8 control = steps.at(1).byte;
        out.heard = true;
        if (steps.size() == 3) {
            // A chip with one address byte answers every block; one with two only A0/A1.
            const bool answers = !noChip && (addressBytes_ == 1 || (control & 0x0E) == 0);
            out.status =
                answers ? ScriptOutcome::Status::Done : ScriptOutcome::Status::NotAcknowledged;
            if (!answers) out.refusal = {1, control, true};
            ++probes;
            return out;
        }
        if (loseAfter >= 0 && scripts_++ >= loseAfter) {
            lost_ = true;
            out.status = ScriptOutcome::Status::Lost;
            return out;
        }
        int address = addressBytes_ == 1 ? ((control >> 1) & 0x07) << 8 | steps.at(2).byte
                                         : steps.at(2).byte << 8 | steps.at(3).byte;
        addresses << address;
        if (silentAt.contains(address)) {
            out.heard = false;
            return out;  // Unanswered, nothing heard
        }
        if (damagedAt.contains(address) || foreignAt.contains(address)) {
            out.setAside = 1;
            out.firstProblem = QStringLiteral("the answer has 83 characters where 82 belong");
            out.firstSetAside = QStringLiteral("0010 answer %1").arg(address);
            out.ownHead = foreignAt.contains(address);
            return out;
        }
        if (noChip || refuseControlAt.contains(address)) {
            out.status = ScriptOutcome::Status::NotAcknowledged;
            out.refusal = {1, control, true};
            return out;
        }
        const std::size_t first = std::size_t(2 + addressBytes_);
        const bool reading = steps.at(first).op == i2c::Script::Op::Start;
        if (!reading && refuseDataAt.contains(address)) {
            out.status = ScriptOutcome::Status::NotAcknowledged;
            out.refusal = {2 + addressBytes_, steps.at(first).byte, false};
            return out;
        }
        if (!reading) ++writes;
        for (std::size_t i = first; i < steps.size(); ++i) {
            const i2c::Script::Step& s = steps[i];
            const int at = address % int(memory.size());
            if (s.op == i2c::Script::Op::Send && !reading) {
                if (!writeProtected) memory[at] = char(s.byte);
                ++address;
            } else if (s.op == i2c::Script::Op::ReadAck || s.op == i2c::Script::Op::ReadLast) {
                out.bytes.append(memory[at]);
                ++address;
            }
        }
        out.status = ScriptOutcome::Status::Done;
        return out;
    }

private:
    int addressBytes_;
    int scripts_ = 0;
    bool lost_ = false;
};
