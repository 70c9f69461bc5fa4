/*
 * Simulates a serial adapter board with a chip on an I2C bus, answering framed host commands with
 * byte timing and injected faults. receive cuts the input into "$...CR" frames. handleFrame passes
 * each to the application or the boot-loader handler according to mode_, and "0010" scripts reach
 * the seated SimChip through runScript. Answers are wrapped as "!...CR", possibly garbled,
 * damaged, dropped or followed by status frames, and send queues their bytes in out_ with due
 * times that never decrease. The host drains out_ through takeDue, nextRelease or takeAll, while
 * rxFree_, adapterFree_, txFree_ and lastDue_ carry timing from one call to the next.
 */
#include "adaptersim.h"

#include "hexdigit.h"

#include <QIODevice>

#include <algorithm>
#include <optional>
#include <utility>

namespace {

constexpr qsizetype kMaxFrame = 600;  // "$" to CR inclusive; longer frames are dropped
constexpr char kPingAnswer[] = "0000022600";

QByteArray hexByte(quint8 value)
{
    return QByteArray::number(value, 16).toUpper().rightJustified(2, '0');
}

// Returns nothing for an odd length or a non-hex character, such as "0A1" or "0G". Empty text
// gives an empty array, which runScript rejects.
std::optional<QByteArray> decodeHex(QByteArrayView text)
{
    if (text.size() % 2) return std::nullopt;
    QByteArray bytes;
    bytes.reserve(text.size() / 2);
    for (qsizetype i = 0; i < text.size(); i += 2) {
        const int hi = hexDigit(text[i]);
        const int lo = hexDigit(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        bytes.append(char(hi << 4 | lo));
    }
    return bytes;
}

// Keeps the answer code so the host still takes the frame for the answer it waits for, and
// makes everything after it unreadable. A body that is nothing but its code loses its last
// character instead.
QByteArray garbled(QByteArray body)
{
    const qsizetype code = body.startsWith("00") ? 4 : 1;
    if (body.size() > code) std::fill(body.begin() + code, body.end(), '?');
    else if (!body.isEmpty()) body.back() = '?';
    return body;
}

// On "0010AB", DropDigit removes index 3, giving "001AB", and Cut keeps the first three
// characters, giving "001".
QByteArray damaged(QByteArray body, AnswerDamage how)
{
    switch (how) {
    case AnswerDamage::DropDigit: body.remove(body.size() / 2, 1); break;
    case AnswerDamage::Cut: body.truncate(body.size() / 2); break;
    case AnswerDamage::WrongAddress:
        // "0010", the control byte's echo "01cc", then the word address's "01aa".
        if (body.startsWith("0010") && body.mid(4, 2) == "01" && body.mid(8, 2) == "01") {
            const int hi = hexDigit(body[10]);
            const int lo = hexDigit(body[11]);
            // The address byte is lowered by 0x10 in 8-bit arithmetic, so "05" becomes "F5". A
            // body of any other shape is left unchanged.
            if (hi >= 0 && lo >= 0) body.replace(10, 2, hexByte(quint8((hi << 4 | lo) - 0x10)));
        }
        break;
    case AnswerDamage::ExtraChar: body += ' '; break;
    }
    return body;
}

// Turns bytes into one readable log line. CR, LF and backslash are escaped, and every other byte
// outside printable ASCII becomes "\x" plus two hex digits. Bytes above 0x7F are negative as char,
// so they fail the printable test and are escaped too.
QByteArray escaped(QByteArrayView bytes)
{
    QByteArray text;
    for (char c : bytes) {
        if (c == '\r') text += "\\r";
        else if (c == '\n') text += "\\n";
        else if (c == '\\') text += "\\\\";
        else if (c >= 0x20 && c < 0x7F) text += c;
        else text += "\\x" + hexByte(quint8(c));
    }
    return text;
}

}  // namespace

// insertChip marks the chip seated, so the noChip fault has to be applied after it.
AdapterSim::AdapterSim(const SimOptions& options) : options_(options)
{
    insertChip(options.content, options.fill, options.contentBytes);
    seated_ = !options.faults.noChip;
    stats_.timing = options.timing;
    stats_.realistic = options.realistic;
}

// chip_ keeps the removed chip, so powerOff can still reach it; a second call returns an empty
// array.
QByteArray AdapterSim::removeChip()
{
    if (!seated_) return {};
    seated_ = false;
    return chip_->memory();
}

// emplace replaces any earlier chip. The fill or pattern comes first so that the bytes of over are
// loaded on top of it.
void AdapterSim::insertChip(SimOptions::Content content, quint8 fill, const QByteArray& over)
{
    SimChip& chip = chip_.emplace(options_.device, options_.timing.writeCycleNs);
    if (content == SimOptions::Content::Pattern) chip.fillPattern();
    else chip.fill(fill);
    chip.load(over);
    // The write-protect pin belongs to the socket's wiring, not to the chip.
    chip.setWriteProtected(options_.faults.writeProtect);
    seated_ = true;
}

void AdapterSim::powerOff()
{
    out_.clear();
    frame_.clear();
    inFrame_ = false;
    overlong_ = false;
    mode_ = Mode::Application;
    resetCause_ = 1;  // power-up
    busHeld_ = false;
    holdNs_ = 0;
    // Nothing is queued any more, so nothing later has to wait behind it.
    rxFree_ = adapterFree_ = txFree_ = lastDue_ = 0;
    chip_->powerOff();
}

void AdapterSim::setBaud(int baud)
{
    // A non-positive rate is ignored, keeping the previous baud for both timing and statistics.
    if (baud <= 0) return;
    options_.timing.baud = baud;
    stats_.timing.baud = baud;
}

// Bytes outside a frame are ignored, so anything before a "$" is lost, while an LF inside a frame
// is kept for the handlers. A frame is handled with rxFree_, the time its CR finished arriving, as
// its arrival time. Once a frame sets hangupPending_, the rest of the batch is discarded.
void AdapterSim::receive(QByteArrayView bytes, qint64 now)
{
    stats_.bytesIn += quint64(bytes.size());
    if (hangupPending_) return;  // the line is about to go down; nothing more is taken
    const qint64 byteNs = options_.timing.lineNs(1);
    for (char c : bytes) {
        // A byte takes one character time on the line, from when the host sent it or, while
        // the line is busy, from the end of the byte before it.
        rxFree_ = std::max(now, rxFree_) + byteNs;
        stats_.lineNs += byteNs;
        if (c == '\n' && !inFrame_) continue;  // the LF of a CR LF pair
        if (c == '$') {                        // a new frame also resynchronises after a lost CR
            frame_ = "$";
            inFrame_ = true;
            overlong_ = false;
            continue;
        }
        if (!inFrame_) continue;
        if (c == '\r') {
            inFrame_ = false;
            if (!overlong_) {
                frame_ += c;
                handleFrame(frame_, rxFree_, now);
            }
            frame_.clear();
            if (hangupPending_) return;
            continue;
        }
        if (overlong_) continue;
        frame_ += c;
        // The + 1 leaves room for the CR: a 599-character frame passes, while reaching 600 clears
        // the frame and skips everything up to the next "$".
        if (frame_.size() + 1 > kMaxFrame) {
            overlong_ = true;
            frame_.clear();
        }
    }
}

QByteArray AdapterSim::takeDue(qint64 now)
{
    QByteArray bytes;
    // Due times never decrease in out_, so stopping at the first byte not yet due leaves no due
    // byte behind it.
    while (!out_.empty() && out_.front().due <= now) {
        bytes += out_.front().byte;
        out_.pop_front();
    }
    return bytes;
}

// The queue is released when a CR falls within packetLatencyNs of the first queued byte, or else
// when that window ends. Example: with the first byte due at 1000 and a latency of 500, a CR due
// at 1200 gives 1200; with no CR before 1500, the result is 1500.
qint64 AdapterSim::nextRelease() const
{
    if (out_.empty()) return -1;
    const qint64 latest = out_.front().due + options_.timing.packetLatencyNs;
    for (const OutByte& b : out_) {
        if (b.due >= latest) break;
        if (b.byte == '\r') return b.due;
    }
    return latest;
}

QByteArray AdapterSim::takeAll()
{
    QByteArray bytes;
    for (const OutByte& b : out_) bytes += b.byte;
    out_.clear();
    return bytes;
}

void AdapterSim::handleFrame(const QByteArray& frame, qint64 arrived, qint64 now)
{
    ++commands_;
    ++stats_.framesIn;
    logLine(now, "IN", frame);

    const SimFaults& faults = options_.faults;
    QByteArray body = frame.mid(1, frame.size() - 2);
    // Frames are handled one at a time: work starts once the frame has arrived and the previous
    // work is done, and the handlers advance t by what they take.
    qint64 t = std::max(arrived, adapterFree_);
    std::optional<QByteArray> answer;
    if (faults.silentFrom > 0 && commands_ >= faults.silentFrom) {
        // A hung board: the frame arrives and nothing is done with it.
    } else if (mode_ == Mode::Application) {
        body.replace('\n', QByteArray());  // the application reads past line feeds
        answer = application(body, t);
    } else {
        answer = bootLoader(body, t);  // which rejects a record holding one
    }
    adapterFree_ = t;
    // An erase's hold applies to this answer only, so it is taken and cleared here even when no
    // answer follows.
    const qint64 hold = std::exchange(holdNs_, 0);
    if (commands_ == faults.hangupAfter) hangupPending_ = true;
    if (!answer) return;

    // Status frames are matched against the undamaged answer, so garbling or damage does not stop
    // them from following.
    const QByteArray real = *answer;
    if (faults.garble.contains(commands_)) answer = garbled(*answer);
    if (const auto how = faults.damage.constFind(commands_); how != faults.damage.cend())
        answer = damaged(*answer, *how);
    else if (faults.damageFrom > 0 && commands_ >= faults.damageFrom)
        answer = damaged(*answer, faults.damageFromHow);
    QByteArray out = faults.junk + '!' + *answer + '\r';
    quint64 statuses = 0;
    for (const auto& [after, status] : faults.statusAfter) {
        if (real != after) continue;
        out += '!' + status + '\r';
        ++statuses;
    }
    // A dropped answer is logged but neither queued nor counted, though adapterFree_ has already
    // moved on.
    if (faults.drop.contains(commands_)) {
        logLine(now, "DROP", out);
        return;
    }
    stats_.framesOut += statuses;
    send(out, t, now, hold, faults.lateCommandNs.value(commands_, 0));
}

std::optional<QByteArray> AdapterSim::application(const QByteArray& body, qint64& t)
{
    if (body == "0000") {
        if (++pings_ < options_.faults.pingFrom) return std::nullopt;
        return QByteArray(kPingAnswer);
    }
    // The reset cause as two digits, for example "000605" after a reset instruction.
    if (body == "0006") return "0006" + QByteArray::number(resetCause_).rightJustified(2, '0');
    if (body == "0007") {
        resetToApplication();
        return QByteArray("Br");
    }
    if (body == "0017") return body;
    if (body.startsWith("0010")) return "0010" + runScript(QByteArrayView(body).sliced(4), t);
    if (body == "53EB0D2E") {
        mode_ = Mode::BootLoader;
        hexLines_ = 0;
        busHeld_ = false;
        return QByteArray("Bb");
    }
    return std::nullopt;
}

std::optional<QByteArray> AdapterSim::bootLoader(const QByteArray& body, qint64& t)
{
    if (body == "E") {
        flash_.erase();
        ++stats_.erases;
        // An erase both advances the adapter's time and holds back its answer. send uses the hold
        // only when pacing is off, since paced timing already starts from t.
        t += options_.timing.eraseNs;
        holdNs_ = options_.timing.eraseNs;
        return QByteArray("Be");
    }
    if (body.startsWith(':') || body.startsWith(';')) {
        ++hexLines_;
        // rejectHex is keyed by the record count since the boot loader was entered, and ';'
        // records are counted too.
        if (const auto reject = options_.faults.rejectHex.constFind(hexLines_);
            reject != options_.faults.rejectHex.cend())
            return QByteArray("B") + *reject;
        if (body.startsWith(';')) return QByteArray("Bi");
        const char result = flash_.program(body);
        if (result == BootFlash::kAccepted) {
            ++stats_.recordsFlashed;
            t += options_.timing.flashRecordNs;
        } else if (result == BootFlash::kComplete) {
            mode_ = Mode::Application;
        }
        return QByteArray("B") + result;
    }
    if (body == "0007") {
        resetToApplication();
        return QByteArray("Br");
    }
    return QByteArray("Bf");
}

QByteArray AdapterSim::runScript(QByteArrayView payload, qint64& t)
{
    const std::optional<QByteArray> decoded = decodeHex(payload);
    // The first decoded byte must equal the script's length, itself included. For example,
    // "050001A004" is the five bytes 05 00 01 A0 04.
    if (!decoded || decoded->isEmpty() || quint8(decoded->front()) != decoded->size()) return "E";
    const QByteArray& s = *decoded;

    // The whole script is checked before the bus is touched: a bad one does nothing.
    for (qsizetype i = 1; i < s.size();) {
        switch (quint8(s[i])) {
        case 0x00:
        case 0x02:
        case 0x03:
        case 0x04: i += 1; break;
        case 0x01: i += 2; break;
        case 0x72: i += 3; break;  // adapter settings: two argument bytes
        default: return "E";
        }
        if (i > s.size()) return "E";
    }

    ++scripts_;
    const SimTiming& timing = options_.timing;
    QByteArray echo;
    for (qsizetype i = 1; i < s.size(); ++i) {
        switch (quint8(s[i])) {
        case 0x00:
            // A start while the bus is held is a repeated start and echoes "R". Otherwise the
            // adapter first waits out the chip's busy time, and the start echoes nothing.
            if (busHeld_) echo += 'R';
            else waitForChip(t);
            busHeld_ = true;
            if (seated_) chip_->start();
            t += timing.i2cBitNs();
            ++stats_.i2cConditions;
            break;
        case 0x01: {
            const quint8 byte = quint8(s[++i]);
            t += timing.i2cByteNs();
            ++stats_.i2cBytes;
            const bool ack = seated_ && chip_->write(byte, t);
            // Example: the script 05 00 01 A0 04 answers "001001A0P" when the chip acknowledges A0
            // and "0010NA0P" when it does not, skipping the rest.
            if (!ack) {
                // Not acknowledged: the adapter gives the script up with a stop.
                t += timing.i2cBitNs();
                if (seated_ && chip_->stop(t)) ++stats_.writeCycles;
                busHeld_ = false;
                ++stats_.i2cConditions;
                return echo + 'N' + hexByte(byte) + 'P';
            }
            echo += "01" + hexByte(byte);
            break;
        }
        case 0x02:
        case 0x03: {
            const bool ack = s[i] == 0x02;
            t += timing.i2cByteNs();
            const quint8 byte = seated_ ? chip_->read(ack) : 0xFF;  // 0xFF: the released bus
            ++stats_.i2cBytes;
            echo += (ack ? "02" : "03") + hexByte(byte);
            break;
        }
        case 0x04:
            t += timing.i2cBitNs();
            if (seated_ && chip_->stop(t)) ++stats_.writeCycles;
            busHeld_ = false;
            ++stats_.i2cConditions;
            echo += 'P';
            break;
        case 0x72:
            // The settings are only echoed; nothing in the simulation changes.
            echo += "72" + hexByte(quint8(s[i + 1])) + hexByte(quint8(s[i + 2]));
            i += 2;
            break;
        }
    }
    return echo;
}

void AdapterSim::waitForChip(qint64& t)
{
    // Acknowledge polling: start, control byte, stop, again, until the chip answers.
    if (!seated_ || !chip_->busy(t)) return;
    const qint64 poll = options_.timing.ackPollNs();
    // The remaining busy time is rounded up to whole polls: with 250 left and polls of 100, it
    // takes 3 polls and advances t by 300.
    const qint64 polls = (chip_->busyUntil() - t + poll - 1) / poll;
    t += polls * poll;
    stats_.ackPolls += quint64(polls);
    stats_.ackWaitNs += polls * poll;
}

void AdapterSim::resetToApplication()
{
    mode_ = Mode::Application;
    resetCause_ = 5;  // reset instruction
    busHeld_ = false;
}

void AdapterSim::send(const QByteArray& frame, qint64 ready, qint64 now, qint64 hold, qint64 late)
{
    ++stats_.framesOut;
    stats_.bytesOut += quint64(frame.size());
    stats_.lineNs += options_.timing.lineNs(frame.size());
    const SimFaults& faults = options_.faults;
    // With splitPauseNs zero or more, the bytes from index size/2 onward are delayed by that
    // pause.
    const qsizetype split = faults.splitPauseNs >= 0 ? frame.size() / 2 : frame.size();
    const bool paced = options_.realistic;
    // Answers never overtake one another: a late one keeps those behind it waiting.
    const qint64 start = paced ? std::max(ready + faults.lateNs + late, txFree_)
                               : std::max(now + faults.lateNs + late + hold, lastDue_);
    for (qsizetype k = 0; k < frame.size(); ++k) {
        qint64 due = start + (k >= split ? faults.splitPauseNs : 0);
        // Paced, byte k is due once k + 1 character times have passed, when it has left the line.
        if (paced) due += options_.timing.lineNs(k + 1);
        // Keeps each due time at or after the one before it, which takeDue and nextRelease rely
        // on.
        lastDue_ = std::max(lastDue_, due);
        out_.push_back({lastDue_, frame[k]});
    }
    if (paced) txFree_ = lastDue_;
    logLine(lastDue_, "OUT", frame);
}

void AdapterSim::logLine(qint64 t, const char* direction, QByteArrayView bytes)
{
    if (!log_) return;
    log_->write(QByteArray::number(double(t) / 1e9, 'f', 6) + ' ' + direction + ' ' + escaped(bytes)
                + '\n');
}
