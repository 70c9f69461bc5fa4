/*
 * Tests the serial port controller against a raw pseudo-terminal: parsing of the settings text,
 * the error number each failing open raises, a closed port, 8-bit text in both directions, and how
 * DataReceived, WaitForData and a far-end hang-up interact. Failures are checked through errorOf,
 * which turns a thrown AppError into its number so QCOMPARE can set it against the errnum
 * constants, 0 standing for success. A port that fails after a hang-up stays open in state Failed
 * until ClosePort brings it back to Closed.
 */
#include "apperror.h"
#include "rawpty.h"
#include "serialportcontroller.h"

#include <QDateTime>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryFile>
#include <QTest>

#include <functional>
#include <sys/file.h>

namespace {

// The number of the AppError f throws; 0 when it throws none.
qint32 errorOf(const std::function<void()>& f, QString* description = nullptr)
{
    // Only AppError is caught here; any other exception leaves errorOf.
    try {
        f();
    } catch (const AppError& e) {
        // The description is written only on a throw and only when a pointer was given, so the
        // caller's string is untouched on success.
        if (description) *description = e.description;
        return e.number;
    }
    // 0 is the success value the tables expect, as in the abandoned-lock row of openFailures.
    return 0;
}

// 115200 baud, no parity, 8 data bits, 1 stop bit, the same text as the "adapter" row of
// parseSettings.
const QString kSettings = QStringLiteral("115200,n,8,1");

}  // namespace

class TestSerialPortController : public QObject {
    Q_OBJECT
private slots:
    void parseSettings_data();
    void parseSettings();
    void openFailures_data();
    void openFailures();
    void closedPort();
    void textIsEightBitBothWays();
    void dataReceivedFromEventLoop();
    void waitForDataHoldsNotificationBack();
    void farEndHangsUp_data();
    void farEndHangsUp();
};

void TestSerialPortController::parseSettings_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("baud");
    QTest::addColumn<int>("parity");
    QTest::addColumn<int>("dataBits");
    QTest::addColumn<int>("stopBits");
    QTest::newRow("adapter") << "115200,n,8,1" << true << 115200 << int(QSerialPort::NoParity) << 8
                             << int(QSerialPort::OneStop);
    // Parity letters are accepted in either case, and blanks around each field are ignored.
    QTest::newRow("upper case, blanks")
        << " 9600 , E , 7 , 2 " << true << 9600 << int(QSerialPort::EvenParity) << 7
        << int(QSerialPort::TwoStop);
    QTest::newRow("odd, 1.5 stop bits")
        << "19200,o,5,1.5" << true << 19200 << int(QSerialPort::OddParity) << 5
        << int(QSerialPort::OneAndHalfStop);
    // The zeros in invalid rows are never read, since parseSettings returns before fetching those
    // columns.
    QTest::newRow("empty") << "" << false << 0 << 0 << 0 << 0;
    QTest::newRow("three fields") << "115200,n,8" << false << 0 << 0 << 0 << 0;
    QTest::newRow("baud not a number") << "fast,n,8,1" << false << 0 << 0 << 0 << 0;
    QTest::newRow("negative baud") << "-9600,n,8,1" << false << 0 << 0 << 0 << 0;
    QTest::newRow("unknown parity") << "115200,x,8,1" << false << 0 << 0 << 0 << 0;
    QTest::newRow("nine data bits") << "115200,n,9,1" << false << 0 << 0 << 0 << 0;
    QTest::newRow("three stop bits") << "115200,n,8,3" << false << 0 << 0 << 0 << 0;
}

void TestSerialPortController::parseSettings()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    PortSettings s;
    // s is assigned only when parse returns, so on a throw it keeps its default and is not
    // compared.
    const qint32 number = errorOf([&] { s = PortSettings::parse(text); });
    QCOMPARE(number, valid ? 0 : errnum::kPortSettingsInvalid);
    if (!valid) return;
    QFETCH(int, baud);
    QFETCH(int, parity);
    QFETCH(int, dataBits);
    QFETCH(int, stopBits);
    QCOMPARE(s.baudRate, baud);
    QCOMPARE(int(s.parity), parity);
    QCOMPARE(int(s.dataBits), dataBits);
    QCOMPARE(int(s.stopBits), stopBits);
}

void TestSerialPortController::openFailures_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<qint32>("number");
    // The situation keys choose the setup in openFailures; a number of 0 means the open must
    // succeed.
    QTest::newRow("missing device") << "missing" << errnum::kPortOpenMissing;
    QTest::newRow("name of another system") << "COM1" << errnum::kPortOpenMissing;
    QTest::newRow("open in another component") << "other" << errnum::kPortOpenBusy;
    QTest::newRow("this component already open") << "twice" << errnum::kPortOpenBusy;
    // A regular file has no error number of its own, so Qt's UnsupportedOperationError is reported
    // offset by kPortOtherBase.
    QTest::newRow("not a serial device")
        << "file" << errnum::kPortOtherBase + QSerialPort::UnsupportedOperationError;
    QTest::newRow("permission denied") << "denied" << errnum::kPortPermission;
    QTest::newRow("bad settings") << "settings" << errnum::kPortSettingsInvalid;
    QTest::newRow("a lock a killed program left empty") << "abandoned" << 0;
    QTest::newRow("an empty lock still being made") << "making" << errnum::kPortOpenBusy;
}

void TestSerialPortController::openFailures()
{
    QFETCH(QString, situation);
    QFETCH(qint32, number);
    RawPty pty;
    QVERIFY(pty.ok());
    QTemporaryFile file;
    QVERIFY(file.open());

    SerialPortController port;
    SerialPortController other;
    QFile abandoned;  //!< an empty lock file of the terminal
    // Never left behind, whatever the test finds: a lock of someone else's next terminal.
    const auto removeAbandoned = qScopeGuard([&abandoned] {
        if (!abandoned.fileName().isEmpty()) abandoned.remove();
    });
    // The terminal's own path and the adapter settings are the defaults; each situation changes
    // the name or the settings, or opens the device beforehand.
    QString name = pty.path();
    QString settings = kSettings;
    if (situation == QLatin1String("missing")) {
        name = QStringLiteral("/dev/ttyEEPROG-missing");
    } else if (situation == QLatin1String("COM1")) {
        name = situation;
    } else if (situation == QLatin1String("other")) {
        // Another controller holds the device, so this one's open must report it busy.
        other.OpenPort(name, kSettings);
    } else if (situation == QLatin1String("twice")) {
        // The same controller opens twice; it stays open from the first call, which is why the
        // closed-state checks below skip this case.
        port.OpenPort(name, kSettings);
    } else if (situation == QLatin1String("file")) {
        name = file.fileName();
    } else if (situation == QLatin1String("denied")) {
        if (::geteuid() == 0) QSKIP("permissions do not stop the superuser");
        // Read-only for the owner, so an open for reading and writing is refused.
        QVERIFY(QFile::setPermissions(name, QFileDevice::ReadOwner));
    } else if (situation == QLatin1String("settings")) {
        settings = QStringLiteral("115200,n,8");
    } else if (situation == QLatin1String("abandoned") || situation == QLatin1String("making")) {
        // Where QSerialPort keeps its lock, as it finds the folder: empty, held by no process,
        // made a moment ago (QSerialPort itself takes it for a lock until it is 30 s old).
        QString folder;
        // The first writable folder in this order is taken.
        for (const char* f :
             {"/var/lock", "/etc/locks", "/var/spool/locks", "/var/spool/uucp", "/tmp"}) {
            if (QFileInfo(QLatin1String(f)).isWritable()) {
                folder = QLatin1String(f);
                break;
            }
        }
        // The lock is named "LCK.." plus the path without its first five characters ("/dev/"),
        // other slashes turned into underscores: /dev/pts/7 gives LCK..pts_7.
        abandoned.setFileName(folder + QStringLiteral("/LCK..")
                              + name.mid(5).replace(QLatin1Char('/'), QLatin1Char('_')));
        QVERIFY(abandoned.open(QIODevice::WriteOnly));
        // Backdated only half a second, so the file counts as freshly made, far below the 30 s
        // age.
        QVERIFY(abandoned.setFileTime(QDateTime::currentDateTime().addMSecs(-500),
                                      QFileDevice::FileModificationTime));
        // A program that made it and holds it, about to write its process number.
        if (situation == QLatin1String("abandoned")) abandoned.close();
        else QVERIFY(::flock(abandoned.handle(), LOCK_EX | LOCK_NB) == 0);
    }

    QString description;
    QCOMPARE(errorOf([&] { port.OpenPort(name, settings); }, &description), number);
    if (number == 0) {
        QVERIFY(port.isOpen());
        port.ClosePort();
        // The successful open took the empty, unheld lock as abandoned and replaced it, and
        // closing removed it.
        QVERIFY(!abandoned.exists());
        return;
    }
    QVERIFY2(!description.isEmpty(), "the failure carries a description");
    // A settings error concerns the text, not the device, so only the other failures must name the
    // device.
    if (number != errnum::kPortSettingsInvalid) QVERIFY(description.contains(name));
    if (situation != QLatin1String("twice")) {
        QVERIFY(!port.isOpen());
        QCOMPARE(port.state(), SerialPortController::DeviceState::Closed);
    }
}

void TestSerialPortController::closedPort()
{
    SerialPortController port;
    // A never-opened port refuses writes with kPortWriteMissing, while reading gives empty text
    // and closing is harmless.
    QCOMPARE(errorOf([&] { port.WriteText(QStringLiteral("$0000\r")); }),
             errnum::kPortWriteMissing);
    QCOMPARE(port.ReadText(), QString());
    QCOMPARE(errorOf([&] { port.ClosePort(); }), 0);

    // Closing frees the device for the next open, here and in other components.
    RawPty pty;
    // Open and close here, then in another controller, then here again: each open succeeds only if
    // closing released the device.
    port.OpenPort(pty.path(), kSettings);
    port.ClosePort();
    SerialPortController other;
    QCOMPARE(errorOf([&] { other.OpenPort(pty.path(), kSettings); }), 0);
    other.ClosePort();
    QCOMPARE(errorOf([&] { port.OpenPort(pty.path(), kSettings); }), 0);
}

void TestSerialPortController::textIsEightBitBothWays()
{
    RawPty pty;
    SerialPortController port;
    port.OpenPort(pty.path(), kSettings);
    // All 256 byte values; the text holds the code points 0..255, so the comparisons show one byte
    // per character in both directions.
    QByteArray all(256, '\0');
    QString text(256, QChar());
    for (int i = 0; i < 256; ++i) {
        all[i] = char(i);
        text[i] = QChar(i);
    }
    port.WriteText(text);
    QCOMPARE(pty.receive(all.size()), all);

    pty.send(all);
    QString got;
    while (got.size() < all.size() && port.WaitForData(5000)) got += port.ReadText();
    QCOMPARE(got, text);
}

void TestSerialPortController::dataReceivedFromEventLoop()
{
    RawPty pty;
    SerialPortController port;
    port.OpenPort(pty.path(), kSettings);
    QSignalSpy spy(&port, &PortController::DataReceived);
    QString got;
    connect(&port, &PortController::DataReceived, this, [&] { got += port.ReadText(); });
    // Sent in two pieces: the first raises the signal, and the slot appends the rest as later
    // signals arrive while QTRY_COMPARE runs the event loop.
    pty.send("!00");
    QVERIFY(spy.wait());
    pty.send("17\r");
    QTRY_COMPARE(got, QStringLiteral("!0017\r"));
}

void TestSerialPortController::waitForDataHoldsNotificationBack()
{
    RawPty pty;
    SerialPortController port;
    port.OpenPort(pty.path(), kSettings);
    QSignalSpy spy(&port, &PortController::DataReceived);

    // Read by the waiting caller: nothing is announced afterwards.
    pty.send("!0017\r");
    // The waiting caller reads the answer itself, and even after 30 ms of event processing no
    // signal follows, so the notification is dropped rather than queued.
    QVERIFY(port.WaitForData(5000));
    QCOMPARE(spy.count(), 0);
    QString got = port.ReadText();
    while (!got.endsWith(QLatin1Char('\r')) && port.WaitForData(5000)) got += port.ReadText();
    QCOMPARE(got, QStringLiteral("!0017\r"));
    QTest::qWait(30);
    QCOMPARE(spy.count(), 0);

    // Left unread: announced once events flow again.
    pty.send("!0010\r");
    // This time the data is left unread: no signal during the wait, but one once spy.wait lets
    // events run.
    QVERIFY(port.WaitForData(5000));
    QCOMPARE(spy.count(), 0);
    QVERIFY(spy.wait());
    QCOMPARE(port.ReadText().left(1), QStringLiteral("!"));
}

void TestSerialPortController::farEndHangsUp_data()
{
    QTest::addColumn<bool>("whileWaiting");
    QTest::newRow("idle: DataReceived reports it") << false;
    QTest::newRow("during WaitForData") << true;
}

void TestSerialPortController::farEndHangsUp()
{
    QFETCH(bool, whileWaiting);
    RawPty pty;
    const QString name = pty.path();
    SerialPortController port;
    port.OpenPort(name, kSettings);
    QSignalSpy spy(&port, &PortController::DataReceived);
    int thrown = 0;
    // Counts the kPortFailed errors ReadText throws inside the slot after the hang-up.
    connect(&port, &PortController::DataReceived, this, [&] {
        if (errorOf([&] { port.ReadText(); }) == errnum::kPortFailed) ++thrown;
    });

    pty.hangUp();
    if (whileWaiting) {
        // The hang-up ends the wait as if data had come; the failure shows on the following
        // ReadText.
        QVERIFY(port.WaitForData(5000));
        QCOMPARE(errorOf([&] { port.ReadText(); }), errnum::kPortFailed);
    } else {
        QVERIFY(spy.wait());
        QCOMPARE(thrown, 1);
    }
    // After the failure the port is still open, in state Failed, until ClosePort.
    QCOMPARE(port.state(), SerialPortController::DeviceState::Failed);
    QVERIFY(port.isOpen());
    // Reported once: no stream of notifications from the dead device.
    QTest::qWait(50);
    // Idle, exactly one notification; while waiting none, because the waiting caller took it.
    QCOMPARE(spy.count(), whileWaiting ? 0 : 1);
    // A write on the failed port throws kPortFailed, unlike kPortWriteMissing once the port is
    // closed.
    QCOMPARE(errorOf([&] { port.WriteText(QStringLiteral("$0000\r")); }), errnum::kPortFailed);

    port.ClosePort();
    QCOMPARE(port.state(), SerialPortController::DeviceState::Closed);
    QCOMPARE(port.ReadText(), QString());
    QCOMPARE(errorOf([&] { port.WriteText(QStringLiteral("$0000\r")); }),
             errnum::kPortWriteMissing);
    // The terminal's name is gone with it, unless another program (a test running beside this
    // one) has been handed the same number since.
    if (!QFileInfo::exists(name))
        QCOMPARE(errorOf([&] { port.OpenPort(name, kSettings); }), errnum::kPortOpenMissing);
}

QTEST_GUILESS_MAIN(TestSerialPortController)
#include "tst_serialportcontroller.moc"
