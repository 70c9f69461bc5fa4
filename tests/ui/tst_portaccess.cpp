// Ports the user may not open: the scan remembers them and why, a scan that finds nothing says
// which ports refused and how to get the right to open them, and a listing of every port shows
// them greyed out. Against the real port component on a pseudo-terminal nobody else may open
// (as the superuser, the scan runs in a child process that has given up its rights), and
// through the port list against the in-process fake.

#include "adapterlink.h"
#include "fakeport.h"
#include "portlistbinder.h"
#include "portscan.h"
#include "portsource.h"
#include "rawpty.h"
#include "serialportcontroller.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>

#include <cstdio>
#include <grp.h>
#include <unistd.h>

namespace {

const QString kScanAsOther = QStringLiteral("--scan-denied-port");
constexpr uid_t kNobody = 65534;

// One line per refused port: number, tab, name.
QString scanForRefused(const QString& port)
{
    PortSource source(PortFactory{}, {port});
    QStringList ports;
    QString settings;
    QList<RefusedPort> refused;
    PortScan(source, ports, QStringLiteral("!0000022600"), settings, 1000, {}, &refused);
    QString out = QStringLiteral("found=%1\n").arg(ports.value(0));
    for (const RefusedPort& r : refused)
        out += QStringLiteral("%1\t%2\n").arg(r.number).arg(r.name);
    if (const auto hint = permissionHint(refused)) out += QStringLiteral("hint=") + hint->message;
    return out;
}

}  // namespace

class TestPortAccess : public QObject {
    Q_OBJECT
private slots:
    void scanRemembersPortsNotPermitted();
    void portListShowsThemAndHints();
};

void TestPortAccess::scanRemembersPortsNotPermitted()
{
    RawPty pty;
    QVERIFY(pty.ok());
    QString out;
    if (::geteuid() != 0) {
        QVERIFY(QFile::setPermissions(pty.path(), QFileDevice::Permissions()));
        out = scanForRefused(pty.path());
    } else {
        // The superuser opens everything: the scan runs as another user instead.
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {kScanAsOther, pty.path()});
        QVERIFY(child.waitForFinished(30000));
        if (child.exitCode() == 77) QSKIP("cannot run the scan as another user here");
        QCOMPARE(child.exitCode(), 0);
        out = QString::fromLocal8Bit(child.readAllStandardOutput());
    }
    QVERIFY2(out.startsWith(QStringLiteral("found=\n")), qPrintable(out));
    QVERIFY2(out.contains(QStringLiteral("%1\t%2\n").arg(errnum::kPortPermission).arg(pty.path())),
             qPrintable(out));
    QVERIFY2(out.contains(QStringLiteral("hint=No adapter was found.")), qPrintable(out));
    QVERIFY(out.contains(pty.path() + QStringLiteral("\r\n")));
    QVERIFY(out.contains(QStringLiteral("sudo usermod -aG dialout $USER")));
    QVERIFY(out.contains(QStringLiteral("uucp")));
}

void TestPortAccess::portListShowsThemAndHints()
{
    PortSource source(FakePort::factory());
    FakePort::resetPorts();
    const QString adapterPort = QStringLiteral("/dev/ttyUSB1");
    const QString deniedPort = QStringLiteral("/dev/ttyUSB0");
    const QString busyPort = QStringLiteral("/dev/ttyS4");
    FakePort::addPort(deniedPort).openError = errnum::kPortPermission;
    FakePort::addPort(busyPort).busy = true;
    source.setExtraNames({deniedPort, busyPort, QStringLiteral("/dev/ttyMISSING")});

    QWidget window;
    QComboBox list(&window);
    AdapterLink link(source.make());
    PortListBinder binder(list, link, source, window, {QStringLiteral("!0000022600"), true, {}});
    QSignalSpy hints(&binder, &PortListBinder::hint);

    // No adapter: one hint naming the port that refused for lack of permission.
    binder.scan(QStringLiteral("!0000022600"));
    QCOMPARE(list.count(), 1);
    QCOMPARE(hints.count(), 1);
    const auto hint = hints.at(0).at(0).value<Report>();
    QCOMPARE(hint.caption, QStringLiteral("Serial port access"));
    QVERIFY(hint.message.contains(deniedPort));
    QVERIFY(!hint.message.contains(busyPort));

    // Every port: those that refused are listed greyed out with the reason, and cannot be
    // picked; the missing name is not listed at all.
    binder.scan(QString());
    QStringList texts;
    for (int i = 0; i < list.count(); ++i) texts << list.itemText(i);
    QCOMPARE(texts,
             QStringList({"Select...", busyPort + " (in use)", deniedPort + " (not permitted)"}));
    const auto* model = qobject_cast<QStandardItemModel*>(list.model());
    QVERIFY(model && !model->item(2)->isEnabled());
    QCOMPARE(hints.count(), 2);

    // With an adapter found, nothing is said.
    FakePort::addPort(adapterPort, [](const QString&) { return QStringLiteral("!0000022600\r"); });
    source.setExtraNames({deniedPort, adapterPort});
    binder.scan(QStringLiteral("!0000022600"));
    QCOMPARE(list.itemText(1), adapterPort);
    QCOMPARE(hints.count(), 2);
}

int main(int argc, char** argv)
{
    if (argc == 3 && QString::fromLocal8Bit(argv[1]) == kScanAsOther) {
        // Gives up the superuser's rights for good before anything else runs.
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
            return 77;
        QCoreApplication app(argc, argv);
        std::fputs(qPrintable(scanForRefused(QString::fromLocal8Bit(argv[2]))), stdout);
        return 0;
    }
    QApplication app(argc, argv);
    TestPortAccess test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_portaccess.moc"
