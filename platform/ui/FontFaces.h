#pragma once

#include <string>

#include "platform/ui/Font.h"

namespace ui {

// The fontconfig family list a font is set in: a Latin face first, then the CJK face that
// covers Chinese text, then a face with wide coverage for the rest. Known platform face
// names map onto the installed face of the same kind (sans, serif, monospace).
const char* fontFamilyList(const Font& font);

// The size a font is actually set at: sizes that are not positive or not finite fall
// back to the default text size, absurdly large ones are capped.
double effectivePointSize(double pointSize);

} // namespace ui
