/*
 * Runs one chip through the production cycle and settles the reservations a crash left open.
 * programOne() checks the layout and probes the socket by reading where the ID and CRC go. It
 * skips a chip whose stamp checks out and whose ID the pool committed. Otherwise it reserves an
 * ID, stamps a copy of the image, writes and verifies it through Transfer objects made by
 * runTransfer(), then commits the ID or hands it back through giveBack(). requestStop() reaches
 * the transfer in flight through running_, which points at it only while runTransfer() runs.
 * settle() reads the chip against the image stamped with each open reservation's ID, then commits
 * or voids that reservation.
 */
#include "cycle.h"

#include "diagnosis.h"
#include "i2cmaster.h"

#include <QElapsedTimer>

#include <algorithm>

namespace production {

namespace {

// Two upper-case hex digits, zero-padded: 0x0a gives "0A" and 0xff gives "FF".
QString hex2(quint8 value) { return QString::number(value, 16).toUpper().rightJustified(2, u'0'); }

// Only the image's first size bytes are taken, so the image must hold at least size bytes.
QByteArray deviceBytes(const ImageBytes& image, int size)
{
    return QByteArray(reinterpret_cast<const char*>(image.data()), size);
}

//! A transfer's failure as one line of plain words.
QString failureText(const TransferResult& result)
{
    // The checks go from the plainest cause down. A lost port wins over a stop, and both win over
    // the transfer's own report. That report has its CRLF line breaks turned into spaces and its
    // runs of white space collapsed, so the text stays on one line.
    if (result.portLost)
        return QStringLiteral("%1: the port was lost").arg(transferName(result.kind));
    if (result.stopped) return QStringLiteral("%1: stopped").arg(transferName(result.kind));
    if (result.report) {
        QString text = result.report->message;
        text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
        return text.simplified();
    }
    // With no port loss, no stop and no report, the transfer ended without completing and gave no
    // reason.
    return QStringLiteral("%1: not finished").arg(transferName(result.kind));
}

}  // namespace

Cycle::Cycle(I2cMaster& master, SerialPool& pool, const CycleJob& job, QObject* parent)
    : QObject(parent), master_(master), pool_(pool), job_(job)
{}

void Cycle::requestStop()
{
    // The flag also reaches a transfer that has not started yet, because runTransfer() checks it
    // right after making one.
    stop_ = true;
    // running_ is read once into t, so the pointer tested is the pointer used.
    if (Transfer* t = running_) t->requestStop();
}

TransferResult Cycle::runTransfer(TransferKind kind, const QByteArray& image, int offset)
{
    // The transfer lives on this stack frame. running_ points at it only until the transfer
    // returns, and it is cleared before transferEnded goes out.
    Transfer transfer(master_, *job_.device);
    running_ = &transfer;
    if (stop_) transfer.requestStop();
    transfer.setStopCheck(stop_check_);
    // A write-protected chip is told within its first chunks, before the whole chip is written.
    transfer.setWriteCheck(true);
    connect(&transfer, &Transfer::bytesMoved, this, &Cycle::bytesMoved);
    connect(&transfer, &Transfer::chunkRead, this, &Cycle::chunkRead);
    // Progress runs over twice the chip's size, the write and then the verify. The write passes
    // offset 0 and the verify passes device.size, so on a 256-byte chip a verify that has done 16
    // bytes shows as 272 of 512.
    const int total = 2 * job_.device->size;
    connect(&transfer, &Transfer::progress, this,
            [this, offset, total](int done, int) { emit progress(offset + done, total); });
    emit transferStarted(kind, image);
    // Any kind other than Write runs a verify, which reads the chip without the image; the image
    // then goes only to the listeners of transferStarted.
    TransferResult result = kind == TransferKind::Write ? transfer.write(image) : transfer.verify();
    running_ = nullptr;
    emit transferEnded(result);
    return result;
}

void Cycle::giveBack(ChipResult& chip, const QString& reason, double seconds)
{
    // The reason and time are kept even without a reservation, and the outcome is left as the
    // caller set it.
    chip.reason = reason;
    chip.seconds = seconds;
    if (!chip.reservation) return;
    Report failure;
    // A pool that cannot take the ID back does not change the chip's outcome; the pool's report is
    // kept beside it in poolReport.
    if (!pool_.release(*chip.reservation, {reason, chip.stamped.crc, seconds}, &failure))
        chip.poolReport = failure;
}

ScriptOutcome Cycle::readSpan(int address, int count)
{
    ScriptOutcome all;
    all.status = ScriptOutcome::Status::Done;
    const int end = address + count;
    // With 16-byte chunks, 5 bytes from address 14 go out as two reads: 2 bytes at 14 and 15, then
    // 3 bytes from 16.
    for (int at = address; at < end;) {
        // A read stays inside its 16-byte chunk, and so inside a page and a block.
        const int n = qMin(end - at, kReadChunkBytes - at % kReadChunkBytes);
        ScriptOutcome one = master_.run(i2c::readChunk(job_.device->addressBytes, at, n));
        // The first read that is not Done is returned as it stands, and the bytes gathered before
        // it are dropped.
        if (one.status != ScriptOutcome::Status::Done) return one;
        all.bytes += one.bytes;
        at += n;
    }
    return all;
}

std::optional<Cycle::Stamp> Cycle::probe(ChipResult& chip)
{
    const DeviceInfo& device = *job_.device;
    // Both fail and failed mark the chip AdapterFailed and give no stamp; failed picks the words
    // from the read's status.
    const auto fail = [&chip](const QString& why) -> std::optional<Stamp> {
        chip.outcome = ChipResult::Outcome::AdapterFailed;
        chip.reason = why;
        return std::nullopt;
    };
    const auto failed = [&](const ScriptOutcome& o) -> std::optional<Stamp> {
        switch (o.status) {
        case ScriptOutcome::Status::NotAcknowledged:
            return fail(QStringLiteral("no chip answered to control byte %1: check that the chip "
                                       "is seated, that it is a %2 and that its address pins "
                                       "A2..A0 are tied low. Nothing was written, and no ID was "
                                       "taken")
                            .arg(QString::number(o.refusal.byte, 16).toUpper(), device.name()));
        case ScriptOutcome::Status::Lost:
            return fail(QStringLiteral("the port was lost before the chip was written; no ID was "
                                       "taken"));
        // Unanswered, and any other status, is worded as an adapter that did not answer.
        default:
            return fail(QStringLiteral("the adapter did not answer: check the cable and the "
                                       "port. Nothing was written, and no ID was taken"));
        }
    };
    // A begin() that fails is worded as a lost port.
    if (!master_.begin()) {
        ScriptOutcome lost;
        lost.status = ScriptOutcome::Status::Lost;
        return failed(lost);
    }
    Stamp held;
    const IdLayout& l = job_.layout;
    // Reading where the ID goes doubles as the probe for a chip in the socket.
    const int idBytes = qBound(1, l.idLength, 8);
    const int idAt = l.idLength >= 1 && l.idDest + idBytes <= device.size ? l.idDest : 0;
    ScriptOutcome id = readSpan(idAt, idBytes);
    if (id.status != ScriptOutcome::Status::Done) return failed(id);
    held.id = id.bytes;
    // The CRC is read only when the layout has one lying wholly on the chip. Otherwise held.crc
    // stays empty, and programOne() then never finds the chip already serialised.
    if (l.crc && l.crc->dest >= 0 && l.crc->dest + 2 <= device.size) {
        const ScriptOutcome crc = readSpan(l.crc->dest, 2);
        if (crc.status != ScriptOutcome::Status::Done) return failed(crc);
        held.crc = crc.bytes;
    }
    return held;
}

ChipResult Cycle::programOne()
{
    QElapsedTimer clock;
    clock.start();
    const auto seconds = [&clock] { return double(clock.nsecsElapsed()) / 1e9; };
    ChipResult chip;
    const DeviceInfo& device = *job_.device;

    // A layout that cannot be right for any chip is refused before anything else.
    const QString layoutProblem = checkLayout(job_.layout);
    if (!layoutProblem.isEmpty()) {
        chip.outcome = ChipResult::Outcome::Refused;
        chip.reason = layoutProblem;
        return chip;
    }

    // The socket is looked at before an ID is taken: an empty one, or a chip that already
    // carries this image with an ID and a CRC that check out, costs no ID.
    const std::optional<Stamp> held = probe(chip);
    // probe() has already set the outcome and reason, so only the time is added; no reservation
    // exists yet to give back.
    if (!held) {
        chip.seconds = seconds();
        return chip;
    }
    // The already-serialised check needs a CRC in the layout and a CRC read from the chip. It is
    // skipped when the job asks for a new ID on every chip.
    if (job_.layout.crc && !held->crc.isEmpty() && !job_.reprogram) {
        // A chip whose ID bytes and both CRC bytes are all FF is erased, and it never counts as
        // stamped.
        const bool blank = std::all_of(held->id.cbegin(), held->id.cend(),
                                       [](char b) { return quint8(b) == 0xFF; })
                           && held->crc == QByteArray(2, char(0xFF));
        quint64 id = 0;
        // The ID bytes are read little-endian: the last byte goes in first and ends up highest, so
        // the bytes 34 12 give 0x1234.
        for (qsizetype j = held->id.size() - 1; j >= 0; --j) id = id << 8 | quint8(held->id[j]);
        ImageBytes expected = job_.image;
        // The image is stamped on a copy with the ID the chip carries, to learn the CRC this image
        // would get with that ID; no refusal text is asked for.
        const std::optional<Stamped> wouldBe = stamp(expected, device, job_.layout, id, nullptr);
        // The CRC is little-endian too: the bytes CD AB give 0xABCD.
        const quint16 crcHeld = quint16(quint8(held->crc[0]) | quint8(held->crc[1]) << 8);
        // A stamp whose ID the pool did not commit proves nothing: a write cut short after the
        // ID and the CRC went in (a layout that puts them first) leaves them whole over bytes
        // that are not the image, and a chip settled as void may hold its ID whole.
        // A pool that keeps no record of its IDs has to trust the stamp.
        const bool checksOut = !blank && wouldBe && wouldBe->crc && *wouldBe->crc == crcHeld;
        if (checksOut && pool_.isCommitted(id).value_or(true)) {
            chip.outcome = ChipResult::Outcome::AlreadySerialised;
            chip.existingId = id;
            chip.reason = QStringLiteral("already serialised: ID %1").arg(id);
            chip.seconds = seconds();
            return chip;
        }
    }

    // The ID is taken before anything reaches the chip.
    Report failure;
    chip.reservation = pool_.reserve(&failure);
    if (!chip.reservation) {
        chip.outcome = ChipResult::Outcome::PoolFailed;
        chip.reason = failure.message;
        chip.poolReport = failure;
        return chip;
    }

    // From here on, every way out ends in giveBack() or commit(), so the reserved ID is always
    // released or committed. The image is stamped into the chip's own copy, which is kept in the
    // result.
    chip.image = job_.image;
    QString refusal;
    const std::optional<Stamped> stamped =
        stamp(chip.image, device, job_.layout, chip.reservation->id, &refusal);
    if (!stamped) {
        chip.outcome = ChipResult::Outcome::Refused;
        giveBack(chip, refusal, seconds());
        return chip;
    }
    chip.stamped = *stamped;
    // The chip gets only the image's first device.size bytes, and the verify compares against
    // those same bytes.
    const QByteArray image = deviceBytes(chip.image, device.size);

    const TransferResult write = runTransfer(TransferKind::Write, image, 0);
    if (!write.complete()) {
        // Only a write that stopped because the chip kept its old bytes is told apart; every other
        // incomplete write counts as an adapter failure.
        chip.outcome = write.writeProtected ? ChipResult::Outcome::WriteProtected
                                            : ChipResult::Outcome::AdapterFailed;
        giveBack(chip, failureText(write), seconds());
        return chip;
    }
    TransferResult verify = runTransfer(TransferKind::Verify, image, device.size);
    if (!verify.complete()) {
        chip.outcome = ChipResult::Outcome::AdapterFailed;
        // The incomplete verify is kept in the result together with what it did read.
        chip.verify = std::move(verify);
        giveBack(chip, failureText(*chip.verify), seconds());
        return chip;
    }
    // The differences are counted before the verify is moved into chip.verify. At most
    // kListedDifferences (20) are listed, while differenceCount holds the full count.
    chip.firstDifferences = verify.differences(image, kListedDifferences, &chip.differenceCount);
    chip.verify = std::move(verify);
    if (chip.differenceCount > 0) {
        const Difference& d = chip.firstDifferences.first();
        chip.outcome = ChipResult::Outcome::Different;
        // The diagnosis runs only when bytes differ. Its sentence is empty when no single cause
        // shows, and then nothing is added to the reason.
        const diagnosis::Differences why = diagnosis::differences(*chip.verify, image);
        QString reason =
            QStringLiteral("Verify: %1 byte(s) differ; the first at 0x%2: the chip "
                           "holds %3, the image %4")
                .arg(chip.differenceCount)
                .arg(QString::number(d.address, 16).toUpper(), hex2(d.chip), hex2(d.image));
        if (!why.sentence.isEmpty()) reason += QStringLiteral(". ") + why.sentence;
        giveBack(chip, reason, seconds());
        return chip;
    }

    chip.outcome = ChipResult::Outcome::Passed;
    chip.seconds = seconds();
    // A failed commit leaves the chip Passed, since it was written and verified; the pool's report
    // goes into poolReport.
    if (!pool_.commit(*chip.reservation, {QString(), chip.stamped.crc, chip.seconds}, &failure))
        chip.poolReport = failure;
    return chip;
}

std::optional<QList<SettledReservation>> Cycle::settle(Report* failure)
{
    // Nothing is settled when the pool cannot list its open reservations; failure is handed to the
    // pool to fill.
    const std::optional<QList<Reservation>> open = pool_.unsettled(failure);
    if (!open) return std::nullopt;
    QList<SettledReservation> settled;
    const DeviceInfo& device = *job_.device;
    for (const Reservation& r : *open) {
        SettledReservation s{r, false, QString()};
        ImageBytes expected = job_.image;
        QString refusal;
        // Each reservation's ID is stamped into a fresh copy of the image, so the chip is compared
        // with what a chip carrying that ID should hold.
        const std::optional<Stamped> stamped = stamp(expected, device, job_.layout, r.id, &refusal);
        // A stamp that does not fit voids the reservation without reading the chip.
        if (!stamped) {
            s.reason = QStringLiteral("settled after a crash: %1").arg(refusal);
        } else {
            // The chip is read through a verify. The empty image goes only to transferStarted
            // listeners, and progress runs from 0 over twice the chip's size.
            const TransferResult read = runTransfer(TransferKind::Verify, {}, 0);
            const QByteArray image = deviceBytes(expected, device.size);
            int differences = 0;
            // Only the count is wanted, so no differences are listed.
            read.differences(image, 0, &differences);
            // The checks run in order. First, a refused control byte means no chip answered at
            // all. Next comes a read cut short, and then bytes that differ. Only a whole read with
            // no differences commits.
            if (read.refused && read.refused->byte.control) {
                s.reason = QStringLiteral("settled after a crash: no chip in the socket");
            } else if (!read.complete()) {
                s.reason = QStringLiteral("settled after a crash: the chip could not be read: %1")
                               .arg(failureText(read));
            } else if (differences > 0) {
                s.reason = QStringLiteral("settled after a crash: the chip in the socket does not "
                                          "hold ID %1 and its image (%2 byte(s) differ)")
                               .arg(r.id)
                               .arg(differences);
            } else {
                s.committed = true;
            }
        }
        Report problem;
        // A committed reservation keeps the stamp's CRC and zero seconds, and a voided one keeps
        // its reason. stamped is always set on the commit path, because committed is set only
        // after a stamp.
        const bool ok = s.committed
                            ? pool_.commit(r,
                                           {QStringLiteral("settled after a crash: the chip "
                                                           "holds it and verifies"),
                                            stamped ? stamped->crc : std::nullopt, 0},
                                           &problem)
                            : pool_.voidReservation(r, s.reason, &problem);
        // The first pool failure ends the whole settle, and the reservations settled before it are
        // not returned. failure gets the pool's report when the caller gave one.
        if (!ok) {
            if (failure) *failure = problem;
            return std::nullopt;
        }
        settled.append(s);
    }
    return settled;
}

}  // namespace production
