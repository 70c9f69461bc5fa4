// Pool URL: any text as --pool or a job's "pool" names it. Either it is refused, or the URL as
// messages show it reads back as the same URL, and shows the same again.

#include "fuzzinput.h"
#include "poolurl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    QString problem;
    const auto url = production::parsePoolUrl(text, &problem);
    if (!url) {
        if (problem.isEmpty()) fuzz::broken("a refusal without words");
        return 0;
    }
    const QString shown = url->display();
    const auto again = production::parsePoolUrl(shown, &problem);
    if (!again) fuzz::broken("the URL as shown is refused");
    if (again->display() != shown) fuzz::broken("the URL as shown changes when shown again");
    if (url->backend == production::PoolUrl::Backend::Postgres
        && (again->host != url->host || again->port != url->port || again->user != url->user
            || again->database != url->database || again->sslmode != url->sslmode))
        fuzz::broken("the URL as shown names another server");
    return 0;
}
