#include "adapteri2cmaster.h"

#include "adaptercommands.h"
#include "adapterlink.h"
#include "commandlink.h"

AdapterI2cMaster::AdapterI2cMaster(CommandLink& commands) : commands_(commands) {}

bool AdapterI2cMaster::usable() const { return commands_.link().isOpen(); }

bool AdapterI2cMaster::begin()
{
    previous_.reset();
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
    // A script answer that does not check against this script stores nothing. A late answer to
    // the script before is passed over and the wait goes on; anything else (an answer damaged on
    // the line, or in a form this program does not read) ends the wait at once: its chunk
    // counts as unanswered, and no second answer is coming for it.
    bool setAsideEnds = false;
    const CommandLink::Accept accept = [&](const QString& body) {
        outcome.heard = true;
        if (body.left(4).compare(adapter::kScriptAnswer, Qt::CaseInsensitive) != 0) return true;
        i2c::Answer answer = i2c::parseAnswer(script, body);
        if (answer.ok || answer.notAcknowledged) {
            taken = std::move(answer);
            return true;
        }
        const bool late = previous_ && i2c::parseAnswer(*previous_, body).ok;
        if (outcome.setAside++ == 0) {
            outcome.firstProblem = answer.problem;
            outcome.firstSetAside = body;
            outcome.ownHead = !late && i2c::answersByHead(script, body);
        }
        if (late) return false;
        setAsideEnds = true;
        return true;
    };
    // "!" + body + CR: the reading sleeps while a well-formed answer streams in.
    const int answerChars = script.answerLength() + 2;
    const std::optional<QString> body = commands_.ComWriteFast(
        script.command(), adapter::kScriptAnswer, kAnswerTimeLimit, true, answerChars, accept);
    previous_ = script;
    if (!body || setAsideEnds) {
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
