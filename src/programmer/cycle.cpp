#include "cycle.h"

#include "i2cmaster.h"

#include <QElapsedTimer>

namespace production {

namespace {

QString hex2(quint8 value) { return QString::number(value, 16).toUpper().rightJustified(2, u'0'); }

QByteArray deviceBytes(const ImageBytes& image, int size)
{
    return QByteArray(reinterpret_cast<const char*>(image.data()), size);
}

//! A transfer's failure as one line of plain words.
QString failureText(const TransferResult& result)
{
    if (result.portLost)
        return QStringLiteral("%1: the port was lost").arg(transferName(result.kind));
    if (result.stopped) return QStringLiteral("%1: stopped").arg(transferName(result.kind));
    if (result.report) {
        QString text = result.report->message;
        text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
        return text.simplified();
    }
    return QStringLiteral("%1: not finished").arg(transferName(result.kind));
}

}  // namespace

Cycle::Cycle(I2cMaster& master, SerialPool& pool, const CycleJob& job, QObject* parent)
    : QObject(parent), master_(master), pool_(pool), job_(job)
{}

void Cycle::requestStop()
{
    stop_ = true;
    if (Transfer* t = running_) t->requestStop();
}

TransferResult Cycle::runTransfer(TransferKind kind, const QByteArray& image, int offset)
{
    Transfer transfer(master_, *job_.device);
    running_ = &transfer;
    if (stop_) transfer.requestStop();
    transfer.setStopCheck(stop_check_);
    connect(&transfer, &Transfer::bytesMoved, this, &Cycle::bytesMoved);
    connect(&transfer, &Transfer::chunkRead, this, &Cycle::chunkRead);
    const int total = 2 * job_.device->size;
    connect(&transfer, &Transfer::progress, this,
            [this, offset, total](int done, int) { emit progress(offset + done, total); });
    emit transferStarted(kind, image);
    TransferResult result = kind == TransferKind::Write ? transfer.write(image) : transfer.verify();
    running_ = nullptr;
    emit transferEnded(result);
    return result;
}

void Cycle::giveBack(ChipResult& chip, const QString& reason, double seconds)
{
    chip.reason = reason;
    chip.seconds = seconds;
    if (!chip.reservation) return;
    Report failure;
    if (!pool_.release(*chip.reservation, {reason, chip.stamped.crc, seconds}, &failure))
        chip.poolReport = failure;
}

ChipResult Cycle::programOne()
{
    QElapsedTimer clock;
    clock.start();
    const auto seconds = [&clock] { return double(clock.nsecsElapsed()) / 1e9; };
    ChipResult chip;
    const DeviceInfo& device = *job_.device;

    // The ID is taken before anything reaches the chip.
    Report failure;
    chip.reservation = pool_.reserve(&failure);
    if (!chip.reservation) {
        chip.outcome = ChipResult::Outcome::PoolFailed;
        chip.reason = failure.message;
        chip.poolReport = failure;
        return chip;
    }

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
    const QByteArray image = deviceBytes(chip.image, device.size);

    const TransferResult write = runTransfer(TransferKind::Write, image, 0);
    if (!write.complete()) {
        chip.outcome = ChipResult::Outcome::AdapterFailed;
        giveBack(chip, failureText(write), seconds());
        return chip;
    }
    TransferResult verify = runTransfer(TransferKind::Verify, image, device.size);
    if (!verify.complete()) {
        chip.outcome = ChipResult::Outcome::AdapterFailed;
        chip.verify = std::move(verify);
        giveBack(chip, failureText(*chip.verify), seconds());
        return chip;
    }
    chip.firstDifferences = verify.differences(image, kListedDifferences, &chip.differenceCount);
    chip.verify = std::move(verify);
    if (chip.differenceCount > 0) {
        const Difference& d = chip.firstDifferences.first();
        chip.outcome = ChipResult::Outcome::Different;
        giveBack(chip,
                 QStringLiteral("Verify: %1 byte(s) differ; the first at 0x%2: the chip holds %3, "
                                "the image %4")
                     .arg(chip.differenceCount)
                     .arg(QString::number(d.address, 16).toUpper(), hex2(d.chip), hex2(d.image)),
                 seconds());
        return chip;
    }

    chip.outcome = ChipResult::Outcome::Passed;
    chip.seconds = seconds();
    if (!pool_.commit(*chip.reservation, {QString(), chip.stamped.crc, chip.seconds}, &failure))
        chip.poolReport = failure;
    return chip;
}

std::optional<QList<SettledReservation>> Cycle::settle(Report* failure)
{
    const std::optional<QList<Reservation>> open = pool_.unsettled(failure);
    if (!open) return std::nullopt;
    QList<SettledReservation> settled;
    const DeviceInfo& device = *job_.device;
    for (const Reservation& r : *open) {
        SettledReservation s{r, false, QString()};
        ImageBytes expected = job_.image;
        QString refusal;
        const std::optional<Stamped> stamped = stamp(expected, device, job_.layout, r.id, &refusal);
        if (!stamped) {
            s.reason = QStringLiteral("settled after a crash: %1").arg(refusal);
        } else {
            const TransferResult read = runTransfer(TransferKind::Verify, {}, 0);
            const QByteArray image = deviceBytes(expected, device.size);
            int differences = 0;
            read.differences(image, 0, &differences);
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
        const bool ok = s.committed
                            ? pool_.commit(r,
                                           {QStringLiteral("settled after a crash: the chip "
                                                           "holds it and verifies"),
                                            stamped ? stamped->crc : std::nullopt, 0},
                                           &problem)
                            : pool_.voidReservation(r, s.reason, &problem);
        if (!ok) {
            if (failure) *failure = problem;
            return std::nullopt;
        }
        settled.append(s);
    }
    return settled;
}

}  // namespace production
