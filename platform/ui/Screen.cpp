/*
 * Keeps one shared screen; a scale of zero or less becomes 1.
 */
#include "platform/ui/Screen.h"

namespace ui {

Screen& Screen::main() {
    static Screen screen;
    return screen;
}

void Screen::configure(Size sizeInPoints, double scale) {
    m_size = sizeInPoints;
    m_scale = scale > 0 ? scale : 1.0;
}

} // namespace ui
