#pragma once

#include "platform/ui/Geometry.h"

namespace ui {

// The phone's screen: its size in points and its scale (pixels per point), chosen once at
// start (320x480, 320x568, 375x667 by default, 414x736).
class Screen {
public:
    static Screen& main();

    Rect bounds() const { return { 0, 0, m_size.width, m_size.height }; }
    double scale() const { return m_scale; }
    // Tests and the host may pick another phone before any view is made.
    void configure(Size sizeInPoints, double scale);

private:
    Size m_size { 375, 667 };
    double m_scale { 2.0 };
};

} // namespace ui
