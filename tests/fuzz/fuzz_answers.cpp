// Read and write answers: the body of an adapter's answer checked against the chunk script in
// flight. The first bytes choose the script: byte 0 bit 0 a write chunk (else a read chunk),
// bit 1 two address bytes (else one); bytes 1 and 2 the address; a write's eight data bytes
// follow. The rest is the body.
//
// Only the well-formed answer is taken: whenever the body is accepted it is exactly the answer
// the script calls for, with the bytes returned in place of its reads. And the well-formed
// answer is always accepted, whatever bytes it carries.

#include "fuzzinput.h"
#include "i2cscript.h"

#include <QByteArrayView>

namespace {

QString hex2(quint8 value) { return QString::number(value, 16).rightJustified(2, u'0').toUpper(); }

// The answer the script calls for, written out from the answer format: "0010", then per
// operation nothing or "R" for a start, "01" and the byte for a send, "02" or "03" and the byte
// for a read, "P" for a stop.
QString wellFormed(const i2c::Script& script, QByteArrayView reads)
{
    QString body = QStringLiteral("0010");
    bool held = false;
    qsizetype r = 0;
    for (const i2c::Script::Step& s : script.steps()) {
        switch (s.op) {
        case i2c::Script::Op::Start:
            if (held) body += u'R';
            held = true;
            break;
        case i2c::Script::Op::Send: body += QStringLiteral("01") + hex2(s.byte); break;
        case i2c::Script::Op::ReadAck:
        case i2c::Script::Op::ReadLast: {
            const quint8 byte = r < reads.size() ? quint8(reads[r]) : 0;
            ++r;
            body += (s.op == i2c::Script::Op::ReadAck ? QStringLiteral("02") : QStringLiteral("03"))
                    + hex2(byte);
            break;
        }
        case i2c::Script::Op::Stop:
            body += u'P';
            held = false;
            break;
        }
    }
    return body;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArrayView input(reinterpret_cast<const char*>(data), qsizetype(size));
    const auto at = [&input](qsizetype i) { return i < input.size() ? quint8(input[i]) : 0; };
    const bool write = at(0) & 1;
    const int addressBytes = at(0) & 2 ? 2 : 1;
    const int address = (at(1) << 8 | at(2)) % 8192;
    QByteArray eight;
    for (int k = 0; k < 8; ++k) eight += char(at(3 + k));
    const i2c::Script script = write ? i2c::writeChunk(addressBytes, address, eight)
                                     : i2c::readChunk(addressBytes, address, 16);
    const qsizetype header = write ? 11 : 3;
    const QByteArrayView rest = input.size() > header ? input.sliced(header) : QByteArrayView();

    const QString body = QString::fromLatin1(rest);
    const i2c::Answer answer = i2c::parseAnswer(script, body);
    if (answer.ok) {
        if (answer.bytes.size() != script.readCount()) fuzz::broken("a count of bytes read");
        if (body.compare(wellFormed(script, answer.bytes), Qt::CaseInsensitive) != 0)
            fuzz::broken("an answer taken that is not the one the script calls for");
    } else if (answer.problem.isEmpty()) {
        fuzz::broken("an answer set aside without a reason");
    }

    const i2c::Answer good = i2c::parseAnswer(script, wellFormed(script, rest));
    const QByteArray reads =
        rest.toByteArray().left(script.readCount()).leftJustified(script.readCount(), '\0', true);
    if (!good.ok || good.bytes != reads) fuzz::broken("the well-formed answer refused");
    return 0;
}
