#pragma once

#include "platform/ui/Font.h"

namespace ui {

// The platform's text styles: fonts chosen by the role of the text rather than by size.
enum class TextStyle { Headline, Subheadline, Body, Footnote, Caption1, Caption2 };

// The system font for a text style at the standard reading size (there is no user
// setting for larger text here).
Font preferredFontForTextStyle(TextStyle style);

} // namespace ui
