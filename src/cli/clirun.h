#pragma once
// One run of eeprom-cli: the subcommand carried out on the programmer layer the windows use
// (sessions, transfers, the production cycle and its pools), the stamping rules, the image
// files and the firmware download, with its result said through Output and returned as the
// exit code.

#include "clioptions.h"
#include "clioutput.h"
#include "imagebytes.h"
#include "portsource.h"
#include "transfer.h"

#include <QBitArray>
#include <QString>

#include <memory>
#include <optional>

class Session;
class SimulatedAdapter;
namespace production {
class Cycle;
class SerialPool;
}  // namespace production

namespace cli {

class Run {
public:
    Run(const Options& options, Output& out);
    ~Run();

    int exec();

private:
    int carryOut();
    //! With --simulate-state: the simulated chip written to its file; code, or the failure's.
    int keepSimulatedChip(int code);
    int ports();
    int simpleCommand();
    int read();
    int write();
    int verify();
    int stamp();
    int program();
    //! --job: the job file's settings in place of the command line's; false when it is refused
    //! (said).
    bool takeJob(QString* imageHash);
    //! Settles what runs that ended early left reserved for this station and port; false when
    //! the pool failed (said).
    bool settle(production::Cycle& cycle);
    int programOne(production::Cycle& cycle, production::SerialPool& pool);
    int firmware();
    int detect();
    int poolCreate();
    int poolShow();
    int log();

    //! The port a pool's record names: --port, or for the simulated adapter a slot of this
    //! station that no other running process holds ("simulated-1", ...). Empty when none is
    //! free (said).
    QString poolPort();

    //! The port to talk through: --port, or the simulated adapter started for --simulate.
    bool startSimulation();
    QString portName() const;
    //! Opens the session on the port; the failure is said.
    bool openSession();
    //! Loads an image file for the device; the failure is said (exit code kFile).
    std::optional<ImageBytes> loadImage(const QString& path, int* extent);
    bool saveImage(const QString& path, const ImageBytes& image, int size);
    bool checkExtent(const QString& path, int extent);
    //! The file named on the command line, checked against the device, and the session open;
    //! nothing, with the exit code, when either failed (said).
    std::optional<ImageBytes> loadAndOpen(int* code);
    //! Runs a transfer with the progress bar; nothing when it failed (said).
    std::optional<TransferResult> transfer(TransferKind kind, const ImageBytes* image = nullptr);
    int verifyResult(const TransferResult& verify, const ImageBytes& image);

    Options o_;  //!< a copy: --job fills in what its file says
    Output& out_;
    std::unique_ptr<SimulatedAdapter> simulated_;
    PortSource ports_;
    std::unique_ptr<Session> session_;
    QBitArray covered_;             //!< the addresses the last image file read sets
    bool write_protected_ = false;  //!< the last transfer found the chip write-protected
    //! The pool keeps reservations until they are settled (a database): a chip whose pool was
    //! not updated is settled by the next run.
    bool pool_settles_ = false;
    int slot_lock_ = -1;  //!< the simulated adapter's slot, locked while this process runs
};

}  // namespace cli
