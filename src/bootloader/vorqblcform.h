#pragma once
// The "Vorq Boot Loader Controller" window: updates the adapter's own firmware. It has its own
// port (chosen from its own port list at its own baud rate), independent of the main window's.
// The download itself lives in BootLoaderController; the window binds its controls to it.
//
// A port another window of the program holds open cannot be opened here too: the list shows it
// as "(in use)", and its tooltip and the message of a command that needs a port say why and
// what to do.

#include "bootloadercontroller.h"

#include <QStringList>
#include <QWidget>

#include <array>
#include <bitset>
#include <functional>
#include <map>
#include <memory>

class PortSource;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class PortListBinder;
class RedrawThrottle;

namespace bootloader {
class ProgressBox;
}

//! A port another window of the program holds open.
struct PortHeldElsewhere {
    std::function<QString()> port;  //!< the port held now; empty when none
    QString holder;                 //!< who holds it: "the main window"
    //! Why name is not offered here, and what to do about it.
    QString explain(const QString& name) const;
};

class VorqBLCForm : public QWidget {
    Q_OBJECT
public:
    // Indexes of the command buttons (cmmd).
    enum Command : int {
        kAppToBoot = 0,
        kAppWrite = 1,
        kBootWrite = 2,
        kResetNow = 3,
        kRescan = 4,
        kPing = 5,
        kResetQuery = 6,
        kCancel = 255,
    };

    // The baud rates offered, in list order; 115200 is selected at load.
    static const std::array<int, 16> kBaudRates;

    //! The port and the scans come from ports, which must outlive the window; held names the
    //! port another window holds, if any.
    explicit VorqBLCForm(PortSource& ports, QWidget* parent = nullptr, PortHeldElsewhere held = {});
    ~VorqBLCForm() override;

    bootloader::BootLoaderController& controller() { return *controller_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void buildControls();
    void setToolTips();
    void Form_Load();
    void Form_QueryUnload();
    void cmmd_Click(int index);
    void runCommand(int index);
    void download(bool enterBootLoader);
    //! Asks before the adapter's firmware is erased for the file at path; true for Yes.
    bool confirmErase(bool enterBootLoader, const QString& path);
    //! A command that needs a port has none: the beep, and the error list says what to do.
    void askForPort();
    void baudrateselect_Click();
    void portscanx();
    void disablebuttons();
    void enablebuttons();
    void fieldChanged(bootloader::Field field);
    void errorLineAdded(const QString& line);
    void refreshDisplay();
    void showField(bootloader::Field field);

    std::unique_ptr<bootloader::BootLoaderController> controller_;
    PortHeldElsewhere held_;
    PortListBinder* ports_ = nullptr;
    // The controls follow the controller's fields at a steady rate (and at the end of every
    // command), so repainting stays off the path between an answer and the next line.
    RedrawThrottle* display_ = nullptr;
    std::bitset<size_t(bootloader::Field::Progress) + 1> stale_;  //!< fields not yet shown
    QStringList new_error_lines_;  //!< put in front of the error list, oldest first
    bool window_loaded_ = false;

    std::map<int, QPushButton*> cmmd_;
    QLineEdit* codefilename_ = nullptr;
    QLineEdit* responsecode_ = nullptr;
    QLineEdit* responsedecode_ = nullptr;
    QLineEdit* blockswritten_ = nullptr;
    QLineEdit* eofrecords_ = nullptr;
    QLineEdit* programtime_ = nullptr;
    QLineEdit* highrompointers_ = nullptr;
    QLineEdit* commentlines_ = nullptr;
    QLineEdit* highromblocks_ = nullptr;
    QLineEdit* dataerrors_ = nullptr;
    QCheckBox* showprogress_ = nullptr;
    QCheckBox* runwitherrors_ = nullptr;
    bootloader::ProgressBox* progressp_ = nullptr;
    QPlainTextEdit* errorlist_ = nullptr;
    QComboBox* portselect_ = nullptr;
    QComboBox* baudrateselect_ = nullptr;
    QLineEdit* txbufferbox_ = nullptr;
    QLineEdit* rxbufferbox_ = nullptr;
};

// Shows owner's boot loader window, creating it on first use. The window is a top-level window
// of its own, owned by owner (it goes when owner goes); closing it closes its port and hides it.
// held: the port owner holds, which the window does not offer. Returns nullptr, showing
// nothing, when owner is null.
VorqBLCForm* ShowBootLoaderWindow(QWidget* owner, PortSource& ports, PortHeldElsewhere held = {});
