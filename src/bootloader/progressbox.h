#pragma once
// The download's progress bar: a box whose drawing coordinates run from 0 to 100 across and
// down, filled in blue from the left edge to the given per cent.

#include <QWidget>

namespace bootloader {

class ProgressBox : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;

    // Per cent of the width covered by the bar; 0 clears the box.
    void setPercent(double pct);
    double percent() const { return pct_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int barWidth(double pct) const;

    double pct_ = 0.0;
};

}  // namespace bootloader
