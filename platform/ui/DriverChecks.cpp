// The driver's checks of the screen shown: what a person would see wrong with it.
//
// Design notes:
//  1. Text. A label's text is laid out in its bounds as it is drawn; a line cut short (an
//     ellipsis, lines left out, a line clipped at the width) is a fault, and so is ink
//     that a clipping view around the label cuts off, or that runs off the screen or out
//     of the button that the label titles. Ink is taken as the band from 0.8 of the font
//     size above each baseline to 0.2 below it, so the empty space of a line box may
//     overhang. Scroll views are left out as clippers: what they clip is scrolled to.
//     Only labels at least partly on screen count (a panel slid away is not shown). A
//     text view whose text is taller than it must clip and scroll.
//  2. Controls. A control (button, field, switch ...) that takes touches, and a view
//     that a tap recogniser makes one (a link), must be reachable: some point of a grid
//     over its visible part, outside the keyboard, must reach it through the hit test.
//     When none does, the scroll views that hold it are scrolled to bring it to their
//     middle, it is tried again, and they are scrolled back. Not counted: a control
//     covered by a view that covers nearly the whole window (a dimmed overlay: it is not
//     offered for now), controls of windows behind the frontmost one that takes touches,
//     controls in a group parked off the screen (a panel slid away), controls above
//     the top of their scroll view's content (pulled into view, not tapped), and
//     controls that show nothing (a hidden press area).
//  3. Controls under the keyboard are reachable when a tap beside the field, on a
//     plain part of the screen (no control, field, link or row), puts the keyboard
//     away, as a person would do; the check tries a few such places and gives the field
//     the keyboard back afterwards.
//  4. Text fields. What a field draws (its text, or its placeholder while empty) is
//     checked as a label's text is: cut short is a fault, except typed text being edited,
//     which scrolls under the caret.
//  5. Text against edges. Ink must not sit on a drawn line of its card (a border around
//     it, a field's border, a hairline at most 1.5 points thick) that crosses it or comes
//     within kLineGap of it, nor run across the edge of a coloured view it lies on. On a
//     picture (a label over an image view showing its image at its size), a pill the
//     text sits on (a run of the colour around the ink that ends above and below within
//     kPlateReach of it, and meets one other colour, its card's, on all four sides) must
//     keep kPlateMargin of that card before the card's edge (where the picture turns
//     clear, ends or changes): closer, the pill sits on the card's edge. Shown
//     text keeps kScreenMargin from the screen's left and right edges. Only text that
//     shows whole counts: text cut, scrolled away or behind an opaque view is left to
//     the other checks.
//  6. Scrolling text. A text view whose text runs on below its visible part must show
//     that there is more: a fade (a view in front of the foot of the visible part that
//     draws a gradient). A finger must reach it to scroll it.
//  7. The back button. A navigation bar puts its left items from its edge inset; a back
//     button (labelled or titled 返回) that a fixed space moves elsewhere is not where the
//     other screens have theirs.

#include "platform/ui/BarButtonItem.h"
#include "platform/ui/CollectionView.h"
#include "platform/ui/Control.h"
#include "platform/ui/Driver.h"
#include "platform/ui/DrawingContext.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/Layer.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/PickerPane.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/TabBar.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/TapGestureRecognizer.h"
#include "platform/ui/TextField.h"
#include "platform/ui/TextView.h"
#include "platform/ui/Window.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <variant>

namespace ui {

namespace {

constexpr double kSlack = 1; // points a text may overhang before it counts as cut

std::string rectText(const Rect& r) {
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "(%g, %g, %g, %g)", std::round(r.x() * 10) / 10, std::round(r.y() * 10) / 10,
                  std::round(r.width() * 10) / 10, std::round(r.height() * 10) / 10);
    return buffer;
}

// "Label \"流量沐栖是一款…\" at (24, 190, 272, 130)", the frame in window points.
std::string describe(const View& view) {
    std::string text = view.visibleText();
    if (text.empty() && dynamic_cast<const Control*>(&view)) {
        // A button's title is its label's.
        for (const auto& sub : view.subviews()) {
            if (!sub->visibleText().empty()) {
                text = sub->visibleText();
                break;
            }
        }
    }
    for (char& c : text) {
        if (c == '\n') {
            c = ' ';
        }
    }
    size_t cut = 0;
    for (int glyphs = 0; cut < text.size() && glyphs < 16; ++glyphs) {
        ++cut;
        while (cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
            ++cut;
        }
    }
    if (cut < text.size()) {
        text = text.substr(0, cut) + "\xE2\x80\xA6";
    }
    std::string out = view.typeName();
    if (!text.empty()) {
        out += " \"" + text + "\"";
    } else if (!view.accessibilityLabel().empty()) {
        out += " [" + view.accessibilityLabel() + "]";
    }
    return out + " at " + rectText(view.convertRect(view.bounds(), nullptr));
}

bool takesTouches(const View& view) {
    for (const View* v = &view; v; v = v->superview()) {
        if (!v->isUserInteractionEnabled()) {
            return false;
        }
    }
    return true;
}

// A view that scrolls what it holds: what it clips is scrolled to.
bool scrolls(const View& view) {
    return dynamic_cast<const ScrollView*>(&view) || dynamic_cast<const PickerPane*>(&view);
}

bool insideScrollView(const View& view) {
    for (const View* v = view.superview(); v; v = v->superview()) {
        if (scrolls(*v)) {
            return true;
        }
    }
    return false;
}

void visitShown(View& view, const std::function<void(View&)>& f) {
    if (view.isHidden() || view.alpha() < 0.01) {
        return;
    }
    f(view);
    for (const auto& child : view.subviews()) {
        visitShown(*child, f);
    }
}

// The ink of the lines of a drawn layout, in window points: the band from 0.8 of the font
// size above each baseline to 0.2 below it (design note 1).
Rect inkOfLines(const View& view, const std::vector<TextLine>& lines, const Rect& area, double size) {
    Rect ink;
    for (const TextLine& line : lines) {
        Rect band { area.x() + line.rect.x(), area.y() + line.baseline - 0.8 * size, line.rect.width(), size };
        ink = ink.isEmpty() ? band : ink.unionWith(band);
    }
    return ink.isEmpty() ? ink : view.convertRect(ink, nullptr);
}

// The ink of the label's drawn lines, in window points; empty without text.
Rect inkOf(const Label& label) {
    if (label.text().empty()) {
        return {};
    }
    Label::DrawnText drawn = label.drawnText();
    return inkOfLines(label, drawn.layout.lines, drawn.area, drawn.font.pointSize);
}

// How much of `ink` lies outside `clip` (the largest overhang on any side).
double overhang(const Rect& ink, const Rect& clip) {
    return std::max(
        { clip.x() - ink.x(), ink.maxX() - clip.maxX(), clip.y() - ink.y(), ink.maxY() - clip.maxY(), 0.0 });
}

void checkLabel(const Label& label, const Window& window, std::vector<std::string>& problems) {
    if (label.text().empty() || !Driver::isVisible(label)) {
        return;
    }
    const Rect onScreen = label.convertRect(label.bounds(), nullptr).intersection(window.bounds());
    if (onScreen.isEmpty() && !label.bounds().isEmpty()) {
        return; // not on the screen at all: nothing of it is shown
    }
    if (label.bounds().width() < 1 || label.bounds().height() < 1) {
        problems.push_back(describe(label) + ": no room for its text");
        return;
    }
    Label::DrawnText drawn = label.drawnText();
    const bool cut = std::any_of(drawn.layout.lines.begin(), drawn.layout.lines.end(),
                                 [](const TextLine& line) { return line.truncated; });
    if (cut) {
        problems.push_back(describe(label) + ": its text is cut short (\"" + drawn.layout.lines.back().text + "\")");
        return;
    }
    const Rect ink = inkOf(label);
    for (const View* v = &label; v; v = v->superview()) {
        if (v == &window || scrolls(*v)) {
            continue;
        }
        const bool titles = v == label.superview() && dynamic_cast<const Control*>(v);
        if (!v->clipsToBounds() && !titles) {
            continue;
        }
        if (overhang(ink, v->convertRect(v->bounds(), nullptr)) > kSlack) {
            problems.push_back(describe(label) + ": its text is cut by the " + v->typeName() + " at " +
                               rectText(v->convertRect(v->bounds(), nullptr)) + " around it");
            return;
        }
    }
    if (!insideScrollView(label) && overhang(ink, window.bounds()) > kSlack) {
        problems.push_back(describe(label) + ": its text runs off the screen");
    }
}

void checkTextView(const TextView& view, std::vector<std::string>& problems) {
    if (view.text().empty() || !Driver::isVisible(view)) {
        return;
    }
    if (view.contentSize().height > view.bounds().height() + kSlack &&
        (!view.clipsToBounds() || !view.isScrollEnabled() || !takesTouches(view))) {
        problems.push_back(describe(view) + ": its text is taller than the view, which does not clip and scroll it");
    }
}

// What a finger meets at points of a grid over the control's visible part, outside the
// keyboard: "" when one of them reaches the control, else what covers it.
std::string reach(const View& control, const Window& window) {
    Rect area = control.convertRect(control.bounds(), nullptr);
    for (const View* v = control.superview(); v; v = v->superview()) {
        if (v->clipsToBounds()) {
            area = area.intersection(v->convertRect(v->bounds(), nullptr));
        }
    }
    area = area.intersection(window.bounds());
    if (area.isEmpty()) {
        return "it is off the screen";
    }
    Keyboard& keyboard = Keyboard::shared();
    const Rect keys = keyboard.isVisible() ? keyboard.frame() : Rect {};
    std::string covered;
    constexpr int kGrid = 5;
    for (int i = 0; i < kGrid; ++i) {
        for (int j = 0; j < kGrid; ++j) {
            Point p { area.x() + area.width() * (i + 0.5) / kGrid, area.y() + area.height() * (j + 0.5) / kGrid };
            if (keys.contains(p)) {
                covered = covered.empty() ? "the keyboard" : covered;
                continue;
            }
            View* hit = const_cast<Window&>(window).hitTest(p, nullptr);
            if (hit && (hit == &control || hit->isDescendantOf(&control))) {
                return {};
            }
            if (hit && covered.empty()) {
                covered = describe(*hit);
            }
        }
    }
    return covered.empty() ? "nothing takes touches there" : "it is under " + covered;
}

// Whether the view or anything in it shows something: a colour, a border, a picture,
// text or a drawing of its own.
bool showsSomething(const View& view) {
    if (view.isHidden() || view.alpha() < 0.01) {
        return false;
    }
    const Layer& layer = view.layer();
    if (layer.backgroundColor().alpha >= 0.01 || layer.borderWidth() > 0 || layer.contents() ||
        !view.visibleText().empty() || (view.drawing() && !view.drawing()->isEmpty())) {
        return true;
    }
    return std::any_of(view.subviews().begin(), view.subviews().end(),
                       [](const auto& sub) { return showsSomething(*sub); });
}

// A control the user is offered: a control, or a view a tap recogniser turns into one (a
// link, a row). A tap recogniser on a view that fills half the window or more is the
// screen's own (a tap beside the fields), not a control.
bool isControl(const View& view) {
    if (dynamic_cast<const Control*>(&view)) {
        return true;
    }
    if (dynamic_cast<const ScrollView*>(&view) || dynamic_cast<const Window*>(&view) || !view.window()) {
        return false;
    }
    const Rect window = view.window()->bounds();
    const Rect area = view.convertRect(view.bounds(), nullptr);
    if (area.width() * area.height() >= 0.5 * window.width() * window.height()) {
        return false;
    }
    return std::any_of(view.gestureRecognizers().begin(), view.gestureRecognizers().end(), [](const auto& recognizer) {
        return recognizer->isEnabled() && dynamic_cast<TapGestureRecognizer*>(recognizer.get());
    });
}

// Not offered where it is: in a group parked off the screen, or above the top of its
// scroll view's content.
bool parked(const View& control, const Window& window) {
    for (const View* v = control.superview(); v && v != &window; v = v->superview()) {
        if (v->convertRect(v->bounds(), nullptr).intersection(window.bounds()).isEmpty()) {
            return true;
        }
        if (auto* scroll = dynamic_cast<const ScrollView*>(v)) {
            if (control.convertRect(control.bounds(), scroll).maxY() <= 0) {
                return true;
            }
        }
    }
    return false;
}

// A view over the control that covers nearly all the window, or a panel across its whole
// width and a third of its height or more: a modal overlay.
bool underAnOverlay(const View& control, const Window& window) {
    Rect area = control.convertRect(control.bounds(), nullptr).intersection(window.bounds());
    if (area.isEmpty()) {
        return false;
    }
    View* hit = const_cast<Window&>(window).hitTest(area.center(), nullptr);
    for (View* v = hit; v && v != &window; v = v->superview()) {
        if (control.isDescendantOf(v)) {
            return false;
        }
        Rect covers = v->convertRect(v->bounds(), nullptr).intersection(window.bounds());
        const Rect all = window.bounds();
        if (covers.width() * covers.height() >= 0.9 * all.width() * all.height() ||
            (covers.width() >= 0.95 * all.width() && covers.height() >= all.height() / 3)) {
            return true;
        }
    }
    return false;
}

// Whether the view is a plain part of the screen: nothing a tap on it would work (no
// control, field or link in or around it, no row of a list).
bool plain(const View& view) {
    for (const View* v = &view; v; v = v->superview()) {
        if (isControl(*v) || const_cast<View*>(v)->textInput() || dynamic_cast<const TableViewCell*>(v) ||
            dynamic_cast<const CollectionViewCell*>(v) || dynamic_cast<const NavigationBar*>(v) ||
            dynamic_cast<const TabBar*>(v)) {
            return false;
        }
    }
    return true;
}

// --- text against edges, margins, scrolling text, the back button (notes 4 to 7) ---------

constexpr double kScreenMargin = 8; // points shown text keeps from the screen's sides
constexpr double kPlateMargin = 6;  // points of its card a pill keeps around it
constexpr double kLineGap = 1;      // points of air ink keeps from a drawn line
constexpr double kPlateReach = 16;  // a plate (a pill) ends within this of the ink

// A field's drawn text or placeholder cut short; typed text being edited is left alone.
void checkField(const TextField& field, const Window& window, std::vector<std::string>& problems) {
    if (!Driver::isVisible(field) ||
        field.convertRect(field.bounds(), nullptr).intersection(window.bounds()).isEmpty()) {
        return;
    }
    TextField::DrawnText drawn = field.drawnText();
    if (drawn.layout.lines.empty() || (field.isEditing() && !drawn.placeholder)) {
        return;
    }
    if (drawn.layout.lines.front().truncated) {
        problems.push_back(describe(field) + ": its " + (drawn.placeholder ? "placeholder" : "text") +
                           " is cut short (\"" + drawn.layout.lines.front().text + "\")");
    }
}

// A drawn line on the screen: a border's side or a hairline.
struct EdgeLine {
    Rect rect;
    const View* view;
    const char* what;
};

std::vector<EdgeLine> edgeLinesOf(View& root, const Window& window) {
    std::vector<EdgeLine> lines;
    visitShown(root, [&](View& view) {
        const Rect r = view.convertRect(view.bounds(), nullptr);
        if (r.intersection(window.bounds()).isEmpty()) {
            return;
        }
        double border = view.layer().borderWidth() > 0 && view.layer().borderColor().alpha >= 0.1
                            ? std::max(0.5, view.layer().borderWidth())
                            : 0;
        if (auto* field = dynamic_cast<const TextField*>(&view);
            field && field->borderStyle() != TextBorderStyle::None) {
            border = std::max(border, 0.5);
        }
        if (border > 0 && r.width() > 2 * border && r.height() > 2 * border) {
            lines.push_back({ { r.x(), r.y(), r.width(), border }, &view, "top border" });
            lines.push_back({ { r.x(), r.maxY() - border, r.width(), border }, &view, "bottom border" });
            lines.push_back({ { r.x(), r.y(), border, r.height() }, &view, "left border" });
            lines.push_back({ { r.maxX() - border, r.y(), border, r.height() }, &view, "right border" });
            return;
        }
        auto* image = dynamic_cast<const ImageView*>(&view);
        const bool paints = view.layer().backgroundColor().alpha >= 0.1 || (image && image->image());
        if (paints && std::min(r.width(), r.height()) <= 1.5 && std::max(r.width(), r.height()) >= 10) {
            lines.push_back({ r, &view, "line" });
        }
    });
    return lines;
}

// The colour of the picture's pixel at a point of the image view (its image shown at its
// size), or none outside it.
std::optional<Color> pixelAt(const Bitmap& bitmap, double scale, Point p) {
    const int x = int(std::floor(p.x * scale)), y = int(std::floor(p.y * scale));
    if (x < 0 || y < 0 || x >= bitmap.width || y >= bitmap.height) {
        return std::nullopt;
    }
    const uint8_t* px = &bitmap.pixels[(size_t(y) * size_t(bitmap.width) + size_t(x)) * 4];
    const double alpha = bitmap.hasAlpha() ? px[3] / 255.0 : 1.0;
    return Color { px[0] / 255.0, px[1] / 255.0, px[2] / 255.0, alpha, nullptr };
}

bool sameColour(const Color& a, const Color& b) {
    return std::abs(a.red - b.red) < 0.08 && std::abs(a.green - b.green) < 0.08 && std::abs(a.blue - b.blue) < 0.08 &&
           std::abs(a.alpha - b.alpha) < 0.2;
}

// A text on a pill of a picture: what is wrong with the pill's place on its card (note 5),
// or "" (also when the text lies on no pill).
std::string plateOnPicture(const Label& label, const Rect& inkInWindow) {
    const ImageView* picture = nullptr;
    for (const View* v = label.superview(); v && !picture; v = v->superview()) {
        picture = dynamic_cast<const ImageView*>(v);
    }
    if (!picture || !picture->image() || picture->image()->isAnimated() || !picture->image()->bitmap() ||
        picture->image()->orientation() != ImageOrientation::Up) {
        return {};
    }
    const Image& image = *picture->image();
    const Size size = image.size();
    if (std::abs(size.width - picture->bounds().width()) > 1 ||
        std::abs(size.height - picture->bounds().height()) > 1) {
        return {};
    }
    const Bitmap& bitmap = *image.bitmap();
    const Rect ink = picture->convertRectFrom(inkInWindow, nullptr);
    const Point centre = ink.center();
    const std::optional<Color> plate = pixelAt(bitmap, image.scale(), { ink.x() - 1, centre.y });
    if (!plate || plate->alpha < 0.5) {
        return {};
    }
    // From the ink's sides outwards to where the plate ends. A pill ends above and below
    // within kPlateReach of the ink, on all four sides on one colour (its card's).
    const double step = 1 / image.scale();
    struct Way {
        Point from;
        Point by;
        const char* side;
        Point end {};
        Color beyond {};
    };
    Way ways[] = { { { centre.x, ink.maxY() }, { 0, step }, "bottom" },
                   { { centre.x, ink.y() }, { 0, -step }, "top" },
                   { { ink.x(), centre.y }, { -step, 0 }, "left" },
                   { { ink.maxX(), centre.y }, { step, 0 }, "right" } };
    for (Way& way : ways) {
        Point p = way.from;
        std::optional<Color> at = pixelAt(bitmap, image.scale(), p);
        while (at && sameColour(*at, *plate)) {
            p = { p.x + way.by.x, p.y + way.by.y };
            at = pixelAt(bitmap, image.scale(), p);
        }
        // Past the blend of an antialiased edge (up to a point) to the colour beyond.
        for (int blend = 0; at && blend < int(image.scale()); ++blend) {
            const std::optional<Color> next = pixelAt(bitmap, image.scale(), { p.x + way.by.x, p.y + way.by.y });
            if (!next || sameColour(*next, *at)) {
                break;
            }
            p = { p.x + way.by.x, p.y + way.by.y };
            at = next;
        }
        const bool vertical = way.by.x == 0;
        if (!at || at->alpha < 0.5 || (vertical && std::hypot(p.x - way.from.x, p.y - way.from.y) > kPlateReach) ||
            (&way != &ways[0] && !sameColour(*at, ways[0].beyond))) {
            return {}; // the text lies on the picture's own ground, not on a pill
        }
        way.end = p;
        way.beyond = *at;
    }
    // The card around the pill must go on for kPlateMargin on every side.
    for (const Way& way : ways) {
        Point p = way.end;
        std::optional<Color> at = pixelAt(bitmap, image.scale(), p);
        while (at && sameColour(*at, way.beyond) && std::hypot(p.x - way.end.x, p.y - way.end.y) < kPlateMargin) {
            p = { p.x + way.by.x, p.y + way.by.y };
            at = pixelAt(bitmap, image.scale(), p);
        }
        const double room = std::hypot(p.x - way.end.x, p.y - way.end.y);
        if (room < kPlateMargin) {
            char buffer[160];
            std::snprintf(buffer, sizeof buffer,
                          "the plate its text sits on ends %g pt from the %s edge of the picture's card",
                          std::round(room * 10) / 10, way.side);
            return buffer;
        }
    }
    return {};
}

// The part of the window that the view's clipping and scrolling ancestors let show.
Rect shownArea(const View& view, const Window& window) {
    Rect area = window.bounds();
    for (const View* v = view.superview(); v && v != &window; v = v->superview()) {
        if (v->clipsToBounds() || scrolls(*v)) {
            area = area.intersection(v->convertRect(v->bounds(), nullptr));
        }
    }
    return area;
}

// Whether a view drawn after `text` (not around it) covers the point with an opaque fill:
// text behind a bar or a panel is not seen.
bool coveredAt(const View& text, Point p, View& root) {
    bool passed = false, covered = false;
    visitShown(root, [&](View& view) {
        if (covered) {
            return;
        }
        if (&view == &text) {
            passed = true;
            return;
        }
        if (!passed || view.isDescendantOf(&text) || text.isDescendantOf(&view)) {
            return;
        }
        auto* image = dynamic_cast<const ImageView*>(&view);
        if ((view.layer().backgroundColor().alpha >= 0.9 || (image && image->image())) &&
            view.convertRect(view.bounds(), nullptr).contains(p)) {
            covered = true;
        }
    });
    return covered;
}

// The card a text lies on: its nearest cell, or the nearest view that paints a plate
// (a fill, a border, a picture) or scrolls; the window without one.
const View* cardOf(const View& text) {
    for (const View* v = text.superview(); v; v = v->superview()) {
        auto* image = dynamic_cast<const ImageView*>(v);
        if (dynamic_cast<const TableViewCell*>(v) || dynamic_cast<const CollectionViewCell*>(v) || scrolls(*v) ||
            v->layer().backgroundColor().alpha >= 0.5 || v->layer().borderWidth() > 0 || (image && image->image()) ||
            dynamic_cast<const Window*>(v)) {
            return v;
        }
    }
    return nullptr;
}

// Ink on a drawn line, across a coloured view's edge, on a picture's edge or near the
// screen's sides (note 5).
void checkTextPlace(const View& text, const Rect& ink, const std::vector<EdgeLine>& lines, const Window& window,
                    std::vector<std::string>& problems) {
    // Only text that shows whole: text cut or scrolled away, or behind another view, is
    // the business of the other checks.
    if (ink.isEmpty() || overhang(ink, shownArea(text, window)) > kSlack ||
        coveredAt(text, ink.center(), const_cast<Window&>(window))) {
        return;
    }
    // The lines of the text's own card, and the borders around it.
    const View* card = cardOf(text);
    for (const EdgeLine& line : lines) {
        if (line.view == &text || line.view->isDescendantOf(&text) ||
            !(text.isDescendantOf(line.view) || (card && line.view->isDescendantOf(card)))) {
            continue;
        }
        const Rect on = ink.insetBy(-kLineGap, -kLineGap).intersection(line.rect);
        if (!on.isEmpty() && on.width() > 0.25 && on.height() > 0.25) {
            problems.push_back(describe(text) + ": its text sits on the " + line.what + " of the " +
                               line.view->typeName() + " at " +
                               rectText(line.view->convertRect(line.view->bounds(), nullptr)));
            return;
        }
    }
    const Rect all = window.bounds();
    for (const View* v = text.superview(); v && v != &window && !scrolls(*v); v = v->superview()) {
        const Rect under = v->convertRect(v->bounds(), nullptr);
        if (v->layer().backgroundColor().alpha < 0.5 ||
            under.width() * under.height() >= 0.9 * all.width() * all.height()) {
            continue;
        }
        if (!ink.intersection(under).isEmpty() && overhang(ink, under) > kSlack) {
            problems.push_back(describe(text) + ": its text runs across the edge of the " + v->typeName() + " at " +
                               rectText(under) + " it lies on");
            return;
        }
    }
    if (auto* label = dynamic_cast<const Label*>(&text)) {
        const std::string plate = plateOnPicture(*label, ink);
        if (!plate.empty()) {
            problems.push_back(describe(text) + ": " + plate);
            return;
        }
    }
    const double left = ink.x() - window.bounds().x(), right = window.bounds().maxX() - ink.maxX();
    if (std::min(left, right) < kScreenMargin && std::min(left, right) >= -kSlack) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%g pt", std::round(std::min(left, right) * 10) / 10);
        problems.push_back(describe(text) + ": its text runs to " + buffer + " of the screen's " +
                           (left < right ? "left" : "right") + " edge (keep " + std::to_string(int(kScreenMargin)) +
                           ")");
    }
}

void checkTextPlaces(Window& window, std::vector<std::string>& problems) {
    const std::vector<EdgeLine> lines = edgeLinesOf(window, window);
    visitShown(window, [&](View& view) {
        if (auto* label = dynamic_cast<Label*>(&view)) {
            if (!label->text().empty() && Driver::isVisible(*label)) {
                checkTextPlace(*label, inkOf(*label), lines, window, problems);
            }
        } else if (auto* field = dynamic_cast<TextField*>(&view); field && Driver::isVisible(*field)) {
            TextField::DrawnText drawn = field->drawnText();
            checkTextPlace(*field, inkOfLines(*field, drawn.layout.lines, drawn.area, drawn.font.pointSize), lines,
                           window, problems);
        }
    });
}

// Whether a shown view in front of the text view draws a fade over the foot of its
// visible part (note 6).
bool fadesAtTheFoot(const TextView& text, View& root) {
    const Rect visible = text.convertRect(text.bounds(), nullptr);
    bool passed = false, fades = false;
    visitShown(root, [&](View& view) {
        passed = passed || &view == &text;
        if (fades || !passed || &view == &text) {
            return;
        }
        const Rect r = view.convertRect(view.bounds(), nullptr);
        if (r.y() >= visible.maxY() - 4 || r.maxY() < visible.maxY() - 1 || r.width() < visible.width() / 2 ||
            r.intersection(visible).isEmpty()) {
            return;
        }
        view.displayIfNeeded();
        const auto& drawing = view.drawing();
        fades = drawing && std::any_of(drawing->commands().begin(), drawing->commands().end(), [](const auto& command) {
                    return std::holds_alternative<draw::FillLinearGradient>(command);
                });
    });
    return fades;
}

void checkScrollingText(TextView& text, Window& window, std::vector<std::string>& problems) {
    if (text.text().empty() || !Driver::isVisible(text) || !text.isScrollEnabled() || !text.clipsToBounds()) {
        return;
    }
    const Rect b = text.bounds();
    const Size content = text.contentSize();
    if (content.height <= b.height() + kSlack || text.contentOffset().y + b.height() >= content.height - kSlack ||
        text.convertRect(b, nullptr).intersection(window.bounds()).isEmpty()) {
        return;
    }
    if (const std::string why = reach(text, window); !why.empty()) {
        problems.push_back(describe(text) + ": its text runs on below what shows, and no finger can scroll it: " + why);
        return;
    }
    if (fadesAtTheFoot(text, window)) {
        return;
    }
    // The last line whose baseline shows, for the message.
    const EdgeInsets inset = text.textContainerInset();
    TextAttributes attributes;
    attributes.font = text.font();
    const TextLayoutResult layout =
        layoutText(AttributedString(text.text(), attributes), { b.width() - inset.left - inset.right, 0 }, 0,
                   LineBreakMode::WordWrap, text.textAlignment());
    std::string last;
    for (const TextLine& line : layout.lines) {
        if (inset.top + line.baseline <= b.maxY()) {
            last = line.text;
        }
    }
    problems.push_back(describe(text) + ": its text runs on below what shows (which ends \"" + last +
                       "\") with nothing that shows there is more: no fade, no scroll indicator");
}

// A back button moved from where the navigation bar puts left items (note 7).
void checkBackButton(const NavigationBar& bar, std::vector<std::string>& problems) {
    const NavigationItem* item = bar.topItem();
    if (!item || !Driver::isVisible(bar)) {
        return;
    }
    double moved = 0;
    const auto& items = item->leftBarButtonItems();
    for (size_t i = 0; i < items.size() && i < bar.leftItemViews().size(); ++i) {
        if (items[i]->systemItem() == BarButtonSystemItem::FixedSpace) {
            moved += items[i]->width();
            continue;
        }
        const View* view = bar.leftItemViews()[i].get();
        if (!view) {
            continue;
        }
        const bool back = view->accessibilityLabel() == "返回" || view->visibleText() == "返回";
        if (back && std::abs(moved) >= 1) {
            char buffer[128];
            std::snprintf(buffer, sizeof buffer,
                          ": the back button sits %g pt %s of where the other screens have theirs", std::abs(moved),
                          moved < 0 ? "left" : "right");
            problems.push_back(describe(*view) + buffer);
        }
        return;
    }
}

} // namespace

// Tries taps on plain places above the keyboard (design note 3); true when one put the
// keyboard away. The field being edited gets it back.
bool Driver::keyboardGoesAwayOnATapBeside(Window& window) {
    Keyboard& keyboard = Keyboard::shared();
    if (!keyboard.isVisible()) {
        return true;
    }
    std::shared_ptr<View> editing = window.firstResponder() ? window.firstResponder()->sharedView() : nullptr;
    const Rect above { 0, 0, window.bounds().width(), keyboard.frame().y() };
    std::vector<const View*> tried;
    bool away = false;
    // A grid of about ten points, so that the gaps between a list's rows are found too.
    constexpr size_t kTries = 8;
    const int rows = std::max(1, int(above.height() / 10)), columns = std::max(1, int(above.width() / 10));
    for (int row = 0; row < rows && !away && tried.size() < kTries; ++row) {
        for (int column = 0; column < columns && !away && tried.size() < kTries; ++column) {
            const Point p { above.width() * (column + 0.5) / columns, above.height() * (row + 0.5) / rows };
            View* hit = window.hitTest(p, nullptr);
            if (!hit || !plain(*hit) || std::find(tried.begin(), tried.end(), hit) != tried.end()) {
                continue;
            }
            tried.push_back(hit);
            press(window.convertPointToScreen(p), 0);
            away = !keyboard.isVisible();
        }
    }
    if (away && editing && editing->window()) {
        editing->becomeFirstResponder();
        settle();
    }
    return away;
}

std::vector<std::string> Driver::layoutProblems() {
    settle();
    std::vector<std::string> problems;
    std::vector<std::shared_ptr<Window>> windows;
    auto all = Window::allWindows();
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
        if (!(*it)->isHidden()) {
            windows.push_back(*it);
        }
    }
    for (const auto& window : windows) {
        visitShown(*window, [&](View& view) {
            if (auto* label = dynamic_cast<Label*>(&view)) {
                checkLabel(*label, *window, problems);
            } else if (auto* text = dynamic_cast<TextView*>(&view)) {
                checkTextView(*text, problems);
            }
        });
        // Fields, text against edges, scrolling text and the back button (notes 4 to 7).
        visitShown(*window, [&](View& view) {
            if (auto* field = dynamic_cast<TextField*>(&view)) {
                checkField(*field, *window, problems);
            } else if (auto* text = dynamic_cast<TextView*>(&view)) {
                checkScrollingText(*text, *window, problems);
            } else if (auto* bar = dynamic_cast<NavigationBar*>(&view)) {
                checkBackButton(*bar, problems);
            }
        });
        checkTextPlaces(*window, problems);
    }
    // Controls of the frontmost window that takes touches somewhere.
    std::shared_ptr<Window> front;
    for (const auto& window : windows) {
        bool interactive = false;
        visitShown(*window, [&](View& view) {
            interactive =
                interactive || (&view != window.get() && takesTouches(view) &&
                                !view.convertRect(view.bounds(), nullptr).intersection(window->bounds()).isEmpty());
        });
        if (interactive) {
            front = window;
            break;
        }
    }
    if (!front) {
        return problems;
    }
    std::vector<std::shared_ptr<View>> controls;
    visitShown(*front, [&](View& view) {
        if (isControl(view) && takesTouches(view) && view.bounds().width() >= 1 && view.bounds().height() >= 1 &&
            showsSomething(view) && !parked(view, *front)) {
            controls.push_back(view.sharedView());
        }
    });
    std::optional<bool> keyboardGoesAway;
    for (const auto& control : controls) {
        if (!control->window() || !Driver::isVisible(*control)) {
            continue; // an earlier scroll moved it out of the view tree
        }
        std::string why = reach(*control, *front);
        if (why.empty()) {
            continue;
        }
        // Scroll the scroll views around it to bring it to their middle, try again, and
        // scroll them back.
        std::vector<std::pair<ScrollView*, Point>> moved;
        std::vector<std::pair<PickerPane*, double>> movedPanes;
        for (View* v = control->superview(); v; v = v->superview()) {
            if (auto* pane = dynamic_cast<PickerPane*>(v)) {
                movedPanes.emplace_back(pane, pane->contentOffset());
                pane->scrollToVisible(control->convertRect(control->bounds(), &pane->contentView()));
                continue;
            }
            auto* scroll = dynamic_cast<ScrollView*>(v);
            if (!scroll || !scroll->isScrollEnabled() || !takesTouches(*scroll)) {
                continue;
            }
            Rect inside = control->convertRect(control->bounds(), scroll);
            Point low = scroll->minimumContentOffset(), high = scroll->maximumContentOffset();
            Point target { std::clamp(inside.center().x - scroll->bounds().width() / 2, low.x, std::max(low.x, high.x)),
                           std::clamp(inside.center().y - scroll->bounds().height() / 2, low.y,
                                      std::max(low.y, high.y)) };
            moved.emplace_back(scroll, scroll->contentOffset());
            scroll->setContentOffset(target);
        }
        if (!moved.empty() || !movedPanes.empty()) {
            settle();
            if (control->window() && Driver::isVisible(*control)) {
                why = reach(*control, *front);
            }
            for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
                it->first->setContentOffset(it->second);
            }
            for (auto& [pane, offset] : movedPanes) {
                pane->setContentOffset(offset);
            }
            settle();
        }
        if (!why.empty() && underAnOverlay(*control, *front)) {
            continue;
        }
        if (why == "it is under the keyboard") {
            if (!keyboardGoesAway) {
                keyboardGoesAway = keyboardGoesAwayOnATapBeside(*front);
            }
            if (*keyboardGoesAway) {
                continue;
            }
        }
        if (!why.empty()) {
            problems.push_back(describe(*control) + ": out of reach: " + why);
        }
    }
    return problems;
}

} // namespace ui
