// Two sessions in one process, each on a thread of its own with its own simulated adapter: they
// share nothing, so both chips end up holding exactly what their own session wrote.

#include "devicecatalogue.h"
#include "portsource.h"
#include "session.h"
#include "simprocess.h"
#include "transfer.h"

#include <QtTest>

#include <thread>

namespace {

QByteArray pattern(int size, int salt)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int a = 0; a < size; ++a) bytes[a] = char((a & 0xFF) + 0x3B * (a >> 8) + salt);
    return bytes;
}

struct Outcome {
    bool opened = false;
    bool written = false;
    bool verified = false;
    QByteArray read;
};

// One adapter's whole job, on the calling thread: everything it makes belongs to that thread.
Outcome writeAndRead(const QString& port, const DeviceInfo& device, const QByteArray& image)
{
    Outcome out;
    const PortSource ports;
    Session session(ports);
    out.opened = session.open(port, nullptr);
    if (!out.opened) return out;
    Transfer transfer(session.master(), device);
    out.written = transfer.write(image).complete();
    const TransferResult verify = transfer.verify();
    out.verified = verify.complete() && verify.compare(image).passed();
    out.read = verify.chip;
    return out;
}

}  // namespace

class TestSessions : public QObject {
    Q_OBJECT
private slots:
    void twoSessionsOnTwoThreads();
};

void TestSessions::twoSessionsOnTwoThreads()
{
    const DeviceInfo& device = *findDevice(u"24aa04");
    SimProcess simA;
    SimProcess simB;
    const QStringList args{"--device", "24AA04", "--realistic", "--chip-dump"};
    QVERIFY(simA.start(args + QStringList{simA.file(QStringLiteral("chip.bin"))}));
    QVERIFY(simB.start(args + QStringList{simB.file(QStringLiteral("chip.bin"))}));
    const QByteArray imageA = pattern(device.size, 0x11);
    const QByteArray imageB = pattern(device.size, 0x5A);

    Outcome a;
    Outcome b;
    std::thread threadA([&] { a = writeAndRead(simA.path(), device, imageA); });
    std::thread threadB([&] { b = writeAndRead(simB.path(), device, imageB); });
    threadA.join();
    threadB.join();

    for (const Outcome* o : {&a, &b}) {
        QVERIFY(o->opened);
        QVERIFY(o->written);
        QVERIFY(o->verified);
    }
    QCOMPARE(a.read, imageA);
    QCOMPARE(b.read, imageB);
    simA.stop();
    simB.stop();
    QCOMPARE(simA.read(QStringLiteral("chip.bin")), imageA);
    QCOMPARE(simB.read(QStringLiteral("chip.bin")), imageB);
}

QTEST_GUILESS_MAIN(TestSessions)
#include "tst_sessions.moc"
