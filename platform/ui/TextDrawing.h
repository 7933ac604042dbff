#pragma once

#include "platform/ui/AttributedString.h"
#include "platform/ui/Geometry.h"

struct _cairo;

namespace ui {

// Draws text into a Cairo context (user space in points) exactly as layoutText lays it
// out in `rect`: its lines from the rectangle's top-left corner, each range in its font
// and colours (black where none is set), underlined or struck through as asked. A shadow
// on the first range is drawn under every line, unblurred.
void drawText(_cairo* cr, const AttributedString& text, const Rect& rect, int maxLines, LineBreakMode lineBreak,
              TextAlignment alignment);

} // namespace ui
