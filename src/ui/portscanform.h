#pragma once
// The small frameless window shown while a port scan runs. One instance, created when first
// used and kept until the application ends; a scan shows it centred on the calling window.

#include <QWidget>

#include <functional>

class QPushButton;

class PortScanForm : public QWidget {
    Q_OBJECT
public:
    explicit PortScanForm(QWidget* parent = nullptr);

    // Centres the window on caller (pixels) and shows it without taking the focus.
    void showCentredOn(const QRect& caller);

    QPushButton* command1() const { return command1_; }

private:
    QPushButton* command1_;  //!< the caption; clicking it does nothing
};

// The scan window, created on first use.
PortScanForm& portscanform();

// What a window hands the port scan so that this window shows while the scan runs, centred on
// caller (pixels).
std::function<void(bool scanning)> scanWindowProgress(const QRect& caller);
