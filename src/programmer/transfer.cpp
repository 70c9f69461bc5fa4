/*
 * Reads, writes or verifies a device's whole memory over an I2cMaster in fixed-size chunks,
 * recording each chunk's fate in a TransferResult. run() opens the master and probes the socket
 * with the control byte alone. It then sends the chunks in address order, stopping at a refusal, a
 * lost port, a stop request, a write-protected chip, or an adapter that stays silent or answers in
 * a form not read. finishReport() turns what was recorded into a Report worded for the operation.
 * compare() and differences() judge the chip's bytes against an image from the answered chunks
 * only.
 */
#include "transfer.h"

#include "basicutilities.h"

namespace {

// Indexed by TransferKind's value, as are finishReport's two tables, so their order must follow
// the enum's: Read, Write, Verify.
const char* const kOperation[] = {"Read", "Write", "Verify"};

}  // namespace

QString transferName(TransferKind kind)
{
    return QString::fromLatin1(kOperation[static_cast<int>(kind)]);
}

bool TransferResult::complete() const
{
    // An empty chunk list counts as incomplete. A skipped chunk counts as done, since the write
    // had nothing to put there.
    if (chunks.empty() || portLost || stopped) return false;
    for (Chunk c : chunks) {
        if (c != Chunk::Answered && c != Chunk::Skipped) return false;
    }
    return true;
}

bool TransferResult::answered(int address) const
{
    // With 16-byte chunks, address 40 lies in chunk 2. A zero chunk size, a negative address or an
    // address past the last chunk answers false.
    const int i = chunkSize > 0 ? address / chunkSize : -1;
    return i >= 0 && i < int(chunks.size()) && chunks[std::size_t(i)] == Chunk::Answered;
}

VerifyResult TransferResult::compare(QByteArrayView image, const QBitArray* only) const
{
    // Judged from the answered chunks alone: nothing else says anything about the chip now.
    VerifyResult result;
    result.judged = true;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        const int start = int(i) * chunkSize;
        // A chunk not answered adds its whole size to uncompared, and its start becomes
        // firstUncompared if it is the first such chunk.
        if (chunks[i] != Chunk::Answered) {
            if (result.firstUncompared < 0) result.firstUncompared = start;
            result.uncompared += chunkSize;
            continue;
        }
        for (int a = start; a < start + chunkSize; ++a) {
            // With a mask, only the bytes it marks are compared or counted.
            if (only && !only->testBit(a)) continue;
            ++result.compared;
            const auto c = quint8(chip[a]);
            const auto m = quint8(image[a]);
            if (c == m) continue;
            // Only the first difference keeps its address and both bytes; later ones only add to
            // the count.
            if (result.differences++ == 0) {
                result.firstDifference = a;
                result.chipByte = c;
                result.imageByte = m;
            }
        }
    }
    return result;
}

QList<Difference> TransferResult::differences(QByteArrayView image, int max, int* total,
                                              const QBitArray* only) const
{
    QList<Difference> found;
    int count = 0;
    // Bounded by both the device size and the bytes read. Every difference is counted, but at most
    // max are kept: with max 10 and 25 differences, 10 come back and total is 25.
    for (int a = 0; a < size && a < chip.size(); ++a) {
        if (!answered(a) || (only && !only->testBit(a))) continue;
        const auto c = quint8(chip[a]);
        const auto m = quint8(image[a]);
        if (c == m) continue;
        if (count++ < max) found.append({a, c, m});
    }
    if (total) *total = count;
    return found;
}

Transfer::Transfer(I2cMaster& master, const DeviceInfo& device, QObject* parent)
    : QObject(parent), master_(master), device_(device)
{}

TransferResult Transfer::read() { return run(TransferKind::Read, {}); }

TransferResult Transfer::write(QByteArrayView image, const QBitArray* only)
{
    return run(TransferKind::Write, image, only);
}

TransferResult Transfer::verify() { return run(TransferKind::Verify, {}); }

// Either the flag or the optional callback is enough to stop; the loop checks before each chunk.
bool Transfer::stopRequested() const { return stop_ || (stop_check_ && stop_check_()); }

// Returns false when the run ends here, having set refused, portLost, stopped or wrongDevice. True
// lets the chunks begin.
bool Transfer::probe(TransferResult& result)
{
    // The control byte alone: an empty socket is told before any chunk, and nothing at all
    // reaches a chip of the wrong kind.
    const quint8 control = 0xA0;
    const ScriptOutcome first = master_.run(i2c::probe(control));
    switch (first.status) {
    case ScriptOutcome::Status::NotAcknowledged:
        // Address 0 makes finishReport count no chunk as sent before the refusal, so no unanswered
        // chunks are reported with it.
        result.refused = TransferResult::Refusal{0, first.refusal};
        return false;
    case ScriptOutcome::Status::Lost: result.portLost = true; return false;
    case ScriptOutcome::Status::Stopped: result.stopped = true; return false;
    case ScriptOutcome::Status::Unanswered:
        // Left to the chunks: a silent adapter is given up on there.
        return true;
    case ScriptOutcome::Status::Done: break;
    }
    // The second probe applies only to a device with two address bytes.
    if (device_.addressBytes != 2) return true;
    // A chip with one address byte ignores the block bits it lacks and answers A2 as well;
    // with its address pins low, as this adapter needs them, one with two does not.
    const ScriptOutcome second = master_.run(i2c::probe(control | 0x02));
    // Any outcome of the second probe other than Done or Lost lets the run go on.
    if (second.status == ScriptOutcome::Status::Done) {
        result.wrongDevice = true;
        return false;
    }
    if (second.status == ScriptOutcome::Status::Lost) {
        result.portLost = true;
        return false;
    }
    return true;
}

std::optional<QByteArray> Transfer::readBytes(int address, int count, TransferResult& result)
{
    // Counted even when it fails. Lost also marks the port lost, so callers can break on
    // result.portLost.
    ++result.checkReads;
    const ScriptOutcome o = master_.run(i2c::readChunk(device_.addressBytes, address, count));
    if (o.status == ScriptOutcome::Status::Lost) result.portLost = true;
    if (o.status != ScriptOutcome::Status::Done) return std::nullopt;
    return o.bytes;
}

TransferResult Transfer::run(TransferKind kind, QByteArrayView image, const QBitArray* only)
{
    const bool writing = kind == TransferKind::Write;
    TransferResult result;
    result.kind = kind;
    result.device = device_.name();
    result.size = device_.size;
    result.chunkSize = writing ? kWriteChunkBytes : kReadChunkBytes;
    // The device size divided by the chunk size: a 256-byte device in 16-byte chunks gives 16
    // chunks, all NotSent at first.
    result.chunks.assign(std::size_t(device_.size / result.chunkSize),
                         TransferResult::Chunk::NotSent);
    // A read starts from all-0xFF bytes, so a chunk that gets no answer keeps 0xFF in chip.
    if (!writing) result.chip = QByteArray(device_.size, char(0xFF));
    Q_ASSERT(!writing || image.size() >= device_.size);

    if (!master_.begin()) {
        // A begin() that fails while the master is still usable counts as a stop, not a loss.
        // Neither gets a report.
        result.portLost = !master_.usable();
        result.stopped = !result.portLost;
        return result;
    }
    if (!probe(result)) {
        // A refusal or a wrong device found by the probe still gets its report.
        if (!result.stopped && !result.portLost) finishReport(result);
        return result;
    }
    int silent = 0;   // chunks in a row without any answer
    int foreign = 0;  // chunks from the first on answered only in a form not read
    // The write's check: chunks looked at, and chunks that should have changed the chip that
    // kept their old bytes.
    int looks = 0;
    int kept = 0;
    // The write check runs only when write_check_ is set, and can be switched off part way through
    // below.
    bool checking = writing && write_check_;
    for (std::size_t i = 0; i < result.chunks.size(); ++i) {
        if (stopRequested()) {
            result.stopped = true;
            break;
        }
        const int a = int(i) * result.chunkSize;
        QByteArray data = writing ? image.sliced(a, result.chunkSize).toByteArray() : QByteArray();
        std::optional<QByteArray> before;
        // With a mask, a chunk none of whose bytes is covered is skipped, with its progress still
        // shown. A partly covered chunk first reads the chip's bytes and merges them into the
        // places the mask leaves out. A fully covered chunk is written as it is.
        if (writing && only) {
            int covered = 0;
            for (int k = 0; k < result.chunkSize; ++k) covered += only->testBit(a + k) ? 1 : 0;
            if (covered == 0) {
                result.chunks[i] = TransferResult::Chunk::Skipped;
                emit progress(a + result.chunkSize, device_.size);
                continue;
            }
            if (covered < result.chunkSize) {
                // The bytes the file leaves out stay as the chip holds them.
                before = readBytes(a, result.chunkSize, result);
                // If that read fails, the chunk is marked Unanswered and not written. A lost port
                // ends the run.
                if (!before) {
                    result.chunks[i] = TransferResult::Chunk::Unanswered;
                    if (result.portLost) break;
                    continue;
                }
                for (int k = 0; k < result.chunkSize; ++k)
                    if (!only->testBit(a + k)) data[k] = (*before)[k];
            }
        }
        // A merge read already made serves as the check's old bytes. Only reads made here add to
        // looks.
        if (checking && !before) {
            before = readBytes(a, result.chunkSize, result);
            if (result.portLost) break;
            ++looks;
        }
        const i2c::Script script = writing
                                       ? i2c::writeChunk(device_.addressBytes, a, data)
                                       : i2c::readChunk(device_.addressBytes, a, result.chunkSize);
        const ScriptOutcome outcome = master_.run(script);
        // The first script that set anything aside gives firstProblem; the counts add up across
        // chunks.
        if (outcome.setAside > 0 && result.setAside == 0)
            result.firstProblem = outcome.firstProblem;
        result.setAside += outcome.setAside;

        TransferResult::Chunk& chunk = result.chunks[i];
        switch (outcome.status) {
        case ScriptOutcome::Status::Done:
            chunk = TransferResult::Chunk::Answered;
            if (!writing) {
                // Only a read fills chip, at the chunk's address, with as many bytes as came back.
                result.chip.replace(a, int(outcome.bytes.size()), outcome.bytes);
                emit chunkRead(a, outcome.bytes);
            }
            // A write counts its whole chunk; a read counts the bytes returned.
            result.bytesMoved += writing ? result.chunkSize : int(outcome.bytes.size());
            emit bytesMoved(result.bytesMoved);
            break;
        case ScriptOutcome::Status::NotAcknowledged:
            // The chunks behind it would meet the same missing chip: nothing more is sent.
            chunk = TransferResult::Chunk::Refused;
            result.refused = TransferResult::Refusal{a, outcome.refusal};
            break;
        // The chunk is left for the report and the loop goes on to the next.
        case ScriptOutcome::Status::Unanswered: chunk = TransferResult::Chunk::Unanswered; break;
        // A lost port or a stop leaves the chunk NotSent; the loop breaks below.
        case ScriptOutcome::Status::Lost: result.portLost = true; break;
        case ScriptOutcome::Status::Stopped: result.stopped = true; break;
        }
        // Read back a chunk that should have changed the chip: one that kept its old bytes
        // while taking every byte says the chip is write-protected, early.
        if (checking && outcome.status == ScriptOutcome::Status::Done && before
            && *before != data) {
            // The chip is read back only when the chunk's new bytes differ from what it held.
            const std::optional<QByteArray> after = readBytes(a, result.chunkSize, result);
            if (result.portLost) break;
            if (after && *after == *before) {
                // Any read-back that changed, or failed, turns checking off, so kept counts
                // unchanged chunks with nothing between them. The break skips the progress emit
                // below, so it is emitted here.
                if (++kept >= kCheckedChunks) {
                    result.writeProtected = true;
                    emit progress(a + result.chunkSize, device_.size);
                    break;
                }
            } else {
                checking = false;  // the chip took it, or something else is wrong: Verify says
            }
        }
        // Once kCheckLooks chunks have been looked at with none kept, checking stops and the extra
        // reads end.
        if (checking && looks >= kCheckLooks && kept == 0) checking = false;
        emit progress(a + result.chunkSize, device_.size);
        // After a refusal, a lost port or a stop, the chunks behind stay NotSent.
        if (result.refused || result.portLost || result.stopped) break;

        // An adapter that stops answering, or answers every chunk in a form this program does
        // not read, would cost a second a chunk and end in a failure all the same.
        silent = outcome.heard ? 0 : silent + 1;
        if (silent >= kSilentChunks) {
            result.gaveUp = TransferResult::GaveUp::Silent;
            break;
        }
        // foreign equals i only while every chunk from the first has come back in a foreign form.
        // After chunks 0 and 1 do and chunk 2 does not, foreign stays 2 and no later chunk matches
        // it. The answer to chunk 0 is kept for the report.
        if (foreign == int(i) && outcome.status == ScriptOutcome::Status::Unanswered
            && outcome.ownHead) {
            if (foreign++ == 0) result.firstAnswer = outcome.firstSetAside;
            if (foreign >= kForeignChunks) {
                result.gaveUp = TransferResult::GaveUp::ForeignForm;
                break;
            }
        }
    }
    if (!result.stopped && !result.portLost) finishReport(result);
    return result;
}

namespace {

// The index of the last chunk that was sent, or -1 when none was.
int lastTriedChunk(const TransferResult& result)
{
    int last = -1;
    for (int i = 0; i < int(result.chunks.size()); ++i) {
        const TransferResult::Chunk c = result.chunks[std::size_t(i)];
        if (c != TransferResult::Chunk::NotSent && c != TransferResult::Chunk::Skipped) last = i;
    }
    return last;
}

}  // namespace

// Sets result.report only for a run that went wrong. A wrong device, then a write-protected chip,
// are reported first. A run with nothing missing, no refusal and no giving up gets no report.
// Otherwise the report covers an adapter that went silent, one that answers in a foreign form, a
// refusal, or chunks that were not answered, checked in that order.
void Transfer::finishReport(TransferResult& result) const
{
    const int d = static_cast<int>(result.kind);
    const QString operation = transferName(result.kind);
    const int chunkSize = result.chunkSize;
    // Chunks behind a refused one were never sent; they are covered by the refusal's report.
    const int sent =
        result.refused ? result.refused->address / chunkSize : int(result.chunks.size());
    int missing = 0;
    int first = -1;
    for (int i = 0; i < sent; ++i) {
        const TransferResult::Chunk c = result.chunks[std::size_t(i)];
        // NotSent chunks also count as missing, so after an early giving up the chunks never sent
        // are included.
        if (c == TransferResult::Chunk::Answered || c == TransferResult::Chunk::Skipped) continue;
        if (first < 0) first = i;
        ++missing;
    }
    if (result.wrongDevice) {
        result.report = Report::plain(
            operation + QStringLiteral(" error"),
            QStringLiteral("%1: the chip takes one address byte: it is a 24AA00..24AA16, not the "
                           "%2 selected. Nothing was sent to it: it would take the %2's "
                           "two-address-byte commands as commands for other addresses.\r\n\r\n"
                           "Select the device the chip is (\"Detect device\" tells), then run the "
                           "%1 again.")
                .arg(operation, result.device));
        return;
    }
    if (result.writeProtected) {
        result.report = Report::plain(
            operation + QStringLiteral(" error"),
            QStringLiteral("%1: the chip takes every byte but keeps its old content: it is "
                           "write-protected (its WP pin is held high). Nothing more was written; "
                           "the first chunks it kept end at address 0x%2.\r\n\r\nTie WP low, or "
                           "take the chip out of a board that holds it high, then run the %1 "
                           "again.")
                .arg(operation,
                     util::hex_fixed(lastTriedChunk(result) * chunkSize + chunkSize - 1, 5)));
        return;
    }
    if (missing == 0 && !result.refused && result.gaveUp == TransferResult::GaveUp::No) return;

    static const char* const kConsequence[] = {
        "The image holds its old bytes there.",
        "Those bytes may not have reached the chip.",
        "Those bytes were not compared with the chip.",
    };
    static const char* const kNotMoved[] = {
        "the image holds its old bytes from there on",
        "the bytes from there on were not written",
        "the bytes from there on were not compared with the chip",
    };
    const QString& device = result.device;
    QString message;
    QString check;  // what the user can do; it ends the message
    if (result.gaveUp == TransferResult::GaveUp::Silent) {
        const int last = lastTriedChunk(result);
        const int quiet = Transfer::kSilentChunks;
        // Chunk start addresses of the silent run: with last chunk 9 and kSilentChunks 3, from
        // 7*chunkSize to 9*chunkSize.
        message = QStringLiteral("%1: the adapter stopped answering: the chunks at 0x%2 to 0x%3 "
                                 "got no answer at all, and nothing more was sent; %4.")
                      .arg(operation, util::hex_fixed((last - quiet + 1) * chunkSize, 5),
                           util::hex_fixed(last * chunkSize, 5), QString::fromLatin1(kNotMoved[d]));
        message += QStringLiteral("\r\n\r\nIn all, %1 of %2 chunks were not transferred.")
                       .arg(missing)
                       .arg(int(result.chunks.size()));
        message += QStringLiteral("\r\n\r\nCheck that the adapter is powered and connected and "
                                  "that the port selected is the adapter's, then run the %1 again.")
                       .arg(operation);
        result.report = Report::plain(operation + QStringLiteral(" error"), message);
        return;
    }
    if (result.gaveUp == TransferResult::GaveUp::ForeignForm) {
        // Foreign chunks are counted only from chunk 0, so the answer kept is always chunk 0's.
        message = QStringLiteral("%1: the adapter answers in a form this program does not read. "
                                 "The first answer, to the chunk at address 0x00000, was:\r\n\r\n"
                                 "!%2\r\n\r\nNothing more was sent; %3.")
                      .arg(operation, result.firstAnswer, QString::fromLatin1(kNotMoved[d]));
        message += QStringLiteral("\r\n\r\nCheck that the port selected is the adapter's and that "
                                  "its firmware is one this program knows (\"Adapter firmware "
                                  "update...\" installs it), then run the %1 again.")
                       .arg(operation);
        result.report = Report::plain(operation + QStringLiteral(" error"), message);
        return;
    }
    if (result.refused) {
        const i2c::NotAcknowledged& n = result.refused->byte;
        const QString where = util::hex_fixed(result.refused->address, 5);
        // A chip that refused a data byte may still write the bytes it took before it.
        const QString notMoved =
            result.kind == TransferKind::Write && !n.control
                ? QStringLiteral("the bytes from there on may not have reached the chip")
                : QString::fromLatin1(kNotMoved[d]);
        // The control byte refused means no chip answered at all; a data byte refused means a chip
        // is there but stopped taking the chunk.
        if (n.control) {
            message = QStringLiteral("%1: no chip answered to control byte %2 (chunk at address "
                                     "0x%3). Nothing more was sent; %4.")
                          .arg(operation, util::hex_fixed(n.byte, 2), where, notMoved);
            check = QStringLiteral("Check that the chip is seated, that it is a %1 as the device "
                                   "list says, and that its address pins A2..A0 are tied low")
                        .arg(device);
        } else {
            message = QStringLiteral("%1: the chip did not acknowledge byte %2 sent (%3) of the "
                                     "chunk at address 0x%4. Nothing more was sent; %5.")
                          .arg(operation)
                          .arg(n.send)
                          .arg(util::hex_fixed(n.byte, 2), where, notMoved);
            check = QStringLiteral("Check that the chip is seated and that it is a %1 as the "
                                   "device list says")
                        .arg(device);
        }
        // Chunks before the refused one that got no answer get a paragraph of their own.
        if (missing > 0) {
            message += QStringLiteral("\r\n\r\nBefore that, %1 chunk(s) were not answered; the "
                                      "first at address 0x%2. %3")
                           .arg(missing)
                           .arg(util::hex_fixed(first * chunkSize, 5),
                                QString::fromLatin1(kConsequence[d]));
        }
    } else {
        // Reached only with missing above zero, so first points at a real chunk.
        message =
            QStringLiteral("%1: %2 of %3 chunks were not answered; the first at address 0x%4. %5")
                .arg(operation)
                .arg(missing)
                .arg(int(result.chunks.size()))
                .arg(util::hex_fixed(first * chunkSize, 5), QString::fromLatin1(kConsequence[d]));
        // No answer, or answers that do not check, come from the line as often as from the chip.
        check = QStringLiteral("Check the cable and that the port selected is the adapter's, "
                               "that the chip is seated and that it is a %1 as the device list "
                               "says")
                    .arg(device);
    }
    // The set-aside count is added only to the refusal and unanswered reports; the earlier
    // branches have already returned.
    if (result.setAside > 0) {
        message +=
            QStringLiteral("\r\n\r\n%1 answer(s) did not match the command in flight and were "
                           "set aside; the first: %2.")
                .arg(result.setAside)
                .arg(result.firstProblem);
    }
    // check is set in both branches above, so the message always ends with what to do.
    message += QStringLiteral("\r\n\r\n%1, then run the %2 again.").arg(check, operation);
    result.report = Report::plain(operation + QStringLiteral(" error"), message);
}
