// The port scan and the command link, run twice with the same cases: against the in-process
// fake port, and against the real port component with adapter-sim on a pseudo-terminal.

#include "adapterlink.h"
#include "apperror.h"
#include "commandlink.h"
#include "fakeport.h"
#include "portscan.h"
#include "portscanform.h"
#include "portsource.h"
#include "rawpty.h"
#include "report.h"
#include "serialportcontroller.h"
#include "simprocess.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <set>
#include <vector>

namespace {

// The probe PortScan sends; the fake bench answers it with the adapter's ID.
const QString kPing = QStringLiteral("$0000\r");
const QString kPrepare = QStringLiteral("$0017\r");
// The fake sends "!" plus kAdapterId.mid(1), so the received text contains kAdapterId exactly. The
// body handed to the processor, without "!" and the CR, is "0000022600".
const QString kAdapterId = QStringLiteral("!0000022600");

// How the adapter misbehaves; the same switches as adapter-sim's.
struct Faults {
    int pingFrom = 1;     //!< answers the ping only from this try on
    bool split = false;   //!< every answer in two pieces
    int splitMs = 0;      //!< this long apart
    QString junk = {};    //!< sent before every answer, outside its frame
    int lateMs = 0;       //!< every answer held back this long
    int drop = 0;         //!< command n is never answered
    int hangupAfter = 0;  //!< the line goes dead once command n is answered
};

// The adapter and the other ports the cases need, on one side of the port interface.
class Bench {
public:
    virtual ~Bench() = default;
    virtual QString name() const = 0;
    // An empty text means the bench can run; initTestCase skips the whole run otherwise.
    virtual QString skipReason() const { return QString(); }
    // An adapter behind a port; returns the name that opens it.
    virtual QString adapter(const Faults& faults) = 0;
    // A port that opens but never answers.
    virtual QString silentPort() = 0;
    // A port that is open elsewhere.
    virtual void makeBusy(const QString& name) = 0;
    // Returns once the adapter made by adapter() has closed its end after a hang-up.
    virtual void waitForHangup() = 0;
    virtual std::unique_ptr<PortController> newPort() = 0;
    // Ports of this bench that open only names it made.
    virtual PortFactory factory() = 0;
    // Called from TestLink::cleanup after every test function, so ports, processes and names never
    // carry over to the next one.
    virtual void reset() = 0;
    // No bench makes this name, and opening it fails on both benches; the scans and selectPort
    // rely on that.
    QString missingPort() const { return QStringLiteral("/dev/ttyEEPROG-missing"); }
};

// Answers like the adapter: the ping with its ID, every other command with its code.
class FakeBench final : public Bench {
public:
    QString name() const override { return QStringLiteral("fake port"); }

    QString adapter(const Faults& f) override
    {
        // Each call registers a fresh device under a numbered name. reset() leaves count_ alone,
        // so the numbers keep rising over the run.
        const QString name = QStringLiteral("/dev/ttyFAKE%1").arg(++count_);
        FakeDevice& d = FakePort::addPort(name);
        // The ping counter is shared by every copy of the responder, so it counts all pings this
        // device ever gets.
        auto pings = std::make_shared<int>(0);
        d.responder = [f, pings, &d](const QString& written) -> QString {
            const int n = int(d.written.size());
            // An empty return means no answer. It covers the command whose number equals drop,
            // anything not framed with "$", and pings before pingFrom.
            if (n == f.drop || !written.startsWith(QLatin1Char('$'))) return QString();
            const QString code = written.mid(1, 4);
            QString answer;
            if (written == kPing) {
                // With pingFrom = 3 the first two pings stay unanswered and the third gets the ID;
                // scanFindsAdapter expects 3 pings for that row.
                if (++*pings < f.pingFrom) return QString();
                answer = kAdapterId.mid(1);
            } else if (code == QLatin1String("0007")) {
                answer = QStringLiteral("Br");  // reset: the application starts again
            } else {
                // Any other command is answered with its own four-character code, e.g. "$0017\r"
                // with "0017".
                answer = code;
            }
            // Junk goes before the "!", outside the frame, and the CR ends the frame.
            answer = f.junk + QStringLiteral("!") + answer + QStringLiteral("\r");
            // A split answer goes out in two pieces, the first half rounded up. The 12-character
            // ID frame goes out as 6 and 6, a 13-character one as 7 and 6. A pieceSize of 0 leaves
            // the answer whole.
            d.pieceSize = f.split ? int(answer.size() + 1) / 2 : 0;
            return answer;
        };
        // Latency, the gap between pieces and the hang-up belong to the device, so they hold for
        // every answer it gives.
        d.latencyMs = f.lateMs;
        d.pieceGapMs = f.splitMs;
        d.hangupAfter = f.hangupAfter;
        return name;
    }

    QString silentPort() override
    {
        const QString name = QStringLiteral("/dev/ttyFAKE%1").arg(++count_);
        // No responder is set, so writes to this device get no answer.
        FakePort::addPort(name);
        return name;
    }

    // The device may already exist, as after silentPort(); busy makes further opens of it fail.
    void makeBusy(const QString& name) override { FakePort::addPort(name).busy = true; }
    // Returns at once.
    void waitForHangup() override {}
    std::unique_ptr<PortController> newPort() override { return std::make_unique<FakePort>(); }
    PortFactory factory() override { return FakePort::factory(); }
    void reset() override { FakePort::resetPorts(); }

private:
    int count_ = 0;
};

// A real port that refuses every name the bench did not make, so a scan never touches the
// machine's own serial ports.
class OwnPortsOnly final : public PortController {
public:
    // allowed is kept by reference, so names the bench adds or clears later reach ports it made
    // earlier.
    OwnPortsOnly(std::set<QString>& allowed, QObject* parent)
        : PortController(parent), allowed_(allowed)
    {
        // Data from the wrapped port is passed on as this controller's own DataReceived.
        connect(&port_, &PortController::DataReceived, this, &PortController::DataReceived);
    }
    void OpenPort(const QString& name, const QString& settings) override
    {
        // A name the bench did not make fails with kPortOpenMissing before the serial port is
        // tried.
        if (!allowed_.count(name)) throw AppError(errnum::kPortOpenMissing, name);
        port_.OpenPort(name, settings);
    }
    void ClosePort() override { port_.ClosePort(); }
    void WriteText(const QString& text, int a, int b) override { port_.WriteText(text, a, b); }
    QString ReadText() override { return port_.ReadText(); }
    bool isOpen() const override { return port_.isOpen(); }
    bool WaitForData(int msecs) override { return port_.WaitForData(msecs); }

private:
    SerialPortController port_;
    std::set<QString>& allowed_;
};

class SimulatorBench final : public Bench {
public:
    QString name() const override { return QStringLiteral("adapter-sim"); }

    QString skipReason() const override
    {
        // ADAPTER_SIM_PATH is fixed at build time. Without an executable there, the simulator run
        // is skipped.
        return QFileInfo(QStringLiteral(ADAPTER_SIM_PATH)).isExecutable()
                   ? QString()
                   : QStringLiteral("adapter-sim has not been built");
    }

    QString adapter(const Faults& f) override
    {
        // Only settings that differ from the defaults in Faults become switches, so an empty
        // Faults starts the simulator plain.
        QStringList args;
        if (f.pingFrom > 1) args << QStringLiteral("--ping-from") << QString::number(f.pingFrom);
        // A split with splitMs 0 is passed as --split 1, since qMax keeps the gap at 1 ms or more.
        if (f.split) args << QStringLiteral("--split") << QString::number(qMax(1, f.splitMs));
        if (!f.junk.isEmpty()) args << QStringLiteral("--junk") << escaped(f.junk);
        if (f.lateMs > 0) args << QStringLiteral("--late") << QString::number(f.lateMs);
        if (f.drop > 0) args << QStringLiteral("--drop") << QString::number(f.drop);
        if (f.hangupAfter > 0)
            args << QStringLiteral("--hangup-after") << QString::number(f.hangupAfter);

        auto sim = std::make_unique<SimProcess>();
        sim->process().setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Its first line names the terminal; nothing is sent before that line is there.
        if (!sim->start(args)) qWarning("adapter-sim did not report its terminal");
        // The simulator stays in processes_ until reset(). last_ lets waitForHangup() wait for
        // this process, and its terminal path joins allowed_ so OwnPortsOnly lets scans open it.
        const QString path = sim->path();
        last_ = &sim->process();
        processes_.push_back(std::move(sim));
        allowed_.insert(path);
        return path;
    }

    QString silentPort() override
    {
        // A pseudo-terminal that nothing answers on; its path is allowed for scans.
        ptys_.push_back(std::make_unique<RawPty>());
        allowed_.insert(ptys_.back()->path());
        return ptys_.back()->path();
    }

    void makeBusy(const QString& name) override
    {
        // Another controller holds the name open until reset(), so any other open of it meets a
        // busy port.
        holders_.push_back(std::make_unique<SerialPortController>());
        holders_.back()->OpenPort(name, QStringLiteral("115200,n,8,1"));
    }

    void waitForHangup() override
    {
        // Waits up to 10 s for the last simulator to exit. On timeout the failure is recorded, but
        // QVERIFY returns only from this helper and the calling test runs on.
        if (last_) QVERIFY(last_->waitForFinished(10000));
    }

    std::unique_ptr<PortController> newPort() override
    {
        return std::make_unique<SerialPortController>();
    }

    PortFactory factory() override
    {
        // The lambda keeps this, so the bench must outlive every port the source makes.
        // cleanupTestCase drops the factory, and main keeps each bench in scope until its run
        // ends.
        return [this](QObject* parent) { return std::make_unique<OwnPortsOnly>(allowed_, parent); };
    }

    void reset() override
    {
        holders_.clear();
        processes_.clear();  // each simulator is ended on its way out
        ptys_.clear();
        allowed_.clear();
        // last_ is cleared together with processes_, because the process it points at goes with
        // them.
        last_ = nullptr;
    }

private:
    // Puts junk in a form that fits on a command line: a backslash is doubled, and each character
    // below 32 becomes \x and two lower-case hex digits. So "\x07zz\n" goes out as \x07zz\x0a.
    static QString escaped(const QString& text)
    {
        QString out;
        for (QChar c : text) {
            if (c == QLatin1Char('\\')) out += QStringLiteral("\\\\");
            else if (c.unicode() < 32)
                out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
            else out += c;
        }
        return out;
    }

    std::vector<std::unique_ptr<SimProcess>> processes_;
    std::vector<std::unique_ptr<RawPty>> ptys_;
    std::vector<std::unique_ptr<SerialPortController>> holders_;
    // Every name this bench made; OwnPortsOnly reads it through its reference.
    std::set<QString> allowed_;
    QProcess* last_ = nullptr;
};

// Stands in for the main window's answer processor: takes every answer frame as an answer and
// records it with the index it came with.
struct Processor {
    explicit Processor(CommandLink& link) : link(link)
    {
        // Returning true makes the link treat every frame as an answer. indexes and bodies keep
        // arrival order.
        link.setProcessor([this](qint16 index, const QString& body) {
            indexes.push_back(index);
            bodies << body;
            return true;
        });
    }
    // The callback captures this, and several tests declare the link before the Processor. Without
    // clearing it, the link would keep a callback into a destroyed object.
    ~Processor() { link.setProcessor({}); }

    CommandLink& link;
    std::vector<qint16> indexes;
    QStringList bodies;
};

// A command link on its own adapter link, as the main window has them.
struct Link {
    // adapter is declared before commands, so it is built first and the CommandLink receives a
    // finished AdapterLink. Swapping the two members would break that.
    explicit Link(std::unique_ptr<PortController> port)
        : adapter(std::move(port)), commands(adapter)
    {
        // Answers carry 255 unless a test sets another index;
        // comWriteAnswerArrivesThroughDataReceived checks it.
        commands.setRxProcessor(255);
    }
    bool open(const QString& name) { return adapter.open(name, QStringLiteral("115200,n,8,1")); }

    AdapterLink adapter;
    CommandLink commands;
};

// The scan window must come up centred on this rectangle, within 2 pixels.
const QRect kCaller(200, 150, 773, 583);

}  // namespace

// Lets Faults serve as a QTest data column.
Q_DECLARE_METATYPE(Faults)

// Pure text rules, the same for every port.
class TestCommandText : public QObject {
    Q_OBJECT
private slots:
    void shownCommand_data()
    {
        // Only the final terminator becomes a marker: CR LF gives [nl], CR gives [cr] and LF gives
        // [lf]. "a\n\r" ends in CR, so the LF before it stays as it is.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("CR LF") << "$0017\r\n"
                               << "$0017[nl]";
        QTest::newRow("CR") << "$0017\r"
                            << "$0017[cr]";
        QTest::newRow("only a CR") << "\r"
                                   << "[cr]";
        QTest::newRow("LF") << "$0017\n"
                            << "$0017[lf]";
        QTest::newRow("LF CR ends in CR") << "a\n\r"
                                          << "a\n[cr]";
        QTest::newRow("no terminator") << " "
                                       << " ";
        QTest::newRow("empty") << ""
                               << "";
    }
    void shownCommand()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(CommandLink::shownCommand(text), shown);
    }
    void filterControl()
    {
        // Of all 256 Latin-1 characters only CR and 32..255 remain, so DEL (127) and everything
        // above it survive.
        QString all;
        for (int c = 0; c < 256; ++c) all += QChar(c);
        QString expected = QStringLiteral("\r");
        for (int c = 32; c < 256; ++c) expected += QChar(c);
        QCOMPARE(AdapterLink::filterControl(all), expected);
    }
    void portNamesInNaturalOrder()
    {
        // Digit runs compare by value: USB9 comes before USB10, and S1, S2, S10 sort in that
        // order. S2 and S02 have equal value and S2 comes first, while "/dev/pts" sorts before
        // "/dev/tty".
        QStringList names{"/dev/ttyUSB10", "/dev/ttyS2",  "/dev/ttyUSB9", "/dev/ttyS10",
                          "/dev/pts/3",    "/dev/ttyS02", "/dev/ttyS1"};
        std::sort(names.begin(), names.end(), portNameLess);
        QCOMPARE(names, (QStringList{"/dev/pts/3", "/dev/ttyS1", "/dev/ttyS2", "/dev/ttyS02",
                                     "/dev/ttyS10", "/dev/ttyUSB9", "/dev/ttyUSB10"}));
    }
    void candidatesAddExtraNamesOnceAndKeepTheLimit()
    {
        // Extra names join the candidates once, in the order given. A limit of 2 leaves one name
        // and a limit of 1 none.
        PortSource source(PortFactory{}, {"/dev/zz9", "/dev/zz10", "/dev/zz9"});
        const QStringList all = source.candidates(1000);
        QCOMPARE(all.count(QStringLiteral("/dev/zz9")), 1);
        QVERIFY(all.indexOf(QStringLiteral("/dev/zz9")) < all.indexOf(QStringLiteral("/dev/zz10")));
        QCOMPARE(source.candidates(2).size(), 1);
        QCOMPARE(source.candidates(1).size(), 0);
    }
};

class TestLink : public QObject {
    Q_OBJECT
public:
    // The same test functions run once per bench, as main arranges.
    explicit TestLink(Bench& bench) : bench_(bench) {}

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void scanFindsAdapter_data();
    void scanFindsAdapter();
    void scanWithoutIdsListsEveryPortThatOpens();
    void scanWindowShownAndSecondScanRefused();

    void comWriteWithoutPort();
    void comWriteAnswerArrivesThroughDataReceived();
    void comWriteFastEndsOnExpectedCode_data();
    void comWriteFastEndsOnExpectedCode();
    void comWriteFastTimeLimit_data();
    void comWriteFastTimeLimit();
    void comWriteFastFilter_data();
    void comWriteFastFilter();
    void rxprocessorWarning();
    void portVanishes_data();
    void portVanishes();
    void selectPort_data();
    void selectPort();

private:
    std::unique_ptr<Link> openLink(const Faults& faults);

    Bench& bench_;
    PortSource source_;
};

void TestLink::initTestCase()
{
    // Skipping here skips every test function of this run.
    if (!bench_.skipReason().isEmpty()) QSKIP(qPrintable(bench_.skipReason()));
    qInfo("port: %s", qPrintable(bench_.name()));
}

// The factory is set before every test function so that the scan source makes this bench's ports.
void TestLink::init() { source_.setFactory(bench_.factory()); }

void TestLink::cleanup()
{
    // The extra names are cleared before the bench forgets the ports they name.
    source_.setExtraNames({});
    bench_.reset();
}

void TestLink::cleanupTestCase() { source_.setFactory({}); }

std::unique_ptr<Link> TestLink::openLink(const Faults& faults)
{
    // Returns null when the port does not open; every caller checks with QVERIFY(link).
    auto link = std::make_unique<Link>(bench_.newPort());
    const QString name = bench_.adapter(faults);
    if (!link->open(name)) return nullptr;
    return link;
}

void TestLink::scanFindsAdapter_data()
{
    QTest::addColumn<bool>("withAdapter");
    QTest::addColumn<Faults>("faults");
    QTest::addColumn<QString>("ids");
    QTest::addColumn<bool>("found");
    // A ping count of -1 skips the count where timing decides how many pings go out, as with
    // pieces 150 ms apart or an answer 150 ms late. Five pings are the most one port gets:
    // pingFrom 6 is never reached and the row counts exactly 5.
    QTest::addColumn<int>("pings");  // sent to the adapter (fake port only)

    QTest::newRow("answers the first ping") << true << Faults{} << kAdapterId << true << 1;
    QTest::newRow("answers only the third ping")
        << true << Faults{.pingFrom = 3} << kAdapterId << true << 3;
    QTest::newRow("never within five pings")
        << true << Faults{.pingFrom = 6} << kAdapterId << false << 5;
    QTest::newRow("answer in two pieces")
        << true << Faults{.split = true} << kAdapterId << true << 1;
    QTest::newRow("answer split across two probes")
        << true << Faults{.split = true, .splitMs = 150} << kAdapterId << true << -1;
    QTest::newRow("late answer still counts on a later try")
        << true << Faults{.lateMs = 150} << kAdapterId << true << -1;
    QTest::newRow("junk before the ID")
        << true << Faults{.junk = QStringLiteral("\x07zz\n")} << kAdapterId << true << 1;
    // "!FFFF|" comes before the real ID in ids, and the adapter, which matches only the second, is
    // still found.
    QTest::newRow("second of two IDs")
        << true << Faults{} << QStringLiteral("!FFFF|") + kAdapterId << true << 1;
    // The ID can be any received text. With "<Eeprog>" sent as junk, ids "<Eeprog>" finds the
    // adapter and "<EEPROG>" does not.
    QTest::newRow("ID in the same letter case")
        << true << Faults{.junk = QStringLiteral("<Eeprog>")} << "<Eeprog>" << true << 1;
    QTest::newRow("ID in another letter case does not count")
        << true << Faults{.junk = QStringLiteral("<Eeprog>")} << "<EEPROG>" << false << 5;
    QTest::newRow("no adapter") << false << Faults{} << kAdapterId << false << 0;
}

void TestLink::scanFindsAdapter()
{
    QFETCH(bool, withAdapter);
    QFETCH(Faults, faults);
    QFETCH(QString, ids);
    QFETCH(bool, found);
    QFETCH(int, pings);

    // A missing port and a silent port go in with the adapter, so the scan must pass over one that
    // fails to open and one that never answers.
    QStringList names{bench_.missingPort(), bench_.silentPort()};
    const QString adapter = withAdapter ? bench_.adapter(faults) : QString();
    if (withAdapter) names << adapter;
    source_.setExtraNames(names);

    // "stale" shows that the scan replaces the list rather than adding to it.
    QStringList ports{QStringLiteral("stale")};
    QString settings;
    PortScan(source_, ports, ids, settings, 1000);

    QCOMPARE(settings, QStringLiteral("115200,n,8,1"));
    // With a limit of 1000 the list has 1001 entries. Entry 0 holds the number of adapters found
    // as text, or stays empty when none is found; the names follow, and every other entry is
    // empty.
    QCOMPARE(ports.size(), 1001);
    QStringList expected(1001);
    if (found) {
        expected[0] = QStringLiteral("1");
        expected[1] = adapter;
    }
    QCOMPARE(ports, expected);
    // These checks run only when device() returns a fake device for the adapter's name.
    if (FakeDevice* d = FakePort::device(adapter)) {
        if (pings >= 0) QCOMPARE(d->written.count(kPing), pings);
        QCOMPARE(d->settings, QStringLiteral("115200,n,8,1"));
        QVERIFY2(!d->openBy, "every port is closed after its probes");
    }
    QVERIFY(!source_.scanning());
}

void TestLink::scanWithoutIdsListsEveryPortThatOpens()
{
    const QString a = bench_.silentPort();
    const QString b = bench_.silentPort();
    const QString adapter = bench_.adapter({});
    // A silent port opened elsewhere exists but cannot be opened by the scan.
    const QString busy = bench_.silentPort();
    bench_.makeBusy(busy);
    // The names go in out of order; the result must come back sorted with portNameLess.
    source_.setExtraNames({busy, b, bench_.missingPort(), adapter, a});

    QStringList ports;
    // Without ids nothing is probed, and settings keeps the value given.
    QString settings = QStringLiteral("9600,e,7,2");
    QElapsedTimer clock;
    clock.start();
    PortScan(source_, ports, QString(), settings, 1000);
    qInfo("scan of 3 ports that open, 2 that do not, without probes: %lld ms", clock.elapsed());

    QStringList open{a, b, adapter};
    std::sort(open.begin(), open.end(), portNameLess);
    QStringList expected(1001);
    // Three ports open: a, b and the adapter. The busy and missing ports are left out.
    expected[0] = QStringLiteral("3");
    for (int i = 0; i < 3; ++i) expected[i + 1] = open[i];
    QCOMPARE(ports, expected);
    QCOMPARE(settings, QStringLiteral("9600,e,7,2"));
    if (FakeDevice* d = FakePort::device(a)) QVERIFY2(d->written.isEmpty(), "nothing is sent");
}

void TestLink::scanWindowShownAndSecondScanRefused()
{
    source_.setExtraNames({bench_.silentPort(), bench_.adapter({})});

    bool checked = false;
    bool visible = false;
    bool running = false;
    QPoint centre;
    QString caption;
    QStringList inner{QStringLiteral("untouched")};
    // Fires while the scan waits for an answer, as a key press in a window would.
    QTimer::singleShot(0, this, [&] {
        checked = true;
        visible = portscanform().isVisible();
        centre = portscanform().geometry().center();
        caption = portscanform().command1()->text();
        running = source_.scanning();
        QString settings;
        // The inner scan starts while the outer one runs. It must refuse and leave inner as it
        // was.
        PortScan(source_, inner, QString(), settings, 1000, scanWindowProgress(kCaller));
    });
    QStringList ports;
    QString settings;
    PortScan(source_, ports, kAdapterId, settings, 1000, scanWindowProgress(kCaller));

    QVERIFY(checked);
    QVERIFY(visible);
    QVERIFY(running);
    // The window's centre may be at most 2 pixels, in Manhattan distance, from the caller's
    // centre.
    QVERIFY((centre - kCaller.center()).manhattanLength() <= 2);
    QCOMPARE(caption, QStringLiteral("Scanning for serial ports, please wait..."));
    QCOMPARE(inner, QStringList{QStringLiteral("untouched")});
    QCOMPARE(ports[0], QStringLiteral("1"));
    // Once the scan ends, the window is hidden again and keeps its 184 × 64 size.
    QVERIFY(!portscanform().isVisible());
    QVERIFY(!source_.scanning());
    QCOMPARE(portscanform().size(), QSize(184, 64));
}

void TestLink::comWriteWithoutPort()
{
    AdapterLink adapter(bench_.newPort());
    CommandLink link(adapter);
    QSignalSpy tx(&link, &CommandLink::txText);
    QSignalSpy rx(&link, &CommandLink::rxText);
    QSignalSpy failed(&link, &CommandLink::failed);
    // With no port open, both commands are still shown as sent with their CR marked. The receive
    // box shows "[No port is selected]", and the port stays closed.
    link.ComWrite(kPing, 10);
    link.ComWriteFast(kPrepare, QStringLiteral("0017"), 1.0, true);
    QCOMPARE(tx.count(), 2);
    QCOMPARE(tx.at(0).at(0).toString(), QStringLiteral("$0000[cr]"));
    QCOMPARE(tx.at(1).at(0).toString(), QStringLiteral("$0017[cr]"));
    QCOMPARE(rx.count(), 2);
    QCOMPARE(rx.at(1).at(0).toString(), QStringLiteral("[No port is selected]"));
    QVERIFY(!adapter.port().isOpen());
    QCOMPARE(failed.count(), 1);  // rxprocessor is not set yet
}

void TestLink::comWriteAnswerArrivesThroughDataReceived()
{
    auto link = openLink({});
    QVERIFY(link);
    Processor processor(link->commands);
    QSignalSpy rx(&link->commands, &CommandLink::rxText);

    // ComWrite returns before the answer arrives. QTRY_COMPARE runs the event loop until
    // DataReceived hands the frame to the processor.
    link->commands.ComWrite(kPing, 1);
    QCOMPARE(rx.at(0).at(0).toString(), QString());  // the receive box is cleared first
    QTRY_COMPARE(processor.bodies, QStringList{kAdapterId.mid(1)});
    QCOMPARE(rx.last().at(0).toString(), kAdapterId + QStringLiteral("[cr]"));
    // lastResponse holds the first four characters of the body: "0000" of "0000022600".
    QCOMPARE(link->commands.lastResponse(), QStringLiteral("0000"));
    for (qint16 index : processor.indexes) QCOMPARE(index, qint16(255));
}

void TestLink::comWriteFastEndsOnExpectedCode_data()
{
    QTest::addColumn<Faults>("faults");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("last");
    // The expected code matches without regard to letter case and as a prefix: "bR" ends the wait
    // on "Br", and "00" on "0017". lastResponse keeps the code as received.
    QTest::newRow("the answer's code") << Faults{} << kPrepare << "0017"
                                       << "0017";
    QTest::newRow("answer in two pieces") << Faults{.split = true} << kPrepare << "0017"
                                          << "0017";
    QTest::newRow("junk before the answer")
        << Faults{.junk = QStringLiteral("#\x07")} << kPrepare << "0017"
        << "0017";
    QTest::newRow("code in another letter case") << Faults{} << QStringLiteral("$0007\r") << "bR"
                                                 << "Br";
    QTest::newRow("first characters of the code") << Faults{} << kPrepare << "00"
                                                  << "0017";
}

void TestLink::comWriteFastEndsOnExpectedCode()
{
    QFETCH(Faults, faults);
    QFETCH(QString, command);
    QFETCH(QString, expected);
    QFETCH(QString, last);
    auto link = openLink(faults);
    QVERIFY(link);
    // Every frame the processor gets during the wait must carry this index.
    link->commands.setRxProcessor(7);
    Processor processor(link->commands);
    QSignalSpy tx(&link->commands, &CommandLink::txText);

    QElapsedTimer clock;
    clock.start();
    link->commands.ComWriteFast(command, expected, 5.0, true);
    const qint64 ms = clock.elapsed();

    QCOMPARE(link->commands.lastResponse(), last);
    // With a 5 s limit, returning within 4 s shows the wait stopped on the code.
    QVERIFY2(ms < 4000, "ends on the answer, long before the time limit");
    QVERIFY(!processor.indexes.empty());
    // Read by the loop itself: DataReceived did not run inside it.
    for (qint16 index : processor.indexes) QCOMPARE(index, qint16(7));
    QCOMPARE(tx.last().at(0).toString(), CommandLink::shownCommand(command));
    QVERIFY(link->adapter.isOpen());
}

void TestLink::comWriteFastTimeLimit_data()
{
    QTest::addColumn<Faults>("faults");
    QTest::addColumn<double>("limit");
    // drop = 1 leaves the only command unanswered, and lateMs = 400 answers after the 150 ms
    // limit.
    QTest::newRow("no answer") << Faults{.drop = 1} << 0.3;
    QTest::newRow("answer after the limit") << Faults{.lateMs = 400} << 0.15;
}

void TestLink::comWriteFastTimeLimit()
{
    QFETCH(Faults, faults);
    QFETCH(double, limit);
    auto link = openLink(faults);
    QVERIFY(link);
    Processor processor(link->commands);

    QElapsedTimer clock;
    clock.start();
    link->commands.ComWriteFast(kPrepare, QStringLiteral("0017"), limit, true);
    const qint64 ms = clock.elapsed();
    qInfo("time limit %.2f s, returned after %lld ms", limit, ms);

    // ComWriteFast must not return before its limit, less 5 ms.
    QVERIFY2(ms >= qint64(limit * 1000) - 5, "waits out its time limit");
    // A wait that runs out leaves lastResponse empty, gives the processor nothing and keeps the
    // port open.
    QCOMPARE(link->commands.lastResponse(), QString());
    QVERIFY(processor.bodies.isEmpty());
    QVERIFY(link->adapter.isOpen());
    if (faults.lateMs > 0) {
        // What comes after the loop arrives through DataReceived.
        QTRY_COMPARE(link->commands.lastResponse(), QStringLiteral("0017"));
        QCOMPARE(processor.indexes.back(), qint16(255));
    }
}

void TestLink::comWriteFastFilter_data()
{
    QTest::addColumn<bool>("filter");
    QTest::newRow("filter on") << true;
    QTest::newRow("filter off") << false;
}

// Control characters inside an answer: with the filter the code reads "0017" and ends the
// wait; without it they stay in the body. DEL and Latin-1 letters are not control characters.
void TestLink::comWriteFastFilter()
{
    QFETCH(bool, filter);
    if (bench_.name() != QLatin1String("fake port"))
        QSKIP("the simulated adapter sends no control characters inside its answers");
    // This device answers every write with one frame, and the control characters sit inside its
    // code.
    FakePort::addPort(QStringLiteral("/dev/ttyFAKEctl"),
                      [](const QString&) { return QStringLiteral("!00\n1\x07\t7\x7f\xe9\r"); });
    Link link(bench_.newPort());
    QVERIFY(link.open(QStringLiteral("/dev/ttyFAKEctl")));
    Processor processor(link.commands);
    link.commands.ComWriteFast(kPrepare, QStringLiteral("0017"), 0.3, filter);

    // With the filter, LF, BEL and TAB are dropped and the body is "0017\x7f\xe9". Without it,
    // lastResponse takes the first four characters, "00\n1".
    QCOMPARE(processor.bodies, QStringList{filter ? QStringLiteral("0017\x7f\xe9")
                                                  : QStringLiteral("00\n1\x07\t7\x7f\xe9")});
    QCOMPARE(link.commands.lastResponse(),
             filter ? QStringLiteral("0017") : QStringLiteral("00\n1"));
}

void TestLink::rxprocessorWarning()
{
    auto link = openLink({});
    QVERIFY(link);
    // 0 is the value ComWriteFast warns about; the report message gives the value set at its end.
    link->commands.setRxProcessor(0);
    Processor processor(link->commands);
    QSignalSpy failed(&link->commands, &CommandLink::failed);
    link->commands.ComWriteFast(kPrepare, QStringLiteral("0017"), 2.0, true);
    QCOMPARE(failed.count(), 1);
    const auto report = failed.at(0).at(0).value<Report>();
    QCOMPARE(report.caption, QStringLiteral("ComWriteFast error"));
    QCOMPARE(report.message, QStringLiteral("If using ComWriteFast functions set rxprocessor "
                                            "variable (1 = not used).\r\nrxprocessor  0"));
    QCOMPARE(report.mode, report_mode::kPlain);
    // The command still goes out and is answered.
    QCOMPARE(link->commands.lastResponse(), QStringLiteral("0017"));
    // The answer carries the index that was set, 0.
    QCOMPARE(processor.indexes.front(), qint16(0));
}

void TestLink::portVanishes_data()
{
    QTest::addColumn<bool>("sendAfter");
    QTest::newRow("idle: the DataReceived handler reports it") << false;
    QTest::newRow("the next command finds it gone") << true;
}

void TestLink::portVanishes()
{
    QFETCH(bool, sendAfter);
    // The line dies once the first command has been answered.
    auto link = openLink({.hangupAfter = 1});
    QVERIFY(link);
    Processor processor(link->commands);
    QSignalSpy lost(&link->adapter, &AdapterLink::portLost);
    QSignalSpy failed(&link->adapter, &AdapterLink::failed);
    QSignalSpy commandFailed(&link->commands, &CommandLink::failed);

    link->commands.ComWriteFast(kPrepare, QStringLiteral("0017"), 2.0, true);
    QCOMPARE(link->commands.lastResponse(), QStringLiteral("0017"));
    // The simulator bench waits for the simulator to exit; the fake bench returns at once.
    bench_.waitForHangup();
    // The next two commands run into the dead port. Either of them or the DataReceived handler may
    // notice first, so three captions are accepted.
    if (sendAfter) {
        link->commands.ComWriteFast(kPrepare, QStringLiteral("0017"), 0.2, true);
        link->commands.ComWrite(kPing, 1);
    }
    QTRY_COMPARE(lost.count(), 1);
    QTest::qWait(50);  // nothing more follows

    // The loss is reported once, on the adapter link: one portLost and one failed with
    // kPortFailed, and nothing on the command link.
    QCOMPARE(failed.count(), 1);
    QCOMPARE(commandFailed.count(), 0);
    const auto report = failed.at(0).at(0).value<Report>();
    QCOMPARE(report.number, errnum::kPortFailed);
    QCOMPARE(report.mode, report_mode::kError);
    if (!sendAfter) {
        QCOMPARE(report.caption, QStringLiteral("PortController error"));
    } else {
        QVERIFY2(QStringList({"PortController error", "ComWrite error", "ComWriteFast error"})
                     .contains(report.caption),
                 qPrintable(report.caption));
    }
    QCOMPARE(lost.count(), 1);
    QVERIFY(!link->adapter.isOpen());
    QVERIFY(!link->adapter.port().isOpen());

    // Afterwards the link behaves as if no port had been chosen and reports nothing more.
    QSignalSpy rx(&link->commands, &CommandLink::rxText);
    link->commands.ComWrite(kPing, 1);
    QCOMPARE(rx.last().at(0).toString(), QStringLiteral("[No port is selected]"));
    QCOMPARE(failed.count(), 1);
}

void TestLink::selectPort_data()
{
    QTest::addColumn<QString>("situation");
    // The code is the failure number written as eight upper-case hex digits.
    QTest::addColumn<QString>("code");  // empty: opens
    QTest::newRow("adapter") << "adapter"
                             << "";
    QTest::newRow("the open port chosen again") << "again"
                                                << "";
    QTest::newRow("missing port") << "missing"
                                  << "80010108";
    QTest::newRow("port busy elsewhere") << "busy"
                                         << "80040205";
}

void TestLink::selectPort()
{
    QFETCH(QString, situation);
    QFETCH(QString, code);
    Link link(bench_.newPort());
    Processor processor(link.commands);
    QSignalSpy lost(&link.adapter, &AdapterLink::portLost);
    QSignalSpy failed(&link.adapter, &AdapterLink::failed);

    // Every situation but "missing" uses a fresh adapter. "busy" has it opened elsewhere first,
    // and "again" opens it once on this link first.
    QString name =
        situation == QLatin1String("missing") ? bench_.missingPort() : bench_.adapter({});
    if (situation == QLatin1String("busy")) bench_.makeBusy(name);
    if (situation == QLatin1String("again")) QVERIFY(link.open(name));

    const bool opened = link.open(name);
    QCOMPARE(opened, code.isEmpty());
    QCOMPARE(link.adapter.isOpen(), opened);
    QCOMPARE(link.adapter.port().isOpen(), opened);
    if (opened) {
        QCOMPARE(failed.count(), 0);
        QCOMPARE(lost.count(), 0);
        link.commands.ComWriteFast(kPrepare, QStringLiteral("0017"), 2.0, true);
        QCOMPARE(link.commands.lastResponse(), QStringLiteral("0017"));
        // Choosing the open port again opens the device a second time, so it counts 2 opens.
        if (FakeDevice* d = FakePort::device(name))
            QCOMPARE(d->opens, situation == "again" ? 2 : 1);

        link.adapter.close();
        QVERIFY(!link.adapter.isOpen());
        QVERIFY(!link.adapter.port().isOpen());
        // Another controller can open and close the same name, showing the link let it go.
        auto other = bench_.newPort();  // free for others again
        other->OpenPort(name, QStringLiteral("115200,n,8,1"));
        other->ClosePort();
    } else {
        // A failed open emits failed with "PortSelect error" and also portLost.
        QCOMPARE(failed.count(), 1);
        const auto report = failed.at(0).at(0).value<Report>();
        QCOMPARE(report.caption, QStringLiteral("PortSelect error"));
        QCOMPARE(
            QStringLiteral("%1").arg(quint32(report.number), 8, 16, QLatin1Char('0')).toUpper(),
            code);
        QCOMPARE(lost.count(), 1);
    }
}

int main(int argc, char** argv)
{
    // QApplication is used because the scan window is a widget. The text rules run once and the
    // link tests twice, fake port first, then simulator. Each bench lives in its own scope, so its
    // ports and processes end before the next run, and the return value sums the failure counts.
    QApplication app(argc, argv);
    int failed = 0;
    {
        TestCommandText text;
        failed += QTest::qExec(&text, argc, argv);
    }
    {
        FakeBench bench;
        TestLink test(bench);
        failed += QTest::qExec(&test, argc, argv);
    }
    {
        SimulatorBench bench;
        TestLink test(bench);
        failed += QTest::qExec(&test, argc, argv);
    }
    return failed;
}

#include "tst_link.moc"
