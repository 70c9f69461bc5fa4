#pragma once
// Finding the adapter: the scan tries every candidate port of a PortSource with the adapter's
// ping and lists the ports where one of the expected IDs came back.

#include "report.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class PortSource;

// A port that exists but did not open during a scan, and why.
struct RefusedPort {
    QString name;
    qint32 number = 0;  //!< the port component's failure number
    QString reason;     //!< the system's words for it
    //! The user may not open the device (not a member of the group that owns it).
    bool notPermitted() const;
    //! Another program has the device open.
    bool busy() const;
};

// Fills ports (made 1001 entries long): [0] the number of ports found as text, empty when none;
// [1..n] their names in the order tried. expectedIds holds up to 10 IDs separated by "|"; with
// none every port that opens is listed. An empty settings text becomes "115200,n,8,1", in the
// caller's variable too. progress is told true when the scan starts and false when it ends,
// so a window can show that a scan runs; window events are processed throughout. Failures of
// the port are not reported. A call while another scan of the same source runs returns at
// once and leaves ports as it was.
// refused, when given, receives the ports that exist but did not open, in the order tried.
using ScanProgress = std::function<void(bool scanning)>;
void PortScan(PortSource& source, QStringList& ports, const QString& expectedIds, QString& settings,
              int portLimit, const ScanProgress& progress = {},
              QList<RefusedPort>* refused = nullptr);

// What to tell a user whose scan found nothing while some ports refused them: which ports and
// how to get the right to open them. Nothing when no port refused for lack of permission.
std::optional<Report> permissionHint(const QList<RefusedPort>& refused);
