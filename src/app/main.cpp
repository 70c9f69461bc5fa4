/*
 * Parses the command line twice, then starts the main window. A probe pass on a bare core
 * application answers --help, --version, unknown options and an unknown --simulate-device chip, so
 * none of them needs a display. The real pass on the GUI application collects at most one image
 * file and the extra ports. With --simulate, it starts a simulated adapter on a pseudo-terminal
 * and asks the window to open its port and choose its chip. The window is built, loaded, shown and
 * handed that start request before the event loop runs.
 */
#include "mainwindow.h"
#include "portsource.h"
#include "settingsfile.h"
#include "simulatedadapter.h"
#include "version.h"

#include <QApplication>
#include <QCommandLineParser>

#include <cstdio>
#include <memory>

namespace {

// Both passes build one of these, so the probe judges exactly the options the real pass will
// accept.
struct CommandLine {
    QCommandLineParser parser;
    const QCommandLineOption port{
        QStringLiteral("port"),
        QStringLiteral("Also try this port when scanning for the adapter, for example a "
                       "pseudo-terminal such as /dev/pts/5. Repeatable."),
        QStringLiteral("NAME")};
    const QCommandLineOption simulate{
        QStringLiteral("simulate"),
        QStringLiteral(
            "Start a simulated adapter with a chip (--simulate-device) on a pseudo-terminal, with the "
            "timing of the real board; its port is opened and its chip chosen at start.")};
    // Because of the default, value() gives "24AA16" when the option is absent, so the probe's
    // chip check below always has a name to test.
    const QCommandLineOption simulateDevice{
        QStringLiteral("simulate-device"),
        QStringLiteral("The chip behind the simulated adapter (default 24AA16): 24AA00, 24AA01, "
                       "24AA02, 24AA04, 24AA08, 24AA16, 24AA32 or 24AA64."),
        QStringLiteral("NAME"), QStringLiteral("24AA16")};
    const QCommandLineOption bootloader{
        QStringLiteral("bootloader"),
        QStringLiteral("Also open the adapter firmware update window (in the main window: right "
                       "click, \"Adapter firmware update...\", or Ctrl+B).")};

    CommandLine()
    {
        parser.setApplicationDescription(QStringLiteral(
            "Programs, verifies and serialises 24AA00..24AA64 serial EEPROMs through the I2C-master\n"
            "adapter on a serial port (115200 8N1). At start the serial ports are scanned for the\n"
            "adapter; in the port list Enter scans again and Space lists every port that opens."));
        parser.addHelpOption();
        parser.addVersionOption();
        parser.addOptions({port, simulate, simulateDevice, bootloader});
        parser.addPositionalArgument(
            QStringLiteral("FILE"),
            QStringLiteral("An image to load at start: a text image, Intel HEX, or raw binary (a "
                           ".bin name, or content that is not text)."),
            QStringLiteral("[FILE]"));
    }
};

// The version set here is what --version prints; it runs before each parse.
void setNames()
{
    QCoreApplication::setApplicationName(QStringLiteral("eeprom-programmer"));
    QCoreApplication::setApplicationVersion(util::version_text());
}

// The arguments judged before the application object exists. Single-dash words ("-platform
// xcb", "-style=fusion", "-display :1") are that object's own options: it takes them out
// itself, and whatever it leaves is judged after it. "-h" and "-v" are the program's own.
QStringList probeArguments(const QStringList& all)
{
    QStringList kept;
    for (const QString& argument : all) {
        // For example "-platform" (longer than two, one dash) is dropped, while "-h", "--port" and
        // a lone "-" are kept.
        const bool singleDashWord = argument.size() > 2 && argument.startsWith(u'-')
                                    && !argument.startsWith(QLatin1String("--"));
        if (!singleDashWord) kept << argument;
    }
    return kept;
}

}  // namespace

int main(int argc, char* argv[])
{
    {
        // --help, --version and mistyped options are answered before a display is needed.
        QCoreApplication probe(argc, argv);
        setNames();
        CommandLine check;
        // process() prints help, version or an unknown-option error and exits, all before any
        // window exists.
        check.parser.process(probeArguments(probe.arguments()));
        const QString chip = check.parser.value(check.simulateDevice);
        // An unknown chip ends here with status 2, so the real pass can dereference the lookup
        // without checking it again.
        if (!chipKindFromName(chip)) {
            std::fprintf(stderr, "eeprom-programmer: --simulate-device: no such chip \"%s\"\n",
                         qPrintable(chip));
            return 2;
        }
    }

    // The GUI application removes its own single-dash options from the arguments, so the second
    // parse sees only the program's own.
    QApplication app(argc, argv);
    setNames();
    CommandLine options;
    QCommandLineParser& parser = options.parser;
    parser.process(app);
    const QCommandLineOption& portOption = options.port;
    const QCommandLineOption& simulateOption = options.simulate;
    const QCommandLineOption& bootloaderOption = options.bootloader;
    const QCommandLineOption& simulateDeviceOption = options.simulateDevice;

    QStringList extraPorts = parser.values(portOption);
    MainWindow::StartRequest start;
    const QStringList files = parser.positionalArguments();
    // Any extra positional argument is an error with status 2, not silently ignored.
    if (files.size() > 1) {
        std::fprintf(stderr, "eeprom-programmer: one image file at most, not %d\n",
                     int(files.size()));
        return 2;
    }
    if (!files.isEmpty()) start.file = files.first();

    // Declared before the window so that it outlives the window's port.
    std::unique_ptr<SimulatedAdapter> simulated;
    if (parser.isSet(simulateOption)) {
        simulated = std::make_unique<SimulatedAdapter>();
        SimOptions options;
        // Checked before the application object was made.
        options.device = *chipKindFromName(parser.value(simulateDeviceOption));
        options.content = SimOptions::Content::Pattern;  // a Read shows more than FF
        options.realistic = true;
        if (!simulated->start(options)) {
            std::fprintf(stderr, "eeprom-programmer: the simulated adapter did not start: %s\n",
                         qPrintable(simulated->errorString()));
            return 1;
        }
        // It is added to the extra ports so that a rescan finds it as well.
        extraPorts << simulated->portPath();
        // Ready for the first Read: the simulated adapter's port open, its chip chosen.
        start.port = simulated->portPath();
        start.device = parser.value(simulateDeviceOption);
    }
    PortSource ports;
    ports.setExtraNames(extraPorts);

    MainWindow window(settingsFilePath(), ports);
    // Form_Load scans the ports and applies the stored settings first. start() then overrides them
    // with the requested device, port and file.
    window.Form_Load();
    window.show();
    window.start(start);
    if (parser.isSet(bootloaderOption)) window.openFirmwareWindow();
    const int result = app.exec();
    // Stopped once the event loop has ended, whatever exit code the loop returned.
    if (simulated) simulated->stop();
    return result;
}
