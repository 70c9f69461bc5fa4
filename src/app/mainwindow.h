#pragma once
// The programmer's main window: the command buttons, the device ID and CRC16 fields, the
// grid, the port list and the transmit/receive boxes, at the positions the window was
// designed with. The image and its editing live in ImageEditor; the window binds to it.

#include "imageeditor.h"
#include "settings.h"

#include <QWidget>
#include <array>

class DataGrid;
class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

class MainWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kButtons = 13;

    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    //! Start-up, run once before the window is first shown.
    void Form_Load();
    //! The one handler of all command buttons.
    void cmmd_Click(int index);
    //! The device list's pick (also raised when code changes its index).
    void deviceselect_Click();

    ImageEditor& editor() { return editor_; }
    SettingsArray& settings() { return settings_; }
    DataGrid* grid() const { return grid_; }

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

private:
    void buildControls();
    QLabel* addLabel(const QString& name, const QString& text, const QRect& geometry);
    QLineEdit* addBox(const QString& name, const QString& text, const QRect& geometry,
                      const QFont& font);
    //! Discards every key typed into a list: lists change only by picking an entry.
    void deviceselect_KeyPress();
    void portselect_KeyPress(int key);

    SettingsArray settings_;
    ImageEditor editor_;  //!< owns image, chip copy, device size, page and the error counter
    DataGrid* grid_ = nullptr;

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
