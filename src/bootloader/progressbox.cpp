#include "progressbox.h"

#include <QPainter>

#include <cmath>

namespace bootloader {

int ProgressBox::barWidth(double pct) const { return int(std::lround(pct * width() / 100.0)); }

void ProgressBox::setPercent(double pct)
{
    if (pct == pct_) return;
    // Repaint only when the bar gains or loses a pixel: a download of thousands of lines moves
    // it by a fraction of a pixel per line.
    const bool visible = barWidth(pct) != barWidth(pct_);
    pct_ = pct;
    if (visible) update();
}

void ProgressBox::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
    if (pct_ <= 0.0) return;
    // 0..100 across and down; the rectangle starts outside the box so no edge stays unfilled.
    painter.setWindow(0, 0, 100, 100);
    painter.fillRect(QRectF(QPointF(-10, -10), QPointF(pct_, 110)), QColor(0, 0, 255));
}

}  // namespace bootloader
