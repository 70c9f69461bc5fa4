#pragma once
// Where ports come from: every window and the scan get their port component here, and the
// scan learns here which port names to try.

#include "portcontroller.h"

#include <QStringList>
#include <functional>
#include <memory>

using PortFactory = std::function<std::unique_ptr<PortController>(QObject* parent)>;

// A new port component: a SerialPortController unless another factory is installed.
std::unique_ptr<PortController> makePort(QObject* parent = nullptr);
// Installs the factory makePort uses; an empty function restores SerialPortController.
void setPortFactory(PortFactory factory);

// Names tried besides the system's serial ports: ports named on the command line and the
// simulated adapter's pseudo-terminal.
void setExtraPortNames(const QStringList& names);
QStringList extraPortNames();

// The system's serial ports by the names that open them (/dev/ttyUSB0) and the extra names,
// without duplicates, in natural order of their names (ttyS2 before ttyS10); at most
// portLimit - 1 of them.
QStringList candidatePortNames(int portLimit);

// Natural order of port names: runs of digits compare by their value.
bool portNameLess(const QString& a, const QString& b);
