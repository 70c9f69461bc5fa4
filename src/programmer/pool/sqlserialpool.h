#pragma once
// The serial-number pool in a database: a SQLite file for one bench, a PostgreSQL server for
// several (pooldatabase.h has the tables). Every reservation and settlement is one transaction,
// durable when it returns:
//   - reserve: under the reuse policy the lowest released ID of the pool first, otherwise the
//     pool's counter advances by its step. SQLite takes the write lock at the transaction's
//     start (BEGIN IMMEDIATE); PostgreSQL locks the pool row by the counter's UPDATE ...
//     RETURNING (not a sequence, which would leave gaps), and stations skip each other's
//     released rows (FOR UPDATE SKIP LOCKED) instead of waiting.
//   - commit, release, void: exactly the one reserved row of this station and port changes,
//     or nothing does and the report says why; each settlement also goes to the history.
// The counter stops at the pool's last ID, or at the largest ID that fits the job's ID length.
//
// The job's layout and image hash are stored with the pool at its first use and fixed from
// then on: a job laid out otherwise, or with another image, is refused with both named, so
// that the record of a pool describes one product (forgetPoolJob() in pooladmin.h lets the
// next job set them anew).
//
// open() makes the object's own database connection; use the object from that thread only.

#include "pooldatabase.h"
#include "serialpool.h"

#include <memory>

namespace production {

class SqlSerialPool final : public SerialPool {
public:
    //! url: a pool URL (poolurl.h); checked by open(), like everything else.
    explicit SqlSerialPool(QString url, QString poolName = QStringLiteral("default"),
                           PoolTimeouts timeouts = {});
    ~SqlSerialPool() override;

    QString name() const override;
    //! A use without a station takes the host name.
    bool open(const PoolUse& use, Report* failure) override;
    std::optional<Reservation> reserve(Report* failure) override;
    bool commit(const Reservation& reservation, const Settlement& settlement,
                Report* failure) override;
    bool release(const Reservation& reservation, const Settlement& settlement,
                 Report* failure) override;
    std::optional<QList<Reservation>> unsettled(Report* failure) override;
    bool voidReservation(const Reservation& reservation, const QString& reason,
                         Report* failure) override;
    std::optional<bool> isCommitted(quint64 id) override;
    std::optional<quint64> peekNext(Report* failure) override;

private:
    bool ready(Report* failure);
    bool settle(const Reservation& reservation, const QString& state, const QString& reason,
                std::optional<quint16> crc, std::optional<double> seconds, const QString& doing,
                Report* failure);
    Report exhausted() const;

    const QString url_text_;
    const QString pool_name_;
    const PoolTimeouts timeouts_;
    std::unique_ptr<PoolDatabase> db_;  //!< made by open() once the URL is known to be good
    std::optional<PoolUse> use_;        //!< set by a successful open()
    quint64 bound_ = 0;                 //!< the largest ID the counter may hand out
    enum class Bound { LastId, IdLength, Largest };
    Bound bound_kind_ = Bound::LastId;  //!< what sets bound_, for the message
};

}  // namespace production
