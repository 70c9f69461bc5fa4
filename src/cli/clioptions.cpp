#include "clioptions.h"

#include "version.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QTimeZone>

#include <limits>

namespace cli {

namespace {

struct CommandInfo {
    const char* name;
    Command command;
    int files;     //!< how many files it takes
    bool adapter;  //!< talks to an adapter: needs --port or --simulate
    bool needsDevice;
    const char* options;  //!< the options it takes besides --quiet and --json, blank-separated
};

const CommandInfo kCommands[] = {
    {"ports", Command::Ports, 0, false, false, "all port simulate"},
    {"ping", Command::Ping, 0, true, false, "port simulate device"},
    {"reset-cause", Command::ResetCause, 0, true, false, "port simulate device"},
    {"reset", Command::Reset, 0, true, false, "port simulate device"},
    {"read", Command::Read, 1, true, true, "port simulate device format"},
    {"write", Command::Write, 1, true, true, "port simulate device format force no-verify"},
    {"verify", Command::Verify, 1, true, true, "port simulate device format force"},
    {"stamp", Command::Stamp, 2, false, false, "device format force id id-length id-dest crc"},
    {"program", Command::Program, 1, true, true,
     "port simulate device format force serial-file id-length id-dest crc log repeat yes "
     "reprogram pool pool-name station failure-policy job lock-timeout"},
    {"firmware", Command::Firmware, 1, true, false, "port simulate baud"},
    {"pool create", Command::PoolCreate, 0, false, false, "pool name first last step lock-timeout"},
    {"pool show", Command::PoolShow, 0, false, false, "pool name lock-timeout"},
    {"log", Command::Log, 0, false, false, "pool pool-name since id csv lock-timeout"},
};

const QSet<QString> kValueOptions = {
    "port",           "device", "format", "id",   "id-length", "id-dest", "crc",
    "serial-file",    "log",    "baud",   "pool", "pool-name", "name",    "station",
    "failure-policy", "job",    "first",  "last", "step",      "since",   "csv",
    "lock-timeout"};
const QSet<QString> kFlagOptions = {"simulate", "force", "no-verify", "all",      "repeat",
                                    "quiet",    "json",  "yes",       "reprogram"};

Parsed usage(const QString& what)
{
    return {std::nullopt, what + QStringLiteral("\nTry 'eeprom-cli --help'."), exit_code::kUsage};
}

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
    QDateTime at = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (at.isValid() && at.timeSpec() == Qt::LocalTime)
        at = QDateTime(at.date(), at.time(), QTimeZone::utc());
    if (!at.isValid()) {
        const QDate day = QDate::fromString(text, Qt::ISODate);
        if (day.isValid()) at = QDateTime(day, QTime(0, 0), QTimeZone::utc());
    }
    if (!at.isValid()) return std::nullopt;
    return at.toUTC();
}

}  // namespace

std::optional<int> parseAddress(const QString& text)
{
    static const QRegularExpression hex(QStringLiteral("^(0[xX])?([0-9A-Fa-f]{1,5})$"));
    const QRegularExpressionMatch m = hex.match(text);
    if (!m.hasMatch()) return std::nullopt;
    return m.captured(2).toInt(nullptr, 16);
}

QString helpText()
{
    return QStringLiteral(
        R"(Usage: eeprom-cli SUBCOMMAND [options] [FILES]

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
          [--log CSV] [--repeat]
                                One production cycle: the next ID from the serial file is
                                stamped into a copy of IMAGE with its CRC, written and verified;
                                only a verified chip uses up its ID (the serial file then holds
                                the next one) and every chip gets a row in the CSV log. With
                                --repeat it waits for Enter (q to stop) between chips; from a
                                script rather than a terminal, --repeat needs --yes.
  program IMAGE --pool URL [--pool-name NAME] --id-length L --id-dest ADDR
          [--crc BEGIN:END@DEST] [--station NAME] [--failure-policy reuse|void]
                                The same cycle with IDs from a serial-number pool in a
                                database; reservations a crash left for this station and port
                                are settled first, by reading the chip in the socket.
  program --job FILE            The same, everything but the port from a job file (device,
                                image and its SHA-256, ID layout, pool, failure policy).
  pool create --pool URL --first N [--last M] [--step S] [--name NAME]
                                Makes a pool of IDs (the name "default" unless given).
  pool show --pool URL [--name NAME]
                                The pool's settings, next ID, counts and yield.
  log --pool URL [--pool-name NAME] [--since TIME] [--id N] [--csv FILE]
                                The record of every chip a pool gave an ID: lists it, or
                                exports it as CSV.
  firmware FILE.hex [--baud N]  Updates the adapter's firmware from an Intel HEX file.

Options:
  --port NAME                   The adapter's serial port, e.g. /dev/ttyUSB0.
  --simulate                    Use the built-in simulated adapter instead of a port.
  --device NAME                 24AA00, 24AA01, 24AA02, 24AA04, 24AA08, 24AA16, 24AA32, 24AA64.
  --format text|bin|hex         Image file format; by default from the extension (.txt, .bin,
                                .hex). text is the programmer's own (address and 16 bytes a line).
  --force                       Accept an image file larger than the device (the rest is not
                                written or compared).
  --id N                        Device ID, decimal.
  --id-length L                 Bytes of the ID (1..8).
  --id-dest ADDR                Address of the ID's lowest byte, hexadecimal (with or without 0x).
  --crc BEGIN:END@DEST          CRC-16/UMTS over BEGIN..END stored at DEST, low byte first
                                (hexadecimal addresses).
  --serial-file FILE            Holds the next device ID, a decimal number on one line.
  --log CSV                     Appends a row per chip: UTC time, port, device, ID (decimal and
                                hex), CRC, result, seconds.
  --yes                         --repeat reads its Enter from a script, not a terminal, on purpose.
  --reprogram                   program: a chip that already holds the image with an ID and CRC
                                that check out gets a new ID (otherwise it is refused).
  --pool URL                    A serial-number pool's database: sqlite:PATH, or
                                postgresql://[USER@]HOST[:PORT]/DBNAME (the password from
                                PGPASSWORD or ~/.pgpass, never on the command line).
  --pool-name NAME              The pool in that database (default "default").
  --station NAME                This bench in the pool's record (default: the host name).
  --failure-policy reuse|void   The ID of a chip that failed goes out again (reuse, the
                                default) or never again (void).
  --job FILE                    A job file (JSON): see the README's Production section.
  --lock-timeout S              How long a pool locked by another station is waited for
                                (default 5 s).
  --first N, --last M, --step S The IDs of a new pool: N, N+S, ... up to M.
  --name NAME                   pool create and show: the pool's name (default "default").
  --since TIME                  log: rows from then on (ISO 8601, UTC unless given).
  --csv FILE                    log: writes the record to FILE as CSV.
  --baud N                      Baud rate for the firmware download (default 115200).
  --quiet                       No progress bar.
  --json                        One JSON object with the result on standard output.
  --help, --version

Exit codes:
  0  done
  1  verify found a difference (program: the chip failed its verify)
  2  wrong usage
  3  adapter or port failure (no answer, chunks not answered, port lost or not opened)
  4  file problem (cannot be read, understood or written; larger than the device) or pool
     problem (its settings differ from the job's, no ID left, cannot be reached, locked
     beyond --lock-timeout: nothing is written to the chip)
)");
}

Parsed parseArguments(const QStringList& arguments)
{
    if (arguments.isEmpty()) return usage(QStringLiteral("eeprom-cli: a subcommand is missing."));
    const QString first = arguments.first();
    if (first == QLatin1String("--help") || first == QLatin1String("-h")
        || first == QLatin1String("help"))
        return {std::nullopt, helpText(), exit_code::kDone};
    if (first == QLatin1String("--version") || first == QLatin1String("-v"))
        return {std::nullopt, QStringLiteral("eeprom-cli ") + util::version_text(),
                exit_code::kDone};

    // "pool create", "pool show": the subcommand is two words.
    QString subcommand = first;
    qsizetype optionsFrom = 1;
    if (first == QLatin1String("pool") && arguments.size() > 1
        && !arguments.at(1).startsWith(QLatin1String("--"))) {
        subcommand += u' ' + arguments.at(1);
        optionsFrom = 2;
    }
    const CommandInfo* info = nullptr;
    for (const CommandInfo& c : kCommands) {
        if (subcommand == QLatin1String(c.name)) info = &c;
    }
    if (!info && first == QLatin1String("pool"))
        return usage(QStringLiteral("eeprom-cli pool: give create or show."));
    if (!info) return usage(QStringLiteral("eeprom-cli: unknown subcommand \"%1\".").arg(first));

    const QStringList allowed = QString::fromLatin1(info->options).split(u' ', Qt::SkipEmptyParts)
                                << QStringLiteral("quiet") << QStringLiteral("json");
    QHash<QString, QString> values;
    QSet<QString> flags;
    Options o;
    o.command = info->command;
    bool filesOnly = false;
    for (qsizetype i = optionsFrom; i < arguments.size(); ++i) {
        const QString a = arguments.at(i);
        if (filesOnly || !a.startsWith(QLatin1String("--"))) {
            o.files << a;
            continue;
        }
        if (a == QLatin1String("--")) {
            filesOnly = true;
            continue;
        }
        if (a == QLatin1String("--help")) return {std::nullopt, helpText(), exit_code::kDone};
        QString name = a.mid(2);
        QString value;
        const qsizetype eq = name.indexOf(u'=');
        const bool inline_ = eq >= 0;
        if (inline_) {
            value = name.mid(eq + 1);
            name.truncate(eq);
        }
        if (!kValueOptions.contains(name) && !kFlagOptions.contains(name))
            return usage(QStringLiteral("eeprom-cli: unknown option --%1.").arg(name));
        if (!allowed.contains(name)) {
            return usage(QStringLiteral("eeprom-cli %1: --%2 does not go with this subcommand.")
                             .arg(subcommand, name));
        }
        if (kFlagOptions.contains(name)) {
            if (inline_) return usage(QStringLiteral("eeprom-cli: --%1 takes no value.").arg(name));
            flags.insert(name);
            continue;
        }
        if (!inline_) {
            if (i + 1 >= arguments.size())
                return usage(QStringLiteral("eeprom-cli: --%1 needs a value.").arg(name));
            value = arguments.at(++i);
        }
        if (values.contains(name))
            return usage(QStringLiteral("eeprom-cli: --%1 is given twice.").arg(name));
        values.insert(name, value);
    }

    // A job names its own image.
    const bool job = values.contains(QStringLiteral("job"));
    const int files = job ? 0 : info->files;
    if (o.files.size() != files) {
        return usage(QStringLiteral("eeprom-cli %1: takes %2 file name(s), %3 given.")
                         .arg(subcommand)
                         .arg(files)
                         .arg(o.files.size()));
    }
    for (const QString& f : std::as_const(o.files)) {
        if (f.isEmpty()) return usage(QStringLiteral("eeprom-cli: an empty file name."));
    }

    o.simulate = flags.contains(QStringLiteral("simulate"));
    o.port = values.value(QStringLiteral("port"));
    if ((info->adapter || o.simulate) && o.simulate == !o.port.isEmpty()) {
        return usage(
            QStringLiteral("eeprom-cli %1: give either --port NAME or --simulate.").arg(first));
    }
    if (values.contains(QStringLiteral("device"))) {
        o.device = findDevice(values.value(QStringLiteral("device")).toLower());
        if (!o.device) {
            return usage(QStringLiteral("eeprom-cli: unknown device \"%1\".")
                             .arg(values.value(QStringLiteral("device"))));
        }
    } else if (info->needsDevice && !job) {
        return usage(QStringLiteral("eeprom-cli %1: --device is needed.").arg(first));
    }

    if (values.contains(QStringLiteral("format"))) {
        const QString f = values.value(QStringLiteral("format")).toLower();
        if (f == QLatin1String("text") || f == QLatin1String("txt")) o.format = FileFormat::Text;
        else if (f == QLatin1String("bin")) o.format = FileFormat::Binary;
        else if (f == QLatin1String("hex")) o.format = FileFormat::Hex;
        else return usage(QStringLiteral("eeprom-cli: --format takes text, bin or hex."));
    }
    o.force = flags.contains(QStringLiteral("force"));
    o.quiet = flags.contains(QStringLiteral("quiet"));
    o.json = flags.contains(QStringLiteral("json"));
    o.noVerify = flags.contains(QStringLiteral("no-verify"));
    o.all = flags.contains(QStringLiteral("all"));
    o.repeat = flags.contains(QStringLiteral("repeat"));
    o.yes = flags.contains(QStringLiteral("yes"));
    o.reprogram = flags.contains(QStringLiteral("reprogram"));

    if (values.contains(QStringLiteral("id"))) {
        // Any whole number of 64 bits, taken exactly.
        static const QRegularExpression digits(QStringLiteral("^[0-9]{1,20}$"));
        const QString text = values.value(QStringLiteral("id"));
        bool ok = digits.match(text).hasMatch();
        const quint64 id = ok ? text.toULongLong(&ok) : 0;
        if (!ok) return usage(QStringLiteral("eeprom-cli: --id takes a decimal number."));
        o.id = id;
    }
    if (values.contains(QStringLiteral("id-length"))) {
        const auto n = parseDecimal(values.value(QStringLiteral("id-length")), 8);
        if (!n || *n < 1) return usage(QStringLiteral("eeprom-cli: --id-length takes 1 to 8."));
        o.idLength = int(*n);
    }
    if (values.contains(QStringLiteral("id-dest"))) {
        o.idDest = parseAddress(values.value(QStringLiteral("id-dest")));
        if (!o.idDest) {
            return usage(QStringLiteral("eeprom-cli: --id-dest takes a hexadecimal address."));
        }
    }
    if (values.contains(QStringLiteral("crc"))) {
        static const QRegularExpression form(QStringLiteral("^([^:@]+):([^:@]+)@([^:@]+)$"));
        const QRegularExpressionMatch m = form.match(values.value(QStringLiteral("crc")));
        const auto b = m.hasMatch() ? parseAddress(m.captured(1)) : std::nullopt;
        const auto e = m.hasMatch() ? parseAddress(m.captured(2)) : std::nullopt;
        const auto d = m.hasMatch() ? parseAddress(m.captured(3)) : std::nullopt;
        if (!b || !e || !d) {
            return usage(QStringLiteral("eeprom-cli: --crc takes BEGIN:END@DEST, hexadecimal "
                                        "addresses, e.g. 0:1FD@1FE."));
        }
        o.crc = CrcSpec{*b, *e, *d};
    }
    o.serialFile = values.value(QStringLiteral("serial-file"));
    o.logFile = values.value(QStringLiteral("log"));
    if (values.contains(QStringLiteral("baud"))) {
        const auto baud = parseDecimal(values.value(QStringLiteral("baud")), 4000000);
        if (!baud || *baud < 300)
            return usage(QStringLiteral("eeprom-cli: --baud takes 300 or more."));
        o.baud = int(*baud);
    }

    if (o.command == Command::Stamp && (!o.id || o.idLength == 0 || !o.idDest)) {
        return usage(
            QStringLiteral("eeprom-cli stamp: --id, --id-length and --id-dest are needed."));
    }

    o.pool = values.value(QStringLiteral("pool"));
    o.poolName = values.value(QStringLiteral("pool-name"), values.value(QStringLiteral("name")));
    if ((values.contains(QStringLiteral("pool-name")) || values.contains(QStringLiteral("name")))
        && o.poolName.trimmed().isEmpty())
        return usage(QStringLiteral("eeprom-cli: a pool needs a name."));
    o.station = values.value(QStringLiteral("station"));
    if (values.contains(QStringLiteral("station")) && o.station.trimmed().isEmpty())
        return usage(QStringLiteral("eeprom-cli: --station needs a name."));
    o.failurePolicy = values.value(QStringLiteral("failure-policy"));
    if (values.contains(QStringLiteral("failure-policy"))
        && o.failurePolicy != QLatin1String("reuse") && o.failurePolicy != QLatin1String("void"))
        return usage(QStringLiteral("eeprom-cli: --failure-policy takes reuse or void."));
    o.job = values.value(QStringLiteral("job"));
    for (std::optional<quint64>* id : {&o.first, &o.last}) {
        const QString name = id == &o.first ? QStringLiteral("first") : QStringLiteral("last");
        if (!values.contains(name)) continue;
        *id = parsePoolId(values.value(name));
        if (!*id) {
            return usage(QStringLiteral("eeprom-cli: --%1 takes a decimal number up to %2.")
                             .arg(name)
                             .arg(std::numeric_limits<qint64>::max()));
        }
    }
    if (values.contains(QStringLiteral("step"))) {
        const auto step = parsePoolId(values.value(QStringLiteral("step")));
        if (!step || *step < 1) {
            return usage(QStringLiteral("eeprom-cli: --step takes a decimal number from 1 to %1.")
                             .arg(std::numeric_limits<qint64>::max()));
        }
        o.step = *step;
    }
    if (values.contains(QStringLiteral("since"))) {
        o.since = parseSince(values.value(QStringLiteral("since")));
        if (!o.since) {
            return usage(QStringLiteral("eeprom-cli: --since takes an ISO 8601 date or time, "
                                        "e.g. 2024-05-01 or 2024-05-01T14:30:00Z (UTC unless "
                                        "it names its offset)."));
        }
    }
    o.csvFile = values.value(QStringLiteral("csv"));
    if (values.contains(QStringLiteral("lock-timeout"))) {
        const auto seconds = parseDecimal(values.value(QStringLiteral("lock-timeout")), 3600);
        if (!seconds) return usage(QStringLiteral("eeprom-cli: --lock-timeout takes 0 to 3600 s."));
        o.lockTimeoutMs = int(*seconds * 1000);
    }

    switch (o.command) {
    case Command::Program: {
        const int sources = int(!o.serialFile.isEmpty()) + int(!o.pool.isEmpty()) + int(job);
        if (sources != 1) {
            return usage(QStringLiteral("eeprom-cli program: give one of --serial-file, --pool "
                                        "or --job."));
        }
        if (job) {
            for (const char* name :
                 {"device", "id-length", "id-dest", "crc", "pool-name", "failure-policy"}) {
                if (values.contains(QLatin1String(name))) {
                    return usage(QStringLiteral("eeprom-cli program: --%1 comes from the job "
                                                "file; it does not go with --job.")
                                     .arg(QLatin1String(name)));
                }
            }
            break;
        }
        if (o.idLength == 0 || !o.idDest) {
            return usage(QStringLiteral("eeprom-cli program: --id-length and --id-dest are "
                                        "needed."));
        }
        if (!o.serialFile.isEmpty()) {
            for (const char* name : {"pool-name", "station", "failure-policy", "lock-timeout"}) {
                if (values.contains(QLatin1String(name))) {
                    return usage(QStringLiteral("eeprom-cli program: --%1 goes with a pool "
                                                "(--pool or --job), not a serial file.")
                                     .arg(QLatin1String(name)));
                }
            }
        }
        break;
    }
    case Command::PoolCreate:
        if (!o.first) return usage(QStringLiteral("eeprom-cli pool create: --first is needed."));
        if (o.last && *o.last < *o.first) {
            return usage(QStringLiteral("eeprom-cli pool create: --last %1 is below --first %2.")
                             .arg(*o.last)
                             .arg(*o.first));
        }
        [[fallthrough]];
    case Command::PoolShow:
    case Command::Log:
        if (o.pool.isEmpty())
            return usage(QStringLiteral("eeprom-cli %1: --pool is needed.").arg(subcommand));
        break;
    default: break;
    }
    return {std::move(o), QString(), exit_code::kDone};
}

}  // namespace cli
