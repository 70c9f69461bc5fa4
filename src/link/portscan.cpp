#include "portscan.h"

#include "adaptercommands.h"
#include "adapterlink.h"
#include "apperror.h"
#include "basicutilities.h"
#include "portsource.h"

#include <QCoreApplication>

namespace {

constexpr int kPortListSize = 1001;
constexpr int kMaxIds = 10;
constexpr int kProbes = 5;
constexpr double kProbeSeconds = 0.1;

// Pings the open port up to kProbes times; true once one of ids has come back. The IDs are
// looked for in the text as it arrives, framed or not, and what the port sends is kept across
// the probes, so an ID that arrives late or in pieces still counts.
bool answersPing(AdapterLink& link, const QStringList& ids)
{
    QString scan_buffer;
    AdapterLink::Await await;
    await.answersText = [&](const QString& received) {
        scan_buffer += received;
        for (const QString& id : ids) {
            if (scan_buffer.contains(id)) return true;  // case matters
        }
        return false;
    };
    await.seconds = kProbeSeconds;
    await.runEvents = true;
    await.drainFirst = false;
    for (int attempt = 0; attempt < kProbes; ++attempt) {
        switch (link.exchange(adapter::kPing + adapter::kCr, await).outcome) {
        case AdapterLink::Exchanged::Answered: return true;
        case AdapterLink::Exchanged::TimedOut:
        case AdapterLink::Exchanged::Stopped: break;
        case AdapterLink::Exchanged::NotSent:
        case AdapterLink::Exchanged::PortLost:
            return false;  // a port that takes no command cannot answer it
        }
    }
    return false;
}

}  // namespace

bool RefusedPort::notPermitted() const { return number == errnum::kPortPermission; }

bool RefusedPort::busy() const { return number == errnum::kPortOpenBusy; }

std::optional<Report> permissionHint(const QList<RefusedPort>& refused)
{
    QStringList names;
    for (const RefusedPort& port : refused) {
        if (port.notPermitted()) names << port.name;
    }
    if (names.isEmpty()) return std::nullopt;
    return Report::plain(
        QStringLiteral("Serial port access"),
        QStringLiteral("No adapter was found. You may not open these serial ports:\r\n%1\r\n\r\n"
                       "Add yourself to the group that owns them, then log out and in again:\r\n"
                       "    sudo usermod -aG dialout $USER\r\n"
                       "(On some distributions the group is uucp.)")
            .arg(names.join(QStringLiteral("\r\n"))));
}

void PortScan(PortSource& source, QStringList& ports, const QString& expectedIds, QString& settings,
              int portLimit, const ScanProgress& progress, QList<RefusedPort>* refused)
{
    if (source.scanFlag().exchange(true)) return;
    struct Finish {
        ~Finish() { flag = false; }
        std::atomic<bool>& flag;
    } finish{source.scanFlag()};

    ports = QStringList(kPortListSize);
    if (refused) refused->clear();

    QStringList ids;
    if (!expectedIds.isEmpty()) {
        const int n = qMin(kMaxIds, util::text_field(expectedIds, 0, QStringLiteral("|")).toInt());
        for (int k = 1; k <= n; ++k) ids << util::text_field(expectedIds, k, QStringLiteral("|"));
    }
    if (settings.isEmpty()) settings = adapter::kPortSettings;

    if (progress) progress(true);
    QCoreApplication::processEvents();

    // The scan's own link: failures while probing are not reported, nobody listens to it.
    AdapterLink link(source.make());
    int found = 0;
    for (const QString& name : source.candidates(portLimit)) {
        if (found + 1 >= kPortListSize) break;
        AppError refusal(0, QString());
        const bool opened = link.tryOpen(name, settings, &refusal);
        if (!opened && refused && refusal.number != 0 && refusal.number != errnum::kPortOpenMissing)
            refused->append({name, refusal.number, refusal.description});
        if (opened && (ids.isEmpty() || answersPing(link, ids))) {
            ++found;
            ports[found] = name;
            ports[0] = QString::number(found);
        }
        link.close();
        QCoreApplication::processEvents();
    }

    if (progress) progress(false);
}
