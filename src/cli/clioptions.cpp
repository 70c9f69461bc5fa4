#include "clioptions.h"

#include "version.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>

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
    {"write", Command::Write, 1, true, true,
     "port simulate device format force no-verify only-file-data"},
    {"verify", Command::Verify, 1, true, true, "port simulate device format force"},
    {"stamp", Command::Stamp, 2, false, false, "device format force id id-length id-dest crc"},
    {"program", Command::Program, 1, true, true,
     "port simulate device format force serial-file id-length id-dest crc log repeat yes "
     "reprogram"},
    {"firmware", Command::Firmware, 1, true, false, "port simulate baud"},
    {"detect", Command::Detect, 0, true, false, "port simulate device"},
};

const QSet<QString> kValueOptions = {"port",    "device", "format",      "id",  "id-length",
                                     "id-dest", "crc",    "serial-file", "log", "baud"};
const QSet<QString> kFlagOptions = {"simulate",  "force",         "no-verify", "all",
                                    "repeat",    "quiet",         "json",      "yes",
                                    "reprogram", "only-file-data"};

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
  write FILE [--no-verify] [--only-file-data]
                                Writes FILE to the chip, then verifies it; with
                                --only-file-data only the parts an Intel HEX or binary file
                                covers (the rest of the chip stays as it is).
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
  firmware FILE.hex [--baud N]  Updates the adapter's firmware from an Intel HEX file.
  detect                        What the chip in the socket is, told without writing: whether
                                it takes one address byte or two, its size where its content
                                shows it, and the devices that fit. (--device chooses the chip
                                behind --simulate.)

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
  --baud N                      Baud rate for the firmware download (default 115200).
  --quiet                       No progress bar.
  --json                        One JSON object with the result on standard output.
  --help, --version

Exit codes:
  0  done
  1  the chip is not right: verify found a difference, or the chip is write-protected
     (program: the chip failed, or is already serialised)
  2  wrong usage
  3  adapter, port or chip failure (no answer, chunks not answered, port lost or not opened,
     no chip in the socket, a chip of the wrong kind for the device)
  4  file problem (cannot be read, understood or written; larger than the device)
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

    const CommandInfo* info = nullptr;
    for (const CommandInfo& c : kCommands) {
        if (first == QLatin1String(c.name)) info = &c;
    }
    if (!info) return usage(QStringLiteral("eeprom-cli: unknown subcommand \"%1\".").arg(first));

    const QStringList allowed = QString::fromLatin1(info->options).split(u' ', Qt::SkipEmptyParts)
                                << QStringLiteral("quiet") << QStringLiteral("json");
    QHash<QString, QString> values;
    QSet<QString> flags;
    Options o;
    o.command = info->command;
    bool filesOnly = false;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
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
                             .arg(first, name));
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

    if (o.files.size() != info->files) {
        return usage(QStringLiteral("eeprom-cli %1: takes %2 file name(s), %3 given.")
                         .arg(first)
                         .arg(info->files)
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
    } else if (info->needsDevice) {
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
    o.onlyFileData = flags.contains(QStringLiteral("only-file-data"));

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
    if (o.command == Command::Program && (o.serialFile.isEmpty() || o.idLength == 0 || !o.idDest)) {
        return usage(QStringLiteral(
            "eeprom-cli program: --serial-file, --id-length and --id-dest are needed."));
    }
    return {std::move(o), QString(), exit_code::kDone};
}

}  // namespace cli
