#pragma once
// Window layouts are kept in twips, the unit they were designed in; 15 twips make one pixel.

#include <QRect>

namespace twips {

constexpr int kPerPixel = 15;

constexpr int px(int t) { return t / kPerPixel; }
constexpr QRect rect(int left, int top, int width, int height)
{
    return QRect(px(left), px(top), px(width), px(height));
}

}  // namespace twips
