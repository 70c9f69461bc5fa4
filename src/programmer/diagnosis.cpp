/*
 * Tells what chip sits in the socket and why a verify's bytes differ from the image. detect()
 * probes control bytes A0 and A2 to learn the address width, then reads the chip as its family's
 * largest device. It judges the chip's size by repeatingPeriod(), since a smaller chip answers the
 * addresses it lacks with copies of itself. differences() gathers the differing bytes and tries
 * causes in a fixed order; the first cause that fits wins. repeatingContent() words the
 * smaller-device case for differences() and for any other caller. The helpers look devices up in
 * kDeviceCatalogue by size and address width.
 */
#include "diagnosis.h"

#include "i2cmaster.h"

#include <QSet>

#include <bit>

namespace diagnosis {

namespace {

// Returns the first catalogue entry with this size and address width, or null when there is none.
const DeviceInfo* deviceOfSize(int size, int addressBytes)
{
    for (const DeviceInfo& d : kDeviceCatalogue) {
        if (d.size == size && d.addressBytes == addressBytes) return &d;
    }
    return nullptr;
}

// Returns the last catalogue entry of this address width, so it is the largest only while the
// catalogue lists each family in growing size. With no entry of that width, it returns the
// catalogue's first entry.
const DeviceInfo& largestOf(int addressBytes)
{
    const DeviceInfo* largest = &kDeviceCatalogue.front();
    for (const DeviceInfo& d : kDeviceCatalogue) {
        if (d.addressBytes == addressBytes) largest = &d;
    }
    return *largest;
}

// Device names joined by commas, as used in the lists of chips that a content could fit.
QString names(const QList<const DeviceInfo*>& devices)
{
    QStringList n;
    for (const DeviceInfo* d : devices) n << d->name();
    return n.join(QStringLiteral(", "));
}

}  // namespace

// Returns -1 for content that holds one byte throughout, and 0 for no content or no repeat.
// Otherwise it returns the size of the first catalogue device of this address width, smaller than
// size, whose length the content repeats at. size is first cut to the content's length. For
// example, 2048 bytes that repeat every 256 match a 256-byte device, and match no 128-byte one
// unless they also repeat every 128.
int repeatingPeriod(QByteArrayView content, int size, int addressBytes)
{
    size = qMin<int>(size, int(content.size()));
    if (size <= 0) return 0;
    bool uniform = true;
    for (int a = 1; a < size && uniform; ++a) uniform = content[a] == content[0];
    // Uniform content repeats at every period, so it is told apart before any size is tried.
    if (uniform) return -1;
    for (const DeviceInfo& d : kDeviceCatalogue) {
        if (d.addressBytes != addressBytes || d.size >= size) continue;
        bool repeats = true;
        // Every byte past the first d.size bytes must equal the byte at the same offset in the
        // first copy.
        for (int a = d.size; a < size && repeats; ++a) repeats = content[a] == content[a % d.size];
        if (repeats) return d.size;
    }
    return 0;
}

Detected detect(I2cMaster& master, const std::function<void(int, int)>& progress)
{
    Detected found;
    // Each early return leaves words set and the rest of found as built so far.
    if (!master.begin()) {
        found.socket = Detected::Socket::Lost;
        found.words = QStringLiteral("The port was lost.");
        return found;
    }
    const ScriptOutcome a0 = master.run(i2c::probe(0xA0));
    switch (a0.status) {
    case ScriptOutcome::Status::Done: break;
    case ScriptOutcome::Status::NotAcknowledged:
        found.socket = Detected::Socket::Empty;
        found.words = QStringLiteral("No chip answers to control byte A0: the socket is empty, or "
                                     "the chip's address pins A2..A0 are not tied low.");
        return found;
    case ScriptOutcome::Status::Lost:
        found.socket = Detected::Socket::Lost;
        found.words = QStringLiteral("The port was lost.");
        return found;
    // Unanswered, or any other status, sets words only and leaves the socket as Detected starts
    // it.
    default:
        found.words = QStringLiteral("The adapter did not answer: check the cable and the port.");
        return found;
    }
    found.socket = Detected::Socket::Chip;
    // A chip with one address byte ignores the block bits it lacks and answers A2 too; one with
    // two, its address pins low, does not.
    const ScriptOutcome a2 = master.run(i2c::probe(0xA2));
    if (a2.status == ScriptOutcome::Status::Lost) {
        found.socket = Detected::Socket::Lost;
        found.words = QStringLiteral("The port was lost.");
        return found;
    }
    // Done means one address byte; a refusal or no answer to A2 means two.
    found.addressBytes = a2.status == ScriptOutcome::Status::Done ? 1 : 2;
    const DeviceInfo& largest = largestOf(found.addressBytes);
    QString kind = found.addressBytes == 1
                       ? QStringLiteral("The chip takes one address byte (a 24AA00..24AA16).")
                       : QStringLiteral("The chip takes two address bytes (a 24AA32 or 24AA64).");

    // Read as the family's largest device: a smaller chip answers with copies of itself.
    Transfer read(master, largest);
    // The read itself is the context object, so the progress connection ends with the read.
    if (progress) QObject::connect(&read, &Transfer::progress, &read, progress);
    const TransferResult content = read.read();
    QList<const DeviceInfo*> family;
    for (const DeviceInfo& d : kDeviceCatalogue) {
        if (d.addressBytes == found.addressBytes) family << &d;
    }
    // A read that was not completed fits every device of the family, and its report is passed on.
    if (!content.complete()) {
        found.fits = family;
        found.report = content.report;
        found.words = kind
                      + QStringLiteral(" Its content could not be read whole, so its size is "
                                       "not told: any of %1.")
                            .arg(names(family));
        return found;
    }
    // The period is looked for within the largest device's size, the span that was read.
    found.period = repeatingPeriod(content.chip, largest.size, found.addressBytes);
    if (found.period < 0) {
        found.fits = family;
        found.words = kind
                      + QStringLiteral(" It holds the same byte everywhere (blank or "
                                       "uniform), so its size cannot be told from its "
                                       "content: any of %1.")
                            .arg(names(family));
    } else if (found.period == 0) {
        found.fits = {&largest};
        found.words = kind
                      + QStringLiteral(" Its content does not repeat within %1 bytes: a %2.")
                            .arg(largest.size)
                            .arg(largest.name());
    } else {
        // The period is the size of a catalogue device of this width, so deviceOfSize finds one.
        const DeviceInfo* d = deviceOfSize(found.period, found.addressBytes);
        found.fits = {d};
        found.words = kind
                      + QStringLiteral(" Its content repeats every %1 bytes, as a %2 answers "
                                       "the addresses it does not have: a %2 (a larger chip "
                                       "holding the same %1 bytes throughout would look the "
                                       "same).")
                            .arg(found.period)
                            .arg(d->name());
    }
    return found;
}

QString repeatingContent(QByteArrayView chip, const DeviceInfo& device)
{
    const int period = repeatingPeriod(chip, device.size, device.addressBytes);
    // The result is empty unless the content repeats within the selected device's size. As in
    // detect(), the period is the size of a catalogue device of this width, so smaller is found.
    if (period <= 0) return {};
    const DeviceInfo* smaller = deviceOfSize(period, device.addressBytes);
    return QStringLiteral("The chip's content repeats every %1 bytes, as a %2 answers the "
                          "addresses it does not have: it is likely a %2, not the %3 selected. "
                          "Check the device (\"Detect device\" tells).")
        .arg(period)
        .arg(smaller->name(), device.name());
}

QString Differences::causeName() const
{
    switch (cause) {
    case Cause::None: return QStringLiteral("none");
    case Cause::NeverWritten: return QStringLiteral("never-written");
    case Cause::OldContent: return QStringLiteral("write-protected");
    case Cause::SmallerDevice: return QStringLiteral("wrong-device");
    case Cause::Shifted: return QStringLiteral("addressing");
    case Cause::SingleBits: return QStringLiteral("single-bits");
    case Cause::Unclear: return QStringLiteral("unclear");
    }
    // A value outside the enum gives an empty name.
    return {};
}

Differences differences(const TransferResult& verify, QByteArrayView image,
                        const QByteArray* oldContent, const QBitArray* only)
{
    Differences found;
    QList<int> at;
    QSet<int> chunks;
    // Bytes that were not answered, that lie past verify.size or past the chip's reading, or that
    // lie outside only when it is given, are not looked at. image must hold at least verify.size
    // bytes.
    for (int a = 0; a < verify.size && a < verify.chip.size(); ++a) {
        if (!verify.answered(a) || (only && !only->testBit(a))) continue;
        if (verify.chip[a] == image[a]) continue;
        at << a;
        // Differences at 3, 17 and 18 give 3 bytes and, with 16-byte chunks, 2 chunks.
        chunks.insert(a / kReadChunkBytes);
    }
    found.bytes = int(at.size());
    found.chunks = int(chunks.size());
    // With no differing byte, the cause stays as Differences starts it and there is no sentence.
    if (at.isEmpty()) return found;

    // all() is true only when every differing address satisfies holds. The causes below are tried
    // in order, and the first one that fits returns.
    const auto all = [&at](auto holds) {
        for (int a : at) {
            if (!holds(a)) return false;
        }
        return true;
    };
    const auto chipByte = [&verify](int a) { return quint8(verify.chip[a]); };
    const auto imageByte = [&image](int a) { return quint8(image[a]); };
    // The device is found by its name in lower case; when none is found, the smaller-device test
    // is skipped.
    const DeviceInfo* device = findDevice(verify.device.toLower());

    // Old content wins only when every differing address lies within it and still holds its old
    // byte.
    if (oldContent && all([&](int a) {
            return a < oldContent->size() && chipByte(a) == quint8((*oldContent)[a]);
        })) {
        found.cause = Differences::Cause::OldContent;
        found.sentence = QStringLiteral("The chip still holds what it held before the Write "
                                        "wherever it differs: it is likely write-protected (its WP "
                                        "pin held high).");
        return found;
    }
    // Every differing byte reads FF, which also means the image wanted a byte other than FF at
    // each of those addresses.
    if (all([&](int a) { return chipByte(a) == 0xFF; })) {
        found.cause = Differences::Cause::NeverWritten;
        found.sentence = QStringLiteral("The chip holds FF (erased) wherever it differs: those "
                                        "bytes were never written (the Write did not reach them, "
                                        "or did not run).");
        return found;
    }
    // Only a verify read whole is checked for repeats. An image that itself repeats at the same
    // period is not blamed on the chip.
    if (device && verify.complete()) {
        const int period = repeatingPeriod(verify.chip, device->size, device->addressBytes);
        if (period > 0 && repeatingPeriod(image, device->size, device->addressBytes) != period) {
            found.cause = Differences::Cause::SmallerDevice;
            found.smaller = deviceOfSize(period, device->addressBytes);
            found.sentence = repeatingContent(verify.chip, *device);
            return found;
        }
    }
    // The image's bytes a few addresses away: the chip was addressed wrongly.
    static const int kShifts[] = {1,  2,  3,   4,   5,   6,    7,    8,   16,
                                  32, 64, 128, 256, 512, 1024, 2048, 4096};
    // Fewer than four differing bytes are too few to tell a shift. Shifts are tried smallest
    // first, each one after and then before. At least 90% of the differing bytes must match: 9 of
    // 10. A d above 0 means the chip's byte at a equals the image's byte at a - d, so the image
    // shows up d addresses later.
    if (at.size() >= 4) {
        for (int magnitude : kShifts) {
            for (int d : {magnitude, -magnitude}) {
                int hits = 0;
                for (int a : at) {
                    const int from = a - d;
                    if (from >= 0 && from < verify.size && chipByte(a) == imageByte(from)) ++hits;
                }
                if (hits * 10 >= int(at.size()) * 9) {
                    found.cause = Differences::Cause::Shifted;
                    found.shift = d;
                    found.sentence =
                        QStringLiteral("The chip holds the image's bytes %1 address(es) %2 of "
                                       "where they belong: an addressing problem (the wrong "
                                       "device selected, or the chip's address lines).")
                            .arg(qAbs(d))
                            .arg(d > 0 ? QStringLiteral("after") : QStringLiteral("before"));
                    return found;
                }
            }
        }
    }
    // A chip byte of 0x5B against an image byte of 0x5A differs in one bit. A single byte that is
    // off in two bits rules this cause out.
    if (all([&](int a) { return std::popcount(unsigned(chipByte(a) ^ imageByte(a))) == 1; })) {
        found.cause = Differences::Cause::SingleBits;
        found.sentence = QStringLiteral("Each differing byte differs in one bit only, scattered: a "
                                        "weak chip or noise on the line. Run the Verify again; if "
                                        "the same bits differ, the chip is failing.");
        return found;
    }
    // No single cause shows: nothing is guessed.
    found.cause = Differences::Cause::Unclear;
    return found;
}

}  // namespace diagnosis
