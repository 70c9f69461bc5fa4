#include "adapteri2cmaster.h"

#include "adaptercommands.h"
#include "adapterlink.h"
#include "commandlink.h"

AdapterI2cMaster::AdapterI2cMaster(CommandLink& commands) : commands_(commands) {}

bool AdapterI2cMaster::usable() const { return commands_.link().isOpen(); }

bool AdapterI2cMaster::begin()
{
    commands_.ComWriteFast(adapter::kPrepare + adapter::kCr, adapter::kPrepareAnswer,
                           kAnswerTimeLimit, true);
    if (!usable()) return false;
    commands_.ComWriteFast(adapter::kPrepareScript + adapter::kCr, adapter::kScriptAnswer,
                           kAnswerTimeLimit, true);
    return usable();
}

ScriptOutcome AdapterI2cMaster::run(const i2c::Script& script)
{
    ScriptOutcome outcome;
    i2c::Answer taken;
    // A script answer that does not check against this script (an answer to an earlier one, or
    // one damaged on the line) is set aside: it stores nothing and the wait goes on.
    const CommandLink::Accept accept = [&](const QString& body) {
        if (body.left(4).compare(adapter::kScriptAnswer, Qt::CaseInsensitive) != 0) return true;
        i2c::Answer answer = i2c::parseAnswer(script, body);
        if (answer.ok || answer.notAcknowledged) {
            taken = std::move(answer);
            return true;
        }
        if (outcome.setAside++ == 0) {
            outcome.firstProblem = answer.problem;
            outcome.firstSetAside = body;
        }
        return false;
    };
    // "!" + body + CR: the reading sleeps while a well-formed answer streams in.
    const int answerChars = script.answerLength() + 2;
    const std::optional<QString> body = commands_.ComWriteFast(
        script.command(), adapter::kScriptAnswer, kAnswerTimeLimit, true, answerChars, accept);
    if (!body) {
        outcome.status = usable() ? ScriptOutcome::Status::Unanswered : ScriptOutcome::Status::Lost;
    } else if (taken.notAcknowledged) {
        outcome.status = ScriptOutcome::Status::NotAcknowledged;
        outcome.refusal = *taken.notAcknowledged;
    } else {
        outcome.status = ScriptOutcome::Status::Done;
        outcome.bytes = taken.bytes;
    }
    return outcome;
}
