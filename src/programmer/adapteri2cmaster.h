#pragma once
// The adapter's text protocol as an I2C master: each script goes out as command "10" through
// the command link's fast loop, and the answer is checked against the script it answers. Before
// a series of scripts the adapter gets its two preparation commands.
//
// The command link shows every command and answer (the main window's transmit and receive
// boxes) and lets window events run once per command while it is on the line; on a session's
// own thread nothing listens and no window events exist.

#include "i2cmaster.h"

#include <optional>

class CommandLink;

class AdapterI2cMaster final : public I2cMaster {
public:
    //! Seconds each command may take to be answered.
    static constexpr double kAnswerTimeLimit = 1.0;

    //! commands must outlive this object.
    explicit AdapterI2cMaster(CommandLink& commands);

    bool usable() const override;
    bool begin() override;
    ScriptOutcome run(const i2c::Script& script) override;

private:
    CommandLink& commands_;
    //! The script before the one in flight: its answer may still come in late.
    std::optional<i2c::Script> previous_;
};
