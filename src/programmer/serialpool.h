#pragma once
// Where the device IDs of a production run come from. A pool hands out an ID before the first
// byte goes to a chip (reserve), and is told how that chip ended: it passed and carries the ID
// (commit), or it failed and the ID goes back or is voided as the job's policy says (release).
// Whatever crashes in between, an ID is never on two chips: a reservation is durable before it
// is returned, so a crash leaves a gap or an unsettled reservation, never a duplicate.
//
// Each site (one adapter, one thread) holds a pool object of its own; the pools on one store
// (a file, a database) coordinate through it. Failures are handed up as a Report, never shown.

#include "report.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace production {

//! The CRC16 over begin..end, stored low byte first at dest.
struct CrcRange {
    int begin = 0;
    int end = 0;
    int dest = 0;
    bool operator==(const CrcRange&) const = default;
};

//! Where a chip's ID and its CRC16 go. A pool keeps the layout of its first use and refuses a
//! job laid out otherwise.
struct IdLayout {
    int idLength = 4;  //!< bytes, 1..8, little-endian
    int idDest = 0;    //!< address of the ID's lowest byte
    std::optional<CrcRange> crc;
    bool operator==(const IdLayout&) const = default;
};

//! What to do with the ID of a chip that failed.
enum class FailurePolicy {
    Reuse,  //!< handed out again (where the store can do that without a duplicate)
    Void,   //!< never handed out again
};

//! Who uses a pool, and for what: fixed for the life of the pool object.
struct PoolUse {
    QString station;  //!< host name, or the name a bench was given
    QString port;     //!< the adapter's port
    QString device;   //!< "24AA16"
    IdLayout layout;
    QString imageHash;  //!< SHA-256 of the image before stamping, lower-case hexadecimal
    FailurePolicy policy = FailurePolicy::Reuse;
};

//! One ID handed out and not yet settled.
struct Reservation {
    quint64 id = 0;
    qint64 handle = 0;  //!< the store's own reference to it (a row); 0 where there is none
    QString station;
    QString port;
};

//! How a reserved chip ended, for the record.
struct Settlement {
    //! Why the chip failed, in plain words; for a chip that passed empty, or how it was shown
    //! to have passed when that was not its own verify (a crash settled).
    QString reason;
    std::optional<quint16> crc;
    double seconds = 0;  //!< the cycle's time, from the reservation to its settlement
};

class SerialPool {
public:
    virtual ~SerialPool() = default;

    //! The pool as messages name it ("serial file serial.txt", "pool \"default\" in ...").
    virtual QString name() const = 0;

    //! Before the first chip: checks the pool against use (layout, image hash, the pool exists
    //! and can be written) and takes use for every later call. False, with failure, when the
    //! pool cannot serve this job; nothing has been handed out then.
    virtual bool open(const PoolUse& use, Report* failure) = 0;

    //! The next ID, durable before it returns. Nothing, with failure, when the pool is
    //! exhausted, cannot be reached or stays locked beyond its time-out.
    virtual std::optional<Reservation> reserve(Report* failure) = 0;

    //! The chip passed with the reserved ID: the ID is used up for good.
    virtual bool commit(const Reservation& reservation, const Settlement& settlement,
                        Report* failure) = 0;

    //! The chip failed (or no byte of the ID reached it): the ID goes back to the pool or is
    //! voided, as the use's policy says and the store allows; the record keeps the reason.
    virtual bool release(const Reservation& reservation, const Settlement& settlement,
                         Report* failure) = 0;

    //! Reservations this station and port left unsettled (a crash between reserve and its
    //! settlement), oldest first; the cycle settles them before the next chip. Stores that
    //! keep no reservations (a crash there leaves a gap) have none.
    virtual std::optional<QList<Reservation>> unsettled(Report* failure)
    {
        Q_UNUSED(failure);
        return QList<Reservation>{};
    }

    //! Settles an unsettled reservation whose chip cannot be shown to carry it: the ID is
    //! never handed out again, and the record keeps the reason.
    virtual bool voidReservation(const Reservation& reservation, const QString& reason,
                                 Report* failure) = 0;

    //! Whether the pool committed id (a chip passed with it) or settled it otherwise (void,
    //! released, reserved); nothing when the store keeps no record of it (a serial file, an ID
    //! from elsewhere) or cannot be read. A chip whose stamp checks out is taken for one already
    //! serialised unless the pool says its ID was not committed.
    virtual std::optional<bool> isCommitted(quint64 id)
    {
        Q_UNUSED(id);
        return std::nullopt;
    }

    //! The ID the next reserve() would give, for display; nothing when the pool is exhausted
    //! or cannot be read (failure says which).
    virtual std::optional<quint64> peekNext(Report* failure) = 0;

    //! What the record should know about the last settlement besides its outcome (an ID left
    //! as a gap, say); empty when nothing.
    virtual QString lastNote() const { return {}; }
};

}  // namespace production
