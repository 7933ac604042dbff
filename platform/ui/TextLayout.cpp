// Text measurement and line layout over Pango.
//
// Design notes
//
// This is the one file that sees Pango, Cairo's Pango glue and fontconfig. Everything
// else asks for sizes and lines through TextLayout.h and Font.h.
//
// Invariants:
//  1. One font map and one Pango context serve the whole process, behind one mutex:
//     Pango's font maps are not thread-safe, and measurement happens on the main thread
//     and on image-loading threads alike.
//  2. The font map reads a fontconfig configuration of our own (resources/fonts/
//     fonts.conf) that scans only the faces the project installs, so the same text
//     measures the same on every machine. When that configuration cannot be loaded, the
//     machine's default configuration is used and a line is logged once.
//  3. Metrics are unhinted and glyph positions are not rounded, so sizes are fractional
//     and do not depend on the scale a text is later drawn at; callers round up.
//  4. Font descriptions and font metrics are cached per (name, size, weight) for the
//     life of the process; the cache is small because the screens use few fonts.
//  5. Measurement is monotonic: wrapping is greedy (more width never gives more lines),
//     and no hyphens are inserted.
//
// Line layout: Pango wraps the whole text into lines; the lines that fit the maximum
// line count and height are kept; when text remains and the caller asked for
// truncation, the last kept line is laid out again from its start to the end of its
// paragraph on one line with an ellipsis. Line heights, spacing and the optional font
// leading are added up here, not by Pango, so boundingRect and layoutText agree: laid-out
// lines (labels, text views, drawing) are as tall as measured lines without the leading,
// so a view sized by measuring its text, with or without the leading, shows all of it.
// Drawing (drawText) lays the text out the same way with its colours added and paints the
// very Pango lines that were kept, so what is drawn is what was measured.

#include "platform/ui/TextLayout.h"

#include "platform/foundation/Data.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/ui/FontFaces.h"
#include "platform/ui/TextDrawing.h"

#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>

namespace ui {

namespace {

// At or above this many points a dimension counts as unbounded (callers pass
// CGFLOAT_MAX-like values).
constexpr double kUnbounded = 1.0e7;
constexpr const char* kEllipsis = "\xE2\x80\xA6"; // U+2026

bool isBounded(double dimension) {
    return std::isfinite(dimension) && dimension > 0 && dimension < kUnbounded;
}

double fromPango(int units) {
    return static_cast<double>(units) / PANGO_SCALE;
}

int toPango(double points) {
    return static_cast<int>(std::lround(std::clamp(points, 0.0, kUnbounded) * PANGO_SCALE));
}

struct FontMetrics {
    double ascent { 0 };  // above the baseline, positive
    double descent { 0 }; // below the baseline, positive
    double leading { 0 }; // the face's line gap
    double capHeight { 0 };
};

using FontKey = std::tuple<std::string, double, int>;

FontKey keyOf(const Font& font) {
    return { font.name, effectivePointSize(font.pointSize), static_cast<int>(font.weight) };
}

PangoWeight pangoWeight(Font::Weight weight) {
    switch (weight) {
    case Font::Weight::Light:
        return PANGO_WEIGHT_LIGHT;
    case Font::Weight::Medium:
        return PANGO_WEIGHT_MEDIUM;
    case Font::Weight::Bold:
        return PANGO_WEIGHT_BOLD;
    case Font::Weight::Regular:
        break;
    }
    return PANGO_WEIGHT_NORMAL;
}

class TextEngine {
public:
    // Never destroyed: fontconfig and Pango keep process-wide state of their own that
    // outlives static destructors.
    static TextEngine& shared() {
        static TextEngine* engine = new TextEngine();
        return *engine;
    }

    std::mutex& mutex() { return m_mutex; }
    PangoContext* context() { return m_context; }

    // Owned by the cache; valid for the life of the process.
    const PangoFontDescription* description(const Font& font) {
        FontKey key = keyOf(font);
        auto it = m_descriptions.find(key);
        if (it != m_descriptions.end()) {
            return it->second;
        }
        PangoFontDescription* desc = pango_font_description_new();
        pango_font_description_set_family(desc, fontFamilyList(font));
        pango_font_description_set_weight(desc, pangoWeight(font.weight));
        pango_font_description_set_absolute_size(desc, effectivePointSize(font.pointSize) * PANGO_SCALE);
        m_descriptions.emplace(key, desc);
        return desc;
    }

    const FontMetrics& metrics(const Font& font) {
        FontKey key = keyOf(font);
        auto it = m_metrics.find(key);
        if (it != m_metrics.end()) {
            return it->second;
        }
        FontMetrics result;
        const PangoFontDescription* desc = description(font);
        if (PangoFont* loaded = pango_context_load_font(m_context, desc)) {
            PangoFontMetrics* metrics = pango_font_get_metrics(loaded, pango_context_get_language(m_context));
            result.ascent = fromPango(pango_font_metrics_get_ascent(metrics));
            result.descent = fromPango(pango_font_metrics_get_descent(metrics));
            result.leading =
                std::max(0.0, fromPango(pango_font_metrics_get_height(metrics)) - result.ascent - result.descent);
            pango_font_metrics_unref(metrics);
            g_object_unref(loaded);
        }
        // Cap height from the ink of a capital: Pango's metrics do not carry it.
        PangoLayout* layout = pango_layout_new(m_context);
        pango_layout_set_font_description(layout, desc);
        pango_layout_set_text(layout, "H", 1);
        PangoRectangle ink;
        pango_layout_get_extents(layout, &ink, nullptr);
        result.capHeight = fromPango(ink.height);
        g_object_unref(layout);
        return m_metrics.emplace(key, result).first->second;
    }

private:
    TextEngine() {
        m_fontMap = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
        if (!m_fontMap) {
            m_fontMap = pango_cairo_font_map_new();
        }
        installOwnConfiguration();
        m_context = pango_font_map_create_context(m_fontMap);
        cairo_font_options_t* options = cairo_font_options_create();
        cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
        cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
        // Grey-level edges: drawn text is the same on every screen and in every picture.
        cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
        pango_cairo_context_set_font_options(m_context, options);
        cairo_font_options_destroy(options);
        pango_cairo_context_set_resolution(m_context, 72.0);
        pango_context_set_round_glyph_positions(m_context, FALSE);
        pango_context_set_language(m_context, pango_language_from_string("zh-cn"));
        pango_context_set_base_dir(m_context, PANGO_DIRECTION_LTR);
    }

    void installOwnConfiguration() {
        if (!PANGO_IS_FC_FONT_MAP(m_fontMap)) {
            fnd::log("text: the font map does not use fontconfig; measuring with the machine's fonts");
            return;
        }
        std::string path = fnd::Paths::resourcesDirectory() + "/fonts/fonts.conf";
        FcConfig* config = FcConfigCreate();
        bool usable = FcConfigParseAndLoad(config, reinterpret_cast<const FcChar8*>(path.c_str()), FcFalse) &&
                      FcConfigBuildFonts(config);
        if (usable) {
            FcFontSet* fonts = FcConfigGetFonts(config, FcSetSystem);
            usable = fonts && fonts->nfont > 0;
        }
        if (!usable) {
            fnd::logf("text: cannot use the font configuration %s; measuring with the machine's fonts", path.c_str());
            FcConfigDestroy(config);
            return;
        }
        // The font map takes its own reference.
        pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(m_fontMap), config);
        FcConfigDestroy(config);
    }

    std::mutex m_mutex;
    PangoFontMap* m_fontMap { nullptr };
    PangoContext* m_context { nullptr };
    std::map<FontKey, PangoFontDescription*> m_descriptions;
    std::map<FontKey, FontMetrics> m_metrics;
};

// ---------------------------------------------------------------------------------------
// Text prepared for Pango: valid UTF-8 and runs in byte offsets.

struct ByteRun {
    size_t begin { 0 };
    size_t end { 0 };
    TextAttributes attributes;
};

struct PreparedText {
    std::string utf8;
    std::vector<ByteRun> runs;
    Font baseFont;            // the font of the first character
    ParagraphStyle paragraph; // the paragraph style of the first character
};

// Pango takes only well-formed UTF-8 without NULs. Each malformed byte and each NUL
// becomes U+FFFD, which is one UTF-16 unit like what it replaces, so the attribute
// ranges still line up.
std::string sanitizedUtf8(const std::string& text) {
    if (fnd::isValidUtf8(text) && text.find('\0') == std::string::npos) {
        return text;
    }
    std::string out;
    out.reserve(text.size() + 16);
    size_t i = 0;
    while (i < text.size()) {
        size_t length = 0;
        for (size_t candidate = 1; candidate <= 4 && i + candidate <= text.size(); ++candidate) {
            if (fnd::isValidUtf8(std::string_view(text).substr(i, candidate))) {
                length = candidate;
                break;
            }
        }
        if (length == 0 || text[i] == '\0') {
            out += "\xEF\xBF\xBD";
            i += 1;
        } else {
            out.append(text, i, length);
            i += length;
        }
    }
    return out;
}

PreparedText prepare(const AttributedString& text) {
    PreparedText prepared;
    prepared.utf8 = sanitizedUtf8(text.string());
    for (const auto& run : text.runs()) {
        size_t begin = byteOffsetForUtf16Offset(prepared.utf8, run.range.location);
        size_t end = byteOffsetForUtf16Offset(prepared.utf8, run.range.location + run.range.length);
        if (begin < end) {
            prepared.runs.push_back({ begin, end, run.attributes });
        }
    }
    if (!prepared.runs.empty()) {
        const TextAttributes& first = prepared.runs.front().attributes;
        prepared.baseFont = first.font.value_or(Font {});
        prepared.paragraph = first.paragraphStyle.value_or(ParagraphStyle {});
    }
    return prepared;
}

bool isParagraphSeparator(const std::string& text, size_t i) {
    return text[i] == '\n' || text[i] == '\r' || text.compare(i, 3, "\xE2\x80\xA9") == 0;
}

// A Pango layout of text[begin, end). With flattenBreaks, line and paragraph breaks
// become spaces of the same byte length (the text is to be set on one line).
// With forDrawing, the colours go into the attributes too (black where none is set);
// they change no measurement.
PangoLayout* buildLayout(TextEngine& engine, const PreparedText& text, size_t begin, size_t end, bool flattenBreaks,
                         const char* suffix = nullptr, bool forDrawing = false) {
    std::string slice = text.utf8.substr(begin, end - begin);
    if (flattenBreaks) {
        for (size_t i = 0; i < slice.size(); ++i) {
            if (slice[i] == '\n' || slice[i] == '\r') {
                slice[i] = ' ';
            } else if (slice.compare(i, 3, "\xE2\x80\xA8") == 0 || slice.compare(i, 3, "\xE2\x80\xA9") == 0) {
                slice.replace(i, 3, "   ");
            }
        }
    }
    size_t suffixStart = slice.size();
    if (suffix) {
        slice += suffix;
    }

    PangoLayout* layout = pango_layout_new(engine.context());
    pango_layout_set_text(layout, slice.data(), static_cast<int>(slice.size()));
    pango_layout_set_font_description(layout, engine.description(text.baseFont));
    pango_layout_set_single_paragraph_mode(layout, flattenBreaks);

    PangoAttrList* attrs = pango_attr_list_new();
    auto add = [&](PangoAttribute* attr, size_t from, size_t to) {
        attr->start_index = static_cast<guint>(from);
        attr->end_index = static_cast<guint>(to);
        pango_attr_list_insert(attrs, attr);
    };
    add(pango_attr_insert_hyphens_new(FALSE), 0, slice.size());
    auto addColor = [&](const Color& c, bool background, size_t from, size_t to) {
        auto channel = [](double v) { return static_cast<guint16>(std::lround(std::clamp(v, 0.0, 1.0) * 65535)); };
        auto alpha = channel(c.alpha);
        if (background) {
            add(pango_attr_background_new(channel(c.red), channel(c.green), channel(c.blue)), from, to);
            add(pango_attr_background_alpha_new(std::max<guint16>(alpha, 1)), from, to);
        } else {
            add(pango_attr_foreground_new(channel(c.red), channel(c.green), channel(c.blue)), from, to);
            add(pango_attr_foreground_alpha_new(std::max<guint16>(alpha, 1)), from, to);
        }
    };
    if (forDrawing) {
        addColor(Color::black(), false, 0, slice.size());
    }
    for (const auto& run : text.runs) {
        size_t from = std::max(run.begin, begin);
        size_t to = std::min(run.end, end);
        if (from >= to) {
            continue;
        }
        from -= begin;
        to -= begin;
        // The appended suffix takes the attributes of the text it ends.
        if (suffix && to == suffixStart) {
            to = slice.size();
        }
        const TextAttributes& a = run.attributes;
        if (a.font) {
            add(pango_attr_font_desc_new(engine.description(*a.font)), from, to);
        }
        if (a.kern && std::isfinite(*a.kern)) {
            double kern = std::clamp(*a.kern, -1000.0, 1000.0);
            add(pango_attr_letter_spacing_new(static_cast<int>(std::lround(kern * PANGO_SCALE))), from, to);
        }
        if (a.underline) {
            add(pango_attr_underline_new(PANGO_UNDERLINE_SINGLE), from, to);
        }
        if (a.strikethrough) {
            add(pango_attr_strikethrough_new(TRUE), from, to);
        }
        if (forDrawing && a.foregroundColor && !a.foregroundColor->pattern) {
            addColor(*a.foregroundColor, false, from, to);
        }
        if (forDrawing && a.backgroundColor && !a.backgroundColor->isClear() && !a.backgroundColor->pattern) {
            addColor(*a.backgroundColor, true, from, to);
        }
    }
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);
    return layout;
}

// The text a laid-out line shows, an ellipsis included where Pango put one.
std::string lineText(PangoLayout* layout, PangoLayoutLine* line) {
    const char* all = pango_layout_get_text(layout);
    struct Piece {
        int offset;
        std::string text;
    };
    std::vector<Piece> pieces;
    for (GSList* r = line->runs; r; r = r->next) {
        auto* run = static_cast<PangoGlyphItem*>(r->data);
        const PangoItem* item = run->item;
        if (item->analysis.flags & PANGO_ANALYSIS_FLAG_IS_ELLIPSIS) {
            pieces.push_back({ item->offset, kEllipsis });
        } else {
            pieces.push_back({ item->offset, std::string(all + item->offset, static_cast<size_t>(item->length)) });
        }
    }
    std::stable_sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) { return a.offset < b.offset; });
    std::string text;
    for (const auto& piece : pieces) {
        text += piece.text;
    }
    // Strip the paragraph separator a line may end with.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

enum class Ellipsis { None, Start, Middle, End };

PangoEllipsizeMode pangoEllipsis(Ellipsis e) {
    switch (e) {
    case Ellipsis::Start:
        return PANGO_ELLIPSIZE_START;
    case Ellipsis::Middle:
        return PANGO_ELLIPSIZE_MIDDLE;
    case Ellipsis::End:
        return PANGO_ELLIPSIZE_END;
    case Ellipsis::None:
        break;
    }
    return PANGO_ELLIPSIZE_NONE;
}

struct LayoutParams {
    double maxWidth { 0 };  // not bounded when !isBounded
    double maxHeight { 0 }; // not bounded when !isBounded
    int maxLines { 0 };     // 0: any number
    bool multiLine { true };
    bool charWrap { false };
    Ellipsis ellipsis { Ellipsis::None }; // how the last kept line is cut when text remains
    TextAlignment alignment { TextAlignment::Natural };
    bool fontLeading { false };
};

// Where a kept line comes from, for drawing it: a line of a Pango layout (the layout is
// referenced by whoever keeps this), and the x of its logical start.
struct LineSource {
    PangoLayout* layout { nullptr };
    int index { 0 };
    double logicalX { 0 };
};

struct RawLine {
    std::string text;
    double width { 0 };
    double ascent { 0 };
    double height { 0 };
    bool paragraphStart { false };
    bool truncated { false };
    LineSource source;
};

RawLine rawLine(PangoLayout* layout, PangoLayoutLine* line, int index) {
    PangoRectangle logical;
    pango_layout_line_get_extents(line, nullptr, &logical);
    RawLine raw;
    raw.source = { layout, index, fromPango(logical.x) };
    raw.text = lineText(layout, line);
    raw.width = fromPango(logical.width);
    raw.ascent = fromPango(-logical.y);
    raw.height = fromPango(logical.height);
    raw.paragraphStart = line->is_paragraph_start;
    return raw;
}

// With `sources`, the layouts are built for drawing and each kept line's source is
// appended there, its layout referenced for the caller to release.
TextLayoutResult layoutPrepared(TextEngine& engine, const PreparedText& text, const LayoutParams& p,
                                std::vector<LineSource>* sources = nullptr) {
    TextLayoutResult result;
    if (text.utf8.empty()) {
        return result;
    }
    const ParagraphStyle& style = text.paragraph;
    const bool widthBounded = isBounded(p.maxWidth);
    const double leading = p.fontLeading ? engine.metrics(text.baseFont).leading : 0.0;
    const double firstIndent = std::max(0.0, style.firstLineHeadIndent);
    const double headIndent = std::max(0.0, style.headIndent);

    std::vector<RawLine> lines;
    bool textRemains = false;

    const bool forDrawing = sources != nullptr;
    PangoLayout* layout = buildLayout(engine, text, 0, text.utf8.size(), !p.multiLine, nullptr, forDrawing);
    if (p.multiLine) {
        if (widthBounded) {
            double narrowest = std::min(firstIndent, headIndent);
            pango_layout_set_width(layout, toPango(std::max(0.0, p.maxWidth - narrowest)));
            pango_layout_set_indent(layout,
                                    toPango(std::abs(firstIndent - headIndent)) * (firstIndent >= headIndent ? 1 : -1));
            pango_layout_set_wrap(layout, p.charWrap ? PANGO_WRAP_CHAR : PANGO_WRAP_WORD_CHAR);
        }
        // Keep the lines that fit the line count and the height; the first line always.
        int count = pango_layout_get_line_count(layout);
        double y = 0;
        std::vector<int> starts;
        for (int i = 0; i < count; ++i) {
            PangoLayoutLine* line = pango_layout_get_line_readonly(layout, i);
            RawLine raw = rawLine(layout, line, i);
            double gap = i == 0 ? 0 : style.lineSpacing + (raw.paragraphStart ? style.paragraphSpacing : 0);
            bool fitsCount = p.maxLines <= 0 || i < p.maxLines;
            bool fitsHeight = !isBounded(p.maxHeight) || i == 0 || y + gap + raw.height + leading <= p.maxHeight + 1e-6;
            if (!fitsCount || !fitsHeight) {
                textRemains = true;
                break;
            }
            y += gap + raw.height + leading;
            lines.push_back(std::move(raw));
            starts.push_back(line->start_index);
        }
        if (textRemains && p.ellipsis != Ellipsis::None && !starts.empty()) {
            // Set the last kept line again, from its start to the end of its paragraph,
            // on one line, with an ellipsis where it is cut.
            size_t from = static_cast<size_t>(starts.back());
            size_t to = from;
            while (to < text.utf8.size() && !isParagraphSeparator(text.utf8, to)) {
                ++to;
            }
            bool moreAfterParagraph = to < text.utf8.size();
            double available = widthBounded ? p.maxWidth - (lines.size() == 1 ? firstIndent : headIndent) : 0;
            PangoLayout* last = buildLayout(engine, text, from, to, true, nullptr, forDrawing);
            if (widthBounded) {
                pango_layout_set_width(last, toPango(std::max(0.0, available)));
                pango_layout_set_ellipsize(last, pangoEllipsis(p.ellipsis));
            }
            if (!pango_layout_is_ellipsized(last) && moreAfterParagraph) {
                // The line itself fits but text follows it: the ellipsis goes at its end.
                g_object_unref(last);
                last = buildLayout(engine, text, from, to, true, kEllipsis, forDrawing);
                if (widthBounded) {
                    pango_layout_set_width(last, toPango(std::max(0.0, available)));
                    pango_layout_set_ellipsize(last, PANGO_ELLIPSIZE_END);
                }
            }
            RawLine replaced = rawLine(last, pango_layout_get_line_readonly(last, 0), 0);
            replaced.paragraphStart = lines.back().paragraphStart;
            replaced.height = std::max(replaced.height, lines.back().height);
            replaced.ascent = std::max(replaced.ascent, lines.back().ascent);
            lines.back() = std::move(replaced);
            if (sources) {
                g_object_ref(last);
            }
            g_object_unref(last);
        }
        if (textRemains && !lines.empty()) {
            lines.back().truncated = true;
        }
    } else {
        if (widthBounded && p.ellipsis != Ellipsis::None) {
            pango_layout_set_width(layout, toPango(std::max(0.0, p.maxWidth - firstIndent)));
            pango_layout_set_ellipsize(layout, pangoEllipsis(p.ellipsis));
        }
        RawLine raw = rawLine(layout, pango_layout_get_line_readonly(layout, 0), 0);
        raw.truncated =
            pango_layout_is_ellipsized(layout) || (widthBounded && raw.width + firstIndent > p.maxWidth + 1e-6);
        lines.push_back(std::move(raw));
    }
    if (sources) {
        for (const RawLine& line : lines) {
            if (line.source.layout == layout) {
                g_object_ref(layout);
            }
            sources->push_back(line.source);
        }
    }
    g_object_unref(layout);

    // Place the lines.
    double usedWidth = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        double indent = (lines[i].paragraphStart || i == 0) ? firstIndent : headIndent;
        double width = lines[i].width;
        if (widthBounded) {
            width = std::min(width, std::max(0.0, p.maxWidth - indent));
        }
        lines[i].width = width;
        usedWidth = std::max(usedWidth, indent + width);
    }
    double boxWidth = widthBounded ? p.maxWidth : usedWidth;
    double y = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        RawLine& raw = lines[i];
        if (i > 0) {
            y += style.lineSpacing + (raw.paragraphStart ? style.paragraphSpacing : 0);
        }
        double indent = (raw.paragraphStart || i == 0) ? firstIndent : headIndent;
        double x = indent;
        switch (p.alignment) {
        case TextAlignment::Center:
            x = indent + (boxWidth - indent - raw.width) / 2;
            break;
        case TextAlignment::Right:
            x = boxWidth - raw.width;
            break;
        case TextAlignment::Left:
        case TextAlignment::Natural:
        case TextAlignment::Justified:
            break;
        }
        double height = raw.height + leading;
        result.lines.push_back(
            { std::move(raw.text), Rect { x, y, raw.width, height }, y + raw.ascent, raw.truncated });
        y += height;
    }
    result.size = { usedWidth, y };
    return result;
}

Ellipsis ellipsisFor(LineBreakMode mode) {
    switch (mode) {
    case LineBreakMode::TruncateHead:
        return Ellipsis::Start;
    case LineBreakMode::TruncateMiddle:
        return Ellipsis::Middle;
    case LineBreakMode::TruncateTail:
        return Ellipsis::End;
    case LineBreakMode::WordWrap:
    case LineBreakMode::CharWrap:
    case LineBreakMode::Clip:
        break;
    }
    return Ellipsis::None;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Font metrics

double Font::ascender() const {
    TextEngine& engine = TextEngine::shared();
    std::lock_guard lock(engine.mutex());
    return engine.metrics(*this).ascent;
}

double Font::descender() const {
    TextEngine& engine = TextEngine::shared();
    std::lock_guard lock(engine.mutex());
    return -engine.metrics(*this).descent;
}

double Font::leading() const {
    TextEngine& engine = TextEngine::shared();
    std::lock_guard lock(engine.mutex());
    return engine.metrics(*this).leading;
}

double Font::lineHeight() const {
    TextEngine& engine = TextEngine::shared();
    std::lock_guard lock(engine.mutex());
    const FontMetrics& m = engine.metrics(*this);
    return m.ascent + m.descent + m.leading;
}

double Font::capHeight() const {
    TextEngine& engine = TextEngine::shared();
    std::lock_guard lock(engine.mutex());
    return engine.metrics(*this).capHeight;
}

// ---------------------------------------------------------------------------------------
// Layout and measurement

namespace {

LayoutParams paramsForLayout(Size maxSize, int maxLines, LineBreakMode lineBreak, TextAlignment alignment) {
    LayoutParams params;
    params.maxWidth = maxSize.width;
    params.maxHeight = maxSize.height;
    params.maxLines = std::max(0, maxLines);
    params.alignment = alignment;
    params.ellipsis = ellipsisFor(lineBreak);
    params.charWrap = lineBreak == LineBreakMode::CharWrap;
    // A one-line label that clips or truncates sets its text on one line; one that wraps
    // shows the first wrapped line.
    params.multiLine = !(maxLines == 1 && (lineBreak == LineBreakMode::Clip || params.ellipsis != Ellipsis::None));
    return params;
}

} // namespace

TextLayoutResult layoutText(const AttributedString& text, Size maxSize, int maxLines, LineBreakMode lineBreak,
                            TextAlignment alignment) {
    PreparedText prepared = prepare(text);
    LayoutParams params = paramsForLayout(maxSize, maxLines, lineBreak, alignment);
    TextEngine& engine = TextEngine::shared();
    std::lock_guard lock(engine.mutex());
    return layoutPrepared(engine, prepared, params);
}

void drawText(cairo_t* cr, const AttributedString& text, const Rect& rect, int maxLines, LineBreakMode lineBreak,
              TextAlignment alignment) {
    PreparedText prepared = prepare(text);
    if (prepared.utf8.empty()) {
        return;
    }
    LayoutParams params = paramsForLayout(rect.size, maxLines, lineBreak, alignment);
    std::optional<TextShadow> shadow;
    if (!prepared.runs.empty()) {
        shadow = prepared.runs.front().attributes.shadow;
    }
    TextEngine& engine = TextEngine::shared();
    std::lock_guard lock(engine.mutex());
    std::vector<LineSource> sources;
    TextLayoutResult laid = layoutPrepared(engine, prepared, params, &sources);
    cairo_save(cr);
    for (size_t i = 0; i < laid.lines.size() && i < sources.size(); ++i) {
        const TextLine& line = laid.lines[i];
        PangoLayoutLine* pangoLine = pango_layout_get_line_readonly(sources[i].layout, sources[i].index);
        if (!pangoLine) {
            continue;
        }
        double x = rect.x() + line.rect.x() - sources[i].logicalX;
        double y = rect.y() + line.baseline;
        if (shadow && !shadow->color.isClear() && !shadow->color.pattern) {
            cairo_new_path(cr);
            cairo_move_to(cr, x + shadow->offset.width, y + shadow->offset.height);
            pango_cairo_layout_line_path(cr, pangoLine);
            cairo_set_source_rgba(cr, shadow->color.red, shadow->color.green, shadow->color.blue, shadow->color.alpha);
            cairo_fill(cr);
        }
        cairo_move_to(cr, x, y);
        pango_cairo_show_layout_line(cr, pangoLine);
    }
    cairo_restore(cr);
    for (const LineSource& source : sources) {
        g_object_unref(source.layout);
    }
}

Rect boundingRect(const AttributedString& text, Size maxSize, const TextMeasureOptions& options) {
    PreparedText prepared = prepare(text);
    LayoutParams params;
    params.maxWidth = maxSize.width;
    params.fontLeading = options.usesFontLeading;
    params.charWrap = prepared.paragraph.lineBreakMode == LineBreakMode::CharWrap;
    TextEngine& engine = TextEngine::shared();
    std::lock_guard lock(engine.mutex());
    if (!options.usesLineFragmentOrigin) {
        // One line, its origin on the baseline: the rectangle starts above it.
        params.multiLine = false;
        TextLayoutResult one = layoutPrepared(engine, prepared, params);
        if (one.lines.empty()) {
            return {};
        }
        const TextLine& line = one.lines.front();
        return { 0, -line.baseline, one.size.width, one.size.height };
    }
    params.multiLine = true;
    params.maxHeight = maxSize.height;
    params.ellipsis = options.truncatesLastVisibleLine ? Ellipsis::End : Ellipsis::None;
    TextLayoutResult laid = layoutPrepared(engine, prepared, params);
    return { 0, 0, laid.size.width, laid.size.height };
}

Rect boundingRect(const std::string& text, const Font& font, Size maxSize, const TextMeasureOptions& options) {
    TextAttributes attributes;
    attributes.font = font;
    return boundingRect(AttributedString(text, attributes), maxSize, options);
}

Size sizeOfText(const std::string& text, const Font& font) {
    TextAttributes attributes;
    attributes.font = font;
    PreparedText prepared = prepare(AttributedString(text, attributes));
    LayoutParams params;
    params.multiLine = false;
    TextEngine& engine = TextEngine::shared();
    std::lock_guard lock(engine.mutex());
    return layoutPrepared(engine, prepared, params).size;
}

} // namespace ui
