#pragma once
// Finding the adapter: the scan tries every candidate port (candidatePortNames) with the
// adapter's ping and lists the ports where one of the expected IDs came back.

#include <QString>
#include <QStringList>

#include <functional>

// Fills ports (made 1001 entries long): [0] the number of ports found as text, empty when none;
// [1..n] their names in the order tried. expectedIds holds up to 10 IDs separated by "|"; with
// none every port that opens is listed. An empty settings text becomes "115200,n,8,1", in the
// caller's variable too. progress is told true when the scan starts and false when it ends,
// so a window can show that a scan runs; window events are processed throughout. Failures of
// the port are not reported. A call while another scan runs returns at once and leaves ports
// as it was.
using ScanProgress = std::function<void(bool scanning)>;
void PortScan(QStringList& ports, const QString& expectedIds, QString& settings, int portLimit,
              const ScanProgress& progress = {});

// A scan is running (window events processed inside it may try to start another).
bool scanRunning();
