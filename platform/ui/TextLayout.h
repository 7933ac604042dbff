#pragma once

#include <string>
#include <vector>

#include "platform/ui/AttributedString.h"
#include "platform/ui/Font.h"
#include "platform/ui/Geometry.h"

namespace ui {

// Options of bounding-rect measurement, as the screens pass them.
struct TextMeasureOptions {
    bool usesLineFragmentOrigin { false }; // multi-line; otherwise one line from the baseline
    bool usesFontLeading { false };
    bool truncatesLastVisibleLine { false };
};

// One laid-out line: its text (UTF-8), where it sits in the layout box, its baseline.
struct TextLine {
    std::string text;
    Rect rect;
    double baseline { 0 };
    bool truncated { false };
};

struct TextLayoutResult {
    Size size; // used size, unrounded
    std::vector<TextLine> lines;
};

// Lays text out with the real fonts (Pango over fontconfig, with a CJK face), so what
// is measured is what is drawn.
//  maxLines 0: no limit. maxSize: 0 or a huge number in a dimension means unbounded.
TextLayoutResult layoutText(const AttributedString& text, Size maxSize, int maxLines, LineBreakMode lineBreak,
                            TextAlignment alignment);

// The bounding rectangle of text drawn within maxSize (platform semantics: the origin is
// at 0,0 with line-fragment origin; without it the text is one line).
Rect boundingRect(const AttributedString& text, Size maxSize, const TextMeasureOptions& options);
Rect boundingRect(const std::string& text, const Font& font, Size maxSize, const TextMeasureOptions& options);

// Size of text on one line, unwrapped.
Size sizeOfText(const std::string& text, const Font& font);

} // namespace ui
