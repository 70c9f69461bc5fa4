// The adapter-sim program and the in-process runner through a real pseudo-terminal, from a
// plain serial-port client, as the programmer will meet them.

#include "simchip.h"
#include "simprocess.h"
#include "simscripts.h"
#include "simulatedadapter.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSerialPort>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <utility>

using namespace simtest;

namespace {

// One bound for every wait on the program, the port and the control FIFO's replies. It is also
// given to SimProcess when a Program is made.
constexpr int kTimeoutMs = 20000;

// The program, started with its arguments, up to its ready line, which names the terminal by
// its absolute path. One a test leaves running is killed.
class Program {
public:
    // Kills whatever a test left running, so a failed check that returns early leaves no program
    // behind for the next test.
    ~Program() { sim_.kill(); }

    bool start(const QStringList& arguments)
    {
        // A start counts as failed unless the ready line named the terminal by an absolute path.
        return sim_.start(arguments) && sim_.path().startsWith(QLatin1Char('/'));
    }

    // SIGTERM, then the exit code of a normal exit (-1 otherwise).
    int terminate()
    {
        // terminate() sends SIGTERM. waitForExit then requires a normal exit, so a program that
        // dies of the signal instead of handling it gives -1.
        sim_.process().terminate();
        return waitForExit();
    }

    int waitForExit()
    {
        QProcess& process = sim_.process();
        // A process that has already ended is not waited on. One still running after kTimeoutMs
        // gives -1, and so does a crash exit.
        if (process.state() != QProcess::NotRunning && !process.waitForFinished(kTimeoutMs))
            return -1;
        if (process.exitStatus() != QProcess::NormalExit) return -1;
        return process.exitCode();
    }

    QString path() const { return sim_.path(); }
    QProcess& process() { return sim_.process(); }

private:
    SimProcess sim_{kTimeoutMs};
};

// A serial-port client that knows nothing of the simulator.
class Client {
public:
    // The baud rate set here is what the terminal reports to the program; lineAtTheTerminalSpeed
    // relies on that.
    bool open(const QString& path, qint32 baud = QSerialPort::Baud115200)
    {
        port.setPortName(path);
        port.setBaudRate(baud);
        return port.open(QIODevice::ReadWrite);
    }

    // Every command goes out as '$', its text and CR. Answers come back ending in CR, which
    // frames() counts.
    void send(const QByteArray& command) { port.write("$" + command + "\r"); }

    // Everything received up to and including the n-th CR from now on; what follows is kept.
    QByteArray frames(int n)
    {
        QElapsedTimer timer;
        timer.start();
        qsizetype end = -1;
        // Each pass counts n CRs from the start of the buffer again and only reads more when fewer
        // are there. All passes share one deadline, so answers that arrive in small pieces cannot
        // stretch the wait.
        for (;;) {
            end = -1;
            for (int i = 0; i < n; ++i) {
                end = buffer_.indexOf('\r', end + 1);
                if (end < 0) break;
            }
            // left shrinks with each pass. At zero, or after a wait that brings nothing, the loop
            // stops with what it has.
            const int left = kTimeoutMs - int(timer.elapsed());
            if (end >= 0 || left <= 0 || !port.waitForReadyRead(left)) break;
            buffer_ += port.readAll();
        }
        // On a time-out everything buffered is returned, so a failed comparison shows what did
        // arrive. With n = 2 and the buffer "!A\r!B\r!C", the result is "!A\r!B\r" and "!C" stays
        // for the next call.
        const QByteArray taken = end >= 0 ? buffer_.left(end + 1) : buffer_;
        buffer_.remove(0, taken.size());
        return taken;
    }

    // Only fits commands that get exactly one answer. For an unanswered command it waits the full
    // time-out, or returns an answer that belongs to another command.
    QByteArray ask(const QByteArray& command)
    {
        send(command);
        return frames(1);
    }

    QSerialPort port;

private:
    QByteArray buffer_;
};

// Strips the leading '!' and the trailing CR of one whole frame: "!0017\r" gives "0017".
QByteArray body(const QByteArray& frame) { return frame.mid(1, frame.size() - 2); }

QByteArray readFile(const QString& path)
{
    QFile file(path);
    // A missing or unreadable file reads as empty, so the checks compare against empty bytes
    // instead of failing here.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QHash<QByteArray, qint64> readStats(const QString& path)
{
    QHash<QByteArray, qint64> stats;
    // One key=value pair per line. Lines without '=' or starting with it are skipped, and a value
    // that is not a number becomes 0, as does a key that is missing.
    for (const QByteArray& line : readFile(path).split('\n')) {
        const qsizetype eq = line.indexOf('=');
        if (eq > 0) stats.insert(line.left(eq), line.mid(eq + 1).toLongLong());
    }
    return stats;
}

QByteArray patternOf(ChipKind kind)
{
    // The reference image: a fresh SimChip of that kind filled with its pattern, the content the
    // program's --pattern is checked against.
    SimChip chip(kind);
    chip.fillPattern();
    return chip.memory();
}

bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // flush() only hands the bytes to the system; the file is closed when QFile goes out of scope.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush();
}

// The body of the answer to readChunk(address) of a 24AA16 holding data there.
QByteArray readBody(int address, const QByteArray& data)
{
    // Moves address bits 8 to 10 into bits 1 to 3 of the control byte. For 0x530: 0x530 & 0x700 =
    // 0x500, and 0x500 / 128 = 10, so the control bytes are AA and AB.
    const int field = (address & 0x700) / 128;
    QByteArray body =
        "001001" + hex2(0xA0 | field) + "01" + hex2(address) + "R01" + hex2(0xA1 | field);
    // Data bytes are tagged 02, the sixteenth 03. Their digits start at body character 20, where
    // decodeReadAnswer looks: "001001", two control digits, "01", two address digits, "R01", two
    // control digits and the first "02" fill characters 1 to 19.
    for (int j = 0; j < 16; ++j) body += (j < 15 ? "02" : "03") + hex2(quint8(data[j]));
    return body + "P";
}

// The answer to writeChunk(address, eight) from a chip that acknowledges it.
QByteArray writeAnswer(int address, const QByteArray& eight)
{
    // Echoes the control byte, the address and each data byte after "01", then ends the frame with
    // 'P' and CR.
    QByteArray answer = "!001001" + hex2(0xA0 | (address & 0x700) / 128) + "01" + hex2(address);
    for (char b : eight) answer += "01" + hex2(quint8(b));
    return answer + "P\r";
}

// Start, control byte A0, stop: acknowledged when a chip is seated.
const QByteArray kProbe = "0010050001A004";

}  // namespace

// One QTemporaryDir for the whole run holds the dumps, stats and logs. Tests that need a folder of
// their own, empty or checked for leftovers, make their own.
class TestAdapterSim : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void answersThroughTerminal();
    void chipWriteReadAndStats_data();
    void chipWriteReadAndStats();
    void firmwareFromObjcopy();
    void faults_data();
    void faults();
    void splitAndLateAnswers();
    void lineAtTheTerminalSpeed();
    void hangupAfterCommands();
    void silentFrom();
    void lateAnswerWaitsOnTheLine();
    void reopenThroughLink();
    void controlChannel();
    void socketAndCableInProcess();
    void stateBetweenRuns();
    void stateRefused_data();
    void stateRefused();
    void stateKeptWithTheSocketEmpty();
    void trafficLog();
    void stopsCleanly_data();
    void stopsCleanly();
    void commandLine();
    void inProcessAdapter();

private:
    QTemporaryDir dir_;
};

void TestAdapterSim::initTestCase()
{
    // ADAPTER_SIM_PATH comes from the build. A failure in initTestCase stops the run before any
    // test tries to start the program.
    QVERIFY(QFileInfo(QStringLiteral(ADAPTER_SIM_PATH)).isExecutable());
    QVERIFY(dir_.isValid());
}

void TestAdapterSim::answersThroughTerminal()
{
    Program sim;
    QVERIFY(sim.start({"--pattern"}));
    Client client;
    QVERIFY(client.open(sim.path()));

    QCOMPARE(client.ask("0000"), QByteArray("!0000022600\r"));
    QCOMPARE(client.ask("0006"), QByteArray("!000601\r"));
    QCOMPARE(client.ask("0017"), QByteArray("!0017\r"));
    QCOMPARE(client.ask("001004720664"), QByteArray("!0010720664\r"));
    QCOMPARE(client.ask("00100301"), QByteArray("!0010E\r"));

    // The example chunk of a 24AA16, read the way the programmer reads its answer.
    const QByteArray chunk = client.ask("00101A0001AA01300001AB0202020202020202020202020202020304");
    // The hand-written chunk for 0x530 must equal readChunk's output, so the script helper and the
    // simulator agree on the control bytes AA and AB (block 5).
    QCOMPARE(readChunk(0x530),
             QByteArray("00101A0001AA01300001AB0202020202020202020202020202020304"));
    const ReadAnswer answer = decodeReadAnswer(body(chunk));
    QCOMPARE(answer.base, 0x530);
    // decodeReadAnswer finds block 5 in digit 8 ('A' & 14 gives 10, halved to 5), so the base is 5
    // * 256 + 0x30 = 0x530, and the sixteen bytes must be the pattern there.
    QCOMPARE(answer.data, patternOf(ChipKind::AA16).mid(0x530, 16));

    // No answer to an unknown command: the next answer is the ping's.
    client.send("0099");
    QCOMPARE(client.ask("0000"), QByteArray("!0000022600\r"));
    // "0007" changes what the adapter answers: the same "0006" gave 01 before and gives 05 after.
    QCOMPARE(client.ask("0007"), QByteArray("!Br\r"));
    QCOMPARE(client.ask("0006"), QByteArray("!000605\r"));

    QCOMPARE(client.ask("53EB0D2E"), QByteArray("!Bb\r"));
    QCOMPARE(client.ask("E"), QByteArray("!Be\r"));
    QCOMPARE(client.ask(";comment"), QByteArray("!Bi\r"));
    // A ping in the middle of this sequence is refused with Bf instead of being answered.
    QCOMPARE(client.ask("0000"), QByteArray("!Bf\r"));
    QCOMPARE(client.ask(hexRecord(0, 0, "AB")), QByteArray("!Ba\r"));
    // The record's checksum is 7B (02 + 41 + 42 = 0x85, and 0x100 - 0x85 = 0x7B). Its last digit
    // set to 0 makes it 70, which is refused with Bs.
    QCOMPARE(client.ask(hexRecord(0, 0, "AB").chopped(1) + "0"), QByteArray("!Bs\r"));
    // After the refused record the sequence is started again from "0007".
    QCOMPARE(client.ask("0007"), QByteArray("!Br\r"));
    QCOMPARE(client.ask("53EB0D2E"), QByteArray("!Bb\r"));
    // The end-of-file record completes the sequence, and the next ping is answered as at the
    // start.
    QCOMPARE(client.ask(":00000001FF"), QByteArray("!Bc\r"));
    QCOMPARE(client.ask("0000"), QByteArray("!0000022600\r"));
    // A program that handles SIGTERM itself exits with 0.
    QCOMPARE(sim.terminate(), 0);
}

void TestAdapterSim::chipWriteReadAndStats_data()
{
    QTest::addColumn<bool>("realistic");
    QTest::newRow("answers at once") << false;
    QTest::newRow("realistic timing") << true;
}

void TestAdapterSim::chipWriteReadAndStats()
{
    QFETCH(bool, realistic);
    const QString dump = dir_.filePath("chip.bin");
    const QString statsFile = dir_.filePath("chip.stats");
    QStringList arguments{"--device", "24aa04",  "--pattern", "--chip-dump",
                          dump,       "--stats", statsFile};
    if (realistic) arguments << "--realistic";
    Program sim;
    QVERIFY(sim.start(arguments));
    Client client;
    QVERIFY(client.open(sim.path()));

    const QByteArray data = QByteArray::fromHex("F0E1D2C3B4A59687");
    // Four commands, so four frames go each way. The write covers 0x1F8 to 0x1FF, so the read of
    // 0x1F0 returns eight pattern bytes and then the eight new ones.
    const QByteArrayList commands{"0017", "001004720664", writeChunk(0x1F8, data),
                                  readChunk(0x1F0)};
    QByteArray answers;
    QElapsedTimer timer;
    timer.start();
    // Each ask waits for its answer before the next command goes out, so with --realistic the line
    // times of all commands add up.
    for (const QByteArray& command : commands) answers += client.ask(command);
    const qint64 elapsedNs = timer.nsecsElapsed();

    // The read right behind the write sees the new bytes: the adapter waited for the cycle.
    const ReadAnswer read = decodeReadAnswer(body(answers.mid(answers.lastIndexOf('!'))));
    QByteArray expected = patternOf(ChipKind::AA04);
    expected.replace(0x1F8, 8, data);
    QCOMPARE(read.base, 0x1F0);
    QCOMPARE(read.data.toHex(), expected.mid(0x1F0, 16).toHex());

    QCOMPARE(sim.terminate(), 0);
    QCOMPARE(readFile(dump).toHex(), expected.toHex());
    const QHash<QByteArray, qint64> stats = readStats(statsFile);
    qint64 sent = 0;
    // Adds 2 for the '$' and CR that send() puts around each command.
    for (const QByteArray& command : commands) sent += command.size() + 2;
    QCOMPARE(stats.value("bytes_in"), sent);
    QCOMPARE(stats.value("bytes_out"), answers.size());
    QCOMPARE(stats.value("frames_in"), 4);
    QCOMPARE(stats.value("frames_out"), 4);
    // The write chunk moves 10 bytes (control, address and 8 data). The read chunk moves 19
    // (control, address, control again and 16 data).
    QCOMPARE(stats.value("i2c_bytes"), 10 + 19);
    // The write has a start and a stop; the read has a start, a repeated start and a stop.
    QCOMPARE(stats.value("i2c_conditions"), 2 + 3);
    QCOMPARE(stats.value("write_cycles"), 1);
    QCOMPARE(stats.value("realistic"), realistic ? 1 : 0);
    QCOMPARE(stats.value("baud"), 115200);
    QCOMPARE(stats.value("bits_per_byte"), 10);
    QCOMPARE(stats.value("i2c_hz"), 400000);
    QCOMPARE(stats.value("write_cycle_us"), 5000);
    QCOMPARE(stats.value("flash_record_us"), 2000);
    QVERIFY(stats.contains("ack_polls") && stats.contains("ack_wait_us")
            && stats.contains("records_flashed"));
    // Every byte in both directions at 10 bits and 115200 baud, in nanoseconds. For example, 1152
    // bytes take 100 ms.
    const qint64 lineNs = (sent + answers.size()) * 10 * 1'000'000'000LL / 115200;
    QVERIFY(stats.value("wire_time_us") >= lineNs / 1000);
    if (realistic) {
        // One command at a time: every byte in and out had to pass the line at its rate.
        QVERIFY2(elapsedNs >= lineNs, qPrintable(QString::number(elapsedNs)));
    }
}

void TestAdapterSim::firmwareFromObjcopy()
{
    const QString objcopy = QStandardPaths::findExecutable(QStringLiteral("objcopy"));
    if (objcopy.isEmpty()) QSKIP("objcopy (binutils) is not installed");

    // Placed across a 64 KiB boundary so the tool writes address records as well.
    constexpr int kBase = 0xFFC0;
    QByteArray firmware;
    // 300 bytes from 0xFFC0 end at 0x100EB, past the 0x10000 boundary.
    for (int a = 0; a < 300; ++a) firmware += char(a * 7 + (a >> 8) * 0x3B + 1);
    const QString binPath = dir_.filePath("fw.bin");
    const QString hexPath = dir_.filePath("fw.hex");
    const QString backPath = dir_.filePath("fw-back.bin");
    {
        QFile bin(binPath);
        QVERIFY(bin.open(QIODevice::WriteOnly));
        bin.write(firmware);
    }
    QCOMPARE(QProcess::execute(objcopy, {"-I", "binary", "-O", "ihex", "--change-addresses",
                                         QString::number(kBase), binPath, hexPath}),
             0);
    // Converted back, the binary starts at the lowest address, so it holds the 300 bytes alone and
    // serves as a second reference.
    QCOMPARE(QProcess::execute(objcopy, {"-I", "ihex", "-O", "binary", hexPath, backPath}), 0);
    // Lines are split at LF only, so a CR that may remain is removed by trimmed() in the loop
    // below.
    const QByteArrayList lines = readFile(hexPath).trimmed().split('\n');

    const QString flashDump = dir_.filePath("flash.bin");
    Program sim;
    QVERIFY(sim.start({"--flash-dump", flashDump}));
    Client client;
    QVERIFY(client.open(sim.path()));
    QCOMPARE(client.ask("53EB0D2E"), QByteArray("!Bb\r"));
    QCOMPARE(client.ask("E"), QByteArray("!Be\r"));
    QCOMPARE(client.ask("; made by objcopy"), QByteArray("!Bi\r"));
    QSet<QByteArray> seen;
    for (QByteArray line : lines) {
        line = line.trimmed();
        // Characters 8 and 9 of a record line are its type: after ':', two digits of count and
        // four of address.
        const QByteArray type = line.mid(7, 2);
        // A data record is answered Ba and the end-of-file record Bc; any other type, here the
        // address records, is answered Bx.
        const QByteArray expected = type == "00" ? "!Ba\r" : type == "01" ? "!Bc\r" : "!Bx\r";
        QCOMPARE(client.ask(line), expected);
        seen.insert(expected);
    }
    QCOMPARE(seen.size(), 3);  // data, address and end-of-file records all occurred

    QCOMPARE(sim.terminate(), 0);
    const QByteArray dump = readFile(flashDump);
    // The flash dump starts at address 0 and ends at the last byte written: kBase bytes of 0xFF,
    // then the image.
    QCOMPARE(dump.size(), kBase + firmware.size());
    QCOMPARE(dump.left(kBase), QByteArray(kBase, char(0xFF)));
    QCOMPARE(dump.mid(kBase), readFile(backPath));
    QCOMPARE(dump.mid(kBase), firmware);
}

void TestAdapterSim::faults_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArrayList>("commands");
    QTest::addColumn<QByteArray>("expected");

    // The first two pings get no answer, so four commands give two frames.
    QTest::newRow("ping answered from its third try")
        << QStringList{"--ping-from", "3"} << QByteArrayList{"0000", "0000", "0000", "0017"}
        << QByteArray("!0000022600\r!0017\r");
    // Answers are counted from 1: the first and third are dropped, the second and fourth arrive.
    QTest::newRow("answers dropped")
        << QStringList{"--drop", "1", "--drop", "3"}
        << QByteArrayList{"0000", "0017", "0006", "0000"} << QByteArray("!0017\r!0000022600\r");
    // Answer 2 keeps its "!0000" head, and the six characters after it become '?'.
    QTest::newRow("answer garbled, code kept")
        << QStringList{"--garble", "2"} << QByteArrayList{"0000", "0000", "0017"}
        << QByteArray("!0000022600\r!0000??????\r!0017\r");
    // "digit" drops one character of answer 1 and "cut" ends answer 3 early. Answer 2 is
    // untouched.
    QTest::newRow("answers damaged as chosen")
        << QStringList{"--damage", "1:digit", "--damage", "3:cut"}
        << QByteArrayList{"0000", "0000", "0000"}
        << QByteArray("!000002600\r!0000022600\r!00000\r");
    // The read answer body is 82 characters long (see readBody). After the kept "0010", the other
    // 78 become '?'.
    QTest::newRow("read chunk garbled")
        << QStringList{"--garble", "1"} << QByteArrayList{readChunk(0)}
        << "!0010" + QByteArray(78, '?') + "\r";
    // The escapes in the argument are decoded, and the junk comes before every answer. It holds an
    // LF but no CR, so frames() does not end a frame on it.
    QTest::newRow("junk before every answer")
        << QStringList{"--junk", "x\\n~\\x01"} << QByteArrayList{"0000", "0017"}
        << QByteArray("x\n~\x01!0000022600\rx\n~\x01!0017\r");
    // The data record is answered Bs instead of Ba, and the end-of-file record is still accepted
    // after it.
    QTest::newRow("HEX line rejected")
        << QStringList{"--reject-hex", "2:s"}
        << QByteArrayList{"53EB0D2E", "E", ";one", hexRecord(0, 0, "A"), ":00000001FF"}
        << QByteArray("!Bb\r!Be\r!Bi\r!Bs\r!Bc\r");
    // "Bb:Bw" sends a "!Bw" frame right after each Bb. "Be:" sends an empty "!" frame after Be.
    QTest::newRow("status frames right behind chosen answers")
        << QStringList{"--status-after", "Bb:Bw", "--status-after", "Be:"}
        << QByteArrayList{"53EB0D2E", "E", ";c"} << QByteArray("!Bb\r!Bw\r!Be\r!\r!Bi\r");
    // An answer sent in pieces arrives whole, because frames() waits for the CR.
    QTest::newRow("split answers arrive whole")
        << QStringList{"--split", "50"} << QByteArrayList{"0000", "0017"}
        << QByteArray("!0000022600\r!0017\r");
    // "extra" puts a space before each CR. With no content option the chip reads 0xFF here.
    QTest::newRow("every answer with an extra character")
        << QStringList{"--damage", "all:extra"} << QByteArrayList{"0000", readChunk(0)}
        << "!0000022600 \r!" + readBody(0, QByteArray(16, char(0xFF))) + " \r";
    // "2-" damages every answer from the second on. The third keeps its own "cut", and the fourth,
    // "!0017", loses a digit to "!007".
    QTest::newRow("answers damaged from the second on, one its own way")
        << QStringList{"--damage", "2-:digit", "--damage", "3:cut"}
        << QByteArrayList{"0000", "0000", "0000", "0017"}
        << QByteArray("!0000022600\r!000002600\r!00000\r!007\r");
    // The first answer is held back 200 ms, and the second still follows it.
    QTest::newRow("a late answer does not let the next overtake it")
        << QStringList{"--late-command", "1:200"} << QByteArrayList{"0000", "0017"}
        << QByteArray("!0000022600\r!0017\r");
}

// All commands go out before any answer is read. frames() waits for as many CRs as expected holds,
// so a missing answer shows up as a shorter result after the time-out.
void TestAdapterSim::faults()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArrayList, commands);
    QFETCH(QByteArray, expected);
    Program sim;
    QVERIFY(sim.start(arguments));
    Client client;
    QVERIFY(client.open(sim.path()));
    for (const QByteArray& command : commands) client.send(command);
    QCOMPARE(client.frames(int(expected.count('\r'))), expected);
    QCOMPARE(sim.terminate(), 0);
}

void TestAdapterSim::splitAndLateAnswers()
{
    Program sim;
    // The checks below take --late as 200 ms before the answer begins and --split as 300 ms more
    // before the rest follows.
    QVERIFY(sim.start({"--split", "300", "--late", "200"}));
    Client client;
    QVERIFY(client.open(sim.path()));
    QElapsedTimer timer;
    timer.start();
    client.send("0000");
    QVERIFY(client.port.waitForReadyRead(kTimeoutMs));
    const qint64 firstMs = timer.elapsed();
    // readAll() takes only what arrived first; the rest is still 300 ms away.
    const QByteArray first = client.port.readAll();
    const QByteArray rest = client.frames(1);
    const qint64 lastMs = timer.elapsed();

    // The first piece must be part of the answer: not empty and not yet ending in CR.
    QVERIFY2(!first.isEmpty() && !first.contains('\r'), first.constData());
    QCOMPARE(first + rest, QByteArray("!0000022600\r"));
    QVERIFY2(firstMs >= 200, qPrintable(QString::number(firstMs)));
    QVERIFY2(lastMs >= 200 + 300, qPrintable(QString::number(lastMs)));
    QCOMPARE(sim.terminate(), 0);
}

void TestAdapterSim::lineAtTheTerminalSpeed()
{
    // With realistic timing the line runs at the speed the client set on its terminal.
    const QString statsFile = dir_.filePath("speed.stats");
    Program sim;
    QVERIFY(sim.start({"--realistic", "--stats", statsFile}));
    Client client;
    QVERIFY(client.open(sim.path(), 1200));
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(client.ask("0000"), QByteArray("!0000022600\r"));
    const qint64 elapsedMs = timer.elapsed();
    QCOMPARE(sim.terminate(), 0);

    const QHash<QByteArray, qint64> stats = readStats(statsFile);
    QCOMPARE(stats.value("baud"), 1200);
    // "$0000" CR in, the 12-character answer out, 10 bits each.
    const qint64 lineMs = (6 + 12) * 10 * 1000 / 1200;
    // The allowed difference of 1 µs covers rounding to whole microseconds.
    QVERIFY2(qAbs(stats.value("wire_time_us") - lineMs * 1000) <= 1,
             qPrintable(QString::number(stats.value("wire_time_us"))));
    QVERIFY2(elapsedMs >= lineMs, qPrintable(QString::number(elapsedMs)));
}

void TestAdapterSim::hangupAfterCommands()
{
    const QString statsFile = dir_.filePath("hangup.stats");
    Program sim;
    // After two commands the terminal goes away, so the third command is never answered.
    QVERIFY(sim.start({"--hangup-after", "2", "--stats", statsFile}));
    Client client;
    QVERIFY(client.open(sim.path()));
    QSignalSpy errors(&client.port, &QSerialPort::errorOccurred);
    client.send("0000");
    client.send("0017");
    client.send("0006");
    QCOMPARE(client.frames(2), QByteArray("!0000022600\r!0017\r"));

    // As with a pulled cable: the open port fails, the device is gone, the program ends.
    QTRY_VERIFY_WITH_TIMEOUT(!errors.isEmpty(), kTimeoutMs);
    const auto error = errors.first().first().value<QSerialPort::SerialPortError>();
    // Either error is accepted as the sign of a vanished device.
    QVERIFY2(error == QSerialPort::ResourceError || error == QSerialPort::ReadError,
             qPrintable(QString::number(int(error))));
    // A hang-up still ends the program with exit code 0.
    QCOMPARE(sim.waitForExit(), 0);
    client.port.close();
    // The terminal went with the program, so the path can no longer be opened.
    QVERIFY(!client.open(sim.path()));
    // Only the two commands read before the hang-up are counted.
    QCOMPARE(readStats(statsFile).value("frames_in"), 2);
}

// A hung board: the commands arrive, nothing is answered.
void TestAdapterSim::silentFrom()
{
    const QString logPath = dir_.filePath("silent.log");
    Program sim;
    // The first command is answered; from the second on, commands are read but not answered.
    QVERIFY(sim.start({"--silent-from", "2", "--traffic-log", logPath}));
    Client client;
    QVERIFY(client.open(sim.path()));
    QCOMPARE(client.ask("0000"), QByteArray("!0000022600\r"));
    client.send("0000");
    client.send("0017");
    // The log has a frame's answer in it as soon as the frame itself.
    QTRY_COMPARE_WITH_TIMEOUT(readFile(logPath).count(" IN "), 3, kTimeoutMs);
    // Only the first command has an OUT line; the two later ones are logged as IN alone.
    QCOMPARE(readFile(logPath).count(" OUT "), 1);
    QCOMPARE(sim.terminate(), 0);
}

// The host gave up on an answer and closed the port; the answer comes and waits on the line
// for whoever opens it next, ahead of the answer to that one's own command.
void TestAdapterSim::lateAnswerWaitsOnTheLine()
{
    Program sim;
    // The answer to the first command comes 300 ms late, far later than the client waits below.
    QVERIFY(sim.start({"--late-command", "1:300", "--realistic"}));
    {
        Client first;
        QVERIFY(first.open(sim.path()));
        first.send("0000");
        // The host's time-out, far shorter than the answer is late: nothing has come.
        QVERIFY(!first.port.waitForReadyRead(100));
        QCOMPARE(first.port.bytesAvailable(), 0);
    }
    // The first client was closed at the end of its block. The late answer to its ping reaches
    // this one ahead of the answer to its own command.
    Client next;
    QVERIFY(next.open(sim.path()));
    next.send("0017");
    QCOMPARE(next.frames(1), QByteArray("!0000022600\r"));
    QCOMPARE(next.frames(1), QByteArray("!0017\r"));
    QCOMPARE(sim.terminate(), 0);
}

void TestAdapterSim::reopenThroughLink()
{
    const QString link = dir_.filePath("ttySIM");
    Program sim;
    QVERIFY(sim.start({"--link", link}));
    // --link makes a symbolic link at the given path to the terminal.
    QCOMPARE(QFileInfo(link).symLinkTarget(), sim.path());

    // The port scan opens and closes the port again and again; the terminal must survive it.
    for (int round = 0; round < 4; ++round) {
        Client client;
        QVERIFY2(client.open(link), qPrintable(client.port.errorString()));
        QCOMPARE(client.ask("0000"), QByteArray("!0000022600\r"));
        client.port.close();
    }
    QCOMPARE(sim.process().state(), QProcess::Running);

    // Someone else's file at the link's path is never replaced.
    Program second;
    // The link path is now held by the first program's link, so a second program given the same
    // path refuses to start.
    QVERIFY(!second.start({"--link", link}));
    // Exit code 1 for a refused path, where a bad option gives 2 (see commandLine).
    QCOMPARE(second.waitForExit(), 1);

    QCOMPARE(sim.terminate(), 0);
    // exists() follows the link, so a link left dangling would still say false; isSymLink() checks
    // the link itself.
    QVERIFY(!QFileInfo::exists(link) && !QFileInfo(link).isSymLink());
}

// The operator's commands through the program's FIFO: chips swapped, the cable pulled and put
// back, with realistic timing.
void TestAdapterSim::controlChannel()
{
    const QString fifo = dir_.filePath("control");
    const QString link = dir_.filePath("ttyControl");
    const QString removed = dir_.filePath("removed.bin");
    const QString statsFile = dir_.filePath("control.stats");
    Program sim;
    QVERIFY(sim.start(
        {"--control", fifo, "--link", link, "--pattern", "--realistic", "--stats", statsFile}));
    // The FIFO was made by the program and is not a regular file.
    QVERIFY(QFileInfo(fifo).exists() && !QFileInfo(fifo).isFile());
    // One line into the FIFO, its one reply line from standard output.
    const auto send = [&](const QByteArray& line) {
        QFile file(fifo);
        // Opening a FIFO for writing waits until the program has it open for reading.
        return file.open(QIODevice::WriteOnly) && file.write(line + '\n') == line.size() + 1;
    };
    const auto reply = [&]() -> QByteArray {
        QProcess& process = sim.process();
        // Replies are read as lines from the program's standard output. A missing reply gives a
        // marker text, so the comparison shows it instead of waiting again.
        while (!process.canReadLine()) {
            if (!process.waitForReadyRead(kTimeoutMs)) return "(no reply)";
        }
        return process.readLine().trimmed();
    };
    const auto control = [&](const QByteArray& line) -> QByteArray {
        return send(line) ? reply() : QByteArray("(not written)");
    };

    Client client;
    QVERIFY(client.open(link));
    const QByteArray eight = QByteArray::fromHex("0011223344556677");
    // The write lands before "remove", so the image written to the removed file must hold it.
    QCOMPARE(client.ask(writeChunk(0x538, eight)), writeAnswer(0x538, eight));
    QCOMPARE(control("remove " + QFile::encodeName(removed)), QByteArray("OK remove"));
    QByteArray first = patternOf(ChipKind::AA16);
    first.replace(0x538, 8, eight);
    QCOMPARE(readFile(removed).toHex(), first.toHex());
    // With the socket empty, the probe and the read get answers of their own instead of data.
    QCOMPARE(client.ask(kProbe), QByteArray("!0010NA0P\r"));
    QCOMPARE(client.ask(readChunk(0x530)), QByteArray("!0010NAAP\r"));

    const QList<QPair<QByteArray, QByteArray>> inserts{
        {"insert 5a", QByteArray(16, 0x5A)},
        {"insert pattern", patternOf(ChipKind::AA16).mid(0x530, 16)},
        {"insert", patternOf(ChipKind::AA16).mid(0x530, 16)},  // the start content
    };
    // After each insert the chunk at 0x530 is read back and must hold that insert's content.
    for (const auto& [command, data] : inserts) {
        QCOMPARE(control(command), QByteArray("OK insert"));
        QCOMPARE(client.ask(readChunk(0x530)), "!" + readBody(0x530, data) + "\r");
    }
    // "addressed 2" is answered once two scripts of the host were carried out after the line
    // was taken, which may be after the first probe below.
    QVERIFY(send("addressed 2"));
    int probes = 0;
    // Probes go on until a reply line appears on standard output, with at most 20. The reply needs
    // two scripts after the line was taken, so at least two probes are made.
    do {
        QCOMPARE(client.ask(kProbe), QByteArray("!001001A0P\r"));
        ++probes;
    } while (!sim.process().waitForReadyRead(200) && probes < 20);
    QVERIFY(probes >= 2);
    QCOMPARE(reply(), QByteArray("OK addressed"));
    // Each malformed line gets "ERROR", its first word, a colon and a space, and the program keeps
    // serving.
    for (const QByteArray& bad : {QByteArray("insert 1FF"), QByteArray("plug now"),
                                  QByteArray("eject"), QByteArray("addressed 0")}) {
        const QByteArray reply = control(bad);
        QVERIFY2(reply.startsWith("ERROR " + bad.split(' ').first() + ": "), reply.constData());
    }
    // 5000 characters go past the longest line the control channel takes.
    const QByteArray overlong = control("remove " + QByteArray(5000, 'x'));
    QVERIFY2(overlong.startsWith("ERROR: a line over"), overlong.constData());
    // The chip still answers after the refused lines.
    QCOMPARE(client.ask(kProbe), QByteArray("!001001A0P\r"));

    // Pulled out: the open port fails and the link goes, as a USB adapter's would.
    QCOMPARE(client.ask("0007"), QByteArray("!Br\r"));
    QCOMPARE(client.ask(writeChunk(0x100, eight)), writeAnswer(0x100, eight));
    QSignalSpy errors(&client.port, &QSerialPort::errorOccurred);
    QCOMPARE(control("unplug"), QByteArray("OK unplug"));
    QTRY_VERIFY_WITH_TIMEOUT(!errors.isEmpty(), kTimeoutMs);
    QVERIFY(!QFileInfo(link).isSymLink());
    client.port.close();
    // A second unplug while already out is still answered OK.
    QCOMPARE(control("unplug"), QByteArray("OK unplug"));

    // Put back: a new terminal behind the link, a board that starts afresh, the same chip.
    const QByteArray plugged = control("plug");
    QVERIFY2(plugged.startsWith("OK plug /"), plugged.constData());
    QCOMPARE(QFileInfo(link).symLinkTarget(), QString::fromLocal8Bit(plugged.mid(8)));
    Client again;
    QVERIFY2(again.open(link), qPrintable(again.port.errorString()));
    QCOMPARE(again.ask("0006"), QByteArray("!000601\r"));
    QElapsedTimer timer;
    timer.start();
    const QByteArray answer = again.ask(readChunk(0x100));
    const qint64 elapsedNs = timer.nsecsElapsed();
    // The chip kept the eight bytes written before the unplug; the rest of the chunk is pattern.
    QCOMPARE(answer, "!" + readBody(0x100, eight + patternOf(ChipKind::AA16).mid(0x108, 8)) + "\r");
    // Realistic timing holds on the new terminal: command and answer took their line time.
    QVERIFY2(elapsedNs
                 >= (readChunk(0x100).size() + 2 + answer.size()) * 10 * 1'000'000'000LL / 115200,
             qPrintable(QString::number(elapsedNs)));
    QCOMPARE(sim.terminate(), 0);
    QVERIFY(!QFileInfo::exists(fifo) && !QFileInfo(link).isSymLink());
    QCOMPARE(readStats(statsFile).value("realistic"), 1);
}

// The same hands as methods, for tests that run the adapter in their own process.
void TestAdapterSim::socketAndCableInProcess()
{
    SimOptions options;
    options.device = ChipKind::AA02;
    options.content = SimOptions::Content::Pattern;
    options.linkPath = dir_.filePath("ttyInProcess");
    SimulatedAdapter adapter;
    QVERIFY2(adapter.start(options), qPrintable(adapter.errorString()));
    // After start the cable is in and a chip is seated.
    QVERIFY(adapter.isPlugged() && adapter.chipSeated());
    Client client;
    QVERIFY(client.open(adapter.portPath()));

    const QByteArray eight = QByteArray::fromHex("0011223344556677");
    QCOMPARE(client.ask(writeChunk(0x10, eight)), writeAnswer(0x10, eight));
    QByteArray first = patternOf(ChipKind::AA02);
    first.replace(0x10, 8, eight);
    QCOMPARE(adapter.chipImage(), first);
    // removeChip() returns the image of the chip taken out, with the written bytes.
    QCOMPARE(adapter.removeChip(), first);
    QVERIFY(!adapter.chipSeated());
    // With the socket empty both the image and a second removal are empty.
    QCOMPARE(adapter.chipImage(), QByteArray());
    QCOMPARE(adapter.removeChip(), QByteArray());
    QCOMPARE(client.ask(kProbe), QByteArray("!0010NA0P\r"));

    adapter.insertChip(SimOptions::Content::Fill, 0x00);
    // A 24AA02 holds 256 bytes, all set to the fill.
    QCOMPARE(adapter.chipImage(), QByteArray(256, 0x00));
    // insertChip() without arguments seats the start content, the pattern here.
    adapter.insertChip();
    QCOMPARE(adapter.chipImage(), patternOf(ChipKind::AA02));
    QCOMPARE(client.ask(kProbe), QByteArray("!001001A0P\r"));

    QSignalSpy errors(&client.port, &QSerialPort::errorOccurred);
    QVERIFY(adapter.unplug());
    QVERIFY(!adapter.isPlugged() && adapter.isRunning());
    // While unplugged there is no terminal path, and the link is removed.
    QCOMPARE(adapter.portPath(), QString());
    QVERIFY(!QFileInfo(options.linkPath).isSymLink());
    QTRY_VERIFY_WITH_TIMEOUT(!errors.isEmpty(), kTimeoutMs);
    client.port.close();
    // unplug() on an adapter that is already unplugged still returns true, as plug() does below
    // when it is already plugged.
    QVERIFY(adapter.unplug());
    // The socket works while the cable is out.
    adapter.insertChip(SimOptions::Content::Fill, 0x33);

    QVERIFY2(adapter.plug(), qPrintable(adapter.errorString()));
    QVERIFY(adapter.plug());
    QVERIFY(adapter.isPlugged());
    QCOMPARE(QFileInfo(options.linkPath).symLinkTarget(), adapter.portPath());
    Client again;
    QVERIFY(again.open(options.linkPath));
    // The chip filled while the cable was out reads 0x33 through the new terminal.
    const ReadAnswer read = decodeReadAnswer(body(again.ask(readChunk(0x40))));
    QCOMPARE(read.data, QByteArray(16, 0x33));

    QVERIFY(adapter.stop());
    // After stop() both plug() and unplug() return false.
    QVERIFY(!adapter.plug() && !adapter.unplug());
    QVERIFY(!QFileInfo(options.linkPath).isSymLink());
}

// --state: what one run leaves on the chip, the next one finds, whatever its start content.
void TestAdapterSim::stateBetweenRuns()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString state = folder.filePath("chip.state");
    const QByteArray eight = QByteArray::fromHex("0011223344556677");
    QByteArray expected = patternOf(ChipKind::AA02);
    expected.replace(0xF8, 8, eight);
    {
        Program sim;
        QVERIFY(sim.start({"--device", "24AA02", "--pattern", "--state", state}));
        Client client;
        QVERIFY(client.open(sim.path()));
        QCOMPARE(client.ask(writeChunk(0xF8, eight)), writeAnswer(0xF8, eight));
        QCOMPARE(sim.terminate(), 0);
    }
    // The state file holds the chip image at the end of the run: the pattern with the eight
    // written bytes.
    QCOMPARE(readFile(state).toHex(), expected.toHex());
    // Only the file itself is left: its temporary name went with the rename.
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::System), QStringList{"chip.state"});

    Program sim;
    // Started with a fill of 00, the chip still comes up with what the state file holds.
    QVERIFY(sim.start({"--device", "24AA02", "--fill", "00", "--state", state}));
    Client client;
    QVERIFY(client.open(sim.path()));
    const ReadAnswer read = decodeReadAnswer(body(client.ask(readChunk(0xF0))));
    QCOMPARE(read.data.toHex(), expected.mid(0xF0, 16).toHex());
    QCOMPARE(sim.terminate(), 0);
}

void TestAdapterSim::stateRefused_data()
{
    QTest::addColumn<QString>("make");  // what is at the state file's path
    QTest::addColumn<bool>("atStart");  // refused by start(), or else by stop()
    QTest::addColumn<QString>("message");

    QTest::newRow("one byte short")
        << "255 bytes" << true << "holds 255 bytes, not the 256 of a 24AA02";
    QTest::newRow("one byte over")
        << "257 bytes" << true << "holds 257 bytes, not the 256 of a 24AA02";
    QTest::newRow("empty") << "0 bytes" << true << "holds 0 bytes, not the 256 of a 24AA02";
    QTest::newRow("a folder") << "folder" << true << "is not a regular file";
    // A path in a missing folder passes start, since there is nothing to read, and fails when
    // stop() writes.
    QTest::newRow("in a folder that is not there") << "no folder" << false << "cannot write";
}

// A state file that cannot be the chip is refused at start, naming the file; one that cannot be
// written is said at stop.
void TestAdapterSim::stateRefused()
{
    QFETCH(QString, make);
    QFETCH(bool, atStart);
    QFETCH(QString, message);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    SimOptions options;
    options.device = ChipKind::AA02;
    options.statePath = folder.filePath("chip.state");
    // "folder" puts a folder at the path and "no folder" moves the path into a missing folder. Any
    // other value writes that many 'x' bytes, so "255 bytes" gives 255.
    if (make == "folder") QVERIFY(QDir(folder.path()).mkdir("chip.state"));
    else if (make == "no folder") options.statePath = folder.filePath("gone/chip.state");
    else QVERIFY(writeBytes(options.statePath, QByteArray(make.split(' ').first().toInt(), 'x')));

    SimulatedAdapter adapter;
    // start() succeeds exactly when the refusal is expected only at stop.
    QCOMPARE(adapter.start(options), !atStart);
    if (!atStart) QVERIFY(!adapter.stop());
    QVERIFY2(adapter.errorString().contains(message), qPrintable(adapter.errorString()));
    // Every refusal names the state file's path.
    QVERIFY2(adapter.errorString().contains(options.statePath), qPrintable(adapter.errorString()));
}

// With the socket empty at stop there is no chip to keep: the file stays as it was, and the
// chip dump is empty.
void TestAdapterSim::stateKeptWithTheSocketEmpty()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    SimOptions options;
    options.device = ChipKind::AA00;
    options.statePath = folder.filePath("chip.state");
    options.chipDumpPath = folder.filePath("chip.bin");
    const QByteArray kept = QByteArray::fromHex("00112233445566778899AABBCCDDEEFF");
    QVERIFY(writeBytes(options.statePath, kept));

    SimulatedAdapter adapter;
    QVERIFY2(adapter.start(options), qPrintable(adapter.errorString()));
    // A 24AA00 holds 16 bytes, so the 16 bytes in the file are taken as the chip.
    QCOMPARE(adapter.chipImage(), kept);
    QCOMPARE(adapter.removeChip(), kept);
    QVERIFY(adapter.stop());
    QCOMPARE(readFile(options.statePath), kept);
    QVERIFY(QFileInfo::exists(options.chipDumpPath));
    // The chip dump is written even with the socket empty, and it is empty.
    QCOMPARE(readFile(options.chipDumpPath), QByteArray());

    // A chip seated again is a fresh one, and it is what the file keeps.
    QVERIFY(adapter.start(options));
    adapter.insertChip();
    QVERIFY(adapter.stop());
    // A chip seated without content holds 16 bytes of 0xFF, and that image replaces the file.
    QCOMPARE(readFile(options.statePath), QByteArray(16, char(0xFF)));
}

void TestAdapterSim::trafficLog()
{
    const QString logPath = dir_.filePath("traffic.log");
    Program sim;
    // The second answer, the one to "0017", is dropped.
    QVERIFY(sim.start({"--traffic-log", logPath, "--drop", "2"}));
    Client client;
    QVERIFY(client.open(sim.path()));
    // The "zz" before '$' is not part of a frame and does not appear in the log.
    client.port.write("zz$0000\r");
    QCOMPARE(client.frames(1), QByteArray("!0000022600\r"));
    // Three frames in one write. The second holds a control byte and a backslash and gets no
    // answer, and 0017's answer is dropped, so the next frame to arrive answers "0006".
    client.port.write(QByteArray("$0017\r$00\x01\\\r$0006\r"));
    QCOMPARE(client.frames(1), QByteArray("!000601\r"));

    const QByteArrayList lines = readFile(logPath).split('\n');
    QByteArrayList entries;
    double last = 0;
    for (const QByteArray& line : lines) {
        if (line.isEmpty()) continue;
        const qsizetype space = line.indexOf(' ');
        bool ok = false;
        const double seconds = line.left(space).toDouble(&ok);
        QVERIFY2(ok && seconds >= 0, line.constData());
        // Only IN times must rise from line to line; OUT and DROP lines are not checked for order.
        if (line.mid(space + 1).startsWith("IN ")) {
            QVERIFY(seconds >= last);
            last = seconds;
        }
        entries << line.mid(space + 1);
    }
    // The log escapes CR as \r, byte 0x01 as \x01 and a backslash as two, and shows dropped
    // answers as DROP lines.
    const QByteArrayList expected{
        "IN $0000\\r",        "OUT !0000022600\\r", "IN $0017\\r",    "DROP !0017\\r",
        "IN $00\\x01\\\\\\r", "IN $0006\\r",        "OUT !000601\\r",
    };
    QCOMPARE(entries, expected);
    QCOMPARE(sim.terminate(), 0);
}

void TestAdapterSim::stopsCleanly_data()
{
    QTest::addColumn<bool>("byStdin");
    QTest::newRow("SIGTERM") << false;
    QTest::newRow("standard input closed") << true;
}

void TestAdapterSim::stopsCleanly()
{
    QFETCH(bool, byStdin);
    const QString statsFile = dir_.filePath("stop.stats");
    // Removing the file left by the other row makes the check read this run's numbers.
    QFile::remove(statsFile);
    QStringList arguments{"--stats", statsFile};
    if (byStdin) arguments << "--exit-on-stdin-close";
    Program sim;
    QVERIFY(sim.start(arguments));
    Client client;
    QVERIFY(client.open(sim.path()));
    QCOMPARE(client.ask("0000"), QByteArray("!0000022600\r"));

    if (byStdin) {
        // The line written is ignored; only the end of input stops the program.
        sim.process().write("ignored input\n");
        sim.process().closeWriteChannel();
        QCOMPARE(sim.waitForExit(), 0);
    } else {
        QCOMPARE(sim.terminate(), 0);
    }
    // The stats file is written on both ways of stopping.
    QCOMPARE(readStats(statsFile).value("frames_in"), 1);
}

void TestAdapterSim::commandLine()
{
    QProcess help;
    help.start(QStringLiteral(ADAPTER_SIM_PATH), {"--help"});
    QVERIFY(help.waitForFinished(kTimeoutMs));
    const QByteArray text = help.readAllStandardOutput();
    QVERIFY(text.contains("READY"));
    for (const char* option :
         {"--device",     "--content",      "--fill",         "--pattern",
          "--realistic",  "--flash-ms",     "--ping-from",    "--split",
          "--late",       "--drop",         "--garble",       "--junk",
          "--reject-hex", "--hangup-after", "--traffic-log",  "--flash-dump",
          "--chip-dump",  "--stats",        "--link",         "--exit-on-stdin-close",
          "--erase-ms",   "--status-after", "--no-chip",      "--write-protect",
          "--control",    "--state",        "--late-command", "--silent-from"})
        QVERIFY2(text.contains(option), option);
    QVERIFY(text.contains("--damage"));

    // Each line is refused before the ready line, among them a chip size not known, a fill over
    // one byte, two contents at once and damage options that clash.
    for (const QStringList& bad :
         {QStringList{"--device", "24AA128"}, QStringList{"--fill", "1FF"},
          QStringList{"--drop", "0"}, QStringList{"--reject-hex", "2"},
          QStringList{"--status-after", "Bw"}, QStringList{"--fill", "00", "--pattern"},
          QStringList{"--damage", "all:bogus"}, QStringList{"--damage", "x-:cut"},
          QStringList{"--damage", "2-:cut", "--damage", "all:digit"},
          QStringList{"--late-command", "3"}, QStringList{"--late-command", "3:-1"},
          QStringList{"--silent-from", "0"}}) {
        QProcess process;
        process.start(QStringLiteral(ADAPTER_SIM_PATH), bad);
        QVERIFY(process.waitForFinished(kTimeoutMs));
        QCOMPARE(process.exitCode(), 2);
        QVERIFY(process.readAllStandardOutput().isEmpty());  // no READY line
    }

    // Someone else's file at the control FIFO's path is never replaced.
    const QString taken = dir_.filePath("taken");
    QVERIFY(writeBytes(taken, "mine"));
    Program refused;
    // A regular file at the control path makes the program refuse, exit with 1 and leave the file
    // as it was.
    QVERIFY(!refused.start({"--control", taken}));
    QCOMPARE(refused.waitForExit(), 1);
    QCOMPARE(readFile(taken), QByteArray("mine"));

    // Content from a file laid over the fill.
    const QString content = dir_.filePath("content.bin");
    {
        QFile file(content);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromHex("0102030405"));
    }
    Program sim;
    QVERIFY(sim.start({"--device", "24AA00", "--fill", "5a", "--content", content}));
    Client client;
    QVERIFY(client.open(sim.path()));
    const ReadAnswer read = decodeReadAnswer(body(client.ask(readChunk(0))));
    // The five bytes from the file come first, and the remaining eleven of the chunk keep the 0x5A
    // fill.
    QCOMPARE(read.data, QByteArray::fromHex("0102030405") + QByteArray(11, 0x5A));
    QCOMPARE(sim.terminate(), 0);

    // Other makers' names for the same chips.
    for (const auto& [name, size] : {std::pair{"AT24C02", 256}, std::pair{"24lc32a", 4096}}) {
        const QString dump = dir_.filePath("alias.bin");
        Program aliased;
        QVERIFY2(aliased.start({"--device", name, "--chip-dump", dump}), name);
        QCOMPARE(aliased.terminate(), 0);
        // Each alias gives a dump of its chip's size: 256 bytes for AT24C02, 4096 for 24lc32a.
        QCOMPARE(readFile(dump).size(), size);
    }
}

void TestAdapterSim::inProcessAdapter()
{
    SimOptions options;
    options.device = ChipKind::AA08;
    options.content = SimOptions::Content::Pattern;
    options.statsPath = dir_.filePath("inprocess.stats");
    options.chipDumpPath = dir_.filePath("inprocess.bin");

    SimulatedAdapter adapter;
    QVERIFY2(adapter.start(options), qPrintable(adapter.errorString()));
    QVERIFY(adapter.isRunning());
    Client client;
    QVERIFY(client.open(adapter.portPath()));
    // This thread only waits on the port: the answer comes from the service's own thread.
    const ReadAnswer read = decodeReadAnswer(body(client.ask(readChunk(0x3F0))));
    QCOMPARE(read.base, 0x3F0);
    QCOMPARE(read.data, patternOf(ChipKind::AA08).mid(0x3F0, 16));
    // framesIn counts the one read chunk.
    QCOMPARE(adapter.stats().framesIn, 1u);
    client.port.close();

    QVERIFY(adapter.stop());
    QVERIFY(!adapter.isRunning());
    // A second stop() on a stopped adapter still returns true.
    QVERIFY(adapter.stop());
    QCOMPARE(readFile(options.chipDumpPath), patternOf(ChipKind::AA08));
    QCOMPARE(readStats(options.statsPath).value("frames_in"), 1);

    // The hang-up fault ends the service by itself and says so.
    SimOptions hangup;
    // The service hangs up after answering one command.
    hangup.faults.hangupAfter = 1;
    std::atomic<bool> hungUp = false;
    SimulatedAdapter second;
    // The callback may run on the service's thread, so it only sets an atomic flag.
    second.setHangupCallback([&hungUp] { hungUp = true; });
    QVERIFY(second.start(hangup));
    Client other;
    QVERIFY(other.open(second.portPath()));
    QCOMPARE(other.ask("0017"), QByteArray("!0017\r"));
    QTRY_VERIFY_WITH_TIMEOUT(hungUp, kTimeoutMs);
    QVERIFY(!second.isRunning());
    // stop() after the service ended by itself still returns true.
    QVERIFY(second.stop());
}

QTEST_MAIN(TestAdapterSim)
#include "tst_adaptersim.moc"
