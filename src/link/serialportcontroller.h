#pragma once
// The port component over a real serial device (or a pseudo-terminal standing in for one).

#include "apperror.h"
#include "portcontroller.h"

#include <QSerialPort>

namespace errnum {
// Port failures without a number of the component's own carry kPortOtherBase plus the
// QSerialPort::SerialPortError value, and the system's description.
constexpr qint32 kPortSettingsInvalid = kPortOtherBase + QSerialPort::UnsupportedOperationError;
static_assert(kPortPermission == kPortOtherBase + QSerialPort::PermissionError);
}  // namespace errnum

// Settings text "115200,n,8,1": baud rate, parity (n, e, o, m, s), data bits (5..8), stop bits
// (1, 1.5, 2). Blanks around the fields are ignored, letters in any case.
struct PortSettings {
    qint32 baudRate = 115200;
    QSerialPort::Parity parity = QSerialPort::NoParity;
    QSerialPort::DataBits dataBits = QSerialPort::Data8;
    QSerialPort::StopBits stopBits = QSerialPort::OneStop;

    // Throws AppError(errnum::kPortSettingsInvalid) for a text that is not of that form.
    static PortSettings parse(const QString& text);
};

class SerialPortController final : public PortController {
    Q_OBJECT
public:
    // A port that failed while open stays Failed, answering every read and write with
    // errnum::kPortFailed, until ClosePort; the failure raises DataReceived once.
    enum class DeviceState { Closed, Open, Failed };

    explicit SerialPortController(QObject* parent = nullptr);
    ~SerialPortController() override;

    void OpenPort(const QString& name, const QString& settings) override;
    void ClosePort() override;
    void WriteText(const QString& text, int arg1 = 0, int arg2 = 0) override;
    QString ReadText() override;
    bool isOpen() const override { return state_ != DeviceState::Closed; }
    bool WaitForData(int msecs) override;

    DeviceState state() const { return state_; }

private:
    void onReadyRead();
    void onErrorOccurred(QSerialPort::SerialPortError error);
    void scheduleNotify();
    void notify();
    void fail();

    QSerialPort serial_;
    QString name_;
    QByteArray pending_;  //!< received before a failed device was closed
    DeviceState state_ = DeviceState::Closed;
    bool notify_scheduled_ = false;    //!< a queued DataReceived is on its way
    bool failure_unreported_ = false;  //!< failed, and no ReadText has thrown for it yet
};
