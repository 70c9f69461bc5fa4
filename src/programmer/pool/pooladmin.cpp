/*
 * Administers serial-number pools over PoolDatabase: creating a pool, summarising one, clearing
 * its job settings, and listing its record for export as CSV or JSON. Each call opens its own
 * connection through connectTo(). The calls that check before they write, or read several tables,
 * do so inside one transaction that is rolled back on any failure and committed at the end.
 * Problems come back as a Report under one caption. The record puts settled rows from history
 * together with still-reserved rows from serial, ordered by time.
 */
#include "pooladmin.h"

#include <QJsonValue>
#include <QSaveFile>
#include <QSqlRecord>
#include <QStringList>

namespace production {

namespace {

const QString kCaption = QStringLiteral("Serial-number pool");

// A connection for one call about the pool name (empty: every pool), or nothing with failure
// filled.
std::unique_ptr<PoolDatabase> connectTo(const QString& url, const QString& name, bool create,
                                        PoolTimeouts timeouts, Report* failure)
{
    // A bad URL fails before any database is touched; create is handed on to connect(), and the
    // subject names one pool, or every pool when name is empty.
    QString problem;
    const auto parsed = parsePoolUrl(url, &problem);
    if (!parsed) {
        if (failure) *failure = Report::plain(kCaption, problem);
        return nullptr;
    }
    auto db = std::make_unique<PoolDatabase>(*parsed, timeouts);
    db->setSubject(name.isEmpty()
                       ? QStringLiteral("The pools in ") + parsed->display()
                       : QStringLiteral("Pool \"%1\" in %2").arg(name, parsed->display()));
    if (!db->connect(create, failure)) return nullptr;
    return db;
}

std::optional<quint64> optionalId(const QVariant& value)
{
    // A NULL column, such as a pool with no last ID, becomes nothing; any other value goes through
    // idOf().
    if (value.isNull()) return std::nullopt;
    return idOf(value);
}

QVariant idOrNull(const std::optional<quint64>& id)
{
    // Nothing becomes a NULL typed as qint64, so the bound parameter still carries an integer
    // type.
    return id ? idValue(*id) : QVariant(QMetaType::fromType<qint64>());
}

QString csvField(QString text)
{
    // Quoted only when holding a comma, a quote, CR or LF, with inner quotes doubled: a"b,c
    // becomes "a""b,c".
    if (!text.contains(u',') && !text.contains(u'"') && !text.contains(u'\n')
        && !text.contains(u'\r'))
        return text;
    return u'"' + text.replace(QStringLiteral("\""), QStringLiteral("\"\"")) + u'"';
}

QString isoTime(const QDateTime& time)
{
    // An invalid time gives an empty field; any other is written in UTC, ISO form with
    // milliseconds.
    return time.isValid() ? time.toUTC().toString(Qt::ISODateWithMs) : QString();
}

QString crcHex(const std::optional<quint16>& crc)
{
    // Four upper-case digits: 0x3A gives "003A"; no CRC gives an empty field.
    return crc ? QString::number(*crc, 16).toUpper().rightJustified(4, u'0') : QString();
}

QJsonValue jsonId(const std::optional<quint64>& id)
{
    return id ? QJsonValue(qint64(*id)) : QJsonValue(QJsonValue::Null);
}

}  // namespace

std::optional<double> PoolSummary::yield() const
{
    // Committed IDs over committed plus failed attempts: 90 committed and 10 failures gives 0.9;
    // with neither there is no yield.
    if (committed + failures == 0) return std::nullopt;
    return double(committed) / double(committed + failures);
}

QString RecordRow::idHex() const
{
    // Two hexadecimal digits per byte of the ID length: id 0x1F with idLength 4 gives "0000001F".
    return QString::number(id, 16).toUpper().rightJustified(2 * idLength, u'0');
}

QString RecordRow::result() const
{
    // committed reads as passed and reserved as unsettled; any other state shows its reason.
    if (state == QLatin1String("committed")) return QStringLiteral("passed");
    if (state == QLatin1String("reserved")) return QStringLiteral("unsettled");
    return reason;
}

bool createPool(const QString& url, const PoolSettings& settings, Report* failure,
                PoolTimeouts timeouts)
{
    const auto refuse = [&](const QString& why) {
        if (failure) {
            *failure = Report::plain(
                kCaption,
                QStringLiteral("Pool \"%1\" cannot be created: %2.").arg(settings.name, why));
        }
        return false;
    };
    // Every setting is checked before connecting, so a bad setting never opens or creates the
    // database.
    if (settings.name.trimmed().isEmpty()) return refuse(QStringLiteral("it needs a name"));
    if (settings.step < 1 || settings.step > kLargestPoolId)
        return refuse(QStringLiteral("the step must be 1 to %1").arg(kLargestPoolId));
    if (settings.first > kLargestPoolId || (settings.last && *settings.last > kLargestPoolId))
        return refuse(QStringLiteral("IDs go up to %1").arg(kLargestPoolId));
    // Example: last 99 with first 100 is refused; last equal to first leaves a single ID.
    if (settings.last && *settings.last < settings.first) {
        return refuse(QStringLiteral("its last ID %1 is below its first %2")
                          .arg(*settings.last)
                          .arg(settings.first));
    }

    auto db = connectTo(url, settings.name, true, timeouts, failure);
    if (!db) return false;
    const QString doing = QStringLiteral("creating the pool");
    // The check for an existing name and the insert share one transaction, and every exit before
    // the commit rolls it back.
    if (!db->begin(doing, failure)) return false;
    auto exists = db->run(QStringLiteral("SELECT next_id FROM pool WHERE name = ?"),
                          {settings.name}, doing, failure);
    if (!exists) {
        db->rollback();
        return false;
    }
    // A row with this name already exists, so nothing is inserted and the message points to the
    // pool that is there.
    if (exists->next()) {
        exists.reset();
        db->rollback();
        return refuse(QStringLiteral("%1 holds a pool of that name already; choose another name "
                                     "(or use that pool: eeprom-cli pool show --pool %1 "
                                     "--name \"%2\")")
                          .arg(db->url().display(), settings.name));
    }
    exists.reset();
    // next_id is bound to the first ID, the same value as first_id; last_id is a typed NULL when
    // there is no last ID.
    if (!db->run(QStringLiteral("INSERT INTO pool (name, first_id, last_id, step, next_id, "
                                "created_at) VALUES (?, ?, ?, ?, ?, %NOW%)"),
                 {settings.name, idValue(settings.first), idOrNull(settings.last),
                  idValue(settings.step), idValue(settings.first)},
                 doing, failure)) {
        db->rollback();
        return false;
    }
    return db->commit(doing, failure);
}

std::optional<PoolSummary> showPool(const QString& url, const QString& name, Report* failure,
                                    PoolTimeouts timeouts)
{
    auto db = connectTo(url, name, false, timeouts, failure);
    if (!db) return std::nullopt;
    const QString doing = QStringLiteral("reading the pool");
    // One transaction, so that the counts agree with each other and with the counter.
    if (!db->begin(doing, failure)) return std::nullopt;
    // run() has already filled failure; this only rolls back and returns nothing.
    const auto failNothing = [&] {
        db->rollback();
        return std::optional<PoolSummary>();
    };
    PoolSummary summary;
    {
        auto q = db->run(QStringLiteral("SELECT first_id, last_id, step, next_id, exhausted, "
                                        "id_length, id_dest, crc_begin, crc_end, crc_dest, "
                                        "image_hash FROM pool WHERE name = ?"),
                         {name}, doing, failure);
        if (!q) return failNothing();
        // No row means no pool of that name: the report is taken before the rollback, then handed
        // back.
        if (!q->next()) {
            q.reset();
            const Report missing = db->noSuchPool(name);
            db->rollback();
            if (failure) *failure = missing;
            return std::nullopt;
        }
        const QSqlRecord row = q->record();
        summary.name = name;
        summary.first = idOf(row.value(0));
        summary.last = optionalId(row.value(1));
        summary.step = idOf(row.value(2));
        // A NULL id_length leaves the pool without job settings; NULL CRC columns leave the layout
        // without a CRC.
        if (!row.value(5).isNull()) {
            IdLayout layout;
            layout.idLength = row.value(5).toInt();
            layout.idDest = row.value(6).toInt();
            if (!row.value(7).isNull()) {
                layout.crc =
                    CrcRange{row.value(7).toInt(), row.value(8).toInt(), row.value(9).toInt()};
            }
            summary.layout = layout;
        }
        summary.imageHash = row.value(10).toString();
        const quint64 next = idOf(row.value(3));
        // next is shown only when the pool is not exhausted and next fits the ID's bits: with
        // 2-byte IDs, 65535 fits and 65536 does not; without a layout, 64 bits hold any ID.
        const int bits = summary.layout ? 8 * summary.layout->idLength : 64;
        const bool fits = bits >= 64 || next < (1ULL << bits);
        if (!row.value(4).toInt() && fits) summary.next = next;
    }
    {
        // One grouped query counts each state; firstReleased is the lowest released ID, and states
        // other than these four are not counted.
        auto q = db->run(QStringLiteral("SELECT state, COUNT(*), MIN(id) FROM serial "
                                        "WHERE pool = ? GROUP BY state"),
                         {name}, doing, failure);
        if (!q) return failNothing();
        while (q->next()) {
            const QString state = q->value(0).toString();
            const qint64 count = q->value(1).toLongLong();
            if (state == QLatin1String("reserved")) summary.reserved = count;
            if (state == QLatin1String("committed")) summary.committed = count;
            if (state == QLatin1String("void")) summary.voided = count;
            if (state == QLatin1String("released")) {
                summary.released = count;
                summary.firstReleased = idOf(q->value(2));
            }
        }
    }
    {
        // Failed attempts are the history rows whose state is not committed.
        auto q = db->run(QStringLiteral("SELECT COUNT(*) FROM history WHERE pool = ? AND "
                                        "state <> 'committed'"),
                         {name}, doing, failure);
        if (!q || !q->next()) return failNothing();
        summary.failures = q->value(0).toLongLong();
    }
    if (!db->commit(doing, failure)) return std::nullopt;
    return summary;
}

bool forgetPoolJob(const QString& url, const QString& name, Report* failure, PoolTimeouts timeouts)
{
    auto db = connectTo(url, name, false, timeouts, failure);
    if (!db) return false;
    const QString doing = QStringLiteral("clearing the job's settings");
    if (!db->begin(doing, failure)) return false;
    // Clears the six job columns and leaves the IDs and counter as they are.
    auto q = db->run(QStringLiteral("UPDATE pool SET id_length = NULL, id_dest = NULL, "
                                    "crc_begin = NULL, crc_end = NULL, crc_dest = NULL, "
                                    "image_hash = NULL WHERE name = ?"),
                     {name}, doing, failure);
    if (!q) {
        db->rollback();
        return false;
    }
    // Any count but one is taken as no pool of that name, and nothing is committed.
    if (q->numRowsAffected() != 1) {
        q.reset();
        const Report missing = db->noSuchPool(name);
        db->rollback();
        if (failure) *failure = missing;
        return false;
    }
    q.reset();
    return db->commit(doing, failure);
}

std::optional<QList<RecordRow>> listRecord(const QString& url, const RecordFilter& filter,
                                           Report* failure, PoolTimeouts timeouts)
{
    auto db = connectTo(url, filter.pool, false, timeouts, failure);
    if (!db) return std::nullopt;

    // The same conditions for both parts; only bound values vary.
    const auto where = [&](const QString& table, const QString& time, QVariantList& values) {
        QStringList terms;
        if (!filter.pool.isEmpty()) {
            terms << table + QStringLiteral(".pool = ?");
            values << filter.pool;
        }
        if (filter.since) {
            terms << table + u'.' + time + QStringLiteral(" >= ?");
            values << db->timeValue(*filter.since);
        }
        if (filter.id) {
            terms << table + QStringLiteral(".id = ?");
            values << idValue(*filter.id);
        }
        return terms;
    };
    // %1 becomes the table name; id_length comes from the joined pool row.
    const QString columns = QStringLiteral(
        "%1.pool, %1.id, %1.state, %1.station, %1.port, %1.device, %1.image_hash, %1.crc, "
        "%1.reason, %1.reserved_at, %1.seconds, pool.id_length");
    QVariantList values;
    QStringList settled = where(QStringLiteral("history"), QStringLiteral("settled_at"), values);
    QStringList open = where(QStringLiteral("serial"), QStringLiteral("reserved_at"), values);
    // The serial part always keeps only reserved rows, so its WHERE is never empty, unlike
    // history's.
    open.prepend(QStringLiteral("serial.state = 'reserved'"));
    // Example, filtering by pool only: history's part gets WHERE history.pool = ?, serial's gets
    // WHERE serial.state = 'reserved' AND serial.pool = ?, and values is [pool, pool]. ORDER BY 1,
    // 3 sorts by time, then by ID.
    const QString sql =
        QStringLiteral("SELECT history.settled_at, %1 FROM history "
                       "LEFT JOIN pool ON pool.name = history.pool%2 "
                       "UNION ALL "
                       "SELECT serial.reserved_at, %3 FROM serial "
                       "LEFT JOIN pool ON pool.name = serial.pool WHERE %4 "
                       "ORDER BY 1, 3")
            .arg(columns.arg(QStringLiteral("history")),
                 settled.isEmpty() ? QString() : QStringLiteral(" WHERE ") + settled.join(" AND "),
                 columns.arg(QStringLiteral("serial")), open.join(QStringLiteral(" AND ")));
    auto q = db->run(sql, values, QStringLiteral("reading the record"), failure);
    if (!q) return std::nullopt;
    QList<RecordRow> rows;
    // Column positions: 0 time, then the columns above from 1 pool to 11 seconds, and 12 the
    // pool's id_length.
    while (q->next()) {
        RecordRow row;
        row.time = PoolDatabase::timeOf(q->value(0));
        row.pool = q->value(1).toString();
        row.id = idOf(q->value(2));
        row.state = q->value(3).toString();
        row.station = q->value(4).toString();
        row.port = q->value(5).toString();
        row.device = q->value(6).toString();
        row.imageHash = q->value(7).toString();
        // A NULL CRC or seconds leaves the field empty.
        if (!q->value(8).isNull()) row.crc = quint16(q->value(8).toInt());
        row.reason = q->value(9).toString();
        row.reservedAt = PoolDatabase::timeOf(q->value(10));
        if (!q->value(11).isNull()) row.seconds = q->value(11).toDouble();
        row.idLength = q->value(12).toInt();
        rows.append(row);
    }
    return rows;
}

QByteArray recordCsv(const QList<RecordRow>& rows)
{
    // The header names the fields in the order each row writes them.
    QString text = QStringLiteral("time_utc,port,device,id,id_hex,crc,result,seconds,pool,station,"
                                  "state,image_sha256,reserved_utc\n");
    for (const RecordRow& row : rows) {
        // Text fields go through csvField(); the state, the hash, the numbers and the times are
        // written as they are.
        text +=
            QStringList{
                isoTime(row.time),
                csvField(row.port),
                csvField(row.device),
                QString::number(row.id),
                row.idHex(),
                crcHex(row.crc),
                csvField(row.result()),
                row.seconds ? QString::number(*row.seconds, 'f', 3) : QString(),
                csvField(row.pool),
                csvField(row.station),
                row.state,
                row.imageHash,
                isoTime(row.reservedAt),
            }
                .join(u',')
            + u'\n';
    }
    // The CSV is encoded as UTF-8.
    return text.toUtf8();
}

bool saveRecordCsv(const QString& path, const QList<RecordRow>& rows, Report* failure)
{
    QSaveFile file(path);
    const QByteArray bytes = recordCsv(rows);
    // Written whole through QSaveFile, so a failure leaves any earlier file at path as it was.
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit())
        return true;
    if (failure) {
        *failure = Report::plain(kCaption, QStringLiteral("The record cannot be written to %1: %2.")
                                               .arg(path, file.errorString()));
    }
    return false;
}

QJsonArray recordJson(const QList<RecordRow>& rows)
{
    QJsonArray array;
    for (const RecordRow& row : rows) {
        // An absent CRC, reason or seconds becomes JSON null; the ID is written as a signed 64-bit
        // number.
        array.append(QJsonObject{
            {"time", isoTime(row.time)},
            {"pool", row.pool},
            {"id", qint64(row.id)},
            {"id_hex", row.idHex()},
            {"state", row.state},
            {"result", row.result()},
            {"station", row.station},
            {"port", row.port},
            {"device", row.device},
            {"image_sha256", row.imageHash},
            {"crc", row.crc ? QJsonValue(int(*row.crc)) : QJsonValue(QJsonValue::Null)},
            {"reason", row.reason.isEmpty() ? QJsonValue(QJsonValue::Null) : row.reason},
            {"reserved", isoTime(row.reservedAt)},
            {"seconds", row.seconds ? QJsonValue(*row.seconds) : QJsonValue(QJsonValue::Null)},
        });
    }
    return array;
}

QJsonObject summaryJson(const PoolSummary& summary)
{
    // An absent last, next, first released ID, image hash or yield becomes null.
    QJsonObject object{
        {"pool", summary.name},
        {"first", qint64(summary.first)},
        {"last", jsonId(summary.last)},
        {"step", qint64(summary.step)},
        {"next", jsonId(summary.next)},
        {"first_released", jsonId(summary.firstReleased)},
        {"image_sha256", summary.imageHash.isEmpty() ? QJsonValue(QJsonValue::Null)
                                                     : QJsonValue(summary.imageHash)},
        {"reserved", summary.reserved},
        {"committed", summary.committed},
        {"released", summary.released},
        {"void", summary.voided},
        {"failed_attempts", summary.failures},
        {"yield", summary.yield() ? QJsonValue(*summary.yield()) : QJsonValue(QJsonValue::Null)},
    };
    // The layout keys appear only when the pool holds job settings; id_dest is a number here, not
    // the hexadecimal text of a job file.
    if (summary.layout) {
        object.insert("id_length", summary.layout->idLength);
        object.insert("id_dest", summary.layout->idDest);
        if (const auto& crc = summary.layout->crc) {
            object.insert(
                "crc", QJsonObject{{"begin", crc->begin}, {"end", crc->end}, {"dest", crc->dest}});
        }
    }
    return object;
}

}  // namespace production
