#pragma once
// Where ports come from: every link, window and scan of one front end gets its port components
// and the names to try from the PortSource it was handed. Nothing here is global, so two
// sessions in one process (each on its own thread, with its own adapter) never see each other's
// ports, factories or scans.

#include "portcontroller.h"

#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>

using PortFactory = std::function<std::unique_ptr<PortController>(QObject* parent)>;

class PortSource {
public:
    //! The system's serial ports, made as SerialPortControllers.
    PortSource() = default;
    //! Ports made by factory (an empty one makes SerialPortControllers), and extraNames tried
    //! besides the system's ports.
    explicit PortSource(PortFactory factory, QStringList extraNames = {});
    PortSource(const PortSource&) = delete;
    PortSource& operator=(const PortSource&) = delete;

    //! Ports from now on come from factory (an empty one makes SerialPortControllers).
    void setFactory(PortFactory factory) { factory_ = std::move(factory); }
    //! A new port component.
    std::unique_ptr<PortController> make(QObject* parent = nullptr) const;

    //! Names tried besides the system's serial ports: ports named on the command line and the
    //! simulated adapter's pseudo-terminal.
    void setExtraNames(const QStringList& names) { extra_ = names; }
    const QStringList& extraNames() const { return extra_; }

    //! The system's serial ports by the names that open them (/dev/ttyUSB0) and the extra
    //! names, without duplicates, in natural order of their names (ttyS2 before ttyS10); at
    //! most portLimit - 1 of them.
    QStringList candidates(int portLimit) const;

    //! A scan of these ports is running (window events processed inside it may try to start
    //! another); set by the scan.
    bool scanning() const { return scanning_; }
    std::atomic<bool>& scanFlag() { return scanning_; }

private:
    PortFactory factory_;
    QStringList extra_;
    std::atomic<bool> scanning_ = false;
};

// Natural order of port names: runs of digits compare by their value.
bool portNameLess(const QString& a, const QString& b);
