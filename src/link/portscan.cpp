#include "portscan.h"

#include "adaptercommands.h"
#include "apperror.h"
#include "basicutilities.h"
#include "portfactory.h"
#include "serialportcontroller.h"
#include "timing.h"

#include <QCoreApplication>
#include <memory>

namespace {

constexpr int kPortListSize = 1001;
constexpr int kMaxIds = 10;
constexpr int kProbes = 5;

bool g_running = false;
QString scan_buffer;  //!< what the port being probed has sent; kept across its probes

void closeQuietly(PortController& port)
{
    try {
        port.ClosePort();
    } catch (const AppError&) {
    }
}

// Opens name; false when it cannot be opened (nothing is reported). A port that exists but
// refused goes into refused.
bool openQuietly(PortController& port, const QString& name, const QString& settings,
                 QList<RefusedPort>* refused)
{
    try {
        port.ClosePort();
        port.OpenPort(name, settings);
        port.setStatusFlag(false);
        return true;
    } catch (const AppError& e) {
        if (refused && e.number != errnum::kPortOpenMissing)
            refused->append({name, e.number, e.description});
        closeQuietly(port);
        return false;
    }
}

bool answersPing(PortController& port, const QStringList& ids)
{
    scan_buffer.clear();
    for (int attempt = 0; attempt < kProbes; ++attempt) {
        try {
            port.WriteText(adapter::kPing + adapter::kCr);
        } catch (const AppError&) {
            closeQuietly(port);
            return false;  // a port that takes no command cannot answer it
        }
        serial::Delay(10);  // replies arrive through DataReceived meanwhile
        for (const QString& id : ids) {
            if (scan_buffer.contains(id)) return true;  // case matters
        }
    }
    return false;
}

}  // namespace

bool scanRunning() { return g_running; }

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

void PortScan(QStringList& ports, const QString& expectedIds, QString& settings, int portLimit,
              const ScanProgress& progress, QList<RefusedPort>* refused)
{
    if (g_running) return;
    g_running = true;
    struct Finish {
        ~Finish() { g_running = false; }
    } finish;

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

    std::unique_ptr<PortController> port = makePort();
    QObject::connect(port.get(), &PortController::DataReceived, port.get(), [&p = *port] {
        try {
            scan_buffer += p.ReadText();
        } catch (const AppError&) {
            closeQuietly(p);
        }
    });

    int found = 0;
    for (const QString& name : candidatePortNames(portLimit)) {
        if (found + 1 >= kPortListSize) break;
        if (openQuietly(*port, name, settings, refused)
            && (ids.isEmpty() || answersPing(*port, ids))) {
            ++found;
            ports[found] = name;
            ports[0] = QString::number(found);
        }
        closeQuietly(*port);
        QCoreApplication::processEvents();
    }

    if (progress) progress(false);
    closeQuietly(*port);
}
