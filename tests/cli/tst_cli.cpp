// eeprom-cli as a user runs it: a separate process against adapter-sim on a pseudo-terminal.
// The files it writes and reads are made and checked here independently of the program (text
// image, raw binary, Intel HEX), and the simulator's chip dump is the account of what reached
// the chip.

#include "cliprocess.h"
#include "filesizelimit.h"
#include "filetexts.h"
#include "simprocess.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using cliprocess::cli;
using cliprocess::Result;
using filetexts::crc16;
using filetexts::readAll;
using filetexts::writeAll;

// Calls byte once for each address from 0 to size - 1 and keeps the low 8 bits of each result.
QByteArray pattern(int size, quint8 (*byte)(int))
{
    QByteArray b(size, 0);
    for (int a = 0; a < size; ++a) b[a] = char(byte(a));
    return b;
}

// ---- Independent writers and readers of the three formats ----

QByteArray textImage(const QByteArray& bytes)
{
    // Makes one line per whole 16 bytes, so a tail shorter than 16 bytes is left out. Every caller
    // passes a multiple of 16.
    QByteArray text;
    for (int a = 0; a + 16 <= bytes.size(); a += 16)
        text += filetexts::textLine(a, bytes.mid(a, 16)) + "\r\n";
    return text;
}

// The record of filetexts::hexRecord, ended with CR LF as a line of a file.
QByteArray hexRecord(int type, int address, const QByteArray& data)
{
    return filetexts::hexRecord(type, address, data) + "\r\n";
}

// Records of 32 bytes, from the highest address down: the reader must use the addresses.
QByteArray hexImage(const QByteArray& bytes)
{
    // Starts at size - 32 and steps down by 32. For 8192 bytes the first record is at 0x1FE0 and
    // the last at 0. A size that is not a multiple of 32 would leave its lowest bytes out.
    QByteArray text;
    for (int a = bytes.size() - 32; a >= 0; a -= 32) text += hexRecord(0, a, bytes.mid(a, 32));
    return text + hexRecord(1, 0, {});
}

// Bytes no line names stay 0xFF. A line counts only if it splits on single spaces into exactly 17
// fields, an address and 16 bytes. Other lines are passed over, and bytes at or past size are
// dropped.
QByteArray parseText(const QByteArray& file, int size)
{
    QByteArray bytes(size, char(0xFF));
    for (const QByteArray& line : file.split('\n')) {
        const QList<QByteArray> f = line.trimmed().split(' ');
        if (f.size() != 17) continue;
        const int a = f[0].toInt(nullptr, 16);
        for (int k = 0; k < 16 && a + k < size; ++k)
            bytes[a + k] = char(f[k + 1].toInt(nullptr, 16));
    }
    return bytes;
}

// Bytes no record writes stay 0xFF. The bytes of a record, its checksum included, must add up to 0
// modulo 256, and one bad record makes the whole result empty, so any comparison with it fails.
QByteArray parseHex(const QByteArray& file, int size)
{
    QByteArray bytes(size, char(0xFF));
    int upper = 0;
    for (QByteArray line : file.split('\n')) {
        line = line.trimmed();
        if (!line.startsWith(':')) continue;
        const QByteArray raw = QByteArray::fromHex(line.mid(1));
        quint8 sum = 0;
        for (char c : raw) sum += quint8(c);
        if (sum != 0 || raw.size() < 5) return {};
        const int count = quint8(raw[0]);
        const int address = upper + (quint8(raw[1]) << 8 | quint8(raw[2]));
        const int type = quint8(raw[3]);
        // A type 04 record sets the upper 16 bits of the addresses that follow: data 00 01 makes
        // upper 0x10000, so a later data record at 0x0020 lands at 0x10020.
        if (type == 4) upper = (quint8(raw[4]) << 8 | quint8(raw[5])) << 16;
        // Types other than 00 carry no image bytes, and only data records write into bytes.
        if (type != 0) continue;
        for (int k = 0; k < count && address + k < size; ++k) bytes[address + k] = raw[4 + k];
    }
    return bytes;
}

// The simulated adapter with its chip dump.
struct Sim {
    // Each simulator is given a chip dump in its own folder, so every Sim reports only its own
    // chip.
    bool start(const QStringList& args)
    {
        return sim.start(args + QStringList{"--chip-dump", sim.file("chip.bin")});
    }
    // Stops the simulator before reading its dump, so the dump is read only after the runs against
    // it have ended. No run follows a call to chip().
    QByteArray chip()
    {
        sim.stop();
        return sim.read("chip.bin");
    }
    QString port() const { return sim.path(); }
    SimProcess sim;
};

// Runs eeprom-cli with its standard error on a pseudo-terminal, as a user at a terminal sees it,
// and returns what it printed there; code is its exit code.
QByteArray onTerminal(const QStringList& args, int* code)
{
    // A new pseudo-terminal, whose slave side the child opens by name as its standard error.
    // Standard output stays a pipe, so only the messages meet a terminal. When the terminal cannot
    // be set up, the result is empty and *code is left as the caller set it.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return {};
    QProcess p;
    // The slave side has to be granted and unlocked before the child can open it.
    p.setStandardErrorFile(QString::fromLocal8Bit(::ptsname(master)));
    p.start(QStringLiteral(CLI_PATH), args);
    QByteArray shown;
    if (p.waitForStarted()) {
        char buffer[4096];
        bool ended = false;
        for (;;) {
            pollfd fd{master, POLLIN, 0};
            // While the program runs, reading waits up to 100 ms for output. Once it has ended,
            // reading only takes what is already there, and the first empty read ends the loop.
            if (::poll(&fd, 1, ended ? 0 : 100) > 0) {
                const ssize_t n = ::read(master, buffer, sizeof buffer);
                if (n > 0) {
                    shown.append(buffer, n);
                    continue;
                }
            }
            // Nothing to read (or the terminal hung up): once the program has ended, what it
            // wrote last is read before this ends.
            if (ended) break;
            // Either check may find the program ended. The next pass then reads what is still held
            // on the terminal before leaving.
            ended = p.state() == QProcess::NotRunning || p.waitForFinished(10);
        }
    }
    ::close(master);
    *code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    // *code is -1 for a crash or a kill, otherwise the exit code.
    return shown;
}

// Bytes waiting to be read on a terminal, counted without reading them.
int heldOn(const QString& terminal)
{
    // O_NONBLOCK keeps the open from waiting on the line. FIONREAD reports how many bytes wait in
    // the input queue, and the result is -1 when the terminal cannot be opened or asked.
    const int fd = ::open(qPrintable(terminal), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    int bytes = -1;
    if (fd >= 0 && ::ioctl(fd, FIONREAD, &bytes) != 0) bytes = -1;
    if (fd >= 0) ::close(fd);
    return bytes;
}

// Gives an empty object when standard output is not a JSON object.
QJsonObject jsonOf(const Result& r) { return QJsonDocument::fromJson(r.out.toUtf8()).object(); }

}  // namespace

// Each slot runs eeprom-cli as a separate process and judges it by exit code, output text and
// files alone.
class TestCli : public QObject {
    Q_OBJECT
private slots:
    void usage_data();
    void usage();
    void help_data();
    void help();
    void deviceAliases_data();
    void deviceAliases();
    void standardStreams();
    void jsonFailure_data();
    void jsonFailure();
    void roundTrips_data();
    void roundTrips();
    void verifyListsDifferences();
    void unknownFormatBeforeReading();
    void fileLargerThanDevice();
    void stampOffline();
    void productionCycle();
    void killedBetweenChips();
    void twoBenchesShareASerialFile();
    void notesOnFilesLoaded();
    void alreadySerialised();
    void diagnoses_data();
    void diagnoses();
    void filesThatCannotBeWritten_data();
    void filesThatCannotBeWritten();
    void progressBars_data();
    void progressBars();
    void portProblems();
    void singleCommands();
    void staleAnswerNotTaken_data();
    void staleAnswerNotTaken();
    void simulatedChipKept();
    void firmware();
    void firmwareFailureSaid_data();
    void firmwareFailureSaid();
    void headless();

private:
    // One folder for the whole run. Slots that use the same file name, such as "firmware.hex",
    // write the file again before using it.
    QTemporaryDir dir_;
    QString file(const QString& name) const { return dir_.filePath(name); }
};

// Each row must be refused as a usage error, with exit code 2, nothing on standard output and a
// message starting with "eeprom-cli" that contains the row's text.
void TestCli::usage_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("says");
    QTest::newRow("nothing") << QStringList{} << "subcommand is missing";
    QTest::newRow("unknown subcommand") << QStringList{"burn"} << "unknown subcommand";
    QTest::newRow("no device") << QStringList{"read", "--port", "/dev/null", "a.bin"} << "--device";
    QTest::newRow("two files") << QStringList{"read", "--simulate", "--device", "24AA16", "a", "b"}
                               << "takes 1 file";
    QTest::newRow("port and simulate")
        << QStringList{"ping", "--simulate", "--port", "/dev/x"} << "either --port";
    QTest::newRow("neither port nor simulate") << QStringList{"ping"} << "either --port";
    QTest::newRow("unknown device")
        << QStringList{"ping", "--simulate", "--device", "24AA128"} << "unknown device";
    QTest::newRow("address not hexadecimal")
        << QStringList{"stamp",       "a.bin", "b.bin",     "--id", "1",
                       "--id-length", "4",     "--id-dest", "1G"}
        << "--id-dest";
    QTest::newRow("id not decimal")
        << QStringList{"stamp",       "a.bin", "b.bin",     "--id", "0x10",
                       "--id-length", "4",     "--id-dest", "0"}
        << "--id takes";
    QTest::newRow("crc form") << QStringList{"stamp", "a.bin",       "b.bin",  "--id",
                                             "1",     "--id-length", "4",      "--id-dest",
                                             "0",     "--crc",       "0-1F@20"}
                              << "--crc";
    QTest::newRow("option of another subcommand")
        << QStringList{"ports", "--device", "24AA16"} << "does not go with";
    QTest::newRow("unknown option") << QStringList{"ports", "--fast"} << "unknown option";
    // 4294967296 is 2^32, one more than 4 bytes hold, so the ID needs 5 bytes.
    QTest::newRow("ID too large for its length")
        << QStringList{"stamp",       "a.bin", "b.bin",     "--id", "4294967296",
                       "--id-length", "4",     "--id-dest", "0"}
        << "needs 5 bytes, but the ID length is 4";
    // A 4-byte ID at 0xFC covers 0xFC..0xFF, and the CRC at 0xFC covers 0xFC..0xFD, so the two
    // share two bytes.
    QTest::newRow("ID and CRC on the same bytes")
        << QStringList{"stamp", "a.bin",     "b.bin", "--id",  "1",      "--id-length",
                       "4",     "--id-dest", "FC",    "--crc", "0:FB@FC"}
        << "(0x000FC..0x000FF) and the CRC16 (0x000FC..0x000FD) share bytes";
    // cli() always gives the program a pipe for standard input, never a terminal.
    QTest::newRow("--repeat from a pipe without --yes")
        << QStringList{"program", "a.bin",         "--simulate", "--device",
                       "24AA00",  "--serial-file", "s.txt",      "--id-length",
                       "1",       "--id-dest",     "0",          "--repeat"}
        << "standard input is not a terminal";
    QTest::newRow("program without serial file")
        << QStringList{"program", "--simulate", "--device", "24AA16", "--id-length",
                       "4",       "--id-dest",  "0",        "a.bin"}
        << "--serial-file";
    QTest::newRow("unknown device: the known ones listed")
        << QStringList{"read", "-p", "/dev/null", "-d", "24XX16", "a.bin"}
        << "the known ones are 24AA00, 24AA01, 24AA02, 24AA04, 24AA08, 24AA16, 24AA32 and 24AA64";
    QTest::newRow("unknown short option") << QStringList{"ports", "-x"} << "unknown option -x";
    QTest::newRow("short option of another subcommand")
        << QStringList{"ports", "-d", "24AA16"} << "-d does not go with";
    QTest::newRow("short option without its value") << QStringList{"ping", "-p"} << "-p needs";
    QTest::newRow("standard output without a format")
        << QStringList{"read", "--simulate", "-d", "24AA02", "-"} << "needs --format";
    QTest::newRow("standard input without a format")
        << QStringList{"write", "--simulate", "-d", "24AA02", "-"} << "needs --format";
    // "-qy" combines -q and -y. With the image on standard input, there is no standard input left
    // for Enter under --repeat.
    QTest::newRow("image from standard input, Enter from it too")
        << QStringList{"program",  "--simulate",  "-d", "24AA16",    "--serial-file",
                       "s.txt",    "--id-length", "1",  "--id-dest", "0",
                       "--repeat", "-qy",         "-f", "bin",       "-"}
        << "--repeat reads Enter from standard input";
    QTest::newRow("state of a simulated chip without --simulate")
        << QStringList{"ping", "-p", "/dev/null", "--simulate-state", "s.bin"}
        << "goes with --simulate";
    QTest::newRow("program with a serial file and a pool")
        << QStringList{"program", "a.bin",  "--simulate", "--device",    "24AA00", "--serial-file",
                       "s.txt",   "--pool", "sqlite:x",   "--id-length", "1",      "--id-dest",
                       "0"}
        << "give one of --serial-file, --pool or --job";
    QTest::newRow("a job and what it holds")
        << QStringList{"program", "--job", "j.json", "--simulate", "--device", "24AA00"}
        << "--device comes from the job file";
    QTest::newRow("a job and an image")
        << QStringList{"program", "--job", "j.json", "--simulate", "a.bin"}
        << "takes 0 file name(s), 1 given";
    QTest::newRow("pool policy with a serial file") << QStringList{
        "program", "a.bin",       "--simulate", "--device",  "24AA00", "--serial-file",
        "s.txt",   "--id-length", "1",          "--id-dest", "0",      "--failure-policy",
        "void"} << "--failure-policy goes with a pool";
    QTest::newRow("unknown failure policy")
        << QStringList{"program", "a.bin",     "--simulate", "--device",
                       "24AA00",  "--pool",    "sqlite:x",   "--id-length",
                       "1",       "--id-dest", "0",          "--failure-policy",
                       "retry"}
        << "--failure-policy takes reuse or void";
    QTest::newRow("pool without create or show")
        << QStringList{"pool", "--pool", "sqlite:x"} << "give create or show";
    QTest::newRow("pool create without a first ID")
        << QStringList{"pool", "create", "--pool", "sqlite:x"} << "--first is needed";
    QTest::newRow("pool create, last below first")
        << QStringList{"pool", "create", "--pool", "sqlite:x", "--first", "10", "--last", "9"}
        << "--last 9 is below --first 10";
    // 9223372036854775808 is 2^63, one past the largest ID accepted.
    QTest::newRow("pool create, ID past 2^63 - 1")
        << QStringList{"pool", "create", "--pool", "sqlite:x", "--first", "9223372036854775808"}
        << "--first takes a decimal number up to 9223372036854775807";
    QTest::newRow("log, since no time")
        << QStringList{"log", "--pool", "sqlite:x", "--since", "yesterday"}
        << "--since takes an ISO 8601 date";
    QTest::newRow("log without a pool") << QStringList{"log"} << "--pool is needed";
}

void TestCli::usage()
{
    QFETCH(QStringList, args);
    QFETCH(QString, says);
    // Files the stamp and the program read, so that what is refused is the request itself.
    QVERIFY(writeAll(file("a.bin"), QByteArray(256, char(0xFF))));
    QVERIFY(writeAll(file("s.txt"), "1\n"));
    // Names of the files the rows refer to are changed into their paths in dir_. The rows only
    // need them to exist where a file is read.
    for (QString& a : args) {
        if (a == "a.bin" || a == "b.bin" || a == "s.txt") a = file(a);
    }
    const Result r = cli(args);
    QCOMPARE(r.code, 2);
    QVERIFY(r.out.isEmpty());
    QVERIFY2(r.err.startsWith(QStringLiteral("eeprom-cli")) && r.err.contains(says),
             qPrintable(r.err));
}

// has lists text the help must contain, and lacks text it must not, such as another subcommand's
// options in one subcommand's help.
void TestCli::help_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("has");
    QTest::addColumn<QStringList>("lacks");
    QTest::newRow("the whole help") << QStringList{"--help"}
                                    << QStringList{"reset-cause",
                                                   "program",
                                                   "firmware",
                                                   "Exit codes",
                                                   "3  adapter",
                                                   "-p, --port NAME",
                                                   "-d, --device NAME",
                                                   "-f, --format",
                                                   "-q, --quiet",
                                                   "-y, --yes",
                                                   "eeprom-cli SUBCOMMAND --help"}
                                    << QStringList{"Example:"};
    // A subcommand's help must leave out options it does not take, the exit code table and other
    // subcommands.
    QTest::newRow("read --help")
        << QStringList{"read", "--help"}
        << QStringList{"Usage: eeprom-cli read (-p PORT | --simulate) -d DEVICE",
                       "-p, --port",
                       "-d, --device",
                       "-f, --format",
                       "--simulate-state",
                       "-q, --quiet",
                       "--json",
                       "Example:\n  eeprom-cli read "}
        << QStringList{"--serial-file", "--baud", "--no-verify", "Exit codes", "ping"};
    QTest::newRow("pool create --help")
        << QStringList{"pool", "create", "--help"}
        << QStringList{"Usage: eeprom-cli pool create --pool URL --first N", "--last", "--step",
                       "Example:\n  eeprom-cli pool create "}
        << QStringList{"--device", "--serial-file"};
    QTest::newRow("help log") << QStringList{"help", "log"}
                              << QStringList{"Usage: eeprom-cli log --pool URL", "--since", "--csv"}
                              << QStringList{"--device"};
    QTest::newRow("help firmware")
        << QStringList{"help", "firmware"}
        << QStringList{"Usage: eeprom-cli firmware", "--baud N", "eeprom-cli firmware -p"}
        << QStringList{"--device", "--format"};
    // -h is taken even after other options, and the help shown is that of the subcommand given.
    QTest::newRow("-h after other options")
        << QStringList{"program", "-d", "24AA16", "-h"}
        << QStringList{"Usage: eeprom-cli program", "-y, --yes", "--serial-file FILE", "--repeat"}
        << QStringList{"--no-verify", "--baud"};
    // stamp never reaches an adapter, so its help names no port options.
    QTest::newRow("stamp, no adapter")
        << QStringList{"stamp", "--help"} << QStringList{"IN OUT", "--id N", "--crc BEGIN:END@DEST"}
        << QStringList{"--port", "--simulate"};
}

// The whole help, or one subcommand's: its synopsis, only its own options and an example, on
// standard output, in lines a terminal of 100 columns shows whole.
void TestCli::help()
{
    QFETCH(QStringList, args);
    QFETCH(QStringList, has);
    QFETCH(QStringList, lacks);
    const Result help = cli(args);
    QCOMPARE(help.code, 0);
    QVERIFY(help.err.isEmpty());
    for (const QString& text : has) QVERIFY2(help.out.contains(text), qPrintable(text));
    for (const QString& text : lacks) QVERIFY2(!help.out.contains(text), qPrintable(text));
    // Each line is measured after splitting on "\n", so a line of exactly 100 characters still
    // passes.
    for (const QString& line : help.out.split(u'\n'))
        QVERIFY2(line.size() <= 100, qPrintable(line));
}

// Each row gives a typed name, the device it must select and that device's size in bytes.
void TestCli::deviceAliases_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("device");
    QTest::addColumn<int>("size");
    QTest::newRow("24C00") << "24C00"
                           << "24AA00" << 16;
    QTest::newRow("m24c01") << "m24c01"
                            << "24AA01" << 128;
    QTest::newRow("24LC02B") << "24LC02B"
                             << "24AA02" << 256;
    QTest::newRow("AT24C04") << "AT24C04"
                             << "24AA04" << 512;
    QTest::newRow("24lc08b") << "24lc08b"
                             << "24AA08" << 1024;
    QTest::newRow("CAT24C16") << "CAT24C16"
                              << "24AA16" << 2048;
    QTest::newRow("24LC32A") << "24LC32A"
                             << "24AA32" << 4096;
    QTest::newRow("24FC64") << "24FC64"
                            << "24AA64" << 8192;
    // A name from the list itself, in another letter case, selects its device without a note.
    QTest::newRow("24aa16, the list's own name") << "24aa16"
                                                 << "24AA16" << 2048;
}

// Another maker's or family's name for a chip selects it, and the device taken is said; the
// output then holds that device's bytes.
void TestCli::deviceAliases()
{
    QFETCH(QString, typed);
    QFETCH(QString, device);
    QFETCH(int, size);
    // The input holds 16 bytes, but the output file must have the selected device's size, which
    // shows which device was taken.
    const QString in = file("alias-in.bin");
    QVERIFY(writeAll(in, pattern(16, writePattern)));
    const QString out = file("alias-out.bin");
    const Result r = cli({"stamp", in, out, "--id", "1", "--id-length", "1", "--id-dest", "0", "-d",
                          typed, "-f", "bin", "--json"});
    QVERIFY2(r.code == 0, qPrintable(r.err));
    QCOMPARE(jsonOf(r).value("device").toString(), device);
    QCOMPARE(readAll(out).size(), size);
    // The note is expected only when the typed name differs from the device's name other than by
    // letter case.
    const bool other = typed.compare(device, Qt::CaseInsensitive) != 0;
    QCOMPARE(r.err.contains(QStringLiteral("%1 is taken as the %2").arg(typed, device)), other);
}

// "-" reads the image from standard input and writes it to standard output, in the format
// --format names; the messages then go to standard error, and no file named "-" is made.
void TestCli::standardStreams()
{
    // A file named "-" in the current folder must exist neither before nor after the runs, so "-"
    // was never taken as a file name.
    const QString here = QDir::currentPath() + QStringLiteral("/-");
    QVERIFY(!QFile::exists(here));

    // With -q, the image in Intel HEX goes to standard output and the message goes to standard
    // error.
    const Result read = cli({"read", "--simulate", "-d", "24AA02", "-f", "hex", "-q", "-"});
    QVERIFY2(read.code == 0, qPrintable(read.err));
    QCOMPARE(parseHex(read.outBytes, 256), pattern(256, simPattern));
    QVERIFY2(read.err.contains("read 256 bytes from the 24AA02 into standard output"),
             qPrintable(read.err));

    const QByteArray image = pattern(256, writePattern);
    const Result write =
        cli({"write", "--simulate", "-d", "24AA02", "-f", "text", "-"}, textImage(image));
    QVERIFY2(write.code == 0, qPrintable(write.err));
    QVERIFY2(write.out.contains("wrote 256 bytes of standard input to the 24AA02")
                 && write.out.contains("verified"),
             qPrintable(write.out));

    // ID 258 is 0x0102. With 2 bytes at 0x10 (the destination is read as hexadecimal) it lands
    // little-endian as 02 01, and all other bytes stay as given.
    const Result stamp = cli({"stamp", "-", "-", "--id", "258", "--id-length", "2", "--id-dest",
                              "10", "-d", "24AA02", "-f", "bin"},
                             image);
    QVERIFY2(stamp.code == 0, qPrintable(stamp.err));
    QByteArray stamped = image;
    stamped.replace(0x10, 2, QByteArray::fromHex("0201"));
    QCOMPARE(stamp.outBytes, stamped);
    QVERIFY2(stamp.err.contains("stamped ID 258"), qPrintable(stamp.err));

    const QByteArray hex = hexRecord(0, 0, pattern(16, writePattern)) + hexRecord(1, 0, {});
    const Result firmware = cli({"firmware", "--simulate", "-", "--json"}, hex);
    QVERIFY2(firmware.code == 0, qPrintable(firmware.err));
    QVERIFY(jsonOf(firmware).value("complete").toBool());
    // A file that is not Intel HEX on standard input is refused with exit code 4, and the message
    // names it "standard input" in place of a path.
    const Result notHex = cli({"firmware", "--simulate", "-"}, "not a hex file\n");
    QCOMPARE(notHex.code, 4);
    QVERIFY2(notHex.err.contains("standard input: Line 1"), qPrintable(notHex.err));

    QVERIFY(!QFile::exists(here));
}

// The exit codes are 2 for usage, 3 for the adapter, 4 for a file and 1 for a verify that found
// differences. Each code goes with its error kind.
void TestCli::jsonFailure_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("says");
    QTest::newRow("usage: unknown device")
        << QStringList{"ping", "--simulate", "-d", "24XX02", "--json"} << QByteArray() << 2
        << "usage"
        << "unknown device \"24XX02\"";
    QTest::newRow("usage: the image and JSON on standard output")
        << QStringList{"read", "--simulate", "-d", "24AA02", "-f", "bin", "--json", "-"}
        << QByteArray() << 2 << "usage"
        << "--json and the image";
    QTest::newRow("adapter: no such port")
        << QStringList{"ping", "-p", "/dev/ttyEEPROG-missing", "--json"} << QByteArray() << 3
        << "adapter"
        << "/dev/ttyEEPROG-missing: cannot open the port";
    QTest::newRow("file: no such image")
        << QStringList{"write", "--simulate", "-d", "24AA02", "--json", "no-such-image.bin"}
        << QByteArray() << 4 << "file"
        << "no-such-image.bin";
    QTest::newRow("file: standard input holds no image")
        << QStringList{"verify", "--simulate", "-d", "24AA02", "-f", "text", "--json", "-"}
        << QByteArray("hello\n") << 4 << "file"
        << "standard input holds no image line";
    // The 128 bytes of writePattern do not match what a fresh simulated chip holds, so the verify
    // ends with code 1.
    QTest::newRow("different: the chip differs")
        << QStringList{"verify", "--simulate", "-d", "24AA01", "-f", "bin", "--json", "-"}
        << pattern(128, writePattern) << 1 << "different"
        << "chunk(s) differ from the file";
}

// With --json every failure gives its text and its kind as well as its exit code; the text is
// the one said on standard error.
void TestCli::jsonFailure()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, input);
    QFETCH(int, code);
    QFETCH(QString, kind);
    QFETCH(QString, says);
    const Result r = cli(args, input);
    QCOMPARE(r.code, code);
    QVERIFY2(r.err.contains(says), qPrintable(r.err));
    QJsonParseError parsing{};
    // Standard output must still parse as JSON when the command fails.
    const QJsonObject json = QJsonDocument::fromJson(r.out.toUtf8(), &parsing).object();
    QVERIFY2(parsing.error == QJsonParseError::NoError, qPrintable(r.out));
    QCOMPARE(json.value("exit_code").toInt(), code);
    QCOMPARE(json.value("error_kind").toString(), kind);
    QVERIFY2(json.value("error").toString().contains(says), qPrintable(r.out));
}

// The file format follows from the extension alone, so no --format is given.
void TestCli::roundTrips_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("ext");
    QTest::newRow("text, 24AA16") << "24AA16" << 2048 << "txt";
    QTest::newRow("binary, 24AA04") << "24AA04" << 512 << "bin";
    QTest::newRow("Intel HEX, 24AA64") << "24AA64" << 8192 << "hex";
}

// Write a file to the chip (and verify it), then read the chip back into a file of the same
// format: both match byte for byte.
void TestCli::roundTrips()
{
    QFETCH(QString, device);
    QFETCH(int, size);
    QFETCH(QString, ext);
    const QByteArray data = pattern(size, writePattern);
    const QString in = file("in." + ext);
    // The writers of this file make the input independently of the program.
    QVERIFY(writeAll(in, ext == "txt" ? textImage(data) : ext == "hex" ? hexImage(data) : data));

    Sim writeSim;
    QVERIFY(writeSim.start({"--device", device}));
    const Result w = cli({"write", in, "--device", device, "--port", writeSim.port(), "--quiet"});
    QVERIFY2(w.code == 0, qPrintable(w.err));
    QVERIFY(w.out.contains(QStringLiteral("verified")));
    // The write included its verify, and the dump taken after it shows the chip holds exactly the
    // file.
    QCOMPARE(writeSim.chip(), data);

    Sim readSim;
    // This chip starts with simPattern and not with what was written above, so what comes back
    // must have come from the chip.
    QVERIFY(readSim.start({"--device", device, "--pattern"}));
    const QString out = file("out." + ext);
    const Result r = cli({"read", "--port", readSim.port(), out, "--device", device, "--json"});
    QVERIFY2(r.code == 0, qPrintable(r.err));
    QCOMPARE(QJsonDocument::fromJson(r.out.toUtf8()).object().value("bytes").toInt(), size);
    const QByteArray written = readAll(out);
    const QByteArray back = ext == "txt"   ? parseText(written, size)
                            : ext == "hex" ? parseHex(written, size)
                                           : written;
    QCOMPARE(back, pattern(size, simPattern));
}

// Three bytes are changed far apart, at 0x005, 0x1FF and 0x7FF, so each makes a chunk of its own.
void TestCli::verifyListsDifferences()
{
    QByteArray chip = pattern(2048, simPattern);
    const QList<int> differing = {0x005, 0x1FF, 0x7FF};
    QByteArray image = chip;
    // Inverting every bit makes sure each of these bytes differs from the chip.
    for (int a : differing) image[a] = char(~image[a]);
    const QString path = file("verify.bin");
    QVERIFY(writeAll(path, image));

    Sim sim;
    QVERIFY(sim.start({"--device", "24AA16", "--pattern"}));
    const Result r = cli({"verify", path, "--port", sim.port(), "--device", "24AA16"});
    QCOMPARE(r.code, 1);
    // One line for each differing byte, in address order, which puts 0x1FF in lines[1].
    const QStringList lines = r.out.trimmed().split(u'\n');
    QCOMPARE(lines.size(), 3);
    // The upper-cased line is brought back to "0x", "chip" and "file", which gives for example
    // "0x01FF  chip 3C  file C3": upper-case digits, two per byte.
    QCOMPARE(lines[1], QStringLiteral("0x01FF  chip %1  file %2")
                           .arg(quint8(chip[0x1FF]), 2, 16, QLatin1Char('0'))
                           .arg(quint8(image[0x1FF]), 2, 16, QLatin1Char('0'))
                           .toUpper()
                           .replace("0X", "0x")
                           .replace("CHIP", "chip")
                           .replace("FILE", "file"));
    QVERIFY2(r.err.contains(QStringLiteral("3 byte(s) in 3 chunk(s) differ")), qPrintable(r.err));

    const Result j = cli({"verify", path, "--port", sim.port(), "--device", "24AA16", "--json"});
    QCOMPARE(j.code, 1);
    const QJsonObject o = QJsonDocument::fromJson(j.out.toUtf8()).object();
    QCOMPARE(o.value("differences").toInt(), 3);
    QCOMPARE(o.value("exit_code").toInt(), 1);
}

// A name whose format cannot be told is refused before the chip is read.
void TestCli::unknownFormatBeforeReading()
{
    // The simulator records its traffic, so the test can see whether the read was started at all.
    SimProcess sim;
    QVERIFY(sim.start({"--traffic-log", sim.file("traffic.log")}));
    // chip.img is never created. Its extension names no format, and no --format is given.
    const Result r = cli({"read", file("chip.img"), "--port", sim.path(), "--device", "24AA16"});
    QCOMPARE(r.code, 4);
    QVERIFY2(r.err.contains("chip.img") && r.err.contains("--format"), qPrintable(r.err));
    sim.stop();
    // No line marked " IN " may be in the traffic log.
    QVERIFY(!sim.read("traffic.log").contains(" IN "));
}

void TestCli::fileLargerThanDevice()
{
    const QString path = file("large.bin");
    // 4096 bytes against the 2048 of a 24AA16.
    QVERIFY(writeAll(path, pattern(4096, writePattern)));
    Sim sim;
    QVERIFY(sim.start({"--device", "24AA16"}));
    const Result refused = cli({"write", path, "--port", sim.port(), "--device", "24AA16"});
    QCOMPARE(refused.code, 4);
    // The refusal has to name both sizes and the file.
    QVERIFY2(refused.err.contains("4096") && refused.err.contains("2048"), qPrintable(refused.err));
    QVERIFY(refused.err.contains(path));

    // With --force the first 2048 bytes are written and the rest are left out.
    const Result forced =
        cli({"write", path, "--port", sim.port(), "--device", "24AA16", "--force"});
    QVERIFY2(forced.code == 0, qPrintable(forced.err));
    QCOMPARE(sim.chip(), pattern(4096, writePattern).left(2048));
}

void TestCli::stampOffline()
{
    // An erased 256-byte image whose first 9 bytes are the characters "123456789".
    QByteArray image(256, char(0xFF));
    image.replace(0, 9, "123456789");
    const QString in = file("stamp-in.bin");
    QVERIFY(writeAll(in, image));
    const QString out = file("stamp-out.hex");
    // The ID goes in little-endian; the CRC of "123456789" is the published check value FEE8.
    const Result r = cli({"stamp", in, out, "--id", "305419896", "--id-length", "4", "--id-dest",
                          "0x40", "--crc", "0:8@10", "--device", "24AA02"});
    // 305419896 is 0x12345678. Its 4 bytes go to 0x40 low byte first, as 78 56 34 12, and the CRC
    // of bytes 0..8 goes to 0x10 as E8 FE.
    QVERIFY2(r.code == 0, qPrintable(r.err));
    QVERIFY2(r.out.contains("stamped ID 305419896 (0x12345678) and CRC 0xFEE8"), qPrintable(r.out));
    // The output is Intel HEX because of its .hex extension, and parseHex reads it independently
    // of the program.
    const QByteArray stamped = parseHex(readAll(out), 256);
    QCOMPARE(stamped.mid(0x40, 4), QByteArray::fromHex("78563412"));
    QCOMPARE(stamped.mid(0x10, 2), QByteArray::fromHex("E8FE"));
    QCOMPARE(stamped.mid(0, 9), QByteArray("123456789"));

    // Past the device's end: refused, naming the address; nothing is written.
    const QString none = file("none.bin");
    // A 4-byte ID at 0xFE would cover 0xFE..0x101, past the last byte 0xFF of a 24AA02.
    const Result past = cli({"stamp", in, none, "--id", "1", "--id-length", "4", "--id-dest", "FE",
                             "--device", "24AA02"});
    QCOMPARE(past.code, 2);
    QVERIFY2(past.err.contains("0x000FE"), qPrintable(past.err));
    QVERIFY(!QFile::exists(none));
}

// Three chips, the middle one write-protected: its verify fails, its ID is not used up, and the
// log holds a row for every chip.
void TestCli::productionCycle()
{
    // The serial file holds the next ID to hand out, 1000.
    const QString image = file("product.bin");
    QVERIFY(writeAll(image, pattern(2048, writePattern)));
    const QString serial = file("serial.txt");
    QVERIFY(writeAll(serial, "1000\n"));
    const QString log = file("log.csv");
    QFile::remove(log);
    const QStringList common{"program", image,         "--device", "24AA16",    "--serial-file",
                             serial,    "--id-length", "4",        "--id-dest", "0x7F0",
                             "--crc",   "0:7FD@7FE",   "--log",    log,         "--quiet"};
    // Codes and IDs are listed per chip. chipIds[1] is not read, since the middle chip takes no
    // ID.
    const QList<int> expectedCodes = {0, 1, 0};
    const QList<quint32> chipIds = {1000, 0, 1001};
    for (int chip = 0; chip < 3; ++chip) {
        Sim sim;
        // Only the middle chip is write-protected. The others start erased.
        QVERIFY(sim.start(chip == 1 ? QStringList{"--device", "24AA16", "--write-protect"}
                                    : QStringList{"--device", "24AA16"}));
        const Result r = cli(common + QStringList{"--port", sim.port()});
        QVERIFY2(r.code == expectedCodes[chip], qPrintable(r.err));
        const QByteArray content = sim.chip();
        // The protected chip stays all FF, and its ID 1001 goes to the third chip instead.
        if (chip == 1) {
            QVERIFY(r.err.contains("ID 1001 stays unused"));
            QCOMPARE(content, QByteArray(2048, char(0xFF)));
            continue;
        }
        QByteArray expected = pattern(2048, writePattern);
        const quint32 id = chipIds[chip];
        // The expected chip is built here: the ID little-endian at 0x7F0..0x7F3, then the CRC16 of
        // bytes 0..0x7FD written low byte first at 0x7FE and 0x7FF.
        for (int k = 0; k < 4; ++k) expected[0x7F0 + k] = char(id >> (8 * k));
        const quint16 crc = crc16(expected.left(0x7FE));  // the ID inside the range
        expected[0x7FE] = char(crc & 0xFF);
        expected[0x7FF] = char(crc >> 8);
        QCOMPARE(content, expected);
    }
    // Only the two chips that passed moved the serial file on, from 1000 to 1002.
    QCOMPARE(readAll(serial), QByteArray("1002\n"));
    const QStringList rows = QString::fromUtf8(readAll(log)).trimmed().split(u'\n');
    // A header and one row for each of the three chips, including the failed one.
    QCOMPARE(rows.size(), 4);
    QCOMPARE(rows[0], QStringLiteral("time_utc,port,device,id,id_hex,crc,result,seconds"));
    // The captures are the decimal ID (1), its 8-digit hex form (2), the CRC (3) and the result
    // (4). The result may be quoted, so a text with commas stays one field.
    const QRegularExpression row(QStringLiteral(
        R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ,[^,]+,24AA16,(\d+),([0-9A-F]{8}),([0-9A-F]{4}),("[^"]*"|[^,]+),\d+\.\d{3}$)"));
    const QStringList ids = {"1000", "1001", "1001"};
    for (int i = 1; i <= 3; ++i) {
        const QRegularExpressionMatch m = row.match(rows[i]);
        QVERIFY2(m.hasMatch(), qPrintable(rows[i]));
        QCOMPARE(m.captured(1), ids[i - 1]);
        // Only row 2, the protected chip with ID 1001, has a result other than "passed".
        QCOMPARE(m.captured(4) == "passed", i != 2);
    }
}

// Killed while it waits for the next chip: the serial file holds the next ID, whole.
void TestCli::killedBetweenChips()
{
    // The serial file starts at 41, which the first chip takes.
    const QString image = file("repeat.bin");
    QVERIFY(writeAll(image, pattern(128, writePattern)));
    const QString serial = file("repeat-serial.txt");
    QVERIFY(writeAll(serial, "41\n"));
    Sim sim;
    QVERIFY(sim.start({"--device", "24AA01"}));

    QProcess p;
    p.start(QStringLiteral(CLI_PATH),
            {"program", image, "--device", "24AA01", "--serial-file", serial, "--id-length", "2",
             "--id-dest", "0", "--repeat", "--yes", "--port", sim.port()});
    QVERIFY(p.waitForStarted());
    QString said;
    // Also returns true when the program has ended, so a program that ends early fails the check
    // below at once and does not take the whole timeout.
    const auto prompted = [&] {
        said += QString::fromLocal8Bit(p.readAllStandardError());
        return said.contains("Insert the next chip") || p.state() == QProcess::NotRunning;
    };
    // Waits until the prompt for the next chip appears, by which time the first chip is done.
    QTRY_VERIFY_WITH_TIMEOUT(prompted(), 60000);
    QVERIFY2(said.contains("Insert the next chip"), qPrintable(said));
    ::kill(pid_t(p.processId()), SIGKILL);
    p.waitForFinished();
    QCOMPARE(readAll(serial), QByteArray("42\n"));

    // The next run goes on from there: two chips, then q.
    const Result r =
        cli({"program", image, "--device", "24AA01", "--serial-file", serial, "--id-length", "2",
             "--id-dest", "0", "--repeat", "--yes", "--port", sim.port()},
            "\nq\n");
    QVERIFY2(r.code == 0, qPrintable(r.err));
    QCOMPARE(r.out.count(QStringLiteral("passed")), 2);
    QCOMPARE(readAll(serial), QByteArray("44\n"));
    // The simulated chip is the same one for both runs and holds the last ID, 43 = 0x2B, stored as
    // 2B 00.
    QCOMPARE(sim.chip().left(2), QByteArray::fromHex("2B00"));  // ID 43, little-endian
}

// Two benches on one serial file at the same time, 30 chips each: no ID is handed out twice,
// and none is skipped.
void TestCli::twoBenchesShareASerialFile()
{
    const QString image = file("shared.bin");
    QVERIFY(writeAll(image, pattern(16, writePattern)));
    const QString serial = file("shared-serial.txt");
    QVERIFY(writeAll(serial, "5000\n"));
    // Each bench programs its first chip at once and one more for each Enter, so 29 Enters and
    // then q give 30 chips.
    constexpr int kChips = 30;
    QByteArray enters;
    for (int i = 1; i < kChips; ++i) enters += '\n';
    enters += "q\n";

    QProcess benches[2];
    QStringList logs;
    // Both processes are started and given their input before either is waited for, so they run at
    // the same time.
    for (int b = 0; b < 2; ++b) {
        logs << file(QStringLiteral("bench%1.csv").arg(b));
        QFile::remove(logs.last());
        benches[b].start(QStringLiteral(CLI_PATH),
                         {"program", image, "--simulate", "--device", "24AA00", "--serial-file",
                          serial, "--id-length", "2", "--id-dest", "8", "--log", logs.last(),
                          "--repeat", "--yes", "--quiet"});
        QVERIFY(benches[b].waitForStarted());
        benches[b].write(enters);
        benches[b].closeWriteChannel();
    }
    QStringList ids;
    for (int b = 0; b < 2; ++b) {
        QVERIFY(benches[b].waitForFinished(120000));
        QVERIFY2(benches[b].exitCode() == 0, benches[b].readAllStandardError().constData());
        // The log of each bench has a header row and one row per chip.
        const QStringList rows = QString::fromUtf8(readAll(logs[b])).trimmed().split(u'\n');
        QCOMPARE(rows.size(), kChips + 1);
        for (const QString& row : rows.mid(1)) {
            // Field 6 is the result and field 3 the decimal ID.
            QCOMPARE(row.section(u',', 6, 6), QStringLiteral("passed"));
            ids << row.section(u',', 3, 3);
        }
    }
    // All IDs here have four digits, so sorting as text is sorting by value.
    ids.sort();
    QCOMPARE(ids.size(), 2 * kChips);
    // Sixty IDs with no duplicates that start at 5000 and end at 5059 can only be every ID from
    // 5000 to 5059.
    QCOMPARE(ids.removeDuplicates(), 0);
    QCOMPARE(ids.first(), QStringLiteral("5000"));
    QCOMPARE(ids.last(), QString::number(5000 + 2 * kChips - 1));
    QCOMPARE(readAll(serial), QByteArray::number(5000 + 2 * kChips) + '\n');
}

void TestCli::progressBars_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("bars");  // the bars in the order they show
    // The program row counts 512 bytes for a 256-byte chip, the write and the verify together.
    QTest::addColumn<int>("total");         // bytes each counts; 0 for a bar in per cent
    const QString image = file("bar.bin");
    const QString serial = file("bar-serial.txt");
    const QString hex = file("bar.hex");
    QTest::newRow("read") << QStringList{"read", "--simulate", "-d", "24AA02", image}
                          << QStringList{"Reading 24AA02"} << 256;
    QTest::newRow("write and its verify")
        << QStringList{"write", "--simulate", "-d", "24AA02", image}
        << QStringList{"Writing 24AA02", "Verifying 24AA02"} << 256;
    QTest::newRow("verify") << QStringList{"verify", "--simulate", "-d", "24AA02", image}
                            << QStringList{"Verifying 24AA02"} << 256;
    // A production cycle counts the write and the verify as one job.
    QTest::newRow("program") << QStringList{"program", image,           "--simulate", "-d",
                                            "24AA02",  "--serial-file", serial,       "--id-length",
                                            "1",       "--id-dest",     "0"}
                             << QStringList{"ID 1 on the 24AA02"} << 512;
    QTest::newRow("firmware, in per cent")
        << QStringList{"firmware", "--simulate", hex} << QStringList{"Firmware"} << 0;
}

// What each bar prints on a terminal: its share never goes back and ends at 100 %; a bar of
// bytes counts up to the device's bytes, one in per cent says no bytes; each redraw covers the
// one before.
void TestCli::progressBars()
{
    QFETCH(QStringList, args);
    QFETCH(QStringList, bars);
    QFETCH(int, total);
    QVERIFY(writeAll(file("bar.bin"), pattern(256, simPattern)));
    QVERIFY(writeAll(file("bar-serial.txt"), "1\n"));
    QByteArray hex;
    // 64 records of 16 bytes give a firmware file of 0x400 bytes.
    for (int a = 0; a < 0x400; a += 16) hex += hexRecord(0, a, pattern(16, writePattern));
    QVERIFY(writeAll(file("bar.hex"), hex + hexRecord(1, 0, {})));

    int code = -1;
    // Decoded as Latin-1, one character per byte, so the lengths measured below are byte counts.
    const QString shown = QString::fromLatin1(onTerminal(args, &code));
    QVERIFY2(code == 0, qPrintable(shown));
    // A label, a bar of 30 "#" or "." characters, the share in per cent, bytes done and total with
    // a rate when the bar counts bytes, and the time left as "-:--" or minutes:seconds, followed
    // by padding blanks.
    const QRegularExpression draw(QStringLiteral(
        R"(^(.+) \[([#.]{30})\] +(\d+)%  (?:(\d+)/(\d+) bytes  \d+ B/s  )?(?:-:--|\d+:\d\d) left +$)"));
    QStringList seen;
    int percent = -1;
    qsizetype width = 0;
    // Every redraw starts with a carriage return; a bar ends with a new line.
    for (const QString& piece :
         shown.split(QRegularExpression(QStringLiteral("[\r\n]")), Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch m = draw.match(piece);
        if (!m.hasMatch()) continue;
        // A new label starts a new bar, and the bar before it must have reached 100 %.
        if (seen.isEmpty() || seen.last() != m.captured(1)) {
            QVERIFY2(seen.isEmpty() || percent == 100, qPrintable(shown));
            seen << m.captured(1);
            percent = -1;
            width = 0;
        }
        const int now = m.captured(3).toInt();
        QVERIFY2(now >= percent, qPrintable(shown));
        percent = now;
        const qsizetype filled = m.captured(2).count(u'#');
        // The filled part must lie between now * 30 / 100 and (now + 1) * 30 / 100, rounded down.
        // At 50 % that is exactly 15, and at 33 % it is 9 or 10.
        QVERIFY2(filled >= now * 30 / 100 && filled <= (now + 1) * 30 / 100, qPrintable(piece));
        // Each redraw is at least as long as the one before, so it covers every character of it.
        QVERIFY2(piece.size() >= width, qPrintable(shown));
        width = piece.size();
        if (total == 0) {
            QVERIFY2(m.captured(5).isEmpty(), qPrintable(piece));
        } else {
            QCOMPARE(m.captured(5).toInt(), total);
            // Bytes done must give the share shown: 128 of 256 is 50 %.
            QCOMPARE(m.captured(4).toInt() * 100 / total, now);
        }
    }
    QCOMPARE(seen, bars);
    QCOMPARE(percent, 100);
}

// What the window's Load says about a file is said by the command line too, on standard error
// and in --json: lines skipped, and the part of the device a short file covers.
void TestCli::notesOnFilesLoaded()
{
    QByteArray text = textImage(pattern(64, writePattern));
    text.insert(0, "; a comment line is no image line\r\n\r\n");
    text += "000040 01 02\r\n";  // cut short
    const QString image = file("notes.txt");
    QVERIFY(writeAll(image, text));
    const QString shortBin = file("short.bin");
    QVERIFY(writeAll(shortBin, pattern(100, writePattern)));
    Sim sim;
    QVERIFY(sim.start({"--device", "24AA01"}));

    const Result cut = cli({"write", image, "--port", sim.port(), "--device", "24AA01", "--json"});
    QVERIFY2(cut.code == 0, qPrintable(cut.err));
    QVERIFY2(cut.err.contains("line 7 is not an image line"), qPrintable(cut.err));
    QCOMPARE(cut.err.count("not an image line"), 1);  // the comment and the empty line are not
    const QJsonObject json = QJsonDocument::fromJson(cut.out.toUtf8()).object();
    QVERIFY(json.value("notes").toArray().first().toString().contains("line 7"));

    const Result part = cli({"verify", shortBin, "--port", sim.port(), "--device", "24AA01"});
    // 100 bytes in a 128-byte 24AA01.
    QVERIFY2(part.err.contains("holds 100 bytes, the 24AA01 128; the rest of the image is FF"),
             qPrintable(part.err));
}

// A chip that already holds the image with an ID and a CRC that check out is not given a
// second ID, unless --reprogram says so.
void TestCli::diagnoses_data()
{
    // Each row starts the simulator with its own chip and fault, and runs one command against it.
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<QString>("command");  // detect, read, write, verify, write-only
    QTest::addColumn<QString>("device");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("says");
    QTest::addColumn<QString>("cause");  // --json's cause kind; empty: none given
    QTest::newRow("detect: a 24AA04") << QStringList{"--device", "24AA04", "--pattern"} << "detect"
                                      << "" << 0 << "\"fits\":[\"24AA04\"]"
                                      << "";
    QTest::newRow("detect: an empty socket")
        << QStringList{"--device", "24AA04", "--no-chip"} << "detect"
        << "" << 3 << "No chip answers"
        << "";
    QTest::newRow("empty socket") << QStringList{"--device", "24AA01", "--no-chip"} << "write"
                                  << "24AA01" << 3 << "no chip answered to control byte A0"
                                  << "";
    QTest::newRow("a 24AA16 written as a 24AA64")
        << QStringList{"--device", "24AA16", "--pattern"} << "write"
        << "24AA64" << 3
        << "the chip takes one address byte: it is a 24AA00..24AA16, not the 24AA64 selected"
        << "";
    QTest::newRow("write-protected")
        << QStringList{"--device", "24AA16", "--pattern", "--write-protect"} << "write"
        << "24AA16" << 1 << "write-protected (its WP pin is held high)"
        << "";
    QTest::newRow("a 24AA02 read as a 24AA16")
        << QStringList{"--device", "24AA02", "--pattern"} << "read"
        << "24AA16" << 0 << "likely a 24AA02, not the 24AA16 selected"
        << "wrong-device";
    QTest::newRow("never written") << QStringList{"--device", "24AA01", "--fill", "FF"} << "verify"
                                   << "24AA01" << 1 << "never written"
                                   << "never-written";
    QTest::newRow("only the file's part written")
        << QStringList{"--device", "24AA01", "--pattern"} << "write-only"
        << "24AA01" << 0 << "covers 16 of the 24AA01's 128 bytes"
        << "";
}

// Each cause of a failure is named with what to do, early, and nothing is written that the
// user did not ask for: a one-address-byte chip gets no 24AA64 commands at all.
void TestCli::diagnoses()
{
    QFETCH(QStringList, simArgs);
    QFETCH(QString, command);
    QFETCH(QString, device);
    QFETCH(int, code);
    QFETCH(QString, says);
    QFETCH(QString, cause);
    Sim sim;
    QVERIFY(sim.start(simArgs));
    // The image matches the selected device: 8192, 2048 or else 128 bytes. Detect selects no
    // device, so it gets a 16-byte pattern and no file.
    const int size = device.isEmpty() ? 0
                                      : (device == "24AA64"   ? 8192
                                         : device == "24AA16" ? 2048
                                                              : 128);
    const QString image = file(command == "write-only" ? "diag.hex" : "diag.bin");
    QByteArray data = pattern(qMax(size, 16), writePattern);
    // For write-only the file holds just 16 bytes at 0x20, and --only-file-data leaves every other
    // byte of the chip as it was.
    if (command == "write-only") {
        data = data.mid(0x20, 16);
        QVERIFY(writeAll(image, hexRecord(0, 0x20, data) + hexRecord(1, 0, {})));
    } else if (command != "read") {
        QVERIFY(writeAll(image, data));
    }
    QStringList args{command == "write-only" ? "write" : command, "-p", sim.port(), "--json"};
    if (!device.isEmpty()) args << "-d" << device;
    if (command == "write-only") args << "--only-file-data";
    if (command != "detect") args << image;
    const Result r = cli(args);
    // The exit code is printed with standard error, so a failure shows both.
    QVERIFY2(r.code == code, qPrintable(QString::number(r.code) + ' ' + r.err));
    QVERIFY2(r.err.contains(says) || r.out.contains(says), qPrintable(r.err + r.out));
    const QJsonObject json = QJsonDocument::fromJson(r.out.toUtf8()).object();
    if (!cause.isEmpty()) QCOMPARE(json.value("cause").toObject().value("kind").toString(), cause);

    const QByteArray chip = sim.chip();
    // A write that was refused or stopped must leave the chip as the simulator started it:
    // simPattern under --pattern, otherwise all FF.
    if (command == "write" && code != 0) {
        // Refused or stopped before anything reached the chip but the first chunks.
        const QByteArray before = simArgs.contains("--pattern")
                                      ? pattern(chip.size(), simPattern)
                                      : QByteArray(chip.size(), char(0xFF));
        QCOMPARE(chip, before);
    }
    if (command == "write-only") {
        // simPattern everywhere except the 16 bytes at 0x20 taken from the file.
        QByteArray expected = pattern(128, simPattern);
        expected.replace(0x20, 16, data);
        QCOMPARE(chip, expected);
    }
}

void TestCli::alreadySerialised()
{
    const QString image = file("again.bin");
    QVERIFY(writeAll(image, pattern(256, writePattern)));
    const QString serial = file("again-serial.txt");
    QVERIFY(writeAll(serial, "70\n"));
    Sim sim;
    QVERIFY(sim.start({"--device", "24AA02"}));
    // The ID is 2 bytes at 0xF0, and the CRC over 0..0xEF is stored at 0xFE.
    const QStringList args{
        "program", image,         "--port", sim.port(),  "--device", "24AA02", "--serial-file",
        serial,    "--id-length", "2",      "--id-dest", "F0",       "--crc",  "0:EF@FE"};
    // The first run takes ID 70 and leaves 71 in the serial file.
    QCOMPARE(cli(args).code, 0);
    const Result again = cli(args);
    // The second run finds ID 70 and a valid CRC already on the chip, and fails with code 1
    // without taking an ID.
    QCOMPARE(again.code, 1);
    QVERIFY2(again.err.contains("already serialised: ID 70"), qPrintable(again.err));
    QCOMPARE(readAll(serial), QByteArray("71\n"));  // no ID taken for it
    // --reprogram programs the chip again with the next ID, 71 = 0x47, stored as 47 00.
    const Result forced = cli(args + QStringList{"--reprogram"});
    QVERIFY2(forced.code == 0, qPrintable(forced.err));
    QVERIFY(forced.out.contains("passed: ID 71"));
    QCOMPARE(sim.chip().mid(0xF0, 2), QByteArray::fromHex("4700"));
}

void TestCli::filesThatCannotBeWritten_data()
{
    QTest::addColumn<QString>("what");
    QTest::newRow("read into a full disk") << "read-full";
    QTest::newRow("read into a pipe") << "read-fifo";
    QTest::newRow("log on a full disk") << "log-full";
    QTest::newRow("log that is a pipe") << "log-fifo";
}

// A file that cannot be written is said with its name and exit code 4; nothing is reported as
// done, the old file stays as it was, and the chip is not touched when that can be known first.
void TestCli::filesThatCannotBeWritten()
{
    QFETCH(QString, what);
    const QString image = file("wf.bin");
    QVERIFY(writeAll(image, pattern(128, writePattern)));
    // An ID long enough that its file is larger than the port's lock file (its pid, 11 bytes),
    // which the limit below must let through.
    const QString serial = file("wf-serial.txt");
    // 3000000000000 fits in the 6 bytes of --id-length below, since it is less than 2^48, and the
    // file is 14 bytes long.
    QVERIFY(writeAll(serial, "3000000000000\n"));
    const QString out = file("wf-out.bin");
    // This output file must keep its content in every row.
    QVERIFY(writeAll(out, "old content"));
    const QString fifo = file("wf.fifo");
    QFile::remove(fifo);
    QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
    const QString log = file("wf-log.csv");
    // 141 bytes, so one more log row takes the file past the limit of 150 bytes.
    QVERIFY(writeAll(log, QByteArray(140, 'x') + '\n'));
    Sim sim;
    // The read-full row reads a 24AA04, whose 512 bytes exceed the limit. The other rows use a
    // 24AA01.
    QVERIFY(sim.start({"--device", what == "read-full" ? "24AA04" : "24AA01", "--pattern"}));

    const QStringList program{"program",     image,    "--port",        sim.port(),
                              "--device",    "24AA01", "--serial-file", serial,
                              "--id-length", "6",      "--id-dest",     "0"};
    Result r;
    {
        // Writes past 150 bytes fail as on a full disk, in the program only (the port's lock
        // file, which it writes too, is shorter).
        std::optional<FileSizeLimit> limit;
        // The limit is set only for the "-full" rows and lasts only until the end of this block.
        if (what.endsWith("-full")) limit.emplace(150);
        if (limit && !limit->active()) QSKIP("cannot lower the file size limit here");
        // A FIFO's name gives no format, so --format bin is given.
        if (what == "read-full") r = cli({"read", out, "--port", sim.port(), "--device", "24AA04"});
        else if (what == "read-fifo")
            r = cli({"read", fifo, "--format", "bin", "--port", sim.port(), "--device", "24AA01"});
        else r = cli(program + QStringList{"--log", what == "log-full" ? log : fifo});
    }
    QVERIFY2(r.code == 4, qPrintable(QString::number(r.code) + ' ' + r.err));
    // Nothing may be reported as read or passed.
    QVERIFY2(!r.out.contains("read ") && !r.out.contains("passed"), qPrintable(r.out));
    const QString named = what == "read-full" ? out : what == "log-full" ? log : fifo;
    QVERIFY2(r.err.contains(named), qPrintable(r.err));
    // Even when its write failed, the read did not leave the old output file emptied or half
    // written.
    QCOMPARE(readAll(out), QByteArray("old content"));
    // In this row only the log failed: the chip was programmed, and the log keeps its old 141
    // bytes without a half-written row.
    if (what == "log-full") {
        // The chip was programmed and the serial file moved on; the log says nothing false.
        QVERIFY2(r.err.contains("passed with ID 3000000000000, but its row is not in the log"),
                 qPrintable(r.err));
        QCOMPARE(readAll(log), QByteArray(140, 'x') + '\n');
        return;
    }
    // Every other row failed before an ID was handed out, so the serial file is unchanged.
    QCOMPARE(readAll(serial), QByteArray("3000000000000\n"));
    // Refused before the chip was touched: it holds its pattern still.
    if (what != "read-full") QVERIFY(sim.chip() != pattern(128, writePattern));
}

void TestCli::portProblems()
{
    const Result missing = cli({"ping", "--port", "/dev/ttyEEPROG-missing"});
    QCOMPARE(missing.code, 3);
    QVERIFY2(missing.err.contains("/dev/ttyEEPROG-missing"), qPrintable(missing.err));

    // The line goes dead in the middle of a read: said in the terms of a command, no file.
    {
        Sim dying;
        // The simulator hangs up partway through, and the read must end with code 3 and leave no
        // output file.
        QVERIFY(dying.start({"--hangup-after", "20"}));
        const QString out = file("dying.bin");
        const Result r = cli({"read", out, "--port", dying.port(), "--device", "24AA16"});
        QCOMPARE(r.code, 3);
        QVERIFY2(r.err.contains(dying.port()) && r.err.contains("reconnect it and run the command"),
                 qPrintable(r.err));
        QVERIFY(!QFile::exists(out));
    }

    // A port the user may not open; the superuser opens every port, so the tool then runs as
    // nobody.
    Sim sim;
    QVERIFY(sim.start({}));
    QStringList args{"ping", "--port", sim.port()};
    QString program = QStringLiteral(CLI_PATH);
    // A superuser could open the port whatever its permissions, so the tool is run through setpriv
    // as user and group 65534 with no extra groups.
    if (::geteuid() == 0) {
        const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
        if (setpriv.isEmpty()) QSKIP("running as the superuser, and setpriv is not there");
        args = QStringList{"--reuid=65534", "--regid=65534", "--clear-groups", program} + args;
        program = setpriv;
    } else {
        // As an ordinary user, taking every permission from the terminal is enough to make opening
        // it fail.
        QVERIFY(QFile::setPermissions(sim.port(), QFileDevice::Permissions()));
    }
    QProcess p;
    p.start(program, args);
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitCode(), 3);
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    // "ermission" matches both "Permission" and "permission".
    QVERIFY2(err.contains(sim.port()) && err.contains("ermission"), qPrintable(err));
    QVERIFY2(err.contains("sudo usermod -aG dialout"), qPrintable(err));
}

void TestCli::singleCommands()
{
    Sim sim;
    QVERIFY(sim.start({}));
    // ping, reset-cause and reset each end with code 0 and print the adapter's answer decoded.
    const Result ping = cli({"ping", "--port", sim.port()});
    QCOMPARE(ping.code, 0);
    QVERIFY2(ping.out.contains("firmware ID 022600"), qPrintable(ping.out));
    const Result cause = cli({"reset-cause", "--port", sim.port()});
    QCOMPARE(cause.code, 0);
    QVERIFY2(cause.out.contains("01: Power up"), qPrintable(cause.out));
    const Result reset = cli({"reset", "--port", sim.port()});
    QCOMPARE(reset.code, 0);
    QVERIFY2(reset.out.contains("Forced CPU reset"), qPrintable(reset.out));
    // The cause reported after the reset differs from the one reported before it.
    const Result after = cli({"reset-cause", "--port", sim.port()});
    QVERIFY2(after.out.contains("05: Reset instruction"), qPrintable(after.out));

    const Result ports = cli({"ports", "--port", sim.port()});
    QCOMPARE(ports.code, 0);
    // The port given must be listed on a line of its own.
    QVERIFY(ports.out.split(u'\n').contains(sim.port()));
}

void TestCli::staleAnswerNotTaken_data()
{
    // gaveUp lists the commands that run first and get no answer in time. held is the exact bytes
    // of their late answers, next is the command run afterwards, and answer is what it must
    // report.
    QTest::addColumn<QStringList>("gaveUp");  // commands whose answers come too late
    QTest::addColumn<QByteArray>("held");     // those answers, waiting on the line
    QTest::addColumn<QString>("next");
    QTest::addColumn<QString>("answer");
    QTest::newRow("another command's answer before ping")
        << QStringList{"reset-cause"} << QByteArray("!000601\r") << "ping"
        << "0000022600";
    // The cause of the reset before the reset answers the same command as the next one.
    QTest::newRow("the same command's answer, from before a reset")
        << QStringList{"reset-cause", "reset"} << QByteArray("!000601\r!Br\r") << "reset-cause"
        << "000605";
}

// Answers that came after their commands gave up wait on the line; the next run's command
// takes in what waits before it sends, and takes only its own answer.
void TestCli::staleAnswerNotTaken()
{
    QFETCH(QStringList, gaveUp);
    QFETCH(QByteArray, held);
    QFETCH(QString, next);
    QFETCH(QString, answer);
    SimProcess sim;
    QVERIFY(sim.start({"--late-command", "1:5000"}));

    // The answers after the first queue behind it.
    for (const QString& command : gaveUp) {
        // Each of these runs gives up with code 3 and "no answer".
        const Result r = cli({command, "-p", sim.path()});
        QCOMPARE(r.code, 3);
        QVERIFY2(r.err.contains("no answer"), qPrintable(r.err));
    }
    // The late answers arrive when nobody reads the line, and wait there: looked at without
    // being read, the terminal holds them.
    QTRY_COMPARE_WITH_TIMEOUT(heldOn(sim.path()), int(held.size()), 10000);

    // The next run must skip the answers waiting on the line and report only the answer to its own
    // command.
    const Result r = cli({next, "-p", sim.path(), "--json"});
    QVERIFY2(r.code == 0, qPrintable(r.err));
    QCOMPARE(jsonOf(r).value("answer").toString(), answer);
}

// --simulate-state keeps the simulated chip from one run to the next; without it every run
// starts with a fresh chip, and a state file of another device's size is refused by name.
void TestCli::simulatedChipKept()
{
    const QString state = file("chip.state");
    // With no state file left from before, the first write starts with a fresh chip.
    QFile::remove(state);
    const QByteArray data = pattern(512, writePattern);
    const QString image = file("kept.bin");
    QVERIFY(writeAll(image, data));
    const QStringList kept{"--simulate", "--simulate-state", state, "-q"};

    const Result write = cli(QStringList{"write", "-d", "24AA04", image} + kept);
    QVERIFY2(write.code == 0, qPrintable(write.err));
    // After the write, the state file holds the chip's 512 bytes.
    QCOMPARE(readAll(state), data);
    const Result verify = cli(QStringList{"verify", "-d", "24AA04", image} + kept);
    QVERIFY2(verify.code == 0, qPrintable(verify.err));

    // Without --simulate-state the chip is fresh and differs from the image, so the verify gives
    // code 1.
    const Result fresh = cli({"verify", "-d", "24AA04", image, "--simulate", "-q"});
    QCOMPARE(fresh.code, 1);
    // --force lets the 512-byte image through on the 256-byte 24AA02, so only the state file's
    // size can cause the refusal.
    const Result otherDevice = cli(QStringList{"verify", "-d", "24AA02", image, "--force"} + kept);
    QCOMPARE(otherDevice.code, 3);
    QVERIFY2(otherDevice.err.contains(state) && otherDevice.err.contains("512 bytes"),
             qPrintable(otherDevice.err));
    // The refused run leaves the state file as it was.
    QCOMPARE(readAll(state), data);
}

void TestCli::firmware()
{
    QByteArray hex;
    QByteArray flash;
    // 32 records of 16 bytes cover 0x000..0x1FF. Each record's first byte is set to the low byte
    // of its address, so no two blocks are alike.
    for (int a = 0; a < 0x200; a += 16) {
        const QByteArray data = pattern(16, writePattern).mid(0, 16);
        QByteArray block = data;
        block[0] = char(a);
        hex += hexRecord(0, a, block);
        flash += block;
    }
    hex += hexRecord(1, 0, {});
    const QString path = file("firmware.hex");
    QVERIFY(writeAll(path, hex));
    SimProcess sim;
    QVERIFY(sim.start({"--flash-dump", sim.file("flash.bin")}));
    const Result r = cli({"firmware", path, "--port", sim.path(), "--json"});
    QVERIFY2(r.code == 0, qPrintable(r.err));
    QVERIFY(QJsonDocument::fromJson(r.out.toUtf8()).object().value("complete").toBool());
    sim.stop();
    // The flash dump has to equal the records' data laid out in address order.
    QCOMPARE(sim.read("flash.bin"), flash);

    // The same path is reused for a file that is not Intel HEX, refused with code 4 and named in
    // the message.
    QVERIFY(writeAll(path, "not a hex file\n"));
    const Result refused = cli({"firmware", path, "--port", sim.path()});
    QCOMPARE(refused.code, 4);
    QVERIFY(refused.err.contains(path));
}

void TestCli::firmwareFailureSaid_data()
{
    QTest::addColumn<QStringList>("faults");
    QTest::addColumn<QString>("said");  // part of the failure on standard error
    QTest::addColumn<int>("blocks");

    QTest::newRow("a rejected line stops the download")
        << QStringList{"--reject-hex", "3:s"}
        << "the boot loader rejected line 3 of the file with \"Bs\" (':nn' Checksum mismatch, "
           "frame rejected)"
        << 2;
    QTest::newRow("\"Bc\" before the end record")
        << QStringList{"--reject-hex", "2:c"}
        << "answered line 2 of the file with \"Bc\" (Programming complete), which only the "
           "end-of-file record may be answered with"
        << 1;
    QTest::newRow("an answer that came twice")
        << QStringList{"--status-after", "Ba:Ba"}
        << "an answer came when no line was waiting for one, after line 1 of the file: \"Ba\"" << 1;
}

// The download that did not complete is said as the window lists it, the boot loader's answer
// decoded, and is never called complete.
void TestCli::firmwareFailureSaid()
{
    QFETCH(QStringList, faults);
    QFETCH(QString, said);
    QByteArray hex;
    // Four 16-byte records at 0, 16, 32 and 48, each filled with its address's low byte, and the
    // end record: five lines in all.
    for (int a = 0; a < 0x40; a += 16) hex += hexRecord(0, a, QByteArray(16, char(a)));
    hex += hexRecord(1, 0, {});
    const QString path = file("firmware.hex");
    QVERIFY(writeAll(path, hex));
    SimProcess sim;
    QVERIFY(sim.start(faults));

    const Result r = cli({"firmware", path, "--port", sim.path(), "--json"});
    QCOMPARE(r.code, 3);
    QVERIFY2(r.err.contains(said), qPrintable(r.err));
    const QJsonObject json = QJsonDocument::fromJson(r.out.toUtf8()).object();
    // The default of true makes a missing "complete" key fail as well.
    QCOMPARE(json.value("complete").toBool(true), false);
    QTEST(json.value("blocks").toInt(), "blocks");
    // Exactly one error is counted: the download stops at the first fault.
    QCOMPARE(json.value("errors").toInt(), 1);
    QVERIFY2(json.value("error").toString().contains(said), qPrintable(r.out));
}

// No window system needed: not linked, and not looked for.
void TestCli::headless()
{
    // ldd lists the shared libraries the program loads. Qt Core must be among them, and neither
    // Gui nor Widgets may be.
    QProcess ldd;
    ldd.start(QStringLiteral("ldd"), {QStringLiteral(CLI_PATH)});
    QVERIFY(ldd.waitForFinished());
    const QString libraries = QString::fromLocal8Bit(ldd.readAllStandardOutput());
    QVERIFY(libraries.contains("libQt6Core"));
    QVERIFY2(!libraries.contains("libQt6Gui") && !libraries.contains("libQt6Widgets"),
             qPrintable(libraries));
}

// QCoreApplication is enough here, since no test needs a window system.
QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
