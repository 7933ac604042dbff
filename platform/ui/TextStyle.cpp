/*
 * Maps each text style to a font of fixed size, from 17 down to 11.
 */
#include "platform/ui/TextStyle.h"

namespace ui {

Font preferredFontForTextStyle(TextStyle style) {
    switch (style) {
    case TextStyle::Headline:
        return { "", 17, Font::Weight::Medium };
    case TextStyle::Subheadline:
        return Font::systemFont(15);
    case TextStyle::Body:
        return Font::systemFont(17);
    case TextStyle::Footnote:
        return Font::systemFont(13);
    case TextStyle::Caption1:
        return Font::systemFont(12);
    case TextStyle::Caption2:
        return Font::systemFont(11);
    }
    // Reached only by a value outside the enumerators; it gets the body font.
    return Font::systemFont(17);
}

} // namespace ui
