/*
 * Reads a production job from JSON and writes one back. Reading refuses unknown keys, malformed
 * values and an image whose SHA-256 is not the one the job names, and it resolves the image and a
 * SQLite pool path against the job file's folder. Writing makes those same paths relative again
 * and replaces the file as a whole. address() parses hexadecimal addresses, sqlitePathFrom() moves
 * SQLite paths between relative and absolute, and sha256Of() hashes an image up to a size cap; the
 * public functions turn every problem into a Report under one caption.
 */
#include "jobfile.h"

#include "poolurl.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringList>

namespace production {

namespace {

const QString kCaption = QStringLiteral("Job file");
// readJob reads at most 64 KiB of a job file.
constexpr qint64 kJobFileMax = 64 * 1024;           // a job is a few hundred bytes
constexpr qint64 kImageFileMax = 16 * 1024 * 1024;  // the largest text or HEX image read

// The only keys readJob accepts; any other key refuses the whole file.
const QStringList kKeys = {"name",    "device", "image", "image_sha256", "id_length",
                           "id_dest", "crc",    "pool",  "pool_name",    "failure_policy"};

// Takes only a JSON string of 1 to 5 hexadecimal digits with an optional 0x: "0x7F0" and "7f0"
// both give 2032, "FFFFF" gives 1048575; a JSON number, a sign or six digits gives nothing.
std::optional<int> address(const QJsonValue& value)
{
    static const QRegularExpression hex(QStringLiteral("^(0[xX])?([0-9A-Fa-f]{1,5})$"));
    if (!value.isString()) return std::nullopt;
    const QRegularExpressionMatch m = hex.match(value.toString());
    if (!m.hasMatch()) return std::nullopt;
    return m.captured(2).toInt(nullptr, 16);
}

QString hexAddress(int value)
{
    // Example: 2032 gives "0x7F0", a form address() reads back.
    return QStringLiteral("0x") + QString::number(value, 16).toUpper();
}

// A SQLite pool's path taken relative to base (reading) or made relative to it (writing).
QString sqlitePathFrom(const QString& url, const QDir& base, bool makeRelative)
{
    // URLs of other kinds pass through unchanged; mid(7) drops the seven characters of "sqlite:".
    if (!url.startsWith(QLatin1String("sqlite:"))) return url;
    const QString path = url.mid(7);
    // Example, with base /jobs: reading "sqlite:serials.db" gives "sqlite:/jobs/serials.db", and
    // writing that back gives "sqlite:serials.db"; an absolute path stays absolute when read.
    return QStringLiteral("sqlite:")
           + (makeRelative ? base.relativeFilePath(QFileInfo(path).absoluteFilePath())
                           : QDir::cleanPath(base.absoluteFilePath(path)));
}

// The SHA-256 of a file, or nothing with what is wrong ("cannot be read: ...").
std::optional<QString> sha256Of(const QString& path, QString* problem)
{
    const auto refuse = [&](const QString& why) {
        *problem = why;
        return std::optional<QString>();
    };
    if (!QFileInfo(path).isFile()) return refuse(QStringLiteral("cannot be read: no such file"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return refuse(QStringLiteral("cannot be read: ") + file.errorString());
    // Read up to one byte past the largest image file, whatever size the file claims (files in
    // /proc claim none, or terabytes).
    QCryptographicHash hash(QCryptographicHash::Sha256);
    qint64 total = 0;
    // Each read asks for at most 64 KiB and never more than total needs to reach kImageFileMax +
    // 1. A file of exactly 16 MiB ends with a one-byte read that comes back empty and is accepted;
    // one byte more makes total exceed the cap and is refused.
    while (total <= kImageFileMax) {
        const QByteArray chunk = file.read(qMin<qint64>(1 << 16, kImageFileMax + 1 - total));
        if (chunk.isEmpty()) break;
        hash.addData(chunk);
        total += chunk.size();
    }
    if (file.error() != QFileDevice::NoError)
        return refuse(QStringLiteral("cannot be read: ") + file.errorString());
    if (total > kImageFileMax)
        return refuse(QStringLiteral("is larger than an image file can be (16 MB)"));
    return QString::fromLatin1(hash.result().toHex());
}

}  // namespace

PoolUse Job::use(const QString& station, const QString& port) const
{
    return {station, port, device, layout, imageSha256, policy};
}

std::optional<QString> fileSha256(const QString& path, Report* failure)
{
    QString problem;
    const auto hash = sha256Of(path, &problem);
    // failure is filled only when given; the message reads like "path cannot be read: no such
    // file.".
    if (!hash && failure)
        *failure = Report::plain(kCaption, QStringLiteral("%1 %2.").arg(path, problem));
    return hash;
}

std::optional<Job> readJob(const QString& path, Report* failure)
{
    const auto refuse = [&](const QString& why) {
        // Every refusal reports "path: why." and returns nothing.
        if (failure) *failure = Report::plain(kCaption, QStringLiteral("%1: %2.").arg(path, why));
        return std::optional<Job>();
    };
    QFile file(path);
    if (!QFileInfo(path).isFile()) return refuse(QStringLiteral("no such file"));
    if (!file.open(QIODevice::ReadOnly)) return refuse(file.errorString());
    // Reading one byte past the cap shows an oversized file by its size without reading all of it.
    const QByteArray text = file.read(kJobFileMax + 1);
    if (text.size() > kJobFileMax) return refuse(QStringLiteral("larger than a job file can be"));
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    // fromJson gives a non-object both on a parse error and on valid JSON such as an array; error
    // tells the two apart.
    if (!document.isObject()) {
        return refuse(error.error != QJsonParseError::NoError
                          ? QStringLiteral("not JSON (%1 at byte %2)")
                                .arg(error.errorString())
                                .arg(error.offset)
                          : QStringLiteral("not a JSON object"));
    }
    const QJsonObject o = document.object();
    for (auto it = o.begin(); it != o.end(); ++it) {
        if (!kKeys.contains(it.key())) {
            return refuse(QStringLiteral("unknown key \"%1\" (a job has %2)")
                              .arg(it.key(), kKeys.join(u", ")));
        }
    }
    const QDir folder = QFileInfo(path).absoluteDir();
    Job job;
    // Without a "name", the file name minus its last suffix: "sensor.job.json" gives "sensor.job".
    job.name = o.value("name").toString(QFileInfo(path).completeBaseName());
    job.device = o.value("device").toString();
    if (job.device.isEmpty()) return refuse(QStringLiteral("\"device\" names no device"));
    const QString image = o.value("image").toString();
    // An image name holding a NUL character is refused like a missing one.
    if (image.isEmpty() || image.contains(QChar(0)))
        return refuse(QStringLiteral("\"image\" names no image file"));
    // A relative image path is taken from the job file's folder; an absolute one is kept, cleaned.
    job.imagePath = QDir::cleanPath(folder.absoluteFilePath(image));
    // Lower-cased before the check, so upper-case digits are accepted and compared in lower case.
    job.imageSha256 = o.value("image_sha256").toString().toLower();
    static const QRegularExpression sha(QStringLiteral("^[0-9a-f]{64}$"));
    if (!sha.match(job.imageSha256).hasMatch())
        return refuse(QStringLiteral("\"image_sha256\" is not 64 hexadecimal digits"));

    const QJsonValue length = o.value("id_length");
    // Must be a JSON number that is a whole 1 to 8: 4 passes, while 4.5, 0, 9 and the string "4"
    // are refused.
    if (!length.isDouble() || length.toDouble() != length.toInt() || length.toInt() < 1
        || length.toInt() > 8)
        return refuse(QStringLiteral("\"id_length\" is not a number of bytes 1 to 8"));
    job.layout.idLength = length.toInt();
    const auto dest = address(o.value("id_dest"));
    if (!dest)
        return refuse(QStringLiteral("\"id_dest\" is not a hexadecimal address (\"0x7F0\")"));
    job.layout.idDest = *dest;
    if (o.contains("crc")) {
        // Each of BEGIN, END and DEST is free of ':' and '@' and then must pass address():
        // "0:7FD@7FE" gives 0, 2045 and 2046.
        static const QRegularExpression form(QStringLiteral("^([^:@]+):([^:@]+)@([^:@]+)$"));
        const QRegularExpressionMatch m = form.match(o.value("crc").toString());
        const auto b = m.hasMatch() ? address(m.captured(1)) : std::nullopt;
        const auto e = m.hasMatch() ? address(m.captured(2)) : std::nullopt;
        const auto d = m.hasMatch() ? address(m.captured(3)) : std::nullopt;
        if (!b || !e || !d) {
            return refuse(QStringLiteral("\"crc\" is not BEGIN:END@DEST with hexadecimal "
                                         "addresses (\"0:7FD@7FE\")"));
        }
        job.layout.crc = CrcRange{*b, *e, *d};
    }

    // An absent pool means sqlite:serials.db in the job's folder; a relative SQLite path is taken
    // from that folder too.
    job.poolUrl = sqlitePathFrom(o.value("pool").toString(QStringLiteral("sqlite:serials.db")),
                                 folder, false);
    QString problem;
    if (!parsePoolUrl(job.poolUrl, &problem)) {
        // refuse() adds its own final period, so the one parsePoolUrl ends with is dropped.
        if (problem.endsWith(u'.')) problem.chop(1);
        return refuse(problem);
    }
    // A key that is absent or not a string takes the default; an empty string is refused.
    job.poolName = o.value("pool_name").toString(QStringLiteral("default"));
    if (job.poolName.isEmpty()) return refuse(QStringLiteral("\"pool_name\" is empty"));
    // Any text but "reuse" or "void" is refused, so a typo cannot fall back to the default.
    const QString policy = o.value("failure_policy").toString(QStringLiteral("reuse"));
    if (policy == QLatin1String("reuse")) job.policy = FailurePolicy::Reuse;
    else if (policy == QLatin1String("void")) job.policy = FailurePolicy::Void;
    else
        return refuse(
            QStringLiteral("\"failure_policy\" is reuse or void, not \"%1\"").arg(policy));

    // The image is hashed only after everything else in the job has passed, so a malformed job is
    // refused without reading its image.
    const auto actual = sha256Of(job.imagePath, &problem);
    if (!actual) return refuse(QStringLiteral("the image %1 %2").arg(job.imagePath, problem));
    if (*actual != job.imageSha256) {
        return refuse(QStringLiteral("the image %1 has SHA-256 %2, but the job was made for "
                                     "SHA-256 %3: the image has changed. Make the job again for "
                                     "the new image")
                          .arg(job.imagePath, *actual, job.imageSha256));
    }
    return job;
}

bool writeJob(const QString& path, const Job& job, Report* failure)
{
    const QDir folder = QFileInfo(path).absoluteDir();
    // The image path is written relative to the job file's folder, the way readJob resolves it.
    QJsonObject o{
        {"name", job.name},
        {"device", job.device},
        {"image", folder.relativeFilePath(QFileInfo(job.imagePath).absoluteFilePath())},
        {"image_sha256", job.imageSha256.toLower()},
        {"id_length", job.layout.idLength},
        {"id_dest", hexAddress(job.layout.idDest)},
        {"pool", sqlitePathFrom(job.poolUrl, folder, true)},
        {"pool_name", job.poolName},
        {"failure_policy", job.policy == FailurePolicy::Void ? "void" : "reuse"},
    };
    if (job.layout.crc) {
        // Bare upper-case hexadecimal without 0x, e.g. "0:7FD@7FE", which address() accepts.
        o.insert("crc", QStringLiteral("%1:%2@%3")
                            .arg(QString::number(job.layout.crc->begin, 16).toUpper(),
                                 QString::number(job.layout.crc->end, 16).toUpper(),
                                 QString::number(job.layout.crc->dest, 16).toUpper()));
    }
    QSaveFile file(path);
    const QByteArray bytes = QJsonDocument(o).toJson(QJsonDocument::Indented);
    // QSaveFile writes to a temporary file and replaces path only on commit(); a failed open,
    // short write or commit leaves the old file in place and fills failure.
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit())
        return true;
    if (failure) {
        *failure = Report::plain(
            kCaption, QStringLiteral("%1 cannot be written: %2.").arg(path, file.errorString()));
    }
    return false;
}

}  // namespace production
