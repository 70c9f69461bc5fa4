// Job file: any bytes as a job file, beside an image file it may name. Either it is refused
// under the job file's caption, naming the file, or the job is whole (a device, an ID length of
// 1 to 8 bytes, a 64-digit hash that is the image's, a pool URL that reads) and survives being
// written and read again unchanged.

#include "fuzzinput.h"
#include "jobfile.h"
#include "poolurl.h"

#include <QRegularExpression>

namespace {

bool same(const production::Job& a, const production::Job& b)
{
    return a.name == b.name && a.device == b.device && a.imagePath == b.imagePath
           && a.imageSha256 == b.imageSha256 && a.layout == b.layout && a.poolUrl == b.poolUrl
           && a.poolName == b.poolName && a.policy == b.policy;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The seeds name image.bin with this content's SHA-256.
    static const QByteArray image("fuzz image\n");
    fuzz::inputFile(reinterpret_cast<const uint8_t*>(image.constData()), size_t(image.size()),
                    QStringLiteral("image.bin"));
    const QString path = fuzz::inputFile(data, size, QStringLiteral("job.json"));
    Report failure;
    const auto job = production::readJob(path, &failure);
    if (!job) {
        if (failure.caption != QLatin1String("Job file")) fuzz::broken("another caption");
        if (!failure.message.startsWith(path)) fuzz::broken("a refusal that names no file");
        return 0;
    }
    static const QRegularExpression sha(QStringLiteral("^[0-9a-f]{64}$"));
    if (job->device.isEmpty() || job->layout.idLength < 1 || job->layout.idLength > 8
        || !sha.match(job->imageSha256).hasMatch() || job->poolName.isEmpty())
        fuzz::broken("a job with a field out of range");
    const auto hash = production::fileSha256(job->imagePath, &failure);
    if (!hash || *hash != job->imageSha256) fuzz::broken("a job whose image has another hash");
    QString problem;
    if (!production::parsePoolUrl(job->poolUrl, &problem))
        fuzz::broken("a pool URL that is refused");

    const QString saved = fuzz::inputFile(nullptr, 0, QStringLiteral("saved.json"));
    if (!production::writeJob(saved, *job, &failure)) fuzz::broken("the job cannot be written");
    const auto back = production::readJob(saved, &failure);
    if (!back) fuzz::broken("the written job is refused");
    if (!same(*back, *job)) fuzz::broken("the job changed from read to write to read");
    return 0;
}
