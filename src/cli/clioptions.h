#pragma once
// The command line of eeprom-cli: SUBCOMMAND [options] [FILES], options in any order after the
// subcommand, long (--device 24AA16, --device=24AA16) or, for the common ones, short (-d 24AA16,
// -d24AA16, flags together as -qy). Parsing is strict: a value that is not what its option
// takes, an option the subcommand does not take, or the wrong number of files is wrong usage
// (exit code 2). A file named "-" is standard input, or standard output for what is written.

#include "devicecatalogue.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

namespace cli {

enum class Command {
    Ports,
    Ping,
    ResetCause,
    Reset,
    Read,
    Write,
    Verify,
    Stamp,
    Program,
    Firmware,
    Detect,
    PoolCreate,
    PoolShow,
    Log,
};

// Exit codes, documented in --help and the README.
namespace exit_code {
constexpr int kDone = 0;
constexpr int kDifferent = 1;  //!< verify found a difference (or a chip failed)
constexpr int kUsage = 2;
constexpr int kAdapter = 3;  //!< the adapter or the port failed
constexpr int kFile = 4;     //!< a file could not be read, understood or written
//! A serial-number pool refused the job, was exhausted, could not be reached or stayed locked;
//! the same code as a file, as a serial file's problems have it.
constexpr int kPool = kFile;
}  // namespace exit_code

enum class FileFormat { ByExtension, Text, Binary, Hex };

//! "--crc BEGIN:END@DEST": the CRC16 over BEGIN..END stored at DEST.
struct CrcSpec {
    int begin = 0;
    int end = 0;
    int dest = 0;
};

struct Options {
    Command command = Command::Ports;
    QString port;
    //! program: every --port in order, one site each (port is the first).
    QStringList ports;
    bool allPorts = false;   //!< program --ports all: every port where an adapter answers
    bool automatic = false;  //!< program --auto: a chip as soon as one is seated
    bool simulate = false;
    QString simulateState;  //!< the simulated chip kept in this file between runs
    const DeviceInfo* device = nullptr;
    QString deviceTyped;  //!< the name --device was given, which may be another maker's
    QStringList files;
    FileFormat format = FileFormat::ByExtension;
    bool force = false;
    bool quiet = false;
    bool json = false;
    bool noVerify = false;
    bool all = false;
    bool repeat = false;
    bool yes = false;           //!< --repeat driven by a script, not a terminal, on purpose
    bool onlyFileData = false;  //!< write: only the addresses the file sets
    bool reprogram = false;     //!< a chip already serialised with this image gets a new ID
    std::optional<quint64> id;  //!< decimal, a whole number
    int idLength = 0;
    std::optional<int> idDest;
    std::optional<CrcSpec> crc;
    QString serialFile;
    QString logFile;
    int baud = 115200;
    //! The image written goes to standard output ("-"), so the messages go to standard error.
    bool imageToStdout = false;

    // Serial-number pools in a database.
    QString pool;  //!< --pool URL
    //! pool create and show: --name; program and log: --pool-name. Empty: "default" (log:
    //! every pool).
    QString poolName;
    QString station;               //!< empty: the host name
    QString failurePolicy;         //!< "reuse" or "void"; empty: reuse
    QString job;                   //!< --job FILE: the rest of program's settings come from it
    std::optional<quint64> first;  //!< pool create
    std::optional<quint64> last;
    quint64 step = 1;
    std::optional<QDateTime> since;  //!< log: rows at or after, UTC
    QString csvFile;                 //!< log --csv
    int lockTimeoutMs = 5000;        //!< how long a locked pool is waited for
};

struct Parsed {
    std::optional<Options> options;  //!< empty for help, version or wrong usage
    QString text;                    //!< the help or version text, or what is wrong with a hint
    QString error;                   //!< what is wrong, without the program's name and the hint
    int exitCode = exit_code::kDone;
    bool json = false;  //!< --json was among the arguments, even when they are wrong
};

//! arguments without the program name.
Parsed parseArguments(const QStringList& arguments);

//! The full help text: subcommands, options, formats and exit codes.
QString helpText();
//! One subcommand's help: its synopsis, what it does, its options and an example; empty for a
//! name that is no subcommand.
QString commandHelpText(const QString& subcommand);

//! An address as the command line takes it: hexadecimal digits with or without "0x".
std::optional<int> parseAddress(const QString& text);

}  // namespace cli
