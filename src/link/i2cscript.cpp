/*
 * Builds adapter I2C scripts as ordered step lists and checks answer bodies against them. The
 * chained builder calls append steps, and length, answerLength and command derive the length byte,
 * the expected answer size and the command text from those same steps. parseAnswer walks an answer
 * echo by echo, then compares its size with answerLength, keeping a well-formed refusal even
 * though it is shorter. answersByHead looks only at the code and the first two send echoes, so an
 * answer can be tied to its chunk when its tail is damaged. readChunk, writeChunk and probe lay
 * out the transfer scripts.
 */
#include "i2cscript.h"

#include "adaptercommands.h"

namespace i2c {

namespace {

constexpr char16_t kDigits[] = u"0123456789ABCDEF";
constexpr QChar kRepeatedStart = u'R';
constexpr QChar kStopEcho = u'P';
constexpr QChar kNotAcknowledged = u'N';

// The high nibble goes first, in upper case as the command text uses, so 0x5A appends "5A".
void appendHex(QString& text, quint8 byte)
{
    text += QChar(kDigits[byte >> 4]);
    text += QChar(kDigits[byte & 0x0F]);
}

// Both letter cases are accepted because answers may use either; any other character gives -1 so
// the caller can reject the pair.
int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9') return u - u'0';
    if (u >= u'A' && u <= u'F') return u - u'A' + 10;
    if (u >= u'a' && u <= u'f') return u - u'a' + 10;
    return -1;
}

// The byte at body[at..at+1]; -1 when the two characters are not hexadecimal digits.
int hexByte(QStringView body, qsizetype at)
{
    const int hi = hexDigit(body[at]);
    const int lo = hexDigit(body[at + 1]);
    // One bad digit makes the whole byte -1, which no quint8 equals, so any comparison with a sent
    // byte fails.
    return hi < 0 || lo < 0 ? -1 : hi << 4 | lo;
}

QString byteText(quint8 byte)
{
    QString t;
    appendHex(t, byte);
    return t;
}

// A failure carries no bytes and no refusal record; walkAnswer adds the record afterwards when the
// chip refused a byte.
Answer fail(QString problem) { return {false, {}, std::move(problem), std::nullopt}; }

quint8 controlByte(int addressBytes, int address, bool reading)
{
    // With one address byte, address 0x530 gives block 5, shifted to 0x0A, so control 0xAA for
    // writing and 0xAB for reading. With two address bytes the block is 0, giving 0xA0 and 0xA1.
    const int block = addressBytes == 1 ? (address >> 8) & 0x07 : 0;
    return quint8(0xA0 | block << 1 | (reading ? 1 : 0));
}

void sendAddress(Script& script, int addressBytes, int address)
{
    // With one address byte only the low eight bits are sent; bits 8..10 already travel in the
    // control byte.
    if (addressBytes > 1) script.send(quint8(address >> 8));
    script.send(quint8(address));
}

}  // namespace

// Each builder returns the script so calls chain, as readChunk does.
Script& Script::start()
{
    steps_.push_back({Op::Start});
    return *this;
}

Script& Script::send(quint8 byte)
{
    steps_.push_back({Op::Send, byte});
    return *this;
}

Script& Script::read(bool ack)
{
    steps_.push_back({ack ? Op::ReadAck : Op::ReadLast});
    return *this;
}

Script& Script::stop()
{
    steps_.push_back({Op::Stop});
    return *this;
}

int Script::length() const
{
    // Starts at 1 for the length byte itself; each op is one byte and a send adds its data byte.
    // readChunk(1, 0x530, 16) has two starts, three sends, sixteen reads and a stop: 1 + 2 + 6 +
    // 16 + 1 = 26.
    int n = 1;
    for (const Step& s : steps_) n += s.op == Op::Send ? 2 : 1;
    return n;
}

int Script::readCount() const
{
    int n = 0;
    for (const Step& s : steps_) n += s.op == Op::ReadAck || s.op == Op::ReadLast ? 1 : 0;
    return n;
}

QString Script::command() const
{
    QString text = QStringLiteral("$0010");
    text.reserve(8 + 2 * length());
    appendHex(text, quint8(length()));
    for (const Step& s : steps_) {
        // The op code is the enum value, written as two digits.
        appendHex(text, quint8(s.op));
        if (s.op == Op::Send) appendHex(text, s.byte);
    }
    return text + adapter::kCr;
}

int Script::answerLength() const
{
    // held marks a bus taken by an earlier start, so only a repeated start adds its "R". Sends and
    // reads add four characters each, and a stop adds "P". The 24AA16 read is 4 + 12 + 1 + 64 + 1
    // = 82.
    int n = int(adapter::kScriptAnswer.size());
    bool held = false;
    for (const Step& s : steps_) {
        switch (s.op) {
        case Op::Start:
            n += held ? 1 : 0;
            held = true;
            break;
        case Op::Send:
        case Op::ReadAck:
        case Op::ReadLast: n += 4; break;
        case Op::Stop:
            n += 1;
            held = false;
            break;
        }
    }
    return n;
}

namespace {

// Walks body along the script's echoes from its code on. A body shorter than the script's
// answer is read only as far as it goes, so that the answer that a byte was not acknowledged
// is recognised; any other problem of such a body is left to the caller's length message.
Answer walkAnswer(const Script& script, QStringView body)
{
    // Fewer than four characters cannot hold the code; the code itself compares in either letter
    // case.
    if (body.size() < 4) return fail(QStringLiteral("the answer is cut short"));
    if (body.left(4).compare(adapter::kScriptAnswer, Qt::CaseInsensitive) != 0)
        return fail(QStringLiteral("the answer starts \"%1\", not \"0010\"").arg(body.left(4)));

    const auto fits = [&body](qsizetype at, qsizetype n) { return at + n <= body.size(); };
    const QString cut = QStringLiteral("the answer is cut short");
    Answer answer;
    answer.bytes.reserve(script.readCount());
    qsizetype at = 4;
    bool held = false;
    // Every start sets control, so a refusal of the send right after it records that no chip
    // answered at all.
    bool control = false;  // the next byte sent is a control byte
    int sent = 0;
    for (const Script::Step& s : script.steps()) {
        switch (s.op) {
        case Script::Op::Start:
            if (held) {
                if (!fits(at, 1)) return fail(cut);
                if (body[at] != kRepeatedStart)
                    return fail(
                        QStringLiteral("\"%1\" stands where the repeated start's \"R\" belongs")
                            .arg(body[at]));
                ++at;
            }
            held = true;
            control = true;
            break;
        case Script::Op::Send: {
            ++sent;
            if (!fits(at, 4)) return fail(cut);
            // A refusal must be the last four characters: "N", the very byte sent, and "P" ending
            // the body. A probe with control A0 answered "0010NA0P" gives send 1, byte 0xA0,
            // control true.
            if (body[at] == kNotAcknowledged && hexByte(body, at + 1) == s.byte
                && body[at + 3] == kStopEcho && at + 4 == body.size()) {
                Answer refused = fail(QStringLiteral("the chip did not acknowledge byte %1 sent "
                                                     "(%2)")
                                          .arg(sent)
                                          .arg(byteText(s.byte)));
                refused.notAcknowledged = NotAcknowledged{sent, s.byte, control};
                return refused;
            }
            // Any other send must echo "01" and exactly the byte sent.
            if (body.mid(at, 2) != u"01" || hexByte(body, at + 2) != s.byte) {
                return fail(QStringLiteral("byte %1 sent was %2, the answer echoes \"%3\"")
                                .arg(sent)
                                .arg(byteText(s.byte), body.mid(at, 4)));
            }
            at += 4;
            control = false;
            break;
        }
        case Script::Op::ReadAck:
        case Script::Op::ReadLast: {
            if (!fits(at, 4)) return fail(cut);
            // The echo code must match the read the script asked for: 02 for an acknowledged read,
            // 03 for the last.
            const QStringView code = s.op == Script::Op::ReadAck ? u"02" : u"03";
            const int value = hexByte(body, at + 2);
            if (body.mid(at, 2) != code || value < 0) {
                return fail(QStringLiteral("read byte %1 comes as \"%2\", not %3 and two "
                                           "hexadecimal digits")
                                .arg(answer.bytes.size() + 1)
                                .arg(body.mid(at, 4), code));
            }
            answer.bytes.append(char(value));
            at += 4;
            break;
        }
        case Script::Op::Stop:
            if (!fits(at, 1)) return fail(cut);
            if (body[at] != kStopEcho)
                return fail(
                    QStringLiteral("\"%1\" stands where the stop's \"P\" belongs").arg(body[at]));
            ++at;
            held = false;
            break;
        }
    }
    // Characters left after the last expected echo mean the body does not match this script.
    if (at != body.size()) return fail(QStringLiteral("the answer runs on"));
    answer.ok = true;
    return answer;
}

}  // namespace

Answer parseAnswer(const Script& script, QStringView body)
{
    const int expected = script.answerLength();
    Answer answer = walkAnswer(script, body);
    // For a body of the wrong length, the length message replaces whatever walkAnswer found,
    // except for a refusal, which is kept with its record.
    if (body.size() != expected && !answer.notAcknowledged) {
        return fail(QStringLiteral("the answer has %1 characters where %2 belong")
                        .arg(body.size())
                        .arg(expected));
    }
    return answer;
}

bool answersByHead(const Script& script, QStringView body)
{
    // Twelve characters hold the code and two send echoes. A script with fewer than two sends,
    // such as a probe, never matches.
    if (body.size() < 12 || body.left(4).compare(adapter::kScriptAnswer, Qt::CaseInsensitive) != 0)
        return false;
    int sends = 0;
    for (const Script::Step& s : script.steps()) {
        if (s.op != Script::Op::Send) continue;
        const qsizetype at = 4 + 4 * sends;
        if (body.mid(at, 2) != u"01" || hexByte(body, at + 2) != s.byte) return false;
        if (++sends == 2) return true;
    }
    return false;
}

Script readChunk(int addressBytes, int address, int count)
{
    Script s;
    s.start().send(controlByte(addressBytes, address, false));
    sendAddress(s, addressBytes, address);
    s.start().send(controlByte(addressBytes, address, true));
    // Every read but the last acknowledges, so the chip keeps sending. Count 16 gives 15 ReadAck
    // and one ReadLast; count 0 leaves no reads.
    for (int j = 0; j < count; ++j) s.read(j + 1 < count);
    s.stop();
    return s;
}

Script writeChunk(int addressBytes, int address, QByteArrayView data)
{
    Script s;
    s.start().send(controlByte(addressBytes, address, false));
    sendAddress(s, addressBytes, address);
    // Data bytes follow the address within the same write, each echoed like any send.
    for (char byte : data) s.send(quint8(byte));
    s.stop();
    return s;
}

Script probe(quint8 control)
{
    Script s;
    // With only one send, the answer is either "01" and the control byte, or the refusal form.
    s.start().send(control).stop();
    return s;
}

}  // namespace i2c
