#pragma once
// The production cycle, the one both front ends run: reserve the next ID from a SerialPool,
// stamp the ID and its CRC into a copy of the image, write it, verify it, then commit the ID,
// or give it back when the chip did not pass. The ID is reserved before the first byte goes to
// the chip, so no crash can hand it out twice; reservations a crash left unsettled are settled
// by reading the chip before the next one (settle()).
//
// Progress counts the write and the verify as one job and never goes back.

#include "devicecatalogue.h"
#include "imagebytes.h"
#include "report.h"
#include "serialpool.h"
#include "stamp.h"
#include "transfer.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <optional>

class I2cMaster;

namespace production {

//! What every chip of a run gets: the image and where its ID and CRC go.
struct CycleJob {
    const DeviceInfo* device = nullptr;
    ImageBytes image{};  //!< the image before stamping
    IdLayout layout;
    //! A chip that already carries a valid stamp of this image gets a new ID all the same.
    bool reprogram = false;
};

//! How one chip ended.
struct ChipResult {
    enum class Outcome {
        Passed,          //!< written and verified; the ID is committed
        Different,       //!< verified, and bytes differ
        AdapterFailed,   //!< the transfers did not complete (no chip, no answer, the port lost)
        WriteProtected,  //!< the chip kept its old bytes: the write stopped early
        Refused,         //!< the stamp does not fit: nothing was written
        PoolFailed,      //!< no ID could be reserved: nothing was written
        //! The chip already holds this image stamped with an ID (existingId) and a CRC that
        //! check out: nothing was written and no ID was taken.
        AlreadySerialised,
    };
    Outcome outcome = Outcome::PoolFailed;
    //! The ID taken for the chip; none when the cycle ended before it took one (no chip, a
    //! chip already serialised, a stamp that cannot fit, a pool that gave none).
    std::optional<Reservation> reservation;
    quint64 existingId = 0;  //!< AlreadySerialised: the ID the chip carries
    Stamped stamped;
    QString reason;  //!< for a chip that did not pass, in plain words
    //! A failure of the pool while settling the ID (the chip itself is as outcome says).
    std::optional<Report> poolReport;
    int differenceCount = 0;
    QList<Difference> firstDifferences;
    ImageBytes image{};  //!< the image as stamped for this chip
    //! The verify's result, when it ran.
    std::optional<TransferResult> verify;
    double seconds = 0;
    bool passed() const { return outcome == Outcome::Passed; }
};

//! How an unsettled reservation was settled.
struct SettledReservation {
    Reservation reservation;
    bool committed = false;
    QString reason;
};

class Cycle : public QObject {
    Q_OBJECT
public:
    static constexpr int kListedDifferences = 20;

    //! master and pool must outlive the cycle; the pool is opened by the caller.
    Cycle(I2cMaster& master, SerialPool& pool, const CycleJob& job, QObject* parent = nullptr);

    //! One chip, from the reservation of its ID to its settlement.
    ChipResult programOne();

    //! Settles what a crash left of this station's and port's reservations: a chip in the
    //! socket that holds the ID and its CRC and verifies against the image stamped with it is
    //! committed; anything else is voided, and programOne() then gives that chip a new ID even
    //! where its ID and CRC look whole. Nothing, with failure, when the pool cannot be read.
    std::optional<QList<SettledReservation>> settle(Report* failure);

    //! Ends the running transfer after the chunk in flight; safe from any thread.
    void requestStop();
    //! Also asked before every chunk: true ends the transfer there (a window closing).
    void setStopCheck(std::function<bool()> check) { stop_check_ = std::move(check); }

signals:
    //! Over the write and the verify together: bytes done of total.
    void progress(int done, int total);
    //! A transfer of the cycle starts; for a Write, image is what is written.
    void transferStarted(TransferKind kind, const QByteArray& image);
    void bytesMoved(int bytes);
    void chunkRead(int address, const QByteArray& bytes);
    void transferEnded(const TransferResult& result);

private:
    //! What the chip in the socket holds at the layout's ID and CRC, read before anything is
    //! written; nothing, with chip's outcome and reason set, when no chip or no adapter answers.
    struct Stamp {
        QByteArray id;
        QByteArray crc;
    };
    std::optional<Stamp> probe(ChipResult& chip);
    //! count bytes from address, in reads that stay inside a chunk and a 256-byte block.
    ScriptOutcome readSpan(int address, int count);
    TransferResult runTransfer(TransferKind kind, const QByteArray& image, int offset);
    void giveBack(ChipResult& chip, const QString& reason, double seconds);

    I2cMaster& master_;
    SerialPool& pool_;
    CycleJob job_;
    std::atomic<bool> stop_ = false;
    Transfer* running_ = nullptr;
    std::function<bool()> stop_check_;
};

}  // namespace production
