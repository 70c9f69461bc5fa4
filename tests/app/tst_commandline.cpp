// The programmer's command line, answered before any window exists: run without a display, so
// an answer that needs the application object's window system fails to start.

#include "version.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QtTest>

class TestCommandLine : public QObject {
    Q_OBJECT
private slots:
    void answeredWithoutDisplay_data();
    void answeredWithoutDisplay();
};

void TestCommandLine::answeredWithoutDisplay_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("output");  //!< expected in standard output or standard error

    const QString version = QStringLiteral("eeprom-programmer ") + util::version_text();
    QTest::newRow("version") << QStringList{"--version"} << 0 << version;
    QTest::newRow("help") << QStringList{"--help"} << 0 << QStringLiteral("--simulate");
    // The window system's own options are left to the application object, not refused.
    QTest::newRow("platform option, then version")
        << QStringList{"-platform", "offscreen", "--version"} << 0 << version;
    QTest::newRow("style option with its value attached, then help")
        << QStringList{"-style=fusion", "--help"} << 0 << QStringLiteral("--port <NAME>");
    QTest::newRow("short version option") << QStringList{"-v"} << 0 << version;
    QTest::newRow("mistyped option")
        << QStringList{"--simulat"} << 1 << QStringLiteral("Unknown option 'simulat'");
    QTest::newRow("no such simulated chip")
        << QStringList{"--simulate", "--simulate-device", "24AA99"} << 2
        << QStringLiteral("no such chip \"24AA99\"");
    QTest::newRow("mistyped option after a window system option")
        << QStringList{"-platform", "offscreen", "--prot", "/dev/ttyUSB0"} << 1
        << QStringLiteral("Unknown option 'prot'");
}

void TestCommandLine::answeredWithoutDisplay()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, output);

    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // No window system to connect to: starting one would end the program with its own error.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(PROGRAMMER_PATH), arguments);
    QVERIFY(program.waitForStarted());
    QVERIFY(program.waitForFinished(60000));

    const QString said = QString::fromLocal8Bit(program.readAllStandardOutput())
                         + QString::fromLocal8Bit(program.readAllStandardError());
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QVERIFY2(said.contains(output), qPrintable(said));
    QCOMPARE(program.exitCode(), exitCode);
}

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
