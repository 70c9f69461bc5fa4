#pragma once
// The serial-port component. Every window that talks to the adapter holds one. The rest of the
// program sees only this interface: a real port, an in-process fake in unit tests.

#include <QObject>
#include <QString>

class PortController : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~PortController() override = default;

    // Opens the port (settings like "115200,n,8,1"). Throws AppError with the component's
    // numbers: errnum::kPortOpenMissing, errnum::kPortOpenBusy, or a number of its own.
    virtual void OpenPort(const QString& name, const QString& settings) = 0;
    // Closes the port; no error when none is open.
    virtual void ClosePort() = 0;
    // Sends text unchanged, one byte per character (Latin-1). The two numbers are accepted for
    // the callers' sake and have no effect. Throws AppError (errnum::kPortWriteMissing,
    // errnum::kPortFailed).
    virtual void WriteText(const QString& text, int arg1 = 0, int arg2 = 0) = 0;
    // Characters received since the previous call, possibly none. Throws AppError
    // (errnum::kPortFailed) once the port has failed while open.
    virtual QString ReadText() = 0;
    virtual void PostOpen1() {}
    virtual void PostOpen2() {}
    virtual bool isOpen() const = 0;

    // Blocks for up to msecs until received characters are waiting, without processing window
    // events and without raising DataReceived (the fast polling loop reads the port itself).
    // Returns true when characters are waiting.
    virtual bool WaitForData(int msecs) = 0;

    bool StatusFlag() const { return status_flag_; }
    void setStatusFlag(bool flag) { status_flag_ = flag; }

signals:
    // Characters have arrived; raised on the user-interface thread. Handlers call ReadText().
    void DataReceived();

protected:
    bool status_flag_ = false;  //!< Set when the port reported a line or error status change.
};
