#pragma once
// One run of eeprom-cli: the subcommand carried out on the cores the windows use (the adapter
// session, the image, the stamping rules, the image files, the firmware download), with its
// result said through Output and returned as the exit code.

#include "clioptions.h"
#include "clioutput.h"
#include "imagebytes.h"

#include <QString>

#include <memory>
#include <optional>

class AdapterSession;
class ImageEditor;
class SimulatedAdapter;

namespace cli {

class Run {
public:
    Run(const Options& options, Output& out);
    ~Run();

    int exec();

private:
    int ports();
    int simpleCommand();
    int read();
    int write();
    int verify();
    int stamp();
    int program();
    int programOne(const ImageBytes& image);
    int firmware();

    //! The port to talk through: --port, or the simulated adapter started for --simulate.
    bool startSimulation();
    QString portName() const;
    //! Opens the session on the port with the device selected; the failure is said.
    bool openSession();
    //! Loads an image file for the device; the failure is said (exit code kFile).
    std::optional<ImageBytes> loadImage(const QString& path, int* extent);
    bool saveImage(const QString& path, const ImageBytes& image);
    bool checkExtent(const QString& path, int extent);
    //! The file named on the command line, checked against the device, and the session open;
    //! nothing, with the exit code, when either failed (said).
    std::optional<ImageBytes> loadAndOpen(int* code);
    //! Runs a transfer with the progress bar; false when it failed (said).
    bool transfer(int which);
    int verifyResult();

    const Options& o_;
    Output& out_;
    std::unique_ptr<SimulatedAdapter> simulated_;
    std::unique_ptr<ImageEditor> editor_;
    std::unique_ptr<AdapterSession> session_;
};

}  // namespace cli
