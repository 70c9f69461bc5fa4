// The progress of the window's transfers as the bar and the status line show it: a production
// cycle's write and verify as one job, never going back, and the time left from the pace.

#include "transferprogress.h"

#include <QtTest>

class TestTransferProgress : public QObject {
    Q_OBJECT
private slots:
    void cycleAsOneJob();
    void clockText_data();
    void clockText();
};

void TestTransferProgress::cycleAsOneJob()
{
    TransferProgress p;
    QVERIFY(!p.running());
    p.beginPhase(QStringLiteral("Write"), 2048, 0, 10'000);
    QVERIFY(p.running());
    QCOMPARE(p.percent(), 0);
    QCOMPARE(p.timeText(10'000), QStringLiteral("Write 0:00"));  // no pace yet: no time left

    p.update(1024, 4096);
    QCOMPARE(p.percent(), 25);
    QCOMPARE(p.barText(), QStringLiteral("25 % \u00B7 1024/2048 bytes"));
    QCOMPARE(p.remainingMs(14'000), 12'000);
    QCOMPARE(p.timeText(14'000), QStringLiteral("Write 0:04, 0:12 left"));

    // A late report of less does not move the bar back.
    p.update(512, 4096);
    QCOMPARE(p.percent(), 25);

    // The verify counts on from the write; its bytes are the device's again, the clock runs on.
    p.update(2048, 4096);
    p.beginPhase(QStringLiteral("Verify"), 2048, 2048, 18'000);
    QCOMPARE(p.phaseBytes(), 0);
    p.update(3072, 4096);
    QCOMPARE(p.barText(), QStringLiteral("75 % \u00B7 1024/2048 bytes"));
    QCOMPARE(p.timeText(22'000), QStringLiteral("Verify 0:12, 0:04 left"));

    // 100 only when everything is done.
    p.update(4095, 4096);
    QCOMPARE(p.percent(), 99);
    p.update(4096, 4096);
    QCOMPARE(p.percent(), 100);
    p.end();
    QVERIFY(!p.running());

    // The next job starts from nothing.
    p.beginPhase(QStringLiteral("Read"), 256, 0, 30'000);
    QCOMPARE(p.percent(), 0);
    QCOMPARE(p.timeText(31'000), QStringLiteral("Read 0:01"));
}

void TestTransferProgress::clockText_data()
{
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<QString>("text");
    QTest::newRow("nothing") << qint64(0) << "0:00";
    QTest::newRow("rounded down") << qint64(59'999) << "0:59";
    QTest::newRow("a minute and a second") << qint64(61'000) << "1:01";
    QTest::newRow("over an hour") << qint64(3'662'000) << "1:01:02";
}

void TestTransferProgress::clockText()
{
    QFETCH(qint64, ms);
    QFETCH(QString, text);
    QCOMPARE(TransferProgress::clockText(ms), text);
}

QTEST_GUILESS_MAIN(TestTransferProgress)
#include "tst_transferprogress.moc"
