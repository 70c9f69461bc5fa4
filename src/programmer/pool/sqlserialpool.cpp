/*
 * Implements SerialPool over a PoolDatabase. open() parses the URL and connects. Within one
 * transaction it checks the job's layout and image hash, or stores them on first use, then fixes
 * the upper bound for IDs and remembers the use. reserve() and the settlements commit, release and
 * voidReservation each run as one transaction of their own, after ready() has checked that open()
 * succeeded and reconnected if needed. Every settlement goes through settle(), which changes only
 * the row reserved by this station and port and copies it into history; unsettled(), isCommitted()
 * and peekNext() only read.
 */
#include "sqlserialpool.h"

#include <QSqlRecord>
#include <QStringList>
#include <QSysInfo>

namespace production {

namespace {

QString hex(qint64 value) { return QStringLiteral("0x") + QString::number(value, 16).toUpper(); }

// Puts a layout and hash in words so that a mismatch message can show the stored and the offered
// job side by side.
QString describe(const IdLayout& layout, const QString& imageHash)
{
    QString text =
        QStringLiteral("ID length %1 at %2, ").arg(layout.idLength).arg(hex(layout.idDest));
    text += layout.crc
                ? QStringLiteral("CRC over %1..%2 at %3")
                      .arg(hex(layout.crc->begin), hex(layout.crc->end), hex(layout.crc->dest))
                : QStringLiteral("no CRC");
    return text + QStringLiteral(", image SHA-256 ") + imageHash;
}

QVariant nullInt() { return QVariant(QMetaType::fromType<int>()); }
QVariant nullReal() { return QVariant(QMetaType::fromType<double>()); }

// One address of the CRC range, or NULL for a job without a CRC.
QVariant crcPart(const std::optional<CrcRange>& crc, int CrcRange::*part)
{
    // Picks the field by pointer to member, e.g. &CrcRange::end, so one helper serves all three
    // CRC columns.
    return crc ? QVariant((*crc).*part) : nullInt();
}

}  // namespace

SqlSerialPool::SqlSerialPool(QString url, QString poolName, PoolTimeouts timeouts)
    : url_text_(std::move(url)), pool_name_(std::move(poolName)), timeouts_(timeouts)
{}

SqlSerialPool::~SqlSerialPool() = default;

// Before open() has parsed the URL the text is shown as given; afterwards the normalized form from
// display().
QString SqlSerialPool::name() const
{
    return QStringLiteral("pool \"%1\" in %2")
        .arg(pool_name_, db_ ? db_->url().display() : url_text_);
}

bool SqlSerialPool::open(const PoolUse& use, Report* failure)
{
    // Cleared first, so that a failed open leaves the object refusing all work in ready() until an
    // open succeeds.
    use_.reset();
    QString problem;
    const auto url = parsePoolUrl(url_text_, &problem);
    if (!url) {
        if (failure) *failure = Report::plain(QStringLiteral("Serial-number pool"), problem);
        return false;
    }
    db_ = std::make_unique<PoolDatabase>(*url, timeouts_);
    db_->setSubject(QStringLiteral("Pool \"%1\" in %2").arg(pool_name_, url->display()));
    // Checked after db_ exists so that the report carries the pool's subject; 1 to 8 bytes keeps
    // the bound computed below within 64 bits.
    if (use.layout.idLength < 1 || use.layout.idLength > 8) {
        if (failure) {
            *failure = db_->plain(QStringLiteral(" cannot take an ID of %1 bytes (1 to 8).")
                                      .arg(use.layout.idLength));
        }
        return false;
    }
    // false: a missing SQLite file is refused rather than made.
    if (!db_->connect(false, failure)) return false;

    const QString doing = QStringLiteral("opening the pool");
    if (!db_->begin(doing, failure)) return false;
    const auto fail = [&] {
        db_->rollback();
        return false;
    };
    // PostgreSQL: the row stays locked, so that two first uses cannot both store their layout.
    auto q = db_->run(QStringLiteral("SELECT last_id, id_length, id_dest, crc_begin, crc_end, "
                                     "crc_dest, image_hash FROM pool WHERE name = ?%1")
                          .arg(db_->isPostgres() ? QStringLiteral(" FOR UPDATE") : QString()),
                      {pool_name_}, doing, failure);
    if (!q) return fail();
    // No row: the pool name is unknown. The query is released before noSuchPool() runs, since that
    // looks up the pools there are on the same connection.
    if (!q->next()) {
        q.reset();
        const Report missing = db_->noSuchPool(pool_name_);
        db_->rollback();
        if (failure) *failure = missing;
        return false;
    }
    const QSqlRecord row = q->record();
    const QVariant last = row.value(0);
    // A NULL id_length marks a pool no job has used yet; then stored stays default and is not
    // compared.
    const bool firstUse = row.value(1).isNull();
    IdLayout stored;
    if (!firstUse) {
        stored.idLength = row.value(1).toInt();
        stored.idDest = row.value(2).toInt();
        if (!row.value(3).isNull())
            stored.crc = CrcRange{row.value(3).toInt(), row.value(4).toInt(), row.value(5).toInt()};
    }
    const QString storedHash = row.value(6).toString();
    q.reset();

    // Hashes are compared and stored in lower case, so a job giving upper-case hex still matches.
    const QString hash = use.imageHash.toLower();
    if (firstUse) {
        const auto& crc = use.layout.crc;
        // "AND id_length IS NULL" stores the layout only if none was stored since the read; then
        // exactly one row changes, and any other count means the pool changed in between and
        // nothing is kept.
        auto set = db_->run(
            QStringLiteral("UPDATE pool SET id_length = ?, id_dest = ?, crc_begin = ?, "
                           "crc_end = ?, crc_dest = ?, image_hash = ? "
                           "WHERE name = ? AND id_length IS NULL"),
            {use.layout.idLength, use.layout.idDest, crcPart(crc, &CrcRange::begin),
             crcPart(crc, &CrcRange::end), crcPart(crc, &CrcRange::dest), hash, pool_name_},
            doing, failure);
        if (!set) return fail();
        if (set->numRowsAffected() != 1) {
            set.reset();
            db_->rollback();
            if (failure) {
                *failure = db_->plain(QStringLiteral(" changed while it was opened; run again."));
            }
            return false;
        }
    } else if (stored != use.layout || storedHash != hash) {
        db_->rollback();
        if (failure) {
            *failure = db_->plain(
                QStringLiteral(" stores %1; this job: %2. A pool serves one layout and one image; "
                               "use the job the pool was made for, or another pool.")
                    .arg(describe(stored, storedHash), describe(use.layout, hash)));
        }
        return false;
    }
    if (!db_->commit(doing, failure)) return false;

    // Example: idLength 2 gives 16 bits and fits 65535; with last_id NULL the bound is 65535 and
    // the kind IdLength. idLength 8 would shift by 64, which C++ leaves undefined, hence ~0ULL,
    // which is above 2^63 - 1, so the bound is then last_id or the largest pool ID.
    const int bits = 8 * use.layout.idLength;
    const quint64 fits = bits >= 64 ? ~0ULL : (1ULL << bits) - 1;
    const quint64 last_id = last.isNull() ? kLargestPoolId : idOf(last);
    bound_ = qMin(fits, last_id);
    // Ties go to LastId or Largest: the ID length is named only when it alone cuts the pool short.
    bound_kind_ = fits < last_id ? Bound::IdLength : last.isNull() ? Bound::Largest : Bound::LastId;
    use_ = use;
    use_->imageHash = hash;
    // settle() and unsettled() match rows on station and port, so the station chosen here must be
    // the same as at reservation time.
    if (use_->station.isEmpty()) use_->station = QSysInfo::machineHostName();
    return true;
}

bool SqlSerialPool::ready(Report* failure)
{
    if (!use_) {
        if (failure) {
            *failure = Report::plain(QStringLiteral("Serial-number pool"),
                                     name() + QStringLiteral(" is not open."));
        }
        return false;
    }
    // connect() does nothing more when the connection is open, and opens a new one after a broken
    // PostgreSQL connection was closed.
    return db_->connect(false, failure);
}

Report SqlSerialPool::exhausted() const
{
    QString why;
    // bound_kind_ only chooses which limit the message names; the number shown is bound_ in each
    // case.
    switch (bound_kind_) {
    case Bound::LastId: why = QStringLiteral("up to its last ID, %1").arg(bound_); break;
    case Bound::IdLength:
        why = QStringLiteral("that fits in %1 (up to %2)")
                  .arg(use_->layout.idLength == 1
                           ? QStringLiteral("1 byte")
                           : QStringLiteral("%1 bytes").arg(use_->layout.idLength))
                  .arg(bound_);
        break;
    case Bound::Largest:
        why = QStringLiteral("up to the largest ID a pool holds, %1").arg(bound_);
        break;
    }
    return db_->plain(QStringLiteral(" has no ID left %1. Nothing was reserved; create another "
                                     "pool for the next chips.")
                          .arg(why));
}

std::optional<Reservation> SqlSerialPool::reserve(Report* failure)
{
    if (!ready(failure)) return std::nullopt;
    const QString doing = QStringLiteral("reserving an ID");
    if (!db_->begin(doing, failure)) return std::nullopt;
    const auto failNothing = [&] {
        db_->rollback();
        return std::optional<Reservation>();
    };

    Reservation reservation{0, 0, use_->station, use_->port};
    bool found = false;
    // Reuse: the lowest released ID of the pool is reserved again in one UPDATE, its row cleared
    // of the previous attempt's crc, reason and times; that settlement stays in history. SKIP
    // LOCKED lets a PostgreSQL station pass over a row another is taking instead of waiting.
    if (use_->policy == FailurePolicy::Reuse) {
        const QString skipLocked =
            db_->isPostgres() ? QStringLiteral(" FOR UPDATE SKIP LOCKED") : QString();
        auto q = db_->run(
            QStringLiteral("UPDATE serial SET state = 'reserved', station = ?, port = ?, "
                           "device = ?, image_hash = ?, crc = NULL, reason = NULL, "
                           "reserved_at = %NOW%, settled_at = NULL, seconds = NULL "
                           "WHERE row_id = (SELECT row_id FROM serial WHERE pool = ? AND "
                           "state = 'released' ORDER BY id LIMIT 1%1) RETURNING row_id, id")
                .arg(skipLocked),
            {use_->station, use_->port, use_->device, use_->imageHash, pool_name_}, doing, failure);
        if (!q) return failNothing();
        // No row back means no released ID was free, and the counter is used below.
        if (q->next()) {
            reservation.handle = q->value(0).toLongLong();
            reservation.id = idOf(q->value(1));
            found = true;
        }
    }
    if (!found) {
        // The counter moves on unless this was the last ID it may give; then it stays and is
        // marked, so it never needs a value past 2^63 - 1.
        auto q = db_->run(
            QStringLiteral(
                "UPDATE pool SET "
                "next_id = CASE WHEN next_id <= ? - step THEN next_id + step ELSE next_id END, "
                "exhausted = CASE WHEN next_id <= ? - step THEN 0 ELSE 1 END "
                "WHERE name = ? AND exhausted = 0 AND next_id <= ? "
                "RETURNING next_id, exhausted, step"),
            {idValue(bound_), idValue(bound_), pool_name_, idValue(bound_)}, doing, failure);
        if (!q) return failNothing();
        // No row: the counter is marked exhausted or already past bound_; nothing was reserved.
        if (!q->next()) {
            q.reset();
            db_->rollback();
            if (failure) *failure = exhausted();
            return std::nullopt;
        }
        const quint64 next = idOf(q->value(0));
        // Both CASEs read next_id as it was before the UPDATE. Example with bound_ 255, step 1:
        // next_id 254 moves to 255 with exhausted 0, so the ID is 255 - 1 = 254. The next call
        // finds 255 > 254, leaves it, sets exhausted 1, and the ID is 255 itself; a third call
        // matches no row. Comparing with bound - step never computes next_id + step past the
        // bound.
        reservation.id = q->value(1).toInt() ? next : next - idOf(q->value(2));
        q.reset();
        // Inserted in the same transaction as the counter move, so an ID is counted only when its
        // row exists; if the insert fails, both are rolled back together.
        auto insert = db_->run(
            QStringLiteral("INSERT INTO serial (pool, id, state, station, port, device, "
                           "image_hash, reserved_at) VALUES (?, ?, 'reserved', ?, ?, ?, ?, %NOW%) "
                           "RETURNING row_id"),
            {pool_name_, idValue(reservation.id), use_->station, use_->port, use_->device,
             use_->imageHash},
            doing, failure);
        if (!insert || !insert->next()) return failNothing();
        reservation.handle = insert->value(0).toLongLong();
    }
    if (!db_->commit(doing, failure)) return std::nullopt;
    return reservation;
}

// The matches together pin one reservation: this handle and ID of this pool, still reserved, by
// this station and port. Returns true only after the state change and its history copy commit
// together.
bool SqlSerialPool::settle(const Reservation& reservation, const QString& state,
                           const QString& reason, std::optional<quint16> crc,
                           std::optional<double> seconds, const QString& doing, Report* failure)
{
    if (!ready(failure)) return false;
    if (!db_->begin(doing, failure)) return false;
    const auto fail = [&] {
        db_->rollback();
        return false;
    };
    const QString station = use_->station;
    const QString port = use_->port;
    auto update = db_->run(
        QStringLiteral("UPDATE serial SET state = ?, crc = ?, reason = ?, settled_at = %NOW%, "
                       "seconds = ? WHERE row_id = ? AND pool = ? AND id = ? AND "
                       "state = 'reserved' AND station = ? AND port = ?"),
        {state, crc ? QVariant(int(*crc)) : nullInt(),
         reason.isEmpty() ? QVariant(QMetaType::fromType<QString>()) : QVariant(reason),
         seconds ? QVariant(*seconds) : nullReal(), reservation.handle, pool_name_,
         idValue(reservation.id), station, port},
        doing, failure);
    if (!update) return fail();
    const int changed = update->numRowsAffected();
    update.reset();
    // Any count other than one: nothing is changed, and a second read, passing no report of its
    // own, finds words for why.
    if (changed != 1) {
        QString why = QStringLiteral("ID %1 was never handed out by this pool").arg(reservation.id);
        if (auto q = db_->run(
                QStringLiteral("SELECT state, station, port FROM serial WHERE pool = ? AND id = ?"),
                {pool_name_, idValue(reservation.id)}, doing, nullptr);
            q && q->next()) {
            const QString now = q->value(0).toString();
            if (now != QLatin1String("reserved")) {
                why = QStringLiteral("ID %1 is %2 already").arg(reservation.id).arg(now);
            } else if (q->value(1).toString() != station || q->value(2).toString() != port) {
                why = QStringLiteral("ID %1 is reserved by station %2 on port %3, not by this one")
                          .arg(reservation.id)
                          .arg(q->value(1).toString(), q->value(2).toString());
            } else {
                // Reserved by this station and port, yet under another handle, e.g. the ID was
                // released and reserved again since this reservation was made.
                why =
                    QStringLiteral("the reservation of ID %1 is not this one").arg(reservation.id);
            }
        }
        db_->rollback();
        if (failure)
            *failure = db_->plain(
                QStringLiteral(": %1 was refused: %2. Nothing was changed.").arg(doing, why));
        return false;
    }
    // history refuses UPDATE and DELETE, and the serial row is overwritten when a released ID is
    // reserved again, so this copy in the same transaction keeps the attempt traceable.
    if (!db_->run(QStringLiteral("INSERT INTO history (pool, id, state, station, port, device, "
                                 "image_hash, crc, reason, reserved_at, settled_at, seconds) "
                                 "SELECT pool, id, state, station, port, device, image_hash, "
                                 "crc, reason, reserved_at, settled_at, seconds FROM serial "
                                 "WHERE row_id = ?"),
                  {reservation.handle}, doing, failure)) {
        return fail();
    }
    return db_->commit(doing, failure);
}

bool SqlSerialPool::commit(const Reservation& reservation, const Settlement& settlement,
                           Report* failure)
{
    // A chip committed when a crash was settled keeps why in the record.
    return settle(reservation, QStringLiteral("committed"), settlement.reason, settlement.crc,
                  settlement.seconds,
                  QStringLiteral("recording the passed chip with ID %1").arg(reservation.id),
                  failure);
}

bool SqlSerialPool::release(const Reservation& reservation, const Settlement& settlement,
                            Report* failure)
{
    // Under the reuse policy the ID goes back for reserve(); otherwise it is void and never handed
    // out again. An empty reason gets a default, so a failed row always says something.
    const bool reuse = use_ && use_->policy == FailurePolicy::Reuse;
    return settle(reservation, reuse ? QStringLiteral("released") : QStringLiteral("void"),
                  settlement.reason.isEmpty() ? QStringLiteral("failed (no reason given)")
                                              : settlement.reason,
                  settlement.crc, settlement.seconds,
                  QStringLiteral("recording the failed chip with ID %1").arg(reservation.id),
                  failure);
}

bool SqlSerialPool::voidReservation(const Reservation& reservation, const QString& reason,
                                    Report* failure)
{
    // Always void, whatever the policy, with no CRC and no time.
    return settle(reservation, QStringLiteral("void"),
                  reason.isEmpty() ? QStringLiteral("voided (no reason given)") : reason,
                  std::nullopt, std::nullopt,
                  QStringLiteral("voiding the reservation of ID %1").arg(reservation.id), failure);
}

std::optional<QList<Reservation>> SqlSerialPool::unsettled(Report* failure)
{
    if (!ready(failure)) return std::nullopt;
    // Only this station and port's reservations, oldest first; row_id breaks ties between equal
    // reserved_at times.
    auto q = db_->run(QStringLiteral("SELECT row_id, id FROM serial WHERE pool = ? AND "
                                     "state = 'reserved' AND station = ? AND port = ? "
                                     "ORDER BY reserved_at, row_id"),
                      {pool_name_, use_->station, use_->port},
                      QStringLiteral("looking for unsettled reservations"), failure);
    if (!q) return std::nullopt;
    QList<Reservation> list;
    while (q->next())
        list.append({idOf(q->value(1)), q->value(0).toLongLong(), use_->station, use_->port});
    return list;
}

std::optional<bool> SqlSerialPool::isCommitted(quint64 id)
{
    // Any failure, and an ID never handed out, gives nothing, as there is no report to fill.
    if (!ready(nullptr)) return std::nullopt;
    auto q = db_->run(QStringLiteral("SELECT state FROM serial WHERE pool = ? AND id = ?"),
                      {pool_name_, idValue(id)}, QStringLiteral("looking up an ID"), nullptr);
    if (!q || !q->next()) return std::nullopt;
    return q->value(0).toString() == QLatin1String("committed");
}

std::optional<quint64> SqlSerialPool::peekNext(Report* failure)
{
    if (!ready(failure)) return std::nullopt;
    const QString doing = QStringLiteral("reading the next ID");
    // The same choice as reserve(): under reuse the lowest released ID comes first. Nothing is
    // locked, so another station may take it before this one reserves.
    if (use_->policy == FailurePolicy::Reuse) {
        auto q = db_->run(QStringLiteral("SELECT MIN(id) FROM serial WHERE pool = ? AND "
                                         "state = 'released'"),
                          {pool_name_}, doing, failure);
        if (!q) return std::nullopt;
        if (q->next() && !q->value(0).isNull()) return idOf(q->value(0));
    }
    auto q = db_->run(QStringLiteral("SELECT next_id, exhausted FROM pool WHERE name = ?"),
                      {pool_name_}, doing, failure);
    if (!q) return std::nullopt;
    // The counter's value is the next ID unless exhausted is set or it lies past bound_, the same
    // limits reserve() applies.
    if (!q->next() || q->value(1).toInt() || idOf(q->value(0)) > bound_) {
        if (failure) *failure = exhausted();
        return std::nullopt;
    }
    return idOf(q->value(0));
}

}  // namespace production
