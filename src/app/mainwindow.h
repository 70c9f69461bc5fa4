#pragma once
// The programmer's main window: the command buttons, the device ID and CRC16 fields, the
// grid, the port list and the transmit/receive boxes, at the positions the window was
// designed with, and beside them the page as text and, while a transfer runs, its progress. The
// window binds its controls to cores that need no widgets: the image and its editing
// (ImageEditor), the stamping rules and image files, the adapter session (port, command link,
// adapter protocol) and the transfer's progress.

#include "imageeditor.h"
#include "report.h"
#include "settings.h"
#include "stamping.h"
#include "transfer.h"
#include "transferprogress.h"

#include "serialpool.h"

#include <QElapsedTimer>
#include <QHash>
#include <QWidget>
#include <array>
#include <memory>
#include <optional>

class AdapterSession;
class AsciiColumn;
class PortSource;
class DataGrid;
class PortListBinder;
class ProductionWindow;
class QAction;
class QCheckBox;
class QComboBox;
class QFrame;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QMimeData;
class QProgressBar;
class QPushButton;
class QShortcut;
class RedrawThrottle;
class VorqBLCForm;

class MainWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kButtons = 13;
    //! The command buttons by index (cmmd); 12 has no command.
    enum Button : int {
        kRead = 0,
        kWrite = 1,
        kClear = 2,
        kSave = 3,
        kLoad = 4,
        kCrc16 = 5,
        kPing = 6,
        kRstQuery = 7,
        kRstForce = 8,
        kVerify = 9,
        kBinary = 10,
        kSetDeviceId = 11,
    };

    //! settingsPath: the settings file loaded at start and written on close. ports: where the
    //! window's ports and scans come from; it must outlive the window.
    MainWindow(const QString& settingsPath, PortSource& ports, QWidget* parent = nullptr);
    ~MainWindow() override;

    //! Start-up, run once before the window is first shown: the scan for the adapter, the
    //! settings, the erased image and the stored device.
    void Form_Load();

    //! What the program was asked for on its command line, carried out once the window shows.
    struct StartRequest {
        QString port;    //!< picked from the port list when the scan listed it
        QString device;  //!< chosen in the device list ("24AA16")
        QString file;    //!< an image loaded as a dropped file is
    };
    void start(const StartRequest& request);
    //! Picks port in the port list as the user would; false when the list does not offer it.
    bool choosePort(const QString& port);
    //! Chooses device in the device list as the user would; false when there is none such.
    bool chooseDevice(const QString& device);
    //! Loads an image file named without a command that says how (on the command line, dropped
    //! on the window): a raw binary image by its name or content, otherwise a text or Intel HEX
    //! image as Load reads them.
    void openImageFile(const QString& path);
    //! Stop: the running transfer ends after the chunk on the line and says how far it got.
    void stopTransfer();
    //! The one handler of all command buttons. While a Read, Verify or Write runs, the
    //! commands that would send or change the image are refused with a beep.
    void cmmd_Click(int index);
    //! The device list's pick (also raised when code changes its index).
    void deviceselect_Click();
    //! Rescans the ports: mode non-zero lists the ports where the adapter answers, zero every
    //! port that opens. Leaves the port closed and "Select..." chosen.
    void portscanx(int mode);
    //! Shows the firmware update window (created on first use).
    VorqBLCForm* openFirmwareWindow();
    //! Shows the production window (created on first use): a job on several adapters at once.
    ProductionWindow* openProductionWindow();
    QAction* productionAction() const { return production_action_; }
    //! The production cycle: the next device ID and the CRC16 stamped into the image, written
    //! and verified. The ID comes from the serial file named with "Serial file...", or else
    //! from the device ID box (the settings file keeps it at once); only a verified chip uses
    //! it up; a failed cycle says why and leaves the image and the ID as they were.
    void programNextDevice();
    //! Reads the chip in the socket and selects the device it is when exactly one fits;
    //! otherwise says what was found and which devices fit. Nothing is written.
    void detectDevice();
    QAction* detectAction() const { return detect_action_; }
    //! The serial file "Program next device" takes its IDs from; empty: the device ID box.
    //! Either way the job chosen with "Job..." is put aside.
    QString serialFile() const { return serial_file_; }
    void setSerialFile(const QString& path);
    //! The job "Program next device" follows: its device, image, ID layout, pool and failure
    //! policy instead of the window's; empty when none. A job that cannot be used (it does not
    //! read, its image changed, its pool refuses it or has no ID left) is said and not taken.
    QString jobFile() const { return job_file_; }
    bool setJobFile(const QString& path);

    ImageEditor& editor() { return editor_; }
    SettingsArray& settings() { return settings_; }
    AdapterSession& session() { return *session_; }
    QString settingsPath() const { return settings_path_; }
    DataGrid* grid() const { return grid_; }
    AsciiColumn* asciicolumn() const { return asciicolumn_; }
    //! Shown while a transfer runs, empty space otherwise.
    QProgressBar* progressbar() const { return progressbar_; }
    //! The time of the running transfer, or the count of bytes typed and not yet written.
    QLabel* statustext() const { return statustext_; }
    QAction* firmwareAction() const { return firmware_action_; }
    QAction* programAction() const { return program_action_; }
    QAction* serialFileAction() const { return serial_file_action_; }
    QAction* jobAction() const { return job_action_; }

    QPushButton* cmmd(int index) const { return cmmd_.at(index); }
    QComboBox* deviceselect() const { return deviceselect_; }
    QComboBox* portselect() const { return portselect_; }
    QLineEdit* txbufferbox() const { return txbufferbox_; }
    QLineEdit* rxbufferbox() const { return rxbufferbox_; }
    QLineEdit* bytecounter() const { return bytecounter_; }
    QLineEdit* verifyerrors() const { return verifyerrors_; }
    QCheckBox* deviceautoincr() const { return deviceautoincr_; }
    QLineEdit* devicedecimal() const { return devicedecimal_; }
    QLineEdit* devicehex() const { return devicehex_; }
    QLineEdit* devicedest() const { return devicedest_; }
    QLineEdit* devicelength() const { return devicelength_; }
    QLineEdit* crcbegin() const { return crcbegin_; }
    QLineEdit* crcend() const { return crcend_; }
    QLineEdit* crcdest() const { return crcdest_; }
    QFrame* line1() const { return line1_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void buildControls();
    void bindFields();
    void bindSession();
    QLabel* addLabel(const QString& name, const QString& text, const QRect& geometry);
    QLineEdit* addBox(const QString& name, const QString& text, const QRect& geometry,
                      const QFont& font);
    //! Discards every key typed into a list: lists change only by picking an entry.
    void deviceselect_KeyPress();
    //! A report from below the window, as an alert at this window's size for it.
    void showReport(const Report& report);
    //! Shows text in box: at once, or during a transfer with the next display refresh.
    void showText(QLineEdit* box, const QString& text);
    //! Colours the "Errors" box and sets its tooltip from the editor's Verify result.
    void showVerifyResult();
    void refreshDisplay();

    //! A transfer of kind starts: the progress bar shows, its button becomes Stop.
    void transferStarted(TransferKind kind);
    //! The command that ran transfers has ended: the bar goes, the button is itself again.
    void endProgress();
    //! The bar and the status text as the progress and the edits stand.
    void showProgress();
    //! A drag or drop of a file onto the window or any of its boxes: taken as a file to load,
    //! never as text for the box. False for anything else.
    bool fileDrag(QEvent* event);
    //! The one local file a drag carries; empty for anything else.
    static QString draggedFile(const QMimeData* mime);

    //! A key typed into one of the ID or CRC16 fields, passed through that field's rule.
    bool fieldKeyPress(QLineEdit* box, QKeyEvent* key);
    void fieldFocusLost(QLineEdit* box);
    void devicedecimal_DblClick();
    //! Stamps the ID (incremented first when asked) and the CRC16 into staged; a refusal is
    //! shown and leaves staged as it was. The ID's decimal and hex texts when it worked.
    std::optional<stamping::DeviceIdResult> stampInto(ImageBytes& staged, bool increment);
    void memory_device();
    //! Copies the fields into the settings and writes the settings file.
    void storeSettings();
    //! As storeSettings, with the device ID entry set to id rather than the box's text; the
    //! failure, when the file could not be written.
    std::optional<Report> storeSettingsWithId(const QString& id);
    void storeSettingsFields();
    //! The refusal when the ID fields and the CRC16 destination share bytes; empty otherwise.
    QString idCrcOverlap() const;
    //! Where "Program next device" puts the ID and the CRC16, from the fields.
    std::optional<production::IdLayout> idLayout() const;
    //! The job's image, layout and pool for the next chip, its pool not yet opened; false when
    //! the job cannot be used now (said).
    bool takeJob(std::unique_ptr<production::SerialPool>& pool, production::PoolUse& use,
                 ImageBytes& image);
    //! The job's name and the pool's next ID in the program action's text.
    void showJob(production::SerialPool& pool);
    void memory_crc16();

    void saveImage();
    void loadImage(bool binary);
    //! Loads path as Load (text or Intel HEX) or Binary (raw) does after its dialog.
    void loadFile(const QString& path, bool binary);

    //! Close request: the port is closed, the fields go into the settings, the file is written.
    void Form_QueryUnload();
    //! A production run starts (lend) or has ended: the port is let go of, and the window's own
    //! transfers refused, until it is taken back. False while a transfer of its own runs.
    bool lendPort(bool lend);

    QString settings_path_;
    SettingsArray settings_;
    ImageEditor editor_;  //!< owns image, chip copy, device size, page and the error counter
    std::unique_ptr<AdapterSession> session_;
    DataGrid* grid_ = nullptr;
    AsciiColumn* asciicolumn_ = nullptr;
    QProgressBar* progressbar_ = nullptr;
    QLabel* statustext_ = nullptr;
    QShortcut* stop_shortcut_ = nullptr;
    TransferProgress progress_;
    QElapsedTimer clock_;  //!< the progress's time base
    //! The button that reads "Stop" while a transfer runs; -1 when none does.
    int busy_button_ = -1;
    //! "Program next device" runs: its write and verify are one job with one Stop.
    bool in_cycle_ = false;
    QAction* firmware_action_ = nullptr;
    QAction* program_action_ = nullptr;
    QAction* serial_file_action_ = nullptr;
    QAction* detect_action_ = nullptr;
    QAction* production_action_ = nullptr;
    ProductionWindow* production_ = nullptr;
    QString lent_port_;  //!< the port a production run has; taken back when it ends
    QAction* forget_serial_file_action_ = nullptr;
    QAction* job_action_ = nullptr;
    QString serial_file_;
    QString job_file_;
    QString job_name_;
    //! The port whose reservations a crash left in the job's pool have been settled.
    QString job_settled_port_;
    PortSource& ports_source_;
    //! While a production cycle runs, the reports of its transfers are held here and said once.
    QList<Report>* held_reports_ = nullptr;
    PortListBinder* ports_ = nullptr;
    //! During a transfer the transmit, receive and byte count boxes change with every chunk;
    //! they are redrawn at a steady rate instead, from here.
    RedrawThrottle* display_ = nullptr;
    static constexpr int kBarPaintMs = 250;
    QElapsedTimer bar_painted_;  //!< since the progress bar was last painted during a transfer
    QHash<QLineEdit*, QString> display_pending_;

    std::array<QPushButton*, kButtons> cmmd_{};
    QComboBox* deviceselect_ = nullptr;
    QComboBox* portselect_ = nullptr;
    QLineEdit* txbufferbox_ = nullptr;
    QLineEdit* rxbufferbox_ = nullptr;
    QLineEdit* bytecounter_ = nullptr;
    QLineEdit* verifyerrors_ = nullptr;
    QCheckBox* deviceautoincr_ = nullptr;
    QLineEdit* devicedecimal_ = nullptr;
    QLineEdit* devicehex_ = nullptr;
    QLineEdit* devicedest_ = nullptr;
    QLineEdit* devicelength_ = nullptr;
    QLineEdit* crcbegin_ = nullptr;
    QLineEdit* crcend_ = nullptr;
    QLineEdit* crcdest_ = nullptr;
    QFrame* line1_ = nullptr;
};
