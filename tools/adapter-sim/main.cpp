// adapter-sim: the I2C-master adapter board and a 24AA chip behind it, on a pseudo-terminal.
//
// Protocol for whoever starts it: the first line on standard output is "READY <terminal path>",
// flushed as soon as the terminal can be opened. The program then serves the terminal until
// SIGTERM or SIGINT, until standard input closes (with --exit-on-stdin-close), or until the
// hang-up fault closed the line; then it writes the state, dump and statistics files and exits
// with 0, or 1 when a file could not be written or the start failed. Bad options exit with 2.
// With --control, every command line read from the FIFO gets one reply line on standard output
// after the ready line (simcontrol.h).

#include "simcontrol.h"
#include "simulatedadapter.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// Thrown by any option check that fails; main catches it, prints the message and exits with 2.
struct Usage {
    QString message;
};

// The option's text must parse as an int and be at least least. For example, --ping-from 0 or
// --ping-from x throws.
int number(const QCommandLineParser& parser, const QString& name, int least)
{
    bool ok = false;
    const int value = parser.value(name).toInt(&ok);
    if (!ok || value < least)
        throw Usage{
            QStringLiteral("--%1 needs a whole number of at least %2").arg(name).arg(least)};
    return value;
}

// A non-negative time of at most an hour, given in units of unitNs nanoseconds.
qint64 duration(const QString& text, const QString& name, double unitNs, const char* unitName)
{
    bool ok = false;
    // The hour limit is 3.6e12 ns and is checked on the double product before the cast, so no huge
    // value reaches qint64. For example, --late 1500 with unitNs 1e6 gives 1.5e9 ns, and
    // --packet-us 250 with 1e3 gives 250000 ns. The cast drops any fraction of a nanosecond.
    const double value = text.toDouble(&ok);
    if (!ok || value < 0 || value * unitNs > 3.6e12)
        throw Usage{QStringLiteral("--%1 needs a time in %2").arg(name, QLatin1String(unitName))};
    return qint64(value * unitNs);
}

qint64 milliseconds(const QString& text, const QString& name)
{
    return duration(text, name, 1e6, "milliseconds");
}

QSet<int> commandNumbers(const QCommandLineParser& parser, const QString& name)
{
    // An option given twice with the same number counts once. An absent option gives an empty set.
    QSet<int> numbers;
    for (const QString& text : parser.values(name)) {
        bool ok = false;
        const int n = text.toInt(&ok);
        if (!ok || n < 1)
            throw Usage{QStringLiteral("--%1 needs a command number from 1").arg(name)};
        numbers.insert(n);
    }
    return numbers;
}

// Text with \r, \n, \\ and \xHH escapes, the way the traffic log writes bytes.
QByteArray unescape(const QString& text)
{
    const QByteArray in = text.toLatin1();
    QByteArray out;
    for (qsizetype i = 0; i < in.size(); ++i) {
        // A backslash that is the last character is kept as it is.
        if (in[i] != '\\' || i + 1 == in.size()) {
            out += in[i];
            continue;
        }
        const char c = in[++i];
        if (c == 'r') out += '\r';
        else if (c == 'n') out += '\n';
        else if (c == 'x' && i + 2 < in.size()) {
            bool ok = false;
            const int value = in.mid(i + 1, 2).toInt(&ok, 16);
            // Two characters that are not hexadecimal, as in "\xG1", are refused rather than taken
            // literally.
            if (!ok) throw Usage{QStringLiteral("--junk: bad \\x escape")};
            out += char(value);
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

SimOptions readOptions(const QCommandLineParser& parser)
{
    // Defaults come from SimOptions; only options that were given override them. Each check throws
    // Usage on the first problem.
    SimOptions options;
    if (parser.isSet("device")) {
        const auto kind = chipKindFromName(parser.value("device"));
        if (!kind) throw Usage{QStringLiteral("--device must be one of ") + chipNames()};
        options.device = *kind;
    }
    if (parser.isSet("fill") && parser.isSet("pattern"))
        throw Usage{QStringLiteral("--fill and --pattern exclude each other")};
    if (parser.isSet("fill")) {
        bool ok = false;
        // Parsed in base 16, so "ff" and "FF" both give 255, and "100" is refused as over a byte.
        const uint value = parser.value("fill").toUInt(&ok, 16);
        if (!ok || value > 0xFF) throw Usage{QStringLiteral("--fill needs a byte in hexadecimal")};
        options.fill = quint8(value);
    }
    if (parser.isSet("pattern")) options.content = SimOptions::Content::Pattern;
    if (parser.isSet("content")) {
        QFile file(parser.value("content"));
        if (!file.open(QIODevice::ReadOnly))
            throw Usage{
                QStringLiteral("cannot read %1: %2").arg(file.fileName(), file.errorString())};
        // The whole file is taken. Bytes beyond the chip's size are not rejected here.
        options.contentBytes = file.readAll();
    }
    options.realistic = parser.isSet("realistic");
    if (parser.isSet("packet-us"))
        options.timing.packetLatencyNs =
            duration(parser.value("packet-us"), "packet-us", 1e3, "microseconds");
    if (parser.isSet("flash-ms"))
        options.timing.flashRecordNs = milliseconds(parser.value("flash-ms"), "flash-ms");
    if (parser.isSet("erase-ms"))
        options.timing.eraseNs = milliseconds(parser.value("erase-ms"), "erase-ms");

    SimFaults& faults = options.faults;
    if (parser.isSet("ping-from")) faults.pingFrom = number(parser, "ping-from", 1);
    if (parser.isSet("split")) faults.splitPauseNs = milliseconds(parser.value("split"), "split");
    if (parser.isSet("late")) faults.lateNs = milliseconds(parser.value("late"), "late");
    faults.drop = commandNumbers(parser, "drop");
    faults.garble = commandNumbers(parser, "garble");
    // Example: "86:cut" puts Cut at command 86. "5-:digit" chops the dash and sets damageFrom 5.
    // "all:extra" becomes damageFrom 1. A second "N:how" for the same N replaces the first.
    for (const QString& text : parser.values("damage")) {
        static const QHash<QString, AnswerDamage> kinds{
            {QStringLiteral("digit"), AnswerDamage::DropDigit},
            {QStringLiteral("cut"), AnswerDamage::Cut},
            {QStringLiteral("address"), AnswerDamage::WrongAddress},
            {QStringLiteral("extra"), AnswerDamage::ExtraChar}};
        // "N:how" one command, "N-:how" every one from N on, "all:how" every one.
        const qsizetype colon = text.indexOf(QLatin1Char(':'));
        QString which = text.left(colon);
        const bool onward = which == QLatin1String("all") || which.endsWith(QLatin1Char('-'));
        if (which == QLatin1String("all")) which = QStringLiteral("1");
        else if (onward) which.chop(1);
        bool ok = false;
        const int n = which.toInt(&ok);
        const auto kind = kinds.constFind(text.mid(colon + 1));
        // Without a colon, left(-1) and mid(0) give the whole text, so the colon test is what
        // rejects "86".
        if (colon < 0 || !ok || n < 1 || kind == kinds.cend())
            throw Usage{QStringLiteral("--damage needs N:HOW, N-:HOW or all:HOW with HOW one of "
                                       "digit, cut, address, extra, for example 86:cut")};
        if (!onward) {
            faults.damage.insert(n, *kind);
        } else {
            // Only one onward rule fits in damageFrom, so a second N- or all form is an error
            // rather than a silent replacement.
            if (faults.damageFrom > 0)
                throw Usage{QStringLiteral("--damage takes one N-:HOW or all:HOW")};
            faults.damageFrom = n;
            faults.damageFromHow = *kind;
        }
    }
    // Example: "3:1500" maps command 3 to 1.5e9 ns. The milliseconds part goes through the same
    // hour limit. A repeated command number keeps the last value.
    for (const QString& text : parser.values("late-command")) {
        const qsizetype colon = text.indexOf(QLatin1Char(':'));
        bool ok = false;
        const int n = text.left(colon).toInt(&ok);
        if (colon < 0 || !ok || n < 1)
            throw Usage{QStringLiteral("--late-command needs N:MS, for example 3:1500")};
        faults.lateCommandNs.insert(n, milliseconds(text.mid(colon + 1), "late-command"));
    }
    if (parser.isSet("silent-from")) faults.silentFrom = number(parser, "silent-from", 1);
    if (parser.isSet("junk")) faults.junk = unescape(parser.value("junk"));
    for (const QString& text : parser.values("reject-hex")) {
        const QStringList parts = text.split(QLatin1Char(':'));
        bool ok = false;
        const int line = parts.value(0).toInt(&ok);
        // The letter must be one printable non-blank ASCII character, 0x21 to 0x7E. So "3:s" is
        // taken, while "3: " and "3:sx" are refused.
        if (parts.size() != 2 || !ok || line < 1 || parts[1].size() != 1
            || parts[1][0].unicode() > 0x7E || parts[1][0].unicode() < 0x21)
            throw Usage{QStringLiteral("--reject-hex needs LINE:LETTER, for example 3:s")};
        faults.rejectHex.insert(line, char(parts[1][0].unicode()));
    }
    for (const QString& text : parser.values("status-after")) {
        // Only the first colon splits, so STATUS may itself contain colons.
        const qsizetype colon = text.indexOf(QLatin1Char(':'));
        const QByteArray after = text.left(colon).toLatin1();
        const QByteArray status = text.mid(colon + 1).toLatin1();
        // colon < 1 rejects both a missing colon (-1) and an empty ANSWER (0). An empty STATUS
        // ("Bb:") is allowed. A CR in either would end the frame early, so both are refused.
        if (colon < 1 || after.contains('\r') || status.contains('\r'))
            throw Usage{QStringLiteral("--status-after needs ANSWER:STATUS, for example Bb:Bw")};
        faults.statusAfter.append({after, status});
    }
    if (parser.isSet("hangup-after")) faults.hangupAfter = number(parser, "hangup-after", 1);
    faults.noChip = parser.isSet("no-chip");
    faults.writeProtect = parser.isSet("write-protect");

    // Options that were not given leave these paths empty.
    options.trafficLogPath = parser.value("traffic-log");
    options.flashDumpPath = parser.value("flash-dump");
    options.chipDumpPath = parser.value("chip-dump");
    options.statsPath = parser.value("stats");
    options.linkPath = parser.value("link");
    options.statePath = parser.value("state");
    return options;
}

// The control channel: a FIFO this program makes and removes, read one line at a time.
class ControlFifo {
public:
    // Owns the FIFO's descriptor and its path. Copying is deleted so that only one destructor
    // closes and unlinks them.
    ControlFifo() = default;
    ControlFifo(const ControlFifo&) = delete;
    ControlFifo& operator=(const ControlFifo&) = delete;
    ~ControlFifo()
    {
        // Unlinks only a FIFO that was opened. When the open failed, make has already removed what
        // it made.
        if (fd_ < 0) return;
        ::close(fd_);
        ::unlink(path_.constData());
    }

    bool make(const QString& path)
    {
        path_ = QFile::encodeName(path);
        // Never replace a file that is already there: the path was given by the user.
        if (::mkfifo(path_.constData(), 0600) != 0) {
            std::fprintf(stderr, "adapter-sim: cannot make the control FIFO %s: %s\n",
                         path_.constData(), qPrintable(qt_error_string(errno)));
            return false;
        }
        // Open for writing too, so the FIFO never reaches its end when a writer closes it.
        fd_ = ::open(path_.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd_ >= 0) return true;
        std::fprintf(stderr, "adapter-sim: cannot open the control FIFO %s: %s\n",
                     path_.constData(), qPrintable(qt_error_string(errno)));
        ::unlink(path_.constData());
        return false;
    }

    int fd() const { return fd_; }

    // The complete lines that have arrived, blank ones left out; an empty one stands for a line
    // too long to be a command, which is not taken.
    QByteArrayList takeLines()
    {
        char chunk[4096];
        ssize_t n = 0;
        while ((n = ::read(fd_, chunk, sizeof chunk)) > 0) pending_.append(chunk, n);
        QByteArrayList lines;
        for (qsizetype end = 0; (end = pending_.indexOf('\n')) >= 0;) {
            // trimmed removes a CR and surrounding blanks, so "remove\r\n" and "  remove" give the
            // same command.
            const QByteArray line = pending_.left(end).trimmed();
            pending_.remove(0, end + 1);
            // While a line is being refused, the first newline only ends it. That piece is
            // dropped, and lines after it are taken normally.
            if (std::exchange(overlong_, false)) continue;  // the rest of one already refused
            // A line that arrived whole in one call but is over kMaxLine is reported by an empty
            // entry, which main turns into an error reply.
            if (!line.isEmpty()) lines << (line.size() > kMaxLine ? QByteArray() : line);
        }
        // An unfinished line already over the limit is reported once, here. Its bytes are then
        // thrown away at the end of each call, so pending_ never grows past one read's worth.
        if (pending_.size() > kMaxLine && !overlong_) {
            lines << QByteArray();
            overlong_ = true;
        }
        if (overlong_) pending_.clear();
        return lines;
    }

    static constexpr qsizetype kMaxLine = 4096;

private:
    QByteArray path_;
    int fd_ = -1;
    QByteArray pending_;
    bool overlong_ = false;  //!< the line being received is refused; its rest is dropped
};

}  // namespace

int main(int argc, char* argv[])
{
    // The stop signals are taken from a signalfd by the main thread; blocked before any thread
    // exists, so no thread ever dies of them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // Writes to a pipe or terminal whose reader has gone then fail with EPIPE instead of ending
    // the process before its files are written.
    std::signal(SIGPIPE, SIG_IGN);

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("adapter-sim"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Simulated I2C-master adapter with a 24AA EEPROM, served on a pseudo-terminal, 8N1.\n"
        "The line runs at the speed the host sets when it opens the terminal (115200 until then);\n"
        "with --realistic every byte takes its time at that speed.\n"
        "The first line on standard output is \"READY <terminal path>\"; open that path as the\n"
        "adapter's serial port. Runs until SIGTERM/SIGINT (or standard input closes, when asked),\n"
        "then writes the dump and statistics files. Commands are counted from 1 over every\n"
        "complete \"$...\" frame received; HEX lines from 1 since the boot loader was entered."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOptions({
        {"device",
         "Chip behind the adapter: " + chipNames()
             + " (default 24AA16), or the same chip as 24LCnn, 24FCnn, 24Cnn, AT24Cnn, M24Cnn "
               "or CAT24Cnn, with or without a revision letter (24LC02B).",
         "name"},
        {"content",
         "Raw binary file laid over the chip from address 0 (bytes beyond the chip are ignored).",
         "file"},
        {"fill", "Fill the chip with this byte, in hexadecimal (default FF).", "hh"},
        {"pattern", "Fill the chip with a pattern in which every byte depends on its address."},
        {"realistic",
         "Realistic timing: the serial line in and out at the terminal's speed, I2C at 400 kHz, "
         "5 ms write cycle, flash time per record. Without it answers go out at once."},
        {"flash-ms", "Boot loader flash time per accepted data record (default 2).", "ms"},
        {"erase-ms",
         "Boot loader: the erase takes this long before \"Be\" is sent, with or without "
         "--realistic (default 0).",
         "ms"},
        {"packet-us",
         "Realistic timing: answer bytes reach the host in packets, at most this many "
         "microseconds after the oldest byte of a packet, and at once with an "
         "answer's closing CR, as through a USB serial bridge (default 0: byte by byte at the line rate).",
         "us"},
        {"ping-from", "Fault: answer the ping only from its n-th try.", "n"},
        {"split", "Fault: send every answer in two pieces, this many milliseconds apart.", "ms"},
        {"late", "Fault: hold every answer back this many milliseconds.", "ms"},
        {"drop", "Fault: never answer command n (repeatable).", "n"},
        {"garble",
         "Fault: garble the answer to command n: its code stays, the rest becomes '?' (repeatable).",
         "n"},
        {"damage",
         "Fault: damage the answer to command n (repeatable), or with n- or all the answers to "
         "every command from n or from the first on (once; n:how still chooses for its command): "
         "'digit' loses the character in the middle of its body, 'cut' ends the body after its "
         "first half, 'address' echoes the word address of a script 0x10 lower than the one sent, "
         "'extra' adds a blank before the CR (code and echoes stay right).",
         "n:how"},
        {"late-command",
         "Fault: hold the answer to command n back this many milliseconds more (repeatable). "
         "Answers never overtake one another: those after it queue behind it, so a host that gave "
         "up on it finds it on the line before the answer to its next command.",
         "n:ms"},
        {"silent-from",
         "Fault: from command n on the adapter hangs: it carries out nothing and answers nothing.",
         "n"},
        {"junk",
         "Fault: send these bytes before every answer, outside its frame (\\r \\n \\xHH escapes).",
         "text"},
        {"reject-hex",
         "Fault: answer HEX line n with \"!B\" + letter instead of checking it, e.g. 3:s (repeatable).",
         "n:letter"},
        {"status-after",
         "Fault: send the frame \"!\" + STATUS + CR right behind every answer whose body is "
         "ANSWER, in the same burst, e.g. Bb:Bw (repeatable; an empty STATUS sends an empty "
         "frame).",
         "answer:status"},
        {"hangup-after",
         "Fault: close the terminal, as an unplugged cable, once command n is answered; "
         "the program then ends.",
         "n"},
        {"no-chip",
         "Fault: the socket starts empty: the adapter answers every script at its first byte sent "
         "with \"N\", the byte and \"P\" (not acknowledged), until a chip is inserted."},
        {"write-protect",
         "Fault: the chip's write-protect pin is high: it acknowledges writes and keeps its content."},
        {"traffic-log",
         "Write every frame in and out to this file: seconds, IN/OUT/DROP, the exact bytes "
         "(\\r \\n \\\\ \\xHH escaped), one line each.",
         "file"},
        {"flash-dump",
         "At exit, write the boot loader flash from address 0 to the highest byte programmed "
         "(unprogrammed bytes FF), as raw binary.",
         "file"},
        {"chip-dump",
         "At exit, write the seated chip's content as raw binary (an empty file when the socket is "
         "empty).",
         "file"},
        {"state",
         "Keep the chip's content in this file between runs: read at start when it exists (it "
         "must hold exactly the chip's size, and then stands for --fill, --pattern and --content), "
         "written at exit when a chip is seated (under a temporary name, synced, then renamed).",
         "file"},
        {"stats", "At exit, write the statistics and model constants, one key=value per line.",
         "file"},
        {"link",
         "Make a symbolic link at this path to the terminal (must not exist; removed while "
         "unplugged and at exit).",
         "path"},
        {"control",
         "Make a FIFO at this path (must not exist; removed at exit) and take operator commands "
         "from it, one per line: 'remove [FILE]' takes the chip out of its socket (FILE receives "
         "its content); 'insert [FILL]' seats a fresh chip of the same kind, in place of any chip "
         "there, with the start content or FILL: a byte in hexadecimal or 'pattern'; 'unplug' "
         "takes the terminal away as a pulled USB cable (the host's reads and writes fail); "
         "'plug' serves a new terminal and points --link at it; 'addressed [N]' answers once the "
         "host has had N (default 1) more I2C scripts carried out, each on the socket as it is "
         "by then (so a script that swaps chips knows the host has seen the empty socket), or "
         "after 10 s with an error. Each command gets one line on "
         "standard output once it has taken effect: \"OK <command>\" (\"OK plug <terminal "
         "path>\" for plug) or \"ERROR <command>: <reason>\".",
         "path"},
        {"exit-on-stdin-close", "Also end when standard input reaches its end."},
    });
    // Handles --help, --version and unknown options itself, ending the program there.
    parser.process(app);

    SimOptions options;
    try {
        // A Usage from any check ends the program with 2 before anything is created.
        options = readOptions(parser);
    } catch (const Usage& usage) {
        std::fprintf(stderr, "adapter-sim: %s\n", qPrintable(usage.message));
        return 2;
    }

    // The FIFO is there before the ready line, so whoever starts the program can write to it
    // at once.
    ControlFifo control;
    if (parser.isSet("control") && !control.make(parser.value("control"))) return 1;

    // The service thread only rings this; the main thread does the stopping.
    const int hungUp = ::eventfd(0, EFD_CLOEXEC);
    SimulatedAdapter adapter;
    adapter.setHangupCallback([hungUp] {
        const quint64 one = 1;
        [[maybe_unused]] const auto n = ::write(hungUp, &one, sizeof one);
    });
    // start is attempted only when the eventfd exists. Either failure ends with 1 before the ready
    // line.
    if (hungUp < 0 || !adapter.start(options)) {
        std::fprintf(stderr, "adapter-sim: %s\n", qPrintable(adapter.errorString()));
        return 1;
    }
    // Standard output to a pipe is fully buffered, so without the flush whoever started the
    // program would not see the ready line.
    std::printf("READY %s\n", qPrintable(adapter.portPath()));
    std::fflush(stdout);

    // The stop signals are blocked, so they stay pending and are reported through this descriptor.
    const int stopFd = ::signalfd(-1, &stopSignals, SFD_CLOEXEC);
    // poll ignores entries with a negative descriptor. So the stdin slot without
    // --exit-on-stdin-close, the control slot without --control, and a failed signalfd or eventfd
    // are never watched.
    pollfd fds[4] = {{stopFd, POLLIN, 0},
                     {hungUp, POLLIN, 0},
                     {parser.isSet("exit-on-stdin-close") ? STDIN_FILENO : -1, POLLIN, 0},
                     {control.fd(), POLLIN, 0}};
    for (;;) {
        // No timeout: the loop sleeps until an event. EINTR is retried; any other poll error
        // leaves the loop and goes on to stop, so the files are still written.
        if (::poll(fds, 4, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // A stop signal or the hang-up ends serving before any pending control lines or stdin are
        // looked at. The signal itself is never read, since the program is ending.
        if (fds[0].revents || fds[1].revents) break;
        if (fds[3].revents) {
            // Each line gets exactly one reply line, flushed at once, so a script writing commands
            // can wait for its answer.
            for (const QByteArray& line : control.takeLines()) {
                if (line.isEmpty())
                    std::printf("ERROR: a line over %d characters is not taken\n",
                                int(ControlFifo::kMaxLine));
                else std::printf("%s\n", runControlLine(adapter, line).constData());
                std::fflush(stdout);
            }
            // Polls again rather than falling through, so stdin is looked at on a later pass.
            continue;
        }
        if (fds[2].revents) {
            char discard[256];
            // Data on stdin is read and thrown away to clear the readiness. Only a read of 0 (end
            // of input) or an error ends the loop.
            if (::read(STDIN_FILENO, discard, sizeof discard) > 0)
                continue;  // input is not used; only its end counts
            break;
        }
    }

    // stop writes the state, dump and statistics files. A failure there is reported and turns the
    // exit status into 1.
    const bool ok = adapter.stop();
    if (!ok) std::fprintf(stderr, "adapter-sim: %s\n", qPrintable(adapter.errorString()));
    return ok ? 0 : 1;
}
