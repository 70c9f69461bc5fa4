/*
 * Turns eeprom-cli's command line into Options, and builds the help from the same two tables, so
 * the help lists exactly the options each subcommand accepts. parseArguments handles --help, help,
 * --version and the two-word pool subcommands, then hands the arguments to parseCommand for the
 * subcommand it finds. parseCommand gathers the arguments into values, flags and file names
 * through its take step, then checks and converts each of them into a field of Options. Any rule
 * that fails returns at once through usage, with its message and the usage exit code. A parse that
 * passes carries the Options and the done exit code.
 */
#include "clioptions.h"

#include "version.h"

#include <QDateTime>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QTimeZone>

#include <limits>

namespace cli {

namespace {

// One entry of the option table: name is matched after "--", shortName after a single "-".
struct OptionInfo {
    const char* name;
    char shortName;     //!< 0 when it has none
    // A null value makes the option a flag: take refuses a value attached to it and records it in
    // flags rather than in values.
    const char* value;  //!< what its value is called; nullptr for a flag
    const char* help;   //!< lines of at most 64 characters
};

// In the order the help lists them.
const OptionInfo kOptions[] = {
    {"port", 'p', "NAME",
     "The adapter's serial port, e.g. /dev/ttyUSB0. program takes it\n"
     "more than once: a site per adapter, all at once (a gang)."},
    {"ports", 0, "all", "program: a site on every port where an adapter answers."},
    {"auto", 0, nullptr,
     "program: each site programs a chip as soon as one is seated,\n"
     "then waits for it to be taken out; runs until Ctrl+C or SIGTERM."},
    {"simulate", 0, nullptr, "Use the built-in simulated adapter instead of a port."},
    {"simulate-state", 0, "FILE",
     "With --simulate: the simulated chip is kept in FILE from one run\n"
     "to the next (made by the first). Without it every run starts\n"
     "with a fresh chip."},
    {"device", 'd', "NAME",
     "24AA00, 24AA01, 24AA02, 24AA04, 24AA08, 24AA16, 24AA32, 24AA64,\n"
     "or the same chip as 24LCnn, 24FCnn, 24Cnn, AT24Cnn, M24Cnn or\n"
     "CAT24Cnn, with or without a revision letter (24LC02B); any case."},
    {"format", 'f', "text|bin|hex",
     "Image file format; by default from the extension (.txt, .bin,\n"
     ".hex). text is the programmer's own (address and 16 bytes a\n"
     "line). Needed for the file - (standard input or output)."},
    {"force", 0, nullptr,
     "Accept an image file larger than the device (the rest is not\n"
     "written or compared)."},
    {"no-verify", 0, nullptr, "Do not read the chip back after writing it."},
    {"all", 0, nullptr, "Every port that opens, and why each other one did not."},
    {"id", 0, "N", "Device ID, decimal."},
    {"id-length", 0, "L", "Bytes of the ID (1..8)."},
    {"id-dest", 0, "ADDR", "Address of the ID's lowest byte, hexadecimal (with or without 0x)."},
    {"crc", 0, "BEGIN:END@DEST",
     "CRC-16/UMTS over BEGIN..END stored at DEST, low byte first\n"
     "(hexadecimal addresses)."},
    {"serial-file", 0, "FILE", "Holds the next device ID, a decimal number on one line."},
    {"log", 0, "CSV",
     "Appends a row per chip: UTC time, port, device, ID (decimal and\n"
     "hex), CRC, result, seconds."},
    {"repeat", 0, nullptr, "Waits for Enter between chips (q and Enter to stop)."},
    {"yes", 'y', nullptr, "--repeat reads its Enter from a script, not a terminal, on purpose."},
    {"reprogram", 0, nullptr,
     "A chip that already holds the image with an ID and a CRC that\n"
     "check out gets a new ID (otherwise it is refused)."},
    {"only-file-data", 0, nullptr,
     "Write only the parts of the chip the file covers (an Intel HEX\n"
     "or short binary file); the rest of the chip stays as it is."},
    {"pool", 0, "URL",
     "A serial-number pool's database: sqlite:PATH, or\n"
     "postgresql://[USER@]HOST[:PORT]/DBNAME (the password from\n"
     "PGPASSWORD or ~/.pgpass, never on the command line)."},
    {"pool-name", 0, "NAME", "The pool in that database (default \"default\")."},
    {"station", 0, "NAME", "This bench in the pool's record (default: the host name)."},
    {"failure-policy", 0, "reuse|void",
     "The ID of a chip that failed goes out again (reuse, the\n"
     "default) or never again (void)."},
    {"job", 0, "FILE", "A job file (JSON): see the README's Production section."},
    {"lock-timeout", 0, "S",
     "How long a pool locked by another station is waited for\n"
     "(default 5 s)."},
    {"first", 0, "N", "pool create: the pool's first ID."},
    {"last", 0, "M", "pool create: its last ID (none: no end)."},
    {"step", 0, "S", "pool create: from one ID to the next (default 1)."},
    {"name", 0, "NAME", "pool create and show: the pool's name (default \"default\")."},
    {"since", 0, "TIME", "log: rows from then on (ISO 8601, UTC unless given)."},
    {"csv", 0, "FILE", "log: writes the record to FILE as CSV."},
    {"baud", 0, "N", "Baud rate for the firmware download (default 115200)."},
    {"quiet", 'q', nullptr, "No progress bar, nor a gang's lines of its sites."},
    {"json", 0, nullptr,
     "One JSON object with the result on standard output; a failure\n"
     "gives its text (\"error\") and its kind (\"error_kind\": usage,\n"
     "adapter, file or different)."},
};

// One entry of the subcommand table, which drives both parseCommand's checks and commandHelpText.
struct CommandInfo {
    const char* name;
    Command command;
    // parseCommand insists on exactly this many file names, or on none when --job is given.
    int files;     //!< how many files it takes
    // When set, or whenever --simulate is given, parseCommand requires exactly one of --simulate
    // and --port/--ports all.
    bool adapter;  //!< talks to an adapter: needs --port or --simulate
    bool needsDevice;
    // Split by optionsOf; take refuses any option not named here, and commandHelpText prints only
    // these options.
    const char* options;   //!< the options it takes besides --quiet and --json, blank-separated
    // commandHelpText indents a continuation line under the first line, and starts a line
    // beginning with the name as a new "eeprom-cli" line.
    const char* synopsis;  //!< its usage after "eeprom-cli", lines continued without indent;
                           //!< a line that starts with the name is a second form
    const char* about;     //!< what it does, lines of at most 88 characters
    const char* example;
};

// Names are matched whole: "pool create" and "pool show" are found only after parseArguments has
// joined the two words into one.
const CommandInfo kCommands[] = {
    {"ports", Command::Ports, 0, false, false, "all port simulate simulate-state",
     "ports [--all] [-p NAME | --simulate]",
     "Lists the serial ports where an adapter answers a ping. With --all it lists every port\n"
     "that opens, and why each port that exists did not open. --port adds a name the system\n"
     "does not list (a pseudo-terminal).",
     "eeprom-cli ports --all"},
    {"ping", Command::Ping, 0, true, false, "port simulate simulate-state device",
     "ping (-p PORT | --simulate)",
     "Sends the adapter its ping and prints the answer in words: its firmware ID.",
     "eeprom-cli ping -p /dev/ttyUSB0"},
    {"reset-cause", Command::ResetCause, 0, true, false, "port simulate simulate-state device",
     "reset-cause (-p PORT | --simulate)",
     "Asks the adapter why it last reset and prints the answer in words.",
     "eeprom-cli reset-cause -p /dev/ttyUSB0"},
    {"reset", Command::Reset, 0, true, false, "port simulate simulate-state device",
     "reset (-p PORT | --simulate)",
     "Makes the adapter reset its CPU and prints the answer in words.",
     "eeprom-cli reset -p /dev/ttyUSB0"},
    {"read", Command::Read, 1, true, true, "port simulate simulate-state device format",
     "read (-p PORT | --simulate) -d DEVICE [-f FORMAT] FILE",
     "Reads the whole chip into FILE. The format is settled before the chip is read: a name\n"
     "without a known extension needs --format. FILE - writes the image to standard output\n"
     "(--format needed; the messages go to standard error).",
     "eeprom-cli read -p /dev/ttyUSB0 -d 24AA16 chip.bin\n"
     "eeprom-cli read -p /dev/ttyUSB0 -d 24LC16B -f hex - | less"},
    {"write", Command::Write, 1, true, true,
     "port simulate simulate-state device format force no-verify only-file-data",
     "write (-p PORT | --simulate) -d DEVICE [-f FORMAT] [--force] [--no-verify]\n"
     "[--only-file-data] FILE",
     "Writes FILE to the chip, then reads the chip back and lists the addresses that differ\n"
     "(unless --no-verify). FILE - reads the image from standard input (--format needed).",
     "eeprom-cli write -p /dev/ttyUSB0 -d 24AA16 image.hex"},
    {"verify", Command::Verify, 1, true, true, "port simulate simulate-state device format force",
     "verify (-p PORT | --simulate) -d DEVICE [-f FORMAT] [--force] FILE",
     "Compares the chip with FILE: lists the first 20 differing addresses with the chip's and\n"
     "the file's byte, and exits with 1 when any differ. FILE - is standard input.",
     "eeprom-cli verify --simulate --simulate-state chip.state -d 24AA02 image.txt"},
    {"stamp", Command::Stamp, 2, false, false, "device format force id id-length id-dest crc",
     "stamp --id N --id-length L --id-dest ADDR [--crc BEGIN:END@DEST] [-d DEVICE]\n"
     "[-f FORMAT] [--force] IN OUT",
     "Stamps the ID (little-endian) and, with --crc, the CRC16 into a copy of IN saved as OUT;\n"
     "no adapter is involved. With --device the output holds that device's bytes and a stamp\n"
     "past its end is refused. IN - is standard input, OUT - standard output.",
     "eeprom-cli stamp image.bin out.bin --id 1234 --id-length 4 --id-dest 0x7F0 \\\n"
     "    --crc 0:7FD@7FE"},
    {"program", Command::Program, 1, true, true,
     "port simulate simulate-state device format force serial-file id-length id-dest crc log "
     "repeat yes reprogram pool pool-name station failure-policy job lock-timeout ports auto",
     "program (-p PORT... | --ports all | --simulate) -d DEVICE (--serial-file FILE\n"
     "| --pool URL [--pool-name NAME] [--station NAME]\n"
     "[--failure-policy reuse|void]) --id-length L --id-dest ADDR\n"
     "[--crc BEGIN:END@DEST] [--log CSV]\n"
     "[--auto | --repeat [-y]] [--reprogram] [-f FORMAT] [--force] IMAGE\n"
     "program (-p PORT... | --ports all | --simulate) --job FILE\n"
     "[--station NAME] [--log CSV] [--auto | --repeat [-y]]",
     "One production cycle: the next ID from the serial file is stamped into a copy of IMAGE\n"
     "with its CRC, written and verified; only a verified chip uses up its ID (the serial file\n"
     "then holds the next one) and every chip gets a row in the CSV log. With --repeat it waits\n"
     "for Enter (q to stop) between chips; from a script rather than a terminal, --repeat needs\n"
     "--yes. The socket is read first: an empty one, or a chip that already holds the image with\n"
     "an ID and its CRC, costs no ID (--reprogram gives such a chip a new one). With --pool the\n"
     "IDs come from a serial-number pool in a database, and reservations a crash left for this\n"
     "station and port are settled first by reading the chip; --job takes everything but the\n"
     "port from a job file (device, image and its SHA-256, ID layout, pool, failure policy).\n"
     "Several --port (or --ports all) program several adapters at once, one site each on the\n"
     "same pool, each at its own line's speed; a site that fails goes on alone. With --auto each\n"
     "site looks for a chip four times a second and programs one as soon as it is seated, then\n"
     "waits for it to be taken out; Ctrl+C or SIGTERM ends the run with a summary.",
     "eeprom-cli program product.bin -p /dev/ttyUSB0 -d 24AA16 --serial-file serial.txt \\\n"
     "    --id-length 4 --id-dest 0x7F0 --crc 0:7FD@7FE --log production.csv --repeat\n"
     "eeprom-cli program product.bin -p /dev/ttyUSB0 -p /dev/ttyUSB1 -d 24AA16 --auto \\\n"
     "    --serial-file serial.txt --id-length 4 --id-dest 0x7F0 --log production.csv"},
    {"firmware", Command::Firmware, 1, true, false, "port simulate simulate-state baud",
     "firmware (-p PORT | --simulate) [--baud N] FILE.hex",
     "Updates the adapter's firmware from an Intel HEX file, checked whole before the adapter\n"
     "is touched; stops at the first line the boot loader rejects. FILE - is standard input.",
     "eeprom-cli firmware -p /dev/ttyUSB0 adapter.hex"},
    {"detect", Command::Detect, 0, true, false, "port simulate simulate-state device",
     "detect (-p PORT | --simulate)",
     "Tells what the chip in the socket is without writing it: whether it takes one address byte\n"
     "or two, and its size where its content shows it (a smaller chip answers a larger device's\n"
     "addresses with copies of itself; a blank chip cannot tell). Prints the devices that fit.\n"
     "With --simulate, --device chooses the simulated chip.",
     "eeprom-cli detect -p /dev/ttyUSB0"},
    {"pool create", Command::PoolCreate, 0, false, false, "pool name first last step lock-timeout",
     "pool create --pool URL --first N [--last M] [--step S] [--name NAME]",
     "Makes a serial-number pool of IDs N, N+S, ... up to M in the database (the name \"default\"\n"
     "unless given).",
     "eeprom-cli pool create --pool sqlite:serials.db --first 1000"},
    {"pool show", Command::PoolShow, 0, false, false, "pool name lock-timeout",
     "pool show --pool URL [--name NAME]",
     "The pool's settings, its next ID, how many IDs are committed, released and void, and the\n"
     "yield.",
     "eeprom-cli pool show --pool sqlite:serials.db --json"},
    {"log", Command::Log, 0, false, false, "pool pool-name since id csv lock-timeout",
     "log --pool URL [--pool-name NAME] [--since TIME] [--id N] [--csv FILE]",
     "The record of every chip a pool gave an ID: when, on which station and port, from which\n"
     "image, and how it ended. Lists it, or writes it to a CSV file.",
     "eeprom-cli log --pool sqlite:serials.db --since 2026-12-01 --csv record.csv"},
};

// The column where the options' help starts.
constexpr int kHelpColumn = 32;

// Linear search by the name without its dashes; nullptr for an unknown name, which take reports as
// an unknown option.
const OptionInfo* optionNamed(const QString& name)
{
    for (const OptionInfo& option : kOptions) {
        if (name == QLatin1String(option.name)) return &option;
    }
    return nullptr;
}

// The shortName test skips options that have no letter, so a typed letter matches only an option
// that has one.
const OptionInfo* optionLettered(QChar letter)
{
    for (const OptionInfo& option : kOptions) {
        if (option.shortName && letter == QLatin1Char(option.shortName)) return &option;
    }
    return nullptr;
}

// nullptr for an unknown name; parseArguments then reports an unknown subcommand, and
// commandHelpText returns empty text.
const CommandInfo* commandNamed(const QString& name)
{
    for (const CommandInfo& command : kCommands) {
        if (name == QLatin1String(command.name)) return &command;
    }
    return nullptr;
}

// --quiet and --json are appended for every subcommand, so take allows them everywhere and each
// subcommand's help lists them.
QStringList optionsOf(const CommandInfo& info)
{
    return QString::fromLatin1(info.options).split(u' ', Qt::SkipEmptyParts)
           << QStringLiteral("quiet") << QStringLiteral("json");
}

// "  -p, --port NAME" and its help beside it, continued in the help's column.
QString optionLines(const QString& left, const QString& help)
{
    // The help starts in column kHelpColumn: "  -p, --port NAME" is 17 characters, so 15 spaces
    // pad it out to 32; a left part of 31 characters or more puts the help on the next line,
    // indented to that column.
    const QString indent(kHelpColumn, u' ');
    QString text = QStringLiteral("  ") + left;
    text +=
        text.size() < kHelpColumn - 1 ? QString(kHelpColumn - text.size(), u' ') : u'\n' + indent;
    // Each line break inside the help gets the same indent, so the option's help stays in one
    // column.
    text += QString(help).replace(u'\n', u'\n' + indent);
    return text + u'\n';
}

QString optionLines(const OptionInfo& option)
{
    // An option without a letter gets four spaces in place of "-x, ", so every "--name" starts in
    // the same column.
    QString left = option.shortName ? QStringLiteral("-%1, ").arg(QLatin1Char(option.shortName))
                                    : QStringLiteral("    ");
    left += QStringLiteral("--") + QLatin1String(option.name);
    if (option.value) left += u' ' + QLatin1String(option.value);
    return optionLines(left, QLatin1String(option.help));
}

// The version line is wanted only in the general help; a subcommand's help passes false.
QString helpAndVersionLines(bool version)
{
    QString text = optionLines(QStringLiteral("-h, --help"),
                               QStringLiteral("This help; after a subcommand, that subcommand's."));
    if (version)
        text += optionLines(QStringLiteral("-v, --version"), QStringLiteral("The version."));
    return text;
}

// With a subcommand the message reads, for example, "eeprom-cli read: --device is needed.\nTry
// 'eeprom-cli read --help'."; error keeps the bare message for --json, and the exit code is the
// usage one.
Parsed usage(const CommandInfo* info, const QString& what)
{
    const QString who = info ? QStringLiteral("eeprom-cli %1").arg(QLatin1String(info->name))
                             : QStringLiteral("eeprom-cli");
    Parsed parsed;
    parsed.error = what;
    parsed.text = QStringLiteral("%1: %2\nTry '%1 --help'.").arg(who, what);
    parsed.exitCode = exit_code::kUsage;
    return parsed;
}

// No Options and the done exit code: the caller shows the text and ends the run without running
// anything.
Parsed help(const QString& text) { return {std::nullopt, text, QString(), exit_code::kDone}; }

// Only 1 to 16 plain digits pass: no sign, blanks, point or exponent. A value above max is
// refused, so "8" with max 8 gives 8 and "9" gives nothing; zero passes, and callers check their
// own lower bound.
std::optional<double> parseDecimal(const QString& text, double max)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,16}$"));
    if (!digits.match(text).hasMatch()) return std::nullopt;
    const double value = text.toDouble();
    if (value > max) return std::nullopt;
    return value;
}

// An ID as a pool holds it: a decimal whole number up to 2^63 - 1.
std::optional<quint64> parsePoolId(const QString& text)
{
    // 19 digits can still exceed the signed limit, so the value is checked after conversion:
    // "9223372036854775807" passes, "9223372036854775808" is refused.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,19}$"));
    bool ok = digits.match(text).hasMatch();
    const quint64 id = ok ? text.toULongLong(&ok) : 0;
    if (!ok || id > quint64(std::numeric_limits<qint64>::max())) return std::nullopt;
    return id;
}

// A moment as log --since takes it: an ISO 8601 date or date and time, UTC unless it names its
// offset.
std::optional<QDateTime> parseSince(const QString& text)
{
    // A time written without an offset comes back as local time; it is re-tagged as UTC with the
    // same clock reading, not converted. A time that names an offset keeps it, and toUTC converts
    // it, so 14:30+02:00 becomes 12:30 UTC.
    QDateTime at = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (at.isValid() && at.timeSpec() == Qt::LocalTime)
        at = QDateTime(at.date(), at.time(), QTimeZone::utc());
    if (!at.isValid()) {
        // Tried only when the ISO date-time parse fails: a bare date then stands for midnight UTC.
        const QDate day = QDate::fromString(text, Qt::ISODate);
        if (day.isValid()) at = QDateTime(day, QTime(0, 0), QTimeZone::utc());
    }
    if (!at.isValid()) return std::nullopt;
    return at.toUTC();
}

// The options and files after the subcommand.
Parsed parseCommand(const CommandInfo* info, const QStringList& arguments)
{
    // The subcommand word, possibly "pool create" after the join, which the help requests below
    // look up.
    const QString first = arguments.first();
    const auto wrong = [info](const QString& what) { return usage(info, what); };
    const QStringList allowed = optionsOf(*info);
    // values holds options given once with their text, flags the flags given; portList collects
    // program's repeated --port in order.
    QHash<QString, QString> values;
    QSet<QString> flags;
    QStringList portList;
    Options o;
    o.command = info->command;

    // One option as spelled ("--device", "-d"), with its value when it came attached.
    const auto take = [&](const OptionInfo* option, const QString& spelled,
                          std::optional<QString> value, qsizetype& i) -> std::optional<Parsed> {
        // The checks run in this order: unknown option, option not allowed here, value on a flag,
        // value missing, then repetition.
        if (!option) return wrong(QStringLiteral("unknown option %1.").arg(spelled));
        const QString name = QLatin1String(option->name);
        if (!allowed.contains(name))
            return wrong(QStringLiteral("%1 does not go with this subcommand.").arg(spelled));
        if (!option->value) {
            if (value) return wrong(QStringLiteral("%1 takes no value.").arg(spelled));
            flags.insert(name);
            return std::nullopt;
        }
        if (!value) {
            // With no attached value the next argument is taken as it stands, even one starting
            // with "-", and ++i makes the caller's loop skip it.
            if (i + 1 >= arguments.size())
                return wrong(QStringLiteral("%1 needs a value.").arg(spelled));
            value = arguments.at(++i);
        }
        // For program, each --port joins portList; the first also goes into values, so o.port is
        // non-empty, which the --port/--simulate check relies on. The same name given twice is
        // refused.
        if (name == QLatin1String("port") && o.command == Command::Program) {
            // One site per adapter: program takes --port more than once.
            if (portList.contains(*value))
                return wrong(QStringLiteral("--port %1 is given twice.").arg(*value));
            portList << *value;
            if (!values.contains(name)) values.insert(name, *value);
            return std::nullopt;
        }
        // Every other option may appear once; "-d X -d Y" and "-d X --device Y" are both refused.
        if (values.contains(name)) return wrong(QStringLiteral("--%1 is given twice.").arg(name));
        values.insert(name, *value);
        return std::nullopt;
    };

    // Set by "--": every argument after it is a file name, even one that starts with "-".
    bool filesOnly = false;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString a = arguments.at(i);
        // A lone "-" is a file name (standard input or output), not an option.
        if (filesOnly || a == QLatin1String("-") || !a.startsWith(u'-')) {
            o.files << a;
            continue;
        }
        if (a == QLatin1String("--")) {
            filesOnly = true;
            continue;
        }
        // A help request ends the parse wherever it stands, but an error in an earlier argument
        // has already been returned.
        if (a == QLatin1String("--help") || a == QLatin1String("-h"))
            return help(commandHelpText(first));
        if (a.startsWith(QLatin1String("--"))) {
            // Split at the first "=", so "--pool=sqlite:a=b" keeps "sqlite:a=b" as its value;
            // "--id=" gives an empty value, which counts as given.
            QString name = a.mid(2);
            std::optional<QString> value;
            const qsizetype eq = name.indexOf(u'=');
            if (eq >= 0) {
                value = name.mid(eq + 1);
                name.truncate(eq);
            }
            if (auto refused = take(optionNamed(name), QStringLiteral("--") + name, value, i))
                return *refused;
            continue;
        }
        // Short options: flags may go together (-qy); a value follows its letter, attached
        // (-d24AA16) or as the next argument.
        for (qsizetype k = 1; k < a.size(); ++k) {
            const QChar letter = a.at(k);
            if (letter == u'h') return help(commandHelpText(first));
            const OptionInfo* option = optionLettered(letter);
            const bool takesValue = option && option->value;
            std::optional<QString> value;
            if (takesValue && k + 1 < a.size()) value = a.mid(k + 1);
            if (auto refused = take(option, QStringLiteral("-") + letter, value, i))
                return *refused;
            // The rest of the cluster was d's value, so no more letters are read from it.
            if (takesValue) break;
        }
    }

    // A job names its own image.
    const bool job = values.contains(QStringLiteral("job"));
    // A job names its own image, so program with --job takes no file name.
    const int files = job ? 0 : info->files;
    if (o.files.size() != files) {
        return wrong(
            QStringLiteral("takes %1 file name(s), %2 given.").arg(files).arg(o.files.size()));
    }
    for (const QString& f : std::as_const(o.files)) {
        if (f.isEmpty()) return wrong(QStringLiteral("an empty file name."));
    }

    o.simulate = flags.contains(QStringLiteral("simulate"));
    o.port = values.value(QStringLiteral("port"));
    // For subcommands other than program, portList stays empty, and a single --port still becomes
    // a one-element list.
    o.ports = portList.isEmpty() && !o.port.isEmpty() ? QStringList{o.port} : portList;
    if (values.contains(QStringLiteral("ports"))) {
        if (values.value(QStringLiteral("ports")) != QLatin1String("all"))
            return wrong(QStringLiteral("--ports takes all."));
        o.allPorts = true;
    }
    o.automatic = flags.contains(QStringLiteral("auto"));
    // The condition is true when both or neither of --simulate and a port are given: ping with
    // neither gives false == false and is refused, as is --simulate together with -p.
    if ((info->adapter || o.simulate) && o.simulate == (!o.port.isEmpty() || o.allPorts))
        return wrong(QStringLiteral("give either --port NAME or --simulate."));
    if (o.automatic && o.simulate) {
        return wrong(QStringLiteral("--auto waits for chips to be swapped, which nobody does in "
                                    "--simulate's adapter: give the ports of adapters (adapter-sim "
                                    "--control swaps a simulated adapter's chips)."));
    }
    if (o.automatic && flags.contains(QStringLiteral("repeat")))
        return wrong(QStringLiteral("--auto programs chip after chip by itself: it goes without "
                                    "--repeat."));
    o.simulateState = values.value(QStringLiteral("simulate-state"));
    // Given with an empty name, or without --simulate, it is refused.
    if (values.contains(QStringLiteral("simulate-state"))
        && (!o.simulate || o.simulateState.isEmpty())) {
        return wrong(QStringLiteral(
            "--simulate-state FILE keeps the simulated chip: it goes with --simulate."));
    }
    if (values.contains(QStringLiteral("device"))) {
        o.deviceTyped = values.value(QStringLiteral("device"));
        o.device = findDeviceByPartName(o.deviceTyped);
        if (!o.device) {
            return wrong(QStringLiteral("unknown device \"%1\"; the known ones are %2, also "
                                        "by the names of the same chips: 24LCnn, 24FCnn, "
                                        "24Cnn, AT24Cnn, M24Cnn and CAT24Cnn, with or without "
                                        "a revision letter (24LC02B, AT24C64).")
                             .arg(o.deviceTyped, deviceNames()));
        }
    } else if (info->needsDevice && !job) {
        return wrong(QStringLiteral("--device is needed."));
    }

    if (values.contains(QStringLiteral("format"))) {
        // Case does not matter, and "txt" is taken for text; without --format the format stays by
        // extension.
        const QString f = values.value(QStringLiteral("format")).toLower();
        if (f == QLatin1String("text") || f == QLatin1String("txt")) o.format = FileFormat::Text;
        else if (f == QLatin1String("bin")) o.format = FileFormat::Binary;
        else if (f == QLatin1String("hex")) o.format = FileFormat::Hex;
        else return wrong(QStringLiteral("--format takes text, bin or hex."));
    }
    o.force = flags.contains(QStringLiteral("force"));
    o.quiet = flags.contains(QStringLiteral("quiet"));
    o.json = flags.contains(QStringLiteral("json"));
    o.noVerify = flags.contains(QStringLiteral("no-verify"));
    o.all = flags.contains(QStringLiteral("all"));
    o.repeat = flags.contains(QStringLiteral("repeat"));
    o.yes = flags.contains(QStringLiteral("yes"));
    o.reprogram = flags.contains(QStringLiteral("reprogram"));
    o.onlyFileData = flags.contains(QStringLiteral("only-file-data"));

    // "-": the image file written goes to standard output, any other file comes from
    // standard input. Neither has a name to tell the format by, except a firmware file.
    const qsizetype output = o.command == Command::Read ? 0 : o.command == Command::Stamp ? 1 : -1;
    for (qsizetype f = 0; f < o.files.size(); ++f) {
        if (o.files.at(f) != QLatin1String("-")) continue;
        const bool out = f == output;
        const QString stream =
            out ? QStringLiteral("standard output") : QStringLiteral("standard input");
        // A firmware file is always Intel HEX, so its "-" needs no --format.
        if (o.format == FileFormat::ByExtension && o.command != Command::Firmware)
            return wrong(QStringLiteral("- (%1) needs --format text, bin or hex.").arg(stream));
        if (out && o.json) {
            return wrong(QStringLiteral("--json and the image both want standard output; "
                                        "give a file name instead of -."));
        }
        // --repeat reads each Enter from standard input, so the image cannot come from there as
        // well.
        if (!out && o.repeat) {
            return wrong(QStringLiteral("--repeat reads Enter from standard input, so the "
                                        "image cannot come from there; give a file name "
                                        "instead of -."));
        }
        o.imageToStdout = o.imageToStdout || out;
    }

    if (values.contains(QStringLiteral("id"))) {
        // Any whole number of 64 bits, taken exactly.
        static const QRegularExpression digits(QStringLiteral("^[0-9]{1,20}$"));
        const QString text = values.value(QStringLiteral("id"));
        bool ok = digits.match(text).hasMatch();
        const quint64 id = ok ? text.toULongLong(&ok) : 0;
        if (!ok) return wrong(QStringLiteral("--id takes a decimal number."));
        o.id = id;
    }
    if (values.contains(QStringLiteral("id-length"))) {
        // parseDecimal caps the value at 8 and accepts 0, so the lower bound is checked here: "0"
        // and "9" are both refused.
        const auto n = parseDecimal(values.value(QStringLiteral("id-length")), 8);
        if (!n || *n < 1) return wrong(QStringLiteral("--id-length takes 1 to 8."));
        o.idLength = int(*n);
    }
    if (values.contains(QStringLiteral("id-dest"))) {
        o.idDest = parseAddress(values.value(QStringLiteral("id-dest")));
        if (!o.idDest) return wrong(QStringLiteral("--id-dest takes a hexadecimal address."));
    }
    if (values.contains(QStringLiteral("crc"))) {
        // Three fields that contain neither ":" nor "@", each a hexadecimal address: "0:7FD@7FE"
        // gives begin 0, end 2045 and dest 2046. Nothing here compares them with each other or
        // with the device's size.
        static const QRegularExpression form(QStringLiteral("^([^:@]+):([^:@]+)@([^:@]+)$"));
        const QRegularExpressionMatch m = form.match(values.value(QStringLiteral("crc")));
        const auto b = m.hasMatch() ? parseAddress(m.captured(1)) : std::nullopt;
        const auto e = m.hasMatch() ? parseAddress(m.captured(2)) : std::nullopt;
        const auto d = m.hasMatch() ? parseAddress(m.captured(3)) : std::nullopt;
        if (!b || !e || !d) {
            return wrong(QStringLiteral("--crc takes BEGIN:END@DEST, hexadecimal addresses, "
                                        "e.g. 0:1FD@1FE."));
        }
        o.crc = CrcSpec{*b, *e, *d};
    }
    o.serialFile = values.value(QStringLiteral("serial-file"));
    o.logFile = values.value(QStringLiteral("log"));
    if (values.contains(QStringLiteral("baud"))) {
        // From 300 to 4000000; "299" and "4000001" are both refused.
        const auto baud = parseDecimal(values.value(QStringLiteral("baud")), 4000000);
        if (!baud || *baud < 300) return wrong(QStringLiteral("--baud takes 300 or more."));
        o.baud = int(*baud);
    }

    // An idLength of 0 stands for "not given", since parsing refuses 0 as a value.
    if (o.command == Command::Stamp && (!o.id || o.idLength == 0 || !o.idDest))
        return wrong(QStringLiteral("--id, --id-length and --id-dest are needed."));
    o.pool = values.value(QStringLiteral("pool"));
    // Taken from --pool-name, else from --name: pool create and show take --name, program and log
    // take --pool-name, and no subcommand takes both.
    o.poolName = values.value(QStringLiteral("pool-name"), values.value(QStringLiteral("name")));
    if ((values.contains(QStringLiteral("pool-name")) || values.contains(QStringLiteral("name")))
        && o.poolName.trimmed().isEmpty())
        return wrong(QStringLiteral("a pool needs a name."));
    o.station = values.value(QStringLiteral("station"));
    if (values.contains(QStringLiteral("station")) && o.station.trimmed().isEmpty())
        return wrong(QStringLiteral("--station needs a name."));
    o.failurePolicy = values.value(QStringLiteral("failure-policy"));
    if (values.contains(QStringLiteral("failure-policy"))
        && o.failurePolicy != QLatin1String("reuse") && o.failurePolicy != QLatin1String("void"))
        return wrong(QStringLiteral("--failure-policy takes reuse or void."));
    o.job = values.value(QStringLiteral("job"));
    // --first and --last share their parsing and their message; only the given ones are set.
    for (std::optional<quint64>* id : {&o.first, &o.last}) {
        const QString name = id == &o.first ? QStringLiteral("first") : QStringLiteral("last");
        if (!values.contains(name)) continue;
        *id = parsePoolId(values.value(name));
        if (!*id) {
            return wrong(QStringLiteral("--%1 takes a decimal number up to %2.")
                             .arg(name)
                             .arg(std::numeric_limits<qint64>::max()));
        }
    }
    // Parsed like an ID and then required to be at least 1; a step of 0 is refused.
    if (values.contains(QStringLiteral("step"))) {
        const auto step = parsePoolId(values.value(QStringLiteral("step")));
        if (!step || *step < 1) {
            return wrong(QStringLiteral("--step takes a decimal number from 1 to %1.")
                             .arg(std::numeric_limits<qint64>::max()));
        }
        o.step = *step;
    }
    if (values.contains(QStringLiteral("since"))) {
        o.since = parseSince(values.value(QStringLiteral("since")));
        if (!o.since) {
            return wrong(QStringLiteral("--since takes an ISO 8601 date or time, "
                                        "e.g. 2024-05-01 or 2024-05-01T14:30:00Z (UTC unless "
                                        "it names its offset)."));
        }
    }
    o.csvFile = values.value(QStringLiteral("csv"));
    if (values.contains(QStringLiteral("lock-timeout"))) {
        const auto seconds = parseDecimal(values.value(QStringLiteral("lock-timeout")), 3600);
        if (!seconds) return wrong(QStringLiteral("--lock-timeout takes 0 to 3600 s."));
        // Seconds become milliseconds: 5 gives 5000, and the cap of 3600 gives 3600000, which fits
        // an int.
        o.lockTimeoutMs = int(*seconds * 1000);
    }

    switch (o.command) {
    case Command::Program: {
        // IDs come from exactly one source; giving none, or two of them, is refused.
        const int sources = int(!o.serialFile.isEmpty()) + int(!o.pool.isEmpty()) + int(job);
        if (sources != 1) {
            return wrong(QStringLiteral("give one of --serial-file, --pool "
                                        "or --job."));
        }
        if (job) {
            // With --job the layout, device, pool name and policy come from the job file; any of
            // them given here is refused rather than allowed to override it.
            for (const char* name :
                 {"device", "id-length", "id-dest", "crc", "pool-name", "failure-policy"}) {
                if (values.contains(QLatin1String(name))) {
                    return wrong(QStringLiteral("--%1 comes from the job "
                                                "file; it does not go with --job.")
                                     .arg(QLatin1String(name)));
                }
            }
            break;
        }
        // Without a job, program needs its ID layout from the command line; --crc stays optional.
        if (o.idLength == 0 || !o.idDest) {
            return wrong(QStringLiteral("--id-length and --id-dest are "
                                        "needed."));
        }
        if (!o.serialFile.isEmpty()) {
            // These options only shape a pool's use, so with a serial file they are refused rather
            // than silently ignored.
            for (const char* name : {"pool-name", "station", "failure-policy", "lock-timeout"}) {
                if (values.contains(QLatin1String(name))) {
                    return wrong(QStringLiteral("--%1 goes with a pool "
                                                "(--pool or --job), not a serial file.")
                                     .arg(QLatin1String(name)));
                }
            }
        }
        break;
    }
    // pool create needs --first, and --last, when given, at least as high; it then falls through
    // to the --pool check it shares with pool show and log.
    case Command::PoolCreate:
        if (!o.first) return wrong(QStringLiteral("--first is needed."));
        if (o.last && *o.last < *o.first) {
            return wrong(
                QStringLiteral("--last %1 is below --first %2.").arg(*o.last).arg(*o.first));
        }
        [[fallthrough]];
    case Command::PoolShow:
    case Command::Log:
        if (o.pool.isEmpty()) return wrong(QStringLiteral("--pool is needed."));
        break;
    default: break;
    }

    // A successful parse: no message, no help text, and the done exit code.
    return {std::move(o), QString(), QString(), exit_code::kDone};
}

}  // namespace

// One to five hexadecimal digits, with or without 0x or 0X: "0x7F0" gives 2032, and the largest,
// FFFFF, is 1048575. No device range is checked here.
std::optional<int> parseAddress(const QString& text)
{
    static const QRegularExpression hex(QStringLiteral("^(0[xX])?([0-9A-Fa-f]{1,5})$"));
    const QRegularExpressionMatch m = hex.match(text);
    if (!m.hasMatch()) return std::nullopt;
    return m.captured(2).toInt(nullptr, 16);
}

// The general help: the option lines come from kOptions in table order, so an option added there
// shows up here too.
QString helpText()
{
    QString text = QStringLiteral(
        R"(Usage: eeprom-cli SUBCOMMAND [options] [FILES]
       eeprom-cli SUBCOMMAND --help     (its options and an example)

Programs, verifies and serialises 24AA00..24AA64 serial EEPROMs through the I2C-master adapter
on a serial port (115200 baud, 8N1). Needs no display.

Subcommands:
  ports [--all]                 Ports where an adapter answers; with --all every port that
                                opens, and why each port that exists did not open. --port adds
                                a name the system does not list (a pseudo-terminal).
  ping | reset-cause | reset    The adapter's answer, in words.
  read FILE                     Reads the whole chip into FILE.
  write FILE [--no-verify]      Writes FILE to the chip, then verifies it.
  verify FILE                   Compares the chip with FILE; lists the differing addresses.
  stamp IN OUT --id N --id-length L --id-dest ADDR [--crc BEGIN:END@DEST]
                                Stamps the ID (little-endian) and the CRC16 into a copy of IN.
  program IMAGE --serial-file FILE --id-length L --id-dest ADDR [--crc BEGIN:END@DEST]
          [--log CSV] [--auto | --repeat [-y]]
                                One production cycle: the next ID from the serial file is
                                stamped into a copy of IMAGE with its CRC, written and verified;
                                only a verified chip uses up its ID (the serial file then holds
                                the next one) and every chip gets a row in the CSV log. With
                                --repeat it waits for Enter (q to stop) between chips; from a
                                script rather than a terminal, --repeat needs --yes. Several
                                --port (or --ports all) program several adapters at once; with
                                --auto each programs a chip as soon as one is seated.
  firmware FILE.hex [--baud N]  Updates the adapter's firmware from an Intel HEX file.

Options:
)");
    // Every option is listed in the general help, whichever subcommand takes it.
    for (const OptionInfo& option : kOptions) text += optionLines(option);
    text += helpAndVersionLines(true);
    text += QStringLiteral(R"(
A file named - is standard input, or standard output for the file written (read's FILE,
stamp's OUT); it needs --format, and the messages then go to standard error.

Exit codes:
  0  done
  1  the chip is not right: verify found a difference, or the chip is write-protected
     (program: the chip failed, or is already serialised)
  2  wrong usage
  3  adapter, port or chip failure (no answer, chunks not answered, port lost or not opened,
     no chip in the socket, a chip of the wrong kind for the device)
  4  file problem (cannot be read, understood or written; larger than the device)
)");
    return text;
}

// Empty for an unknown name, which lets "help NAME" fall back to the general help.
QString commandHelpText(const QString& subcommand)
{
    const CommandInfo* info = commandNamed(subcommand);
    if (!info) return {};
    const QString prefix = QStringLiteral("Usage: eeprom-cli ");
    // A line that starts with the subcommand is a second form of the call; other lines
    // continue the form above them.
    const QString indent(prefix.size() + qstrlen(info->name) + 1, u' ');
    const QString nextForm =
        QString(QStringLiteral("Usage: ").size(), u' ') + QStringLiteral("eeprom-cli ");
    const QStringList lines = QString::fromLatin1(info->synopsis).split(u'\n');
    QString text = prefix + lines.first();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        // A line starting with "program " is a second form: it gets "eeprom-cli" aligned under the
        // first line's.
        const bool newForm = lines[i].startsWith(QLatin1String(info->name) + u' ');
        text += u'\n' + (newForm ? nextForm : indent) + lines[i];
    }
    text += QStringLiteral("\n\n") + QLatin1String(info->about) + QStringLiteral("\n\nOptions:\n");
    const QStringList allowed = optionsOf(*info);
    // Options are listed in the table's order, not in the order the command's option string gives
    // them.
    for (const OptionInfo& option : kOptions) {
        if (allowed.contains(QLatin1String(option.name))) text += optionLines(option);
    }
    text += helpAndVersionLines(false);
    // The example's own line breaks get the same two-space indent as its first line.
    text += QStringLiteral("\nExample:\n  ")
            + QString::fromLatin1(info->example).replace(u'\n', QStringLiteral("\n  ")) + u'\n';
    return text;
}

Parsed parseArguments(const QStringList& arguments)
{
    if (arguments.isEmpty()) return usage(nullptr, QStringLiteral("a subcommand is missing."));
    // Decided before anything else, from the arguments before "--", so that even a usage error
    // comes out as JSON. Without "--" the index is -1, and mid takes the whole list.
    const qsizetype filesFrom = arguments.indexOf(QStringLiteral("--"));
    const bool json = arguments.mid(0, filesFrom).contains(QStringLiteral("--json"));
    const QString first = arguments.first();
    // --help and --version count here only as the first argument; after a subcommand, --help is
    // handled by parseCommand.
    if (first == QLatin1String("--help") || first == QLatin1String("-h")) return help(helpText());
    if (first == QLatin1String("help")) {
        QString named = arguments.value(1);
        // "help pool create" joins the two words, the way the subcommand itself is joined below.
        if (named == QLatin1String("pool") && arguments.size() > 2) named += u' ' + arguments.at(2);
        const QString about = named.isEmpty() ? QString() : commandHelpText(named);
        return help(about.isEmpty() ? helpText() : about);
    }
    if (first == QLatin1String("--version") || first == QLatin1String("-v"))
        return help(QStringLiteral("eeprom-cli ") + util::version_text());

    // "pool create", "pool show": the subcommand is two words, taken as one.
    QStringList words = arguments;
    if (first == QLatin1String("pool")) {
        // "pool" alone, or followed by an option, is refused; any other second word is joined, so
        // "pool drop" is then refused as the unknown subcommand "pool drop".
        if (words.size() < 2 || words.at(1).startsWith(u'-'))
            return usage(nullptr, QStringLiteral("pool: give create or show."));
        words[0] = first + u' ' + words.takeAt(1);
    }
    const CommandInfo* info = commandNamed(words.first());
    Parsed parsed =
        info ? parseCommand(info, words)
             : usage(nullptr, QStringLiteral("unknown subcommand \"%1\".").arg(words.first()));
    // Set on every outcome past this point, the usage errors included.
    parsed.json = json;
    return parsed;
}

}  // namespace cli
