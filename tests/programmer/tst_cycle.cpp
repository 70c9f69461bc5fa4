// The production cycle and the serial file as its pool, against an I2C master over a byte
// array: what reaches the chip, which ID is used up or given back, what a crash can leave, and
// the progress of one chip.

#include "cycle.h"
#include "devicecatalogue.h"
#include "fakei2cmaster.h"
#include "filesizelimit.h"
#include "filetexts.h"
#include "serialfilepool.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <set>
#include <thread>

using namespace production;

namespace {

using filetexts::readAll;

const DeviceInfo& device(const char* name)
{
    return *findDevice(QString::fromLatin1(name).toLower());
}

QString writeSerialFile(const QTemporaryDir& dir, const QByteArray& text)
{
    const QString path = dir.filePath(QStringLiteral("serial.txt"));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) file.write(text);
    return path;
}

CycleJob job(const DeviceInfo& d)
{
    CycleJob j;
    j.device = &d;
    for (int a = 0; a < d.size; ++a) j.image[a] = quint8(a * 7 + 3);
    j.layout.idLength = 4;
    j.layout.idDest = d.size - 8;
    j.layout.crc = CrcRange{0, d.size - 3, d.size - 2};
    return j;
}

// A pool that keeps its reservations in memory, for the settling of what a crash left.
class MemoryPool final : public SerialPool {
public:
    QList<Reservation> open_;
    QList<quint64> committed;
    QStringList voided;
    QString name() const override { return QStringLiteral("memory"); }
    bool open(const PoolUse&, Report*) override { return true; }
    std::optional<Reservation> reserve(Report*) override { return Reservation{next_++, 0, {}, {}}; }
    bool commit(const Reservation& r, const Settlement&, Report*) override
    {
        committed << r.id;
        return true;
    }
    bool release(const Reservation&, const Settlement&, Report*) override { return true; }
    std::optional<QList<Reservation>> unsettled(Report*) override { return open_; }
    bool voidReservation(const Reservation& r, const QString& reason, Report*) override
    {
        voided << QStringLiteral("%1: %2").arg(r.id).arg(reason);
        return true;
    }
    std::optional<quint64> peekNext(Report*) override { return next_; }
    std::optional<bool> isCommitted(quint64 id) override
    {
        if (!keepsRecord) return std::nullopt;
        return committed.contains(id);
    }
    bool keepsRecord = true;

private:
    quint64 next_ = 500;
};

}  // namespace

class TestCycle : public QObject {
    Q_OBJECT
private slots:
    void passedChipUsesUpItsId();
    void failedChipGivesItsIdBack_data();
    void failedChipGivesItsIdBack();
    void laterReservationLeavesAGap();
    void reservationIsOnDiskBeforeTheChip();
    void threadsNeverShareAnId();
    void serialFileOnAFullDisk();
    void badSerialFiles_data();
    void badSerialFiles();
    void settlesWhatACrashLeft();
    void halfWrittenChipGetsANewId();
};

void TestCycle::passedChipUsesUpItsId()
{
    QTemporaryDir dir;
    const QString path = writeSerialFile(dir, "41\n");
    const DeviceInfo& d = device("24AA02");
    FakeI2cMaster master(d.size);
    SerialFilePool pool(path);
    QVERIFY(pool.open({}, nullptr));
    Cycle cycle(master, pool, job(d));
    QSignalSpy progress(&cycle, &Cycle::progress);

    const ChipResult chip = cycle.programOne();
    QVERIFY2(chip.passed(), qPrintable(chip.reason));
    QCOMPARE(chip.reservation->id, quint64(41));
    QCOMPARE(readAll(path), QByteArray("42\n"));
    QCOMPARE(chip.stamped.idHex, QStringLiteral("00000029"));
    QCOMPARE(master.memory.mid(d.size - 8, 4), QByteArray::fromHex("29000000"));
    QVERIFY(chip.stamped.crc);
    QCOMPARE(quint8(master.memory[d.size - 2]), quint8(*chip.stamped.crc & 0xFF));
    // Write and verify as one job: the progress never goes back and ends at twice the chip.
    int last = 0;
    for (const QList<QVariant>& p : progress) {
        QVERIFY2(p.at(0).toInt() > last, "progress went back");
        QCOMPARE(p.at(1).toInt(), 2 * d.size);
        last = p.at(0).toInt();
    }
    QCOMPARE(last, 2 * d.size);
}

void TestCycle::failedChipGivesItsIdBack_data()
{
    QTest::addColumn<int>("fault");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<bool>("anythingWritten");
    QTest::newRow("write-protected: told within the first chunks")
        << 0 << int(ChipResult::Outcome::WriteProtected) << true;
    QTest::newRow("no chip") << 1 << int(ChipResult::Outcome::AdapterFailed) << false;
    QTest::newRow("stamp past the device") << 2 << int(ChipResult::Outcome::Refused) << false;
}

void TestCycle::failedChipGivesItsIdBack()
{
    QFETCH(int, fault);
    QFETCH(int, outcome);
    QFETCH(bool, anythingWritten);
    QTemporaryDir dir;
    const QString path = writeSerialFile(dir, "1000\n");
    const DeviceInfo& d = device("24AA02");
    FakeI2cMaster master(d.size);
    CycleJob j = job(d);
    if (fault == 0) master.writeProtected = true;
    if (fault == 1) master.noChip = true;
    if (fault == 2) {
        j.layout.crc.reset();
        j.layout.idDest = d.size - 2;
    }
    SerialFilePool pool(path);
    Cycle cycle(master, pool, j);

    const ChipResult chip = cycle.programOne();
    QCOMPARE(int(chip.outcome), outcome);
    QVERIFY(!chip.reason.isEmpty());
    // An empty socket is seen before an ID is taken; the others give theirs back.
    QCOMPARE(bool(chip.reservation), fault != 1);
    if (chip.reservation) QCOMPARE(chip.reservation->id, quint64(1000));
    QCOMPARE(readAll(path), QByteArray("1000\n"));  // the next chip gets it
    QCOMPARE(master.writes > 0, anythingWritten);
    if (fault == 0) {
        QVERIFY2(chip.reason.contains(QStringLiteral("write-protected")), qPrintable(chip.reason));
        QVERIFY(master.writes <= Transfer::kCheckedChunks);
    }
}

// A failed chip's ID comes back only while no later ID has gone out; otherwise it stays unused.
void TestCycle::laterReservationLeavesAGap()
{
    QTemporaryDir dir;
    const QString path = writeSerialFile(dir, "7\n");
    SerialFilePool first(path);
    SerialFilePool second(path);
    const std::optional<Reservation> a = first.reserve(nullptr);
    const std::optional<Reservation> b = second.reserve(nullptr);
    QCOMPARE(a->id, quint64(7));
    QCOMPARE(b->id, quint64(8));
    QVERIFY(first.release(*a, {}, nullptr));
    QVERIFY(first.lastNote().contains(QStringLiteral("gap")));
    QCOMPARE(readAll(path), QByteArray("9\n"));
    QVERIFY(second.release(*b, {}, nullptr));
    QVERIFY(second.lastNote().isEmpty());
    QCOMPARE(readAll(path), QByteArray("8\n"));
}

// By the time the first byte goes to the chip, the file already points past the ID: a crash
// from there on leaves a gap, never an ID handed out twice.
void TestCycle::reservationIsOnDiskBeforeTheChip()
{
    QTemporaryDir dir;
    const QString path = writeSerialFile(dir, "18446744073709551614\n");
    const DeviceInfo& d = device("24AA00");
    FakeI2cMaster master(d.size);
    SerialFilePool pool(path);
    CycleJob j = job(d);
    j.layout = {8, 0, std::nullopt};
    Cycle cycle(master, pool, j);
    QByteArray onDisk;
    connect(&cycle, &Cycle::transferStarted, this, [&] {
        if (onDisk.isEmpty()) onDisk = readAll(path);
    });
    const ChipResult chip = cycle.programOne();
    QVERIFY2(chip.passed(), qPrintable(chip.reason));
    QCOMPARE(onDisk, QByteArray("18446744073709551615\n"));
    QCOMPARE(master.memory.left(8), QByteArray::fromHex("FEFFFFFFFFFFFFFF"));
    // The file cannot point past the largest ID: it is not handed out, and the file says so.
    Report failure;
    QVERIFY(!pool.reserve(&failure));
    QVERIFY(failure.message.contains(QStringLiteral("used up")));
}

void TestCycle::threadsNeverShareAnId()
{
    QTemporaryDir dir;
    const QString path = writeSerialFile(dir, "1\n");
    constexpr int kThreads = 4;
    constexpr int kEach = 50;
    std::vector<std::vector<quint64>> taken(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            SerialFilePool pool(path);
            for (int i = 0; i < kEach; ++i) {
                Report failure;
                if (const auto r = pool.reserve(&failure)) taken[std::size_t(t)].push_back(r->id);
                else qWarning("%s", qPrintable(failure.message));
            }
        });
    }
    for (std::thread& t : threads) t.join();
    std::set<quint64> all;
    std::size_t handed = 0;
    for (const auto& ids : taken) {
        all.insert(ids.begin(), ids.end());
        handed += ids.size();
    }
    QCOMPARE(handed, all.size());  // no ID twice
    QCOMPARE(int(all.size()), kThreads * kEach);
    QCOMPARE(*all.rbegin(), quint64(kThreads * kEach));
    QCOMPARE(readAll(path), QByteArray::number(kThreads * kEach + 1) + '\n');
}

// A reservation that cannot be put on the disk is no reservation: the file stays as it was and
// nothing reaches the chip.
void TestCycle::serialFileOnAFullDisk()
{
    QTemporaryDir dir;
    const QString path = writeSerialFile(dir, "123\n");
    const DeviceInfo& d = device("24AA00");
    FakeI2cMaster master(d.size);
    SerialFilePool pool(path);
    CycleJob j = job(d);
    j.layout = {2, 0, std::nullopt};
    Cycle cycle(master, pool, j);
    ChipResult chip;
    {
        FileSizeLimit full(2);
        if (!full.active()) QSKIP("cannot lower the file size limit here");
        chip = cycle.programOne();
    }
    QCOMPARE(chip.outcome, ChipResult::Outcome::PoolFailed);
    QVERIFY2(chip.poolReport->message.contains(path), qPrintable(chip.poolReport->message));
    QCOMPARE(readAll(path), QByteArray("123\n"));
    QCOMPARE(master.memory, QByteArray(d.size, char(0xFF)));
}

void TestCycle::badSerialFiles_data()
{
    QTest::addColumn<QByteArray>("content");  // "<none>": no file; "<dir>": a folder
    QTest::addColumn<QString>("words");
    QTest::newRow("missing") << QByteArray("<none>") << "no such file";
    QTest::newRow("a folder") << QByteArray("<dir>") << "not a serial file";
    QTest::newRow("not a number") << QByteArray("12a\n") << "holds \"12a\"";
    QTest::newRow("beyond 64 bits") << QByteArray("18446744073709551616\n") << "holds";
}

void TestCycle::badSerialFiles()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, words);
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("serial.txt"));
    if (content == "<dir>") QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("serial.txt")));
    else if (content != "<none>") path = writeSerialFile(dir, content);
    SerialFilePool pool(path);
    Report failure;
    QVERIFY(!pool.open({}, &failure));
    QVERIFY2(failure.message.contains(words), qPrintable(failure.message));
}

// Reservations a crash left are settled by reading the chip in the socket.
void TestCycle::settlesWhatACrashLeft()
{
    const DeviceInfo& d = device("24AA01");
    const CycleJob j = job(d);
    MemoryPool pool;
    pool.open_ = {{7, 1, {}, {}}, {8, 2, {}, {}}};
    FakeI2cMaster master(d.size);
    // The chip holds ID 7, stamped and whole; ID 8 never reached it.
    ImageBytes stamped = j.image;
    QVERIFY(stamp(stamped, d, j.layout, 7, nullptr));
    master.memory = QByteArray(reinterpret_cast<const char*>(stamped.data()), d.size);
    Cycle cycle(master, pool, j);

    const auto settled = cycle.settle(nullptr);
    QVERIFY(settled);
    QCOMPARE(settled->size(), 2);
    QCOMPARE(pool.committed, QList<quint64>{7});
    QCOMPARE(pool.voided.size(), 1);
    QVERIFY2(pool.voided[0].startsWith(QStringLiteral("8: settled after a crash: the chip in the "
                                                      "socket does not hold ID 8")),
             qPrintable(pool.voided[0]));

    // With no chip in the socket nothing can be shown: void.
    MemoryPool empty;
    empty.open_ = {{9, 3, {}, {}}};
    FakeI2cMaster none(d.size);
    none.noChip = true;
    Cycle noChip(none, empty, j);
    QVERIFY(noChip.settle(nullptr));
    QCOMPARE(empty.voided, QStringList{"9: settled after a crash: no chip in the socket"});
}

// A write cut short once the ID and the CRC were in (a layout that puts them first) leaves a
// chip whose stamp checks out over bytes that are not the image. Settling voids its ID, and a
// chip cycle then gives it a new one instead of taking it for a chip already serialised; only
// a pool that keeps no record of its IDs has to trust the stamp.
void TestCycle::halfWrittenChipGetsANewId()
{
    const DeviceInfo& d = device("24AA01");
    CycleJob j = job(d);
    j.layout.idDest = 0;
    j.layout.crc = CrcRange{6, d.size - 1, 4};
    ImageBytes stamped = j.image;
    QVERIFY(stamp(stamped, d, j.layout, 7, nullptr));
    FakeI2cMaster master(d.size);
    master.memory.replace(0, 16, QByteArray(reinterpret_cast<const char*>(stamped.data()), 16));

    MemoryPool recordless;
    recordless.keepsRecord = false;
    QCOMPARE(Cycle(master, recordless, j).programOne().outcome,
             ChipResult::Outcome::AlreadySerialised);

    MemoryPool pool;
    pool.open_ = {{7, 1, {}, {}}};
    QVERIFY(Cycle(master, pool, j).settle(nullptr));
    QCOMPARE(pool.voided.size(), 1);
    QVERIFY(pool.voided[0].startsWith(QStringLiteral("7: ")));
    // A run of its own, as after a crash during the settling.
    Cycle next(master, pool, j);
    const ChipResult chip = next.programOne();
    QVERIFY2(chip.passed(), qPrintable(chip.reason));
    QCOMPARE(chip.reservation->id, quint64(500));
    QCOMPARE(pool.committed, QList<quint64>{500});
    // A chip that passed with an ID the pool committed is serialised.
    QCOMPARE(next.programOne().outcome, ChipResult::Outcome::AlreadySerialised);
}

QTEST_GUILESS_MAIN(TestCycle)
#include "tst_cycle.moc"
