// The driver's checks of the screen shown: what a person would see wrong with it.
//
// Design notes:
//  1. Text. A label's text is laid out in its bounds as it is drawn; a line cut short (an
//     ellipsis, lines left out, a line clipped at the width) is a fault, and so is ink
//     that a clipping view around the label cuts off, or that runs off the screen or out
//     of the button that the label titles. Ink is taken as the band from 0.8 of the font
//     size above each baseline to 0.2 below it, so the empty space of a line box may
//     overhang. Scroll views are left out as clippers, what they clip is scrolled to,
//     but only as far as their content size and insets let them: ink beyond what the
//     nearest scroll view can scroll to is cut for good (a page given no content size),
//     in part or wholly (notes below a content size cut short, off the screen for good);
//     not a footer hanging right under the content, which a pull past the end shows.
//     Otherwise only labels at least partly on screen count (a panel slid away is not
//     shown). A text view whose text is taller than it must clip and scroll.
//  2. Controls. A control (button, field, switch ...) that takes touches, and a view
//     that a tap recogniser makes one (a link), must be reachable: some point of a grid
//     over its visible part, outside the keyboard, must reach it through the hit test
//     (the keyboard lies under an alert's window: it covers no control there).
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
//     clear, ends or changes): closer, the pill sits on the card's edge. A line that an
//     opaque view painted after it hides where it meets the text is not seen. Shown
//     text keeps kScreenMargin from the screen's left and right edges. Only text that
//     shows whole counts: text cut, scrolled away or behind an opaque view is left to
//     the other checks.
//  6. Scrolling text. A text view whose text runs on below its visible part must show
//     that there is more: a fade (a view in front of the foot of the visible part that
//     draws a gradient). A finger must reach it to scroll it.
//  7. The back button. A navigation bar puts its left items from its edge inset; a back
//     button (labelled or titled 返回) that a fixed space moves elsewhere is not where the
//     other screens have theirs.
//  8. A finger, not code, must bring a control into view: when scroll views had to be
//     moved to reach it, a short swipe from each place a person would start one on each
//     of them (their visible part, empty bands included, not a control or field) must
//     move it that way, or move another scroll view within its range (a list inside the
//     page that scrolls first). A swipe that moves nothing, or only pulls an inner view
//     past its end, is a fault. Every scroll view is put back afterwards. Not tried while
//     the keyboard is up (note 3 covers that).
//  9. Text must not be drawn over: views are taken in the order the screen paints them
//     (a view before what it holds, later siblings and a higher zPosition later), with
//     the opacity shown now (a fading toast counts while it can be seen). A view painted
//     after a label that paints over the label's ink, at least kCovers opaque, with its
//     colour, border, picture or text, covers it. Not counted: a modal overlay (nearly
//     the whole window, or a full-width panel of a third of its height or more), a
//     section header or footer floating over its list, and a bar across a scroll view's
//     edge over text that the scroll view can still move out from under it.
//  10. Text must not lie on a mark of a picture painted before it (a tick in a card's
//      corner, a stamp's strokes, an edge): a picture under all of its ink must be plain
//      there, within kMarkContrast of its most common colour, and one under part of it
//      (clear elsewhere, or smaller) must show nothing there, each but for kMarkArea
//      square points. Pictures hidden there by something opaque painted later do not
//      count, nor does a picture centred on the text that holds all of it, over or under
//      it (a ring around a day's number).
//  11. Text, controls and pictures must not lie under the status bar's text, signal or
//      battery, unless something opaque is painted over them there (a bar behind the status
//      bar). A picture lies under it when, there, it shows colours apart from its ground
//      (a logo's strokes) or, covering only part of it, a ground apart from what it is
//      painted on (a logo's edge), each but for kMarkArea square points; a bar's
//      background or a page's ground plain behind the status bar's text is fine.
//  12. A plain list that rests where the screen put it (no finger moved it) shows no row
//      partly under the pinned header of its section: scrolled by code so, the row is cut
//      as if a finger had left it there.
//  13. Settling. A screen is judged once it has settled: time passes, frame by frame,
//      while something on it shows that work is under way (an activity indicator
//      spinning, an animated picture playing, a layer animating for ever: a loading HUD),
//      a scroll view is still moving, or a layer runs a transition (a finite animation of
//      at most kTransitionSeconds). A longer fade does not hold it: a toast fades out from
//      the moment it shows and is judged while it is seen. When the time runs out, what
//      had not settled is a fault of its own, and the checks go on.
//  14. Transitions are watched after every settle, not only when the checks run: a
//      moment of them can be what a person sees wrong. (a) When the focus moves to a text
//      field that was clear of the keyboard, the field must stay clear through every frame
//      of the animations the move started; the frames are worked out from the
//      animations, not waited for, so the verdict does not hang on the machine's speed.
//      A form that falls back under the keyboard and rises again is the fault this
//      catches. (b) The buttons of the alert on top must be what a finger on them reaches.
//      What is found is kept, once each, and told by the next check.
//  15. Text counts as seen while its views are not hidden and their alpha, or what their
//      layers show at the moment (a toast fading out), is above 0.01. Controls count only
//      while their alpha is: a control fading out is being taken away.
//  16. Also faults: the field being typed into lying under the keyboard, even in part; a
//      picture that its content mode draws past its view and past the screen's edge; one
//      message in two alerts at once, so that a person closes it and meets it again.
//  17. A list must bring each row whole into the part of it that shows: its visible part
//      less bars painted over its top or foot (a navigation bar, a tab bar: views not in
//      it, across its width, with a fill). Its first row with the list at its top and its
//      last row at its end (as far as its content size and insets let it scroll) must
//      clear those bars; and where the last drag that moved it left it at or past its end
//      (a pull to its end), the list at rest must not show its last row partly past the
//      foot of that part (a load-more footer that puts the list back short of its end).
//      Rows loaded after the pull start below the foot and are not counted. A list in a
//      page scrolled by the page, and one behind a popup, are left alone. A panel of a
//      third of the screen or more is a popup's, not a bar.
//  18. A picture must come whole out from under such bars too, as far as a finger can
//      move it: with the scroll view that moves it at its top or end, or where it is when
//      nothing scrolls it (an avatar placed under the navigation bar of a page that does
//      not scroll), the bars being those across what shows it (the scroll view, or the
//      screen). Text is note 9's. Not counted: a picture wholly under a bar (never seen),
//      a clear margin of it, one across the bar's whole width (the ground the bar lies
//      on: a page's backdrop behind the status bar's band), one taller than what shows,
//      what rows hold (the rows are note 17's), floating headers and what a pull shows,
//      a picture that two scroll views move, and, while the keyboard is up, bars across
//      the top: what the form lifted under them for the field comes back when the
//      keyboard goes.
//  19. A picture that an image view scales to fill bounds of other proportions, by 15 %
//      or more, so that its shapes are off by 6 points or more (a circle drawn as an
//      ellipse). Not counted: pictures with cap insets (made to stretch), ones alike
//      along an axis (a fill, a band), and the plain middle of a plate whose ends keep
//      their shape, which a stretch leaves as it was.

#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/AlertPanel.h"
#include "platform/ui/Application.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Button.h"
#include "platform/ui/CollectionView.h"
#include "platform/ui/Control.h"
#include "platform/ui/DrawingContext.h"
#include "platform/ui/Driver.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/Label.h"
#include "platform/ui/Layer.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/PickerPane.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/StatusBar.h"
#include "platform/ui/TabBar.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/TapGestureRecognizer.h"
#include "platform/ui/TextField.h"
#include "platform/ui/TextView.h"
#include "platform/ui/TouchDispatcher.h"
#include "platform/ui/Window.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <tuple>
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

// Whether a view is shown by its alpha, or also by what its layer shows at the moment
// (design note 15).
enum class Shown { ByAlpha, AsSeen };

bool showsItself(const View& view, Shown by) {
    if (view.isHidden()) {
        return false;
    }
    return view.alpha() >= 0.01 || (by == Shown::AsSeen && view.layer().presentation().opacity >= 0.01);
}

void visitShown(View& view, const std::function<void(View&)>& f, Shown by = Shown::ByAlpha) {
    if (!showsItself(view, by)) {
        return;
    }
    f(view);
    for (const auto& child : view.subviews()) {
        visitShown(*child, f, by);
    }
}

// The ink of each line of a drawn layout, in window points: the band from 0.8 of the font
// size above its baseline to 0.2 below it (design note 1).
std::vector<Rect> inkBands(const View& view, const std::vector<TextLine>& lines, const Rect& area, double size) {
    std::vector<Rect> bands;
    for (const TextLine& line : lines) {
        bands.push_back(view.convertRect(
            { area.x() + line.rect.x(), area.y() + line.baseline - 0.8 * size, line.rect.width(), size }, nullptr));
    }
    return bands;
}

// Whether a person sees the view now, for where it lies the checks ask themselves: its
// window shown, it and those around it seen.
bool seen(const View& view, Shown by = Shown::AsSeen) {
    const Window* window = view.window();
    if (!window || window->isHidden()) {
        return false;
    }
    for (const View* v = &view; v; v = v->superview()) {
        if (!showsItself(*v, by)) {
            return false;
        }
    }
    return true;
}

// The ink of the lines of a drawn layout as one rectangle, in window points.
Rect inkOfLines(const View& view, const std::vector<TextLine>& lines, const Rect& area, double size) {
    Rect ink;
    for (const Rect& band : inkBands(view, lines, area, size)) {
        ink = ink.isEmpty() ? band : ink.unionWith(band);
    }
    return ink;
}

// The ink of each of the label's drawn lines, in window points; none without text.
std::vector<Rect> inkLines(const Label& label) {
    if (label.text().empty()) {
        return {};
    }
    Label::DrawnText drawn = label.drawnText();
    return inkBands(label, drawn.layout.lines, drawn.area, drawn.font.pointSize);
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

// Whether the view lies above the top of a scroll view's content: pulled into view (a
// refresh header), not shown at rest.
bool aboveItsContent(const View& view) {
    for (const View* v = view.superview(); v; v = v->superview()) {
        if (const auto* scroll = dynamic_cast<const ScrollView*>(v)) {
            if (view.convertRect(view.bounds(), scroll).maxY() <= 0) {
                return true;
            }
        }
    }
    return false;
}

// What of the scroll view's content a finger can bring into view, in the scroll view's
// coordinates: the part of it shown now (cut by the views around it that clip, up to the
// next view that scrolls, or by the screen), moved across the whole range of offsets its
// content size and insets allow.
Rect reachOf(const ScrollView& scroll, const Window& window) {
    Rect shown = scroll.bounds();
    bool outermost = true;
    for (const View* v = scroll.superview(); v && v != &window; v = v->superview()) {
        if (scrolls(*v)) {
            outermost = false;
            break;
        }
        if (v->clipsToBounds()) {
            shown = shown.intersection(v->convertRect(v->bounds(), &scroll));
        }
    }
    if (outermost) {
        shown = shown.intersection(window.convertRect(window.bounds(), &scroll));
    }
    if (shown.isEmpty()) {
        return {};
    }
    const Point now = scroll.contentOffset();
    const Point low = scroll.minimumContentOffset(), high = scroll.maximumContentOffset();
    return { shown.x() + low.x - now.x, shown.y() + low.y - now.y, shown.width() + high.x - low.x,
             shown.height() + high.y - low.y };
}

// Whether the view hangs below the end of the scroll view's content: in a view of the
// scroll view's that starts right under the content (at the foot of the visible part when
// the content is shorter), a footer that a pull past the end brings into view (load more),
// not shown at rest.
bool hangsBelowTheEnd(const View& view, const ScrollView& scroll) {
    for (const View* v = &view; v && v != &scroll; v = v->superview()) {
        if (v->superview() == &scroll) {
            const EdgeInsets& inset = scroll.contentInset();
            const double underContent =
                std::max(scroll.contentSize().height, scroll.bounds().height() - inset.top - inset.bottom);
            return std::fabs(v->convertRect(v->bounds(), &scroll).y() - underContent) <= kSlack;
        }
    }
    return false;
}

// Ink in a scroll view beyond what it can scroll to is cut for good: no swipe shows it
// (design note 1), in part or wholly. "" when none is.
std::string beyondScrollReach(const Label& label, const Rect& ink, const Window& window) {
    if (aboveItsContent(label)) {
        return {}; // pulled into view by a finger (a refresh header), not shown at rest
    }
    // The nearest scroll view alone: one around it moves what that one shows (a list in
    // a pager), and its own scrolling moves the ink.
    const View* nearest = label.superview();
    while (nearest && nearest != &window && !scrolls(*nearest)) {
        nearest = nearest->superview();
    }
    const auto* scroll = dynamic_cast<const ScrollView*>(nearest);
    if (!scroll) {
        return {};
    }
    const Rect reach = reachOf(*scroll, window);
    const Rect inScroll = scroll->convertRectFrom(ink, nullptr);
    const double past = reach.isEmpty() ? 0 : overhang(inScroll, reach);
    if (past <= kSlack || hangsBelowTheEnd(label, *scroll)) {
        return {};
    }
    const bool wholly = inScroll.intersection(reach).isEmpty();
    const Size content = scroll->contentSize();
    return "its text " +
           (wholly ? std::string("lies wholly")
                   : "runs " + fnd::stringFormat("%g", std::round(past * 10) / 10) + " pt") +
           " past what the " + scroll->typeName() + " at " + rectText(scroll->convertRect(scroll->bounds(), nullptr)) +
           " around it can scroll to (its content " + fnd::stringFormat("%g x %g", content.width, content.height) +
           "): no swipe shows it" + (wholly ? "" : " whole");
}

void checkLabel(const Label& label, const Window& window, std::vector<std::string>& problems) {
    if (label.text().empty() || !seen(label)) {
        return;
    }
    const Rect onScreen = label.convertRect(label.bounds(), nullptr).intersection(window.bounds());
    if (onScreen.isEmpty() && !label.bounds().isEmpty()) {
        // Not on the screen now: shown once scrolled to, unless it lies where no scroll
        // reaches (below a page's content size cut short).
        if (std::string beyond = beyondScrollReach(label, inkOf(label), window); !beyond.empty()) {
            problems.push_back(describe(label) + ": " + beyond);
        }
        return;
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
        return;
    }
    if (std::string beyond = beyondScrollReach(label, ink, window); !beyond.empty()) {
        problems.push_back(describe(label) + ": " + beyond);
    }
}

void checkTextView(const TextView& view, std::vector<std::string>& problems) {
    if (view.text().empty() || !seen(view)) {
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
    const Rect keys = keyboard.isVisible() && isUnderTheKeyboard(window.windowLevel()) ? keyboard.frame() : Rect {};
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

// A modal overlay: nearly the whole window, or a full-width panel of a third of it or more.
bool isOverlay(const Rect& covers, const Rect& window) {
    return covers.width() * covers.height() >= 0.9 * window.width() * window.height() ||
           (covers.width() >= 0.95 * window.width() && covers.height() >= window.height() / 3);
}

// A view over the control that is a modal overlay.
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
        if (isOverlay(v->convertRect(v->bounds(), nullptr).intersection(window.bounds()), window.bounds())) {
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
    if (!seen(field, Shown::ByAlpha) ||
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

// The colour (not premultiplied) of the picture's pixel at a point of the image shown at
// its size, or none outside it.
std::optional<Color> pixelAt(const Bitmap& bitmap, double scale, Point p) {
    const int x = int(std::floor(p.x * scale)), y = int(std::floor(p.y * scale));
    if (x < 0 || y < 0 || x >= bitmap.width || y >= bitmap.height) {
        return std::nullopt;
    }
    const uint8_t* px = &bitmap.pixels[(size_t(y) * size_t(bitmap.width) + size_t(x)) * 4];
    const double alpha = bitmap.hasAlpha() ? px[3] / 255.0 : 1.0;
    const bool premultiplied =
        bitmap.alphaInfo == AlphaInfo::PremultipliedLast || bitmap.alphaInfo == AlphaInfo::PremultipliedFirst;
    const double divide = premultiplied && alpha > 0 ? alpha * 255 : 255;
    return Color { std::min(1.0, px[0] / divide), std::min(1.0, px[1] / divide), std::min(1.0, px[2] / divide), alpha,
                   nullptr };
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
        // A line that something opaque painted after it hides there is not seen (a page's
        // separator scrolled under the navigation bar, beneath the bar's title).
        if (!on.isEmpty() && on.width() > 0.25 && on.height() > 0.25 &&
            !coveredAt(*line.view, on.center(), const_cast<Window&>(window))) {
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
            if (!label->text().empty() && seen(*label, Shown::ByAlpha)) {
                checkTextPlace(*label, inkOf(*label), lines, window, problems);
            }
        } else if (auto* field = dynamic_cast<TextField*>(&view); field && seen(*field, Shown::ByAlpha)) {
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
    if (text.text().empty() || !seen(text, Shown::ByAlpha) || !text.isScrollEnabled() || !text.clipsToBounds()) {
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
    if (!item || !seen(bar, Shown::ByAlpha)) {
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

// --- text drawn over, text on a mark, text under the status bar (notes 9 to 12) -----

constexpr double kCovers = 0.25;       // paint at least this opaque hides or garbles text beneath
constexpr double kMarkContrast = 0.25; // a colour this far from a picture's ground is a mark
constexpr double kMarkArea = 4;        // square points of a mark that text may lie on
constexpr double kSample = 0.5;        // points between the samples taken of a picture

// A view as the screen paints it (note 9).
struct Drawn {
    View* view;
    double opacity; // as shown now, with its superviews'
    Rect visible;   // its bounds in window points, cut by the views that clip it
};

void collectDrawn(View& view, double opacity, const Rect& clip, std::vector<Drawn>& out) {
    const LayerProperties shown = view.layer().presentation();
    opacity *= shown.opacity;
    if (shown.hidden || opacity < 0.01) {
        return;
    }
    const Rect visible = view.convertRect(view.bounds(), nullptr).intersection(clip);
    out.push_back({ &view, opacity, visible });
    std::vector<View*> children;
    for (const auto& child : view.subviews()) {
        children.push_back(child.get());
    }
    std::stable_sort(children.begin(), children.end(),
                     [](const View* a, const View* b) { return a->layer().zPosition() < b->layer().zPosition(); });
    for (View* child : children) {
        collectDrawn(*child, opacity, view.clipsToBounds() ? visible : clip, out);
    }
}

// A picture a view paints: an image view's image, a button's background, a layer's
// contents; where it lies in the view's bounds.
struct Picture {
    std::shared_ptr<const Image> image;
    Rect target;
};

std::optional<Picture> pictureOf(const View& view) {
    if (const auto* imageView = dynamic_cast<const ImageView*>(&view)) {
        if (auto image = imageView->currentImage()) {
            return Picture { image, rectForContentMode(view.contentMode(), image->size(), view.bounds()) };
        }
    }
    if (const auto* button = dynamic_cast<const Button*>(&view)) {
        if (auto image = button->currentBackgroundImage()) {
            return Picture { image, view.bounds() };
        }
    }
    if (auto image = view.layer().contents()) {
        return Picture { image, view.bounds() };
    }
    return std::nullopt;
}

// Where a distance t into a target of `length` points falls in a picture `source` points
// long along the same axis, as the picture is drawn: its caps (`first` and `last` points)
// kept, shrunk in proportion when they do not fit, and its middle stretched; with no caps,
// stretched whole.
double alongTheCaps(double t, double first, double last, double source, double length) {
    first = std::clamp(first, 0.0, source);
    last = std::clamp(last, 0.0, source - first);
    const double shrink = first + last > length && first + last > 0 ? length / (first + last) : 1;
    const double in[4] = { 0, first, source - last, source };
    const double out[4] = { 0, first * shrink, length - last * shrink, length };
    int k = 0;
    while (k < 2 && t >= out[k + 1]) {
        ++k;
    }
    const double span = out[k + 1] - out[k];
    return span > 0 ? in[k] + (t - out[k]) * (in[k + 1] - in[k]) / span : in[k];
}

// The picture's colour at a point of the view's bounds, not premultiplied; clear outside
// it or without pixels.
Color pictureColor(const Picture& picture, Point p) {
    auto bitmap = picture.image->bitmap();
    if (!bitmap || !picture.target.contains(p)) {
        return Color::clear();
    }
    const Size size = picture.image->size();
    const EdgeInsets caps = picture.image->capInsets();
    const Point at { alongTheCaps(p.x - picture.target.x(), caps.left, caps.right, size.width, picture.target.width()),
                     alongTheCaps(p.y - picture.target.y(), caps.top, caps.bottom, size.height,
                                  picture.target.height()) };
    return pixelAt(*bitmap, picture.image->scale(), at).value_or(Color::clear());
}

// Calls f with each sample point of `area` (window points), kSample apart.
void forEachSample(const Rect& area, const std::function<void(Point)>& f) {
    for (double y = area.y() + kSample / 2; y < area.maxY(); y += kSample) {
        for (double x = area.x() + kSample / 2; x < area.maxX(); x += kSample) {
            f({ x, y });
        }
    }
}

// Calls f with each sample point of the part of `area` (window points) the view shows, in
// the view's own coordinates.
void forEachSample(const Drawn& drawn, const Rect& area, const std::function<void(Point)>& f) {
    forEachSample(area.intersection(drawn.visible), [&](Point p) { f(drawn.view->convertPointFrom(p, nullptr)); });
}

// The area (square points) of the ink that `over` paints over with its colour, border,
// picture or text.
double coveredArea(const Drawn& over, const std::vector<Rect>& ink) {
    View& view = *over.view;
    const auto background = view.backgroundColor();
    const Layer& layer = view.layer();
    const bool border = layer.borderWidth() > 0 && layer.borderColor().alpha * over.opacity >= kCovers;
    const Rect frame = view.convertRect(view.bounds(), nullptr);
    const auto picture = pictureOf(view);
    const auto* label = dynamic_cast<const Label*>(&view);
    const std::vector<Rect> text = label ? inkLines(*label) : std::vector<Rect> {};
    double area = 0;
    for (const Rect& line : ink) {
        const Rect part = line.intersection(over.visible);
        if (part.width() <= kSlack || part.height() <= kSlack) {
            continue;
        }
        if (background && background->alpha * over.opacity >= kCovers) {
            area += part.width() * part.height();
            continue;
        }
        if (border) {
            const double w = layer.borderWidth();
            for (const Rect& edge : { Rect { frame.x(), frame.y(), frame.width(), w },
                                      Rect { frame.x(), frame.maxY() - w, frame.width(), w },
                                      Rect { frame.x(), frame.y(), w, frame.height() },
                                      Rect { frame.maxX() - w, frame.y(), w, frame.height() } }) {
                const Rect crossed = edge.intersection(part);
                area += crossed.width() * crossed.height();
            }
        }
        for (const Rect& other : text) {
            const Rect crossed = other.intersection(part);
            area += crossed.width() * crossed.height();
        }
        if (picture) {
            forEachSample(over, part, [&](Point p) {
                if (pictureColor(*picture, p).alpha * over.opacity >= kCovers) {
                    area += kSample * kSample;
                }
            });
        }
    }
    return area;
}

// The ground of a picture's colours: the mean of the most common, by eighths of each
// component.
Color groundOf(const std::vector<Color>& seen) {
    std::map<int, int> counts;
    auto bucket = [](const Color& c) {
        auto eighth = [](double v) { return std::clamp(int(v * 8), 0, 7); };
        return eighth(c.red) * 64 + eighth(c.green) * 8 + eighth(c.blue);
    };
    for (const Color& c : seen) {
        ++counts[bucket(c)];
    }
    const int ground = std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
                           return a.second < b.second;
                       })->first;
    Color mean;
    int n = 0;
    for (const Color& c : seen) {
        if (bucket(c) == ground) {
            mean.red += c.red, mean.green += c.green, mean.blue += c.blue, ++n;
        }
    }
    mean.red /= n, mean.green /= n, mean.blue /= n;
    return mean;
}

// Whether a colour stands out from another (a mark on a ground).
bool apart(const Color& c, const Color& ground) {
    return std::max({ std::fabs(c.red - ground.red), std::fabs(c.green - ground.green),
                      std::fabs(c.blue - ground.blue) }) > kMarkContrast;
}

// What a picture painted before a text shows under the text's ink (note 10).
struct UnderInk {
    double markArea { 0 }; // square points that stand out from the picture's most common colour there
    bool hides { false };  // under all the ink: what was painted before it is not seen there
};

UnderInk underInk(const Drawn& under, const std::vector<Rect>& ink) {
    UnderInk found;
    const auto colour = under.view->backgroundColor();
    if (colour && colour->alpha * under.opacity >= 0.95) {
        found.hides = std::all_of(ink.begin(), ink.end(),
                                  [&](const Rect& line) { return under.visible.intersection(line) == line; });
    }
    const auto picture = pictureOf(*under.view);
    if (!picture) {
        return found;
    }
    std::vector<Color> seen;
    size_t samples = 0;
    for (const Rect& line : ink) {
        forEachSample(line, [&](Point) { ++samples; });
        forEachSample(under, line, [&](Point p) {
            Color c = pictureColor(*picture, p);
            if (c.alpha * under.opacity >= 0.5) {
                seen.push_back(c);
            }
        });
    }
    if (seen.empty()) {
        return found;
    }
    if (seen.size() < samples) {
        // Not under all of the text: what it shows there (a stamp's strokes, an edge) is a
        // mark on whatever lies beneath.
        found.markArea = double(seen.size()) * kSample * kSample;
        return found;
    }
    found.hides = true;
    const Color ground = groundOf(seen);
    for (const Color& c : seen) {
        if (apart(c, ground)) {
            found.markArea += kSample * kSample;
        }
    }
    return found;
}

constexpr double kFrameSeconds = 1.0 / 60;
constexpr double kTransitionSeconds = 2; // a finite animation this short is a transition to wait for

// How far `area` of the field reaches down into the keyboard's frame (0 when it does not,
// or when the field's window lies above the keyboard), in screen points.
double depthUnderKeyboard(const View& field, const Rect& area) {
    Keyboard& keyboard = Keyboard::shared();
    if (!keyboard.isVisible() || area.isEmpty() || !field.window() ||
        !isUnderTheKeyboard(field.window()->windowLevel())) {
        return 0;
    }
    const Rect overlap = area.intersection(keyboard.frame());
    return overlap.isEmpty() ? 0 : overlap.height();
}

// From a layer's coordinates to its superlayer's, as the layer shows at a media time.
AffineTransform toSuperlayerAt(const Layer& layer, double time) {
    const LayerProperties p = layer.presentationAt(time);
    const Rect& b = p.bounds;
    return AffineTransform::translation(-(b.x() + p.anchorPoint.x * b.width()), -(b.y() + p.anchorPoint.y * b.height()))
        .concat(p.transform)
        .concat(AffineTransform::translation(p.position.x, p.position.y));
}

// The part of the view a person sees at a media time, in screen points: its bounds as
// the animations place them then, cut by the views around it that clip and by its window.
Rect seenAreaAt(const View& view, double time) {
    const Window* window = view.window();
    if (!window) {
        return {};
    }
    AffineTransform toWindow;
    std::vector<std::pair<const View*, AffineTransform>> clippers;
    for (const View* v = &view; v && v != window; v = v->superview()) {
        if (v != &view && v->clipsToBounds()) {
            clippers.emplace_back(v, AffineTransform {});
        }
        const AffineTransform step = toSuperlayerAt(v->layer(), time);
        toWindow = toWindow.concat(step);
        for (auto& clipper : clippers) {
            clipper.second = clipper.second.concat(step);
        }
    }
    Rect area = toWindow.apply(view.layer().presentationAt(time).bounds);
    for (const auto& [clipper, transform] : clippers) {
        area = area.intersection(transform.apply(clipper->layer().presentationAt(time).bounds));
    }
    area = area.intersection(window->bounds());
    if (area.isEmpty()) {
        return {};
    }
    const Point origin = window->convertPointToScreen(area.origin);
    return { origin, area.size };
}

// The nearest views around `view` that are more than the platform's plain kinds, for
// messages: " in PvBackgroundView in PvProgressHUD".
std::string holders(const View& view) {
    static const char* const kPlain[] = { "View", "ImageView", "Label", "ScrollView", "Window" };
    std::string out;
    int named = 0;
    for (const View* v = view.superview(); v && named < 2; v = v->superview()) {
        const std::string type = v->typeName();
        if (std::none_of(std::begin(kPlain), std::end(kPlain),
                         [&](const char* plainType) { return type == plainType; })) {
            out += " in " + type;
            ++named;
        }
    }
    return out;
}

// What a layer or the free layers under it (a ring, a shape) still run at `now`: "" when
// nothing that holds the screen (design note 13).
std::string runningOn(const Layer& layer, double now) {
    for (const auto& animation : layer.runningAnimations()) {
        if (std::isinf(animation.endTime)) {
            return "animates for ever";
        }
        if (animation.endTime > now && animation.endTime - animation.startTime <= kTransitionSeconds) {
            return "is still changing";
        }
    }
    for (const auto& sublayer : layer.sublayers()) {
        if (!sublayer->view() && !sublayer->isHidden()) {
            if (std::string running = runningOn(*sublayer, now); !running.empty()) {
                return running;
            }
        }
    }
    return {};
}

// What keeps the view from being settled (design note 13): "" when nothing.
std::string unsettled(View& view, double now) {
    if (auto* spinner = dynamic_cast<ActivityIndicatorView*>(&view); spinner && spinner->isAnimating()) {
        return "spins";
    }
    if (auto* picture = dynamic_cast<ImageView*>(&view)) {
        const auto& image = picture->image();
        if (picture->isAnimating() || (image && image->isAnimated() && image->frames().size() > 1)) {
            return "plays an animation";
        }
    }
    if (auto* scroll = dynamic_cast<ScrollView*>(&view);
        scroll && (scroll->isDecelerating() || scroll->isScrollAnimating())) {
        return "is still scrolling";
    }
    return runningOn(view.layer(), now);
}

// What on the screen has not settled, "" when nothing.
std::string unsettledScreen() {
    std::string found;
    const double now = mediaTime();
    auto all = Window::allWindows();
    for (auto it = all.rbegin(); it != all.rend() && found.empty(); ++it) {
        Window& window = **it;
        if (window.isHidden()) {
            continue;
        }
        visitShown(
            window,
            [&](View& view) {
                if (!found.empty() ||
                    view.convertRect(view.bounds(), nullptr).intersection(window.bounds()).isEmpty()) {
                    return;
                }
                if (std::string what = unsettled(view, now); !what.empty()) {
                    found = describe(view) + holders(view) + " " + what;
                }
            },
            Shown::AsSeen);
    }
    return found;
}

// A picture centred on the text that holds all of its ink: the text's own frame (a ring
// around a day's number), not something that runs into it.
bool framesText(const Drawn& picture, const std::vector<Rect>& ink) {
    Rect all;
    for (const Rect& line : ink) {
        all = all.isEmpty() ? line : all.unionWith(line);
    }
    return pictureOf(*picture.view) && picture.visible.intersection(all) == all &&
           std::fabs(picture.visible.center().x - all.center().x) <= 3 &&
           std::fabs(picture.visible.center().y - all.center().y) <= 3;
}

// A modal overlay that paints: what is drawn before it is the screen behind a popup.
bool paintsAnOverlay(const Drawn& drawn, const Window& window) {
    const auto colour = drawn.view->backgroundColor();
    return isOverlay(drawn.visible, window.bounds()) &&
           ((colour && colour->alpha * drawn.opacity >= 0.1) || pictureOf(*drawn.view));
}

// A section header or footer of a plain list (or another view the list holds beside its
// rows): it floats over the rows.
bool isFloatingHeaderOrFooter(const View& view) {
    const auto* table = dynamic_cast<const TableView*>(view.superview());
    return table && table->style() == TableViewStyle::Plain && !dynamic_cast<const TableViewCell*>(&view);
}

// Whether the text, in a scroll view, lies under a bar across that scroll view's edge
// that the scroll view can still move it out from under (note 9).
bool scrollsOutFromUnder(const View& text, const View& bar, const Window& window) {
    const Rect barShown = bar.convertRect(bar.bounds(), nullptr).intersection(window.bounds());
    for (const View* v = text.superview(); v; v = v->superview()) {
        const auto* scroll = dynamic_cast<const ScrollView*>(v);
        if (!scroll || bar.isDescendantOf(scroll)) {
            continue;
        }
        const Rect shown = scroll->convertRect(scroll->bounds(), nullptr).intersection(window.bounds());
        if (barShown.width() < 0.9 * shown.width()) {
            continue;
        }
        const Point offset = scroll->contentOffset();
        // A bar under the status bar lies across the top of a scroll view that runs under both.
        const double top = std::max(shown.y(), Application::shared().statusBarFrame().maxY());
        if (barShown.y() <= top + 1 && offset.y > scroll->minimumContentOffset().y + 0.5) {
            return true;
        }
        if (barShown.maxY() >= shown.maxY() - 1 && offset.y < scroll->maximumContentOffset().y - 0.5) {
            return true;
        }
    }
    return false;
}

// Whether the text may lie under `over` (note 9): `over`, or a view around it that
// does not hold the text, is a modal overlay, a list's floating header or footer, or a
// bar the text can be scrolled out from under.
bool mayLieUnder(const View& text, const View& over, const Window& window) {
    for (const View* v = &over; v && !text.isDescendantOf(v); v = v->superview()) {
        if (isOverlay(v->convertRect(v->bounds(), nullptr).intersection(window.bounds()), window.bounds()) ||
            isFloatingHeaderOrFooter(*v) || scrollsOutFromUnder(text, *v, window)) {
            return true;
        }
    }
    return false;
}

// Whether a modal overlay is painted after the text (at in drawn): the text is the screen
// behind a popup.
bool behindAPopup(const Label& label, size_t at, const std::vector<Drawn>& drawn, const Window& window) {
    return std::any_of(drawn.begin() + std::ptrdiff_t(at) + 1, drawn.end(), [&](const Drawn& d) {
        return !d.view->isDescendantOf(&label) && !label.isDescendantOf(d.view) && paintsAnOverlay(d, window);
    });
}

// Text drawn over by a later view, or lying on a mark of a picture beneath it.
void checkDrawnOver(const Label& label, size_t at, const std::vector<Drawn>& drawn, const Window& window,
                    std::vector<std::string>& problems) {
    std::vector<Rect> ink = inkLines(label);
    for (Rect& line : ink) {
        line = line.intersection(drawn[at].visible);
    }
    std::erase_if(ink, [](const Rect& line) { return line.width() <= kSlack || line.height() <= kSlack; });
    if (ink.empty() || aboveItsContent(label)) {
        return;
    }
    const bool popupOver = behindAPopup(label, at, drawn, window);
    for (size_t i = at + 1; i < drawn.size() && !popupOver; ++i) {
        const Drawn& over = drawn[i];
        if (over.view->isDescendantOf(&label) || coveredArea(over, ink) < kMarkArea ||
            mayLieUnder(label, *over.view, window) || framesText(over, ink)) {
            continue;
        }
        problems.push_back(describe(label) + ": its text is under " + describe(*over.view) + ", drawn over it");
        return;
    }
    // What lies beneath, from the text down to the first view that hides the rest.
    for (size_t i = at; i-- > 0;) {
        const UnderInk under = underInk(drawn[i], ink);
        if (under.markArea >= kMarkArea && !framesText(drawn[i], ink)) {
            problems.push_back(describe(label) + ": its text lies on a mark of the picture of " +
                               describe(*drawn[i].view));
            return;
        }
        if (under.hides) {
            return;
        }
    }
}

// Text whose characters' tops a later opaque view cuts off. The ink band checkDrawnOver
// weighs starts 0.8 of the font size above the baseline, but the tallest characters
// (ideographs) reach up to the font's ascender: a view that ends between the two chops
// them (a grid's foot a point into the panel below it) and escapes that check.
void checkTopsCutOff(const Label& label, size_t at, const std::vector<Drawn>& drawn, const Window& window,
                     std::vector<std::string>& problems) {
    constexpr double kSliver = 0.25; // points of overlap that leave the characters whole
    if (aboveItsContent(label) || behindAPopup(label, at, drawn, window)) {
        return;
    }
    const Label::DrawnText text = label.drawnText();
    const double size = text.font.pointSize;
    for (size_t i = at + 1; i < drawn.size(); ++i) {
        const Drawn& over = drawn[i];
        const auto colour = over.view->backgroundColor();
        if (over.view->isDescendantOf(&label) || label.isDescendantOf(over.view) || !colour ||
            colour->alpha * over.opacity < kCovers || mayLieUnder(label, *over.view, window)) {
            continue;
        }
        for (const TextLine& line : text.layout.lines) {
            const double baseline = text.area.y() + line.baseline;
            const Rect tops = label
                                  .convertRect({ text.area.x() + line.rect.x(), baseline - text.font.ascender(),
                                                 line.rect.width(), text.font.ascender() - 0.8 * size + kSlack },
                                               nullptr)
                                  .intersection(drawn[at].visible);
            const Rect part = tops.intersection(over.visible);
            // A cut from above that ends among the tops: one that covers the text is
            // checkDrawnOver's.
            if (part.width() <= kSlack || part.height() <= kSliver || over.visible.y() > tops.y() + kSliver ||
                over.visible.maxY() > tops.maxY()) {
                continue;
            }
            char amount[32];
            std::snprintf(amount, sizeof amount, "%g", std::round(part.height() * 10) / 10);
            problems.push_back(describe(label) + ": the tops of its characters are cut off by " + describe(*over.view) +
                               ", drawn over them (" + amount + " pt)");
            return;
        }
    }
}

// The square points of `area` (window points) where the picture of drawn[at] shows
// something a person tells from what lies around it (note 11): colours apart from its
// ground there and, where it covers only part of the area, its ground too when that
// stands apart from the colour painted beneath it.
double pictureMarks(const std::vector<Drawn>& drawn, size_t at, const Rect& area, const Window& window) {
    const auto picture = pictureOf(*drawn[at].view);
    if (!picture) {
        return 0;
    }
    std::vector<Color> seen;
    size_t samples = 0;
    forEachSample(area, [&](Point) { ++samples; });
    forEachSample(drawn[at], area, [&](Point p) {
        Color c = pictureColor(*picture, p);
        if (c.alpha * drawn[at].opacity >= 0.5) {
            seen.push_back(c);
        }
    });
    if (seen.empty()) {
        return 0;
    }
    const Color ground = groundOf(seen);
    size_t marks = 0;
    for (const Color& c : seen) {
        marks += apart(c, ground);
    }
    if (seen.size() < samples) {
        // Its edge or its clear parts lie there: its ground counts unless it is the colour
        // of what it is painted on (the window's, without a view that paints one there).
        Color beneath = window.backgroundColor().value_or(Color::whiteColor());
        for (size_t i = at; i-- > 0;) {
            const auto colour = drawn[i].view->backgroundColor();
            if (colour && colour->alpha * drawn[i].opacity >= 0.95 && drawn[i].visible.intersection(area) == area) {
                beneath = *colour;
                break;
            }
        }
        if (apart(ground, beneath)) {
            marks = seen.size();
        }
    }
    return double(marks) * kSample * kSample;
}

// Text, controls and pictures under the status bar's text, signal or battery (note 11).
void checkUnderStatusBar(const std::vector<Drawn>& drawn, const Window& window, std::vector<std::string>& problems) {
    Application& app = Application::shared();
    const Rect bar = app.isStatusBarHidden() ? Rect {} : app.statusBarFrame();
    if (bar.isEmpty() || bar.width() < bar.height() || window.windowLevel() >= kWindowLevelStatusBar) {
        return;
    }
    const StatusBarLayout layout = statusBarLayout(bar, statusBarContent());
    const std::pair<const char*, Rect> parts[] = { { "signal", layout.signal },
                                                   { "carrier", layout.carrier },
                                                   { "time", layout.time },
                                                   { "charge", layout.charge },
                                                   { "battery", layout.battery } };
    // Whether something opaque painted after drawn[at], not inside it, covers `area`.
    auto hiddenLater = [&](size_t at, const Rect& area) {
        return std::any_of(drawn.begin() + std::ptrdiff_t(at) + 1, drawn.end(), [&](const Drawn& d) {
            const auto colour = d.view->backgroundColor();
            return colour && colour->alpha * d.opacity >= 0.9 && d.visible.intersection(area) == area &&
                   !d.view->isDescendantOf(drawn[at].view);
        });
    };
    for (size_t at = 0; at < drawn.size(); ++at) {
        const View& view = *drawn[at].view;
        std::vector<Rect> shown;
        if (const auto* label = dynamic_cast<const Label*>(&view); label && !label->text().empty()) {
            shown = inkLines(*label);
        } else if (isControl(view) && showsSomething(view)) {
            shown = { view.convertRect(view.bounds(), nullptr) };
        }
        // The part it lies under where nothing opaque is painted over it later (a bar
        // behind the status bar hides it).
        auto underPart = [&]() -> const char* {
            for (const auto& [name, part] : parts) {
                for (const Rect& line : shown) {
                    const Rect under = line.intersection(drawn[at].visible).intersection(part);
                    if (under.width() > kSlack && under.height() > kSlack && !hiddenLater(at, under)) {
                        return name;
                    }
                }
            }
            return nullptr;
        };
        if (const char* name = underPart()) {
            problems.push_back(describe(view) + ": under the status bar's " + name);
            continue;
        }
        // A picture there (a logo, an icon) is as bad as text: the status bar's text is
        // written across it. A picture plain under the whole of a part (a bar's
        // background, a page's ground) is not.
        if (!shown.empty() || dynamic_cast<const Label*>(&view) || !pictureOf(view)) {
            continue;
        }
        for (const auto& [name, part] : parts) {
            const Rect under = part.intersection(drawn[at].visible);
            if (under.width() <= kSlack || under.height() <= kSlack || hiddenLater(at, under) ||
                pictureMarks(drawn, at, part, window) < kMarkArea) {
                continue;
            }
            problems.push_back(describe(view) + ": its picture is under the status bar's " + name);
            break;
        }
    }
}

// A row as messages name it: its cell's type and first text, and where it is now.
std::string rowName(TableView& table, const IndexPath& path) {
    auto cell = table.cellForRowAtIndexPath(path);
    if (!cell) {
        return "row " + toString(path) + " at " +
               rectText(table.convertRect(table.rectForRowAtIndexPath(path), nullptr));
    }
    std::string shows;
    visitShown(*cell, [&](View& v) {
        if (shows.empty() && dynamic_cast<Label*>(&v)) {
            shows = v.visibleText();
        }
    });
    return cell->typeName() + (shows.empty() ? "" : " \"" + shows + "\"") + " at " +
           rectText(cell->convertRect(cell->bounds(), nullptr));
}

// Rows of a plain list resting where the screen put it, partly under the pinned header of
// their section (note 12).
void checkRowsUnderPinnedHeaders(const std::vector<Drawn>& drawn,
                                 const std::function<bool(const ScrollView&)>& byFinger,
                                 std::vector<std::string>& problems) {
    for (const Drawn& d : drawn) {
        auto* table = dynamic_cast<TableView*>(d.view);
        if (!table || table->style() != TableViewStyle::Plain || byFinger(*table)) {
            continue;
        }
        for (int64_t section = 0; section < table->numberOfSections(); ++section) {
            auto header = table->headerViewForSection(section);
            if (!header || !seen(*header, Shown::ByAlpha)) {
                continue;
            }
            const Rect pinned = header->frame();
            const auto colour = header->backgroundColor();
            if (std::fabs(pinned.y() - table->rectForHeaderInSection(section).y()) < 0.5 || !colour ||
                colour->alpha < kCovers) {
                continue;
            }
            for (const IndexPath& path : table->indexPathsForVisibleRows()) {
                auto cell = table->cellForRowAtIndexPath(path);
                const double under = cell ? cell->frame().intersection(pinned).height() : 0;
                if (path.section != section || under <= kSlack) {
                    continue;
                }
                char amount[32];
                std::snprintf(amount, sizeof amount, "%g", std::round(under * 10) / 10);
                problems.push_back(rowName(*table, path) + ": its top " + amount +
                                   " pt lie under the pinned header of its section, where the list rests by itself");
            }
        }
    }
}

// The part of `shown` (window points) that shows what drawn[at] holds (notes 17 and 18):
// `shown` less bars across its top or bottom edge painted over it (a view painted after
// drawn[at], not in it, across its width, that paints a fill: a navigation bar, a tab
// bar). Each bar is named by the outermost view around its fill that does not hold
// drawn[at].
struct Unbarred {
    Rect part;
    const View* topBar { nullptr };
    const View* footBar { nullptr };
};

Unbarred unbarredPart(const std::vector<Drawn>& drawn, size_t at, const Rect& shown, const Window& window) {
    const View& holder = *drawn[at].view;
    Unbarred out;
    double top = shown.y(), bottom = shown.maxY();
    auto named = [&](const View* bar) {
        while (bar->superview() && bar->superview() != &window && !holder.isDescendantOf(bar->superview())) {
            bar = bar->superview();
        }
        return bar;
    };
    for (size_t i = at + 1; i < drawn.size() && !shown.isEmpty(); ++i) {
        const Drawn& d = drawn[i];
        const auto fill = d.view->backgroundColor();
        if (d.view->isDescendantOf(&holder) || !fill || fill->alpha * d.opacity < kCovers ||
            d.visible.width() < 0.9 * shown.width() || isOverlay(d.visible, window.bounds())) {
            continue;
        }
        if (d.visible.y() <= shown.y() + 1 && d.visible.maxY() > top) {
            top = d.visible.maxY();
            out.topBar = named(d.view);
        } else if (d.visible.maxY() >= shown.maxY() - 1 && d.visible.y() < bottom) {
            bottom = d.visible.y();
            out.footBar = named(d.view);
        }
    }
    out.part = bottom > top ? Rect { shown.x(), top, shown.width(), bottom - top } : Rect {};
    return out;
}

// The first or the last row of the table, if it has one.
std::optional<IndexPath> endRow(TableView& table, bool last) {
    const int64_t sections = table.numberOfSections();
    for (int64_t i = 0; i < sections; ++i) {
        const int64_t section = last ? sections - 1 - i : i;
        if (const int64_t rows = table.numberOfRowsInSection(section); rows > 0) {
            return IndexPath { section, last ? rows - 1 : 0 };
        }
    }
    return std::nullopt;
}

// Rows a list cannot bring whole into the part of it that shows (note 17): its first row
// under a bar across its top with the list at its top, its last row under a bar across its
// foot with the list at its end (as far as its content size and insets let it scroll), or
// resting partly past the foot of what shows where a finger's pull to its end left it.
void checkRowsBroughtWhole(const std::vector<Drawn>& drawn, const Window& window,
                           const std::function<bool(const ScrollView&)>& pulledToItsEnd,
                           std::vector<std::string>& problems) {
    for (size_t at = 0; at < drawn.size(); ++at) {
        auto* table = dynamic_cast<TableView*>(drawn[at].view);
        // A list in a page is brought into view by the page; one behind a popup is not
        // offered for now.
        if (!table || insideScrollView(*table) ||
            std::any_of(drawn.begin() + std::ptrdiff_t(at) + 1, drawn.end(),
                        [&](const Drawn& d) { return !d.view->isDescendantOf(table) && paintsAnOverlay(d, window); })) {
            continue;
        }
        // What the views around it that clip and the screen let show.
        const Unbarred unbarred = unbarredPart(drawn, at, drawn[at].visible.intersection(window.bounds()), window);
        if (unbarred.part.isEmpty()) {
            continue;
        }
        const Rect part = table->convertRectFrom(unbarred.part, nullptr); // at the offset now
        const Point now = table->contentOffset();
        const Point low = table->minimumContentOffset(), high = table->maximumContentOffset();
        bool toldLast = false;
        for (bool last : { false, true }) {
            const auto path = endRow(*table, last);
            const View* bar = last ? unbarred.footBar : unbarred.topBar;
            if (!path || !bar) {
                continue;
            }
            const Rect row = table->rectForRowAtIndexPath(*path);
            const double under = last ? row.maxY() - (part.maxY() + std::max(high.y, low.y) - now.y)
                                      : (part.y() + low.y - now.y) - row.y();
            if (row.height() > part.height() || under <= kSlack) {
                continue;
            }
            problems.push_back(rowName(*table, *path) + ": the " + (last ? "last" : "first") + " row of its list: " +
                               fnd::stringFormat("%g", std::round(under * 10) / 10) + " pt of it stay under the " +
                               describe(*bar) + " even with the list at its " + (last ? "end" : "top"));
            toldLast = last;
        }
        // Rows loaded after the pull start below the foot: only the last row resting
        // partly past it is one the pull did not bring whole.
        const auto last = endRow(*table, true);
        if (!last || toldLast || !pulledToItsEnd(*table)) {
            continue;
        }
        const Rect row = table->rectForRowAtIndexPath(*last);
        const double past = row.maxY() - part.maxY();
        if (row.y() < part.maxY() - kSlack && past > kSlack && row.height() <= part.height()) {
            problems.push_back(rowName(*table, *last) + ": the last row of its list: a finger's pull to its end " +
                               "leaves " + fnd::stringFormat("%g", std::round(past * 10) / 10) + " pt of it " +
                               (unbarred.footBar ? "under the " + describe(*unbarred.footBar)
                                                 : "below what the " + describe(*table) + " shows"));
        }
    }
}

// Pictures a screen cannot bring whole out from under a bar across its top or foot (note
// 18): an avatar placed under the navigation bar on a page that does not scroll, or at
// the top of a list's header with the list at its top.
void checkPicturesBroughtWhole(const std::vector<Drawn>& drawn, const Window& window,
                               std::vector<std::string>& problems) {
    for (size_t at = 0; at < drawn.size(); ++at) {
        const View& view = *drawn[at].view;
        const auto picture = pictureOf(view);
        if (!picture || picture->target.isEmpty() || aboveItsContent(view)) {
            continue;
        }
        // Rows are the list's to bring whole (note 17), and a floating header stays in view.
        bool skip = false;
        const ScrollView* mover = nullptr;
        for (const View* v = view.superview(); v && !skip; v = v->superview()) {
            skip = dynamic_cast<const TableViewCell*>(v) || isFloatingHeaderOrFooter(*v) ||
                   dynamic_cast<const PickerPane*>(v);
            if (const auto* scroll = dynamic_cast<const ScrollView*>(v);
                scroll && scroll->isScrollEnabled() && takesTouches(*scroll) &&
                scroll->maximumContentOffset().y > scroll->minimumContentOffset().y + 0.5) {
                skip = skip || mover != nullptr || hangsBelowTheEnd(view, *scroll); // two that move it: left alone
                mover = scroll;
            }
        }
        if (skip) {
            continue;
        }
        // The bars across what shows it: the scroll view that moves it, or the screen.
        size_t holder = at;
        Rect shown = window.bounds();
        if (mover) {
            holder = size_t(std::find_if(drawn.begin(), drawn.end(), [&](const Drawn& d) { return d.view == mover; }) -
                            drawn.begin());
            if (holder >= at) {
                continue;
            }
            shown = drawn[holder].visible.intersection(window.bounds());
        }
        const Unbarred unbarred = unbarredPart(drawn, holder, shown, window);
        const Rect area = picture->target.intersection(view.bounds());
        const Rect r = view.convertRect(area, nullptr);
        if (unbarred.part.isEmpty() || area.isEmpty() || r.height() > unbarred.part.height()) {
            continue;
        }
        // How far the picture stays under a bar with the scroll view at its top (for a bar
        // across the top) or at its end (across the foot).
        const double now = mover ? mover->contentOffset().y : 0;
        const double low = mover ? mover->minimumContentOffset().y : 0;
        const double high = mover ? std::max(low, mover->maximumContentOffset().y) : 0;
        // While a field is typed into, what the form lifted under a bar across the top
        // comes back when the keyboard goes.
        const bool lifted = Keyboard::shared().isVisible() && isUnderTheKeyboard(window.windowLevel());
        for (bool foot : { false, true }) {
            const View* bar = foot ? unbarred.footBar : (lifted ? nullptr : unbarred.topBar);
            const double under =
                foot ? r.maxY() + now - high - unbarred.part.maxY() : unbarred.part.y() - (r.y() + now - low);
            // Clear of it, wholly under it (never seen), or across its whole width: the ground
            // the bar lies on (a page's backdrop behind the status bar's band).
            if (!bar || under <= kSlack || under >= r.height() ||
                r.width() >= bar->convertRect(bar->bounds(), nullptr).intersection(window.bounds()).width() - kSlack) {
                continue;
            }
            // What of the picture stays under the bar: a clear margin there is no loss.
            const Rect band = foot ? Rect { area.x(), area.maxY() - under, area.width(), under }
                                   : Rect { area.x(), area.y(), area.width(), under };
            double shows = 0;
            forEachSample(band, [&](Point p) {
                if (pictureColor(*picture, p).alpha >= 0.5) {
                    shows += kSample * kSample;
                }
            });
            if (shows < kMarkArea) {
                continue;
            }
            problems.push_back(describe(view) +
                               ": its picture: " + fnd::stringFormat("%g", std::round(under * 10) / 10) +
                               " pt of it stay under the " + describe(*bar) +
                               (mover ? " even with the " + describe(*mover) + " at its " + (foot ? "end" : "top")
                                      : ", where nothing scrolls it out"));
            break;
        }
    }
}

// The field being typed into, at rest, must be clear of the keyboard (design note 16).
void checkEditedField(std::vector<std::string>& problems) {
    auto key = Window::keyWindow();
    View* field = key ? key->firstResponder() : nullptr;
    if (!field || !field->textInput() || !seen(*field)) {
        return;
    }
    if (const double depth = depthUnderKeyboard(*field, seenAreaAt(*field, mediaTime())); depth > kSlack) {
        problems.push_back(describe(*field) + ": the field being typed into lies " +
                           fnd::stringFormat("%g", std::round(depth)) + " pt under the keyboard");
    }
}

// A picture that its content mode draws larger than its view must not run past the
// screen's edge (design note 16): what a view moved partly off the screen shows is moved
// away, but a picture filled past its view is cut where nobody asked. In a scroll view
// it is scrolled to.
void checkPicture(const ImageView& view, const Window& window, std::vector<std::string>& problems) {
    const auto image = view.currentImage();
    if (!image || !seen(view) || insideScrollView(view) || view.bounds().isEmpty()) {
        return;
    }
    Rect drawn = view.convertRect(rectForContentMode(view.contentMode(), image->size(), view.bounds()), nullptr);
    for (const View* v = &view; v && v != &window; v = v->superview()) {
        if (v->clipsToBounds()) {
            drawn = drawn.intersection(v->convertRect(v->bounds(), nullptr));
        }
    }
    if (drawn.intersection(window.bounds()).isEmpty() ||
        overhang(drawn, view.convertRect(view.bounds(), nullptr)) <= kSlack) {
        return;
    }
    const Rect screen = window.bounds();
    const std::pair<double, const char*> sides[] = { { screen.y() - drawn.y(), "top" },
                                                     { drawn.maxY() - screen.maxY(), "bottom" },
                                                     { screen.x() - drawn.x(), "left" },
                                                     { drawn.maxX() - screen.maxX(), "right" } };
    std::string where;
    for (const auto& [off, side] : sides) {
        if (off > kSlack) {
            where += (where.empty() ? " at the " : " and ") + std::string(side);
        }
    }
    if (!where.empty()) {
        problems.push_back(describe(view) + ": its picture, drawn larger than the view, runs " +
                           fnd::stringFormat("%g", std::round(overhang(drawn, screen) * 10) / 10) +
                           " pt off the screen" + where);
    }
}

// How far along an axis a picture has shapes, in its points: all of it, less its longest
// run of columns (across) or rows (down) alike with the run's first (a card's plain
// middle), and only the wider of the ends that run leaves; none when the whole axis is
// one run (a fill, a line, a band that changes only the other way). Each column or row is
// taken at up to kSamples points.
double shapedExtent(const Image& image, bool across) {
    const auto bitmap = image.bitmap();
    if (!bitmap || bitmap->width < 1 || bitmap->height < 1) {
        return 0;
    }
    const Bitmap& b = *bitmap;
    const int length = across ? b.width : b.height, breadth = across ? b.height : b.width;
    const int samples = std::min(breadth, 128);
    auto at = [&](int along, int sample) {
        const int other = samples > 1 ? sample * (breadth - 1) / (samples - 1) : 0;
        return pixelAt(b, 1, across ? Point { along + 0.5, other + 0.5 } : Point { other + 0.5, along + 0.5 })
            .value_or(Color::clear());
    };
    auto alike = [&](int p, int q) {
        for (int sample = 0; sample < samples; ++sample) {
            if (!sameColour(at(p, sample), at(q, sample))) {
                return false;
            }
        }
        return true;
    };
    int best = 0, bestStart = 0, start = 0;
    for (int p = 1; p <= length; ++p) {
        if (p == length || !alike(p, start)) {
            if (p - start > best) {
                best = p - start, bestStart = start;
            }
            start = p;
        }
    }
    return double(std::max(bestStart, length - bestStart - best)) / image.scale();
}

constexpr double kStretch = 1.15; // a picture this far out of its proportions shows it (a circle as an ellipse)
constexpr double kShapeOff = 6;   // points a shape may be off before a person sees it (a card's corner)

// A picture stretched out of its proportions (design note 19): an image view that scales
// its image to fill bounds of another shape, so that a circle shows as an ellipse.
void checkProportions(const ImageView& view, std::vector<std::string>& problems) {
    const auto image = view.currentImage();
    if (!image || !seen(view) ||
        (view.contentMode() != ContentMode::ScaleToFill && view.contentMode() != ContentMode::Redraw)) {
        return;
    }
    // A picture with cap insets is made to stretch: its caps keep their shape.
    const EdgeInsets caps = image->capInsets();
    const Size size = image->size();
    const Rect b = view.bounds();
    if (caps.top > 0 || caps.left > 0 || caps.bottom > 0 || caps.right > 0 || size.width <= 0 || size.height <= 0 ||
        b.width() <= 0 || b.height() <= 0) {
        return;
    }
    const double across = b.width() / size.width, down = b.height() / size.height;
    const double stretch = std::max(across, down) / std::min(across, down);
    if (stretch < kStretch) {
        return;
    }
    // How many points its shapes are off: none for a picture alike along an axis, few for
    // a plate whose plain middle takes the stretch and whose ends are a card's corners.
    const double wide = shapedExtent(*image, true), tall = shapedExtent(*image, false);
    const double off = wide == 0 || tall == 0 ? 0 : std::max(wide, tall) * std::min(across, down) * (stretch - 1);
    if (off < kShapeOff) {
        return;
    }
    problems.push_back(describe(view) + ": its picture of " + fnd::stringFormat("%g x %g", size.width, size.height) +
                       " is drawn " + fnd::stringFormat("%g x %g", b.width(), b.height()) + ", " +
                       fnd::stringFormat("%g", std::round((stretch - 1) * 100)) + "% too " +
                       (across > down ? "wide" : "narrow") + " for its height: out of its proportions");
}

// One message in two alerts at once (design note 16).
void checkAlertsTwice(std::vector<std::string>& problems) {
    const auto panels = AlertPanel::shownPanels();
    for (size_t i = 0; i < panels.size(); ++i) {
        for (size_t j = i + 1; j < panels.size(); ++j) {
            if (!panels[i]->alertMessage().empty() && panels[i]->alertMessage() == panels[j]->alertMessage()) {
                problems.push_back("the alert \"" + panels[j]->alertTitle() + "\" (\"" + panels[j]->alertMessage() +
                                   "\") waits behind another with the same message, \"" + panels[i]->alertTitle() +
                                   "\": a person closes it and reads it again");
            }
        }
    }
}

} // namespace

// What the watch keeps from one settle to the next (design note 14).
struct Driver::Watched {
    std::weak_ptr<View> editing;                              // the text field typed into
    std::vector<std::pair<std::weak_ptr<View>, Rect>> fields; // text fields and where they were seen
    double time { 0 };                                        // media time of the settle that saw them
    std::vector<std::string> found;                           // faults since the last check, once each
    std::vector<std::weak_ptr<View>> dropped;                 // fields found going under the keyboard since
};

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

Driver::SwipeOutcome Driver::trySwipe(Point screenPoint, Point by, const ScrollView& target) {
    SwipeOutcome outcome;
    auto window = windowAt(screenPoint);
    if (!window) {
        return outcome;
    }
    const auto before = scrollPlaces();
    const Point a = window->convertPointFromScreen(screenPoint);
    const uint64_t id = window->touches().touchDown(a);
    if (id == 0) {
        settle();
        return outcome;
    }
    settle();
    constexpr int kSteps = 4;
    for (int i = 1; i <= kSteps; ++i) {
        advance(0.01);
        window->touches().touchMove(id, { a.x + by.x * i / kSteps, a.y + by.y * i / kSteps });
    }
    settle();
    for (const auto& place : before) {
        auto scroll = place.view.lock();
        if (!scroll) {
            continue;
        }
        const Point now = scroll->contentOffset();
        // The content moves against the finger.
        const double along =
            -((now.x - place.offset.x) * by.x + (now.y - place.offset.y) * by.y) / std::hypot(by.x, by.y);
        const Point low = scroll->minimumContentOffset(), high = scroll->maximumContentOffset();
        const bool inRange = now.x >= low.x - 0.5 && now.x <= std::max(low.x, high.x) + 0.5 && now.y >= low.y - 0.5 &&
                             now.y <= std::max(low.y, high.y) + 0.5;
        // The target may run past its end; another view counts only for a move within
        // its range (a pull past its end moves nothing a person wants).
        if (along > 1 && scroll.get() == &target) {
            outcome.moved = true;
        } else if (along > 1 && inRange) {
            outcome.movedOther = true;
        }
    }
    // Cancelled rather than lifted: no fling, no refresh pulled. Whatever the end of the
    // drag set moving is let run out, then each scroll view is put back: a motion left
    // running would take the next tap.
    window->touches().touchCancel(id);
    settle();
    auto moving = [&] {
        return std::any_of(before.begin(), before.end(), [](const ScrollPlace& place) {
            auto scroll = place.view.lock();
            return scroll && (scroll->isDecelerating() || scroll->isScrollAnimating());
        });
    };
    for (int frame = 0; frame < 600 && moving(); ++frame) {
        advance(ScrollView::kFrameInterval);
    }
    for (const auto& place : before) {
        if (auto scroll = place.view.lock()) {
            scroll->setContentOffset(place.offset);
        }
    }
    settle();
    return outcome;
}

std::vector<std::string> Driver::layoutProblems() {
    std::vector<std::string> problems;
    // A screen that stops being settled while it is judged (a loading HUD that a late
    // answer brings up) is judged again once it has settled, a few times at most.
    std::vector<std::string> judged;
    for (int round = 0; round < 3; ++round) {
        if (std::string busy = settleScreen(); !busy.empty()) {
            problems.push_back("the screen did not settle within " + fnd::stringFormat("%g", kSettleTimeoutSeconds) +
                               " s: " + busy);
            judged = screenProblems();
            break;
        }
        judged = screenProblems();
        settle();
        if (unsettledScreen().empty()) {
            break;
        }
    }
    checkEditedField(problems);
    checkAlertsTwice(problems);
    for (std::string& problem : judged) {
        problems.push_back(std::move(problem));
    }
    // What the watch saw since the last check, the check's own taps included.
    if (m_watched) {
        for (std::string& problem : m_watched->found) {
            problems.push_back(std::move(problem));
        }
        m_watched->found.clear();
        m_watched->dropped.clear();
    }
    return problems;
}

std::vector<std::string> Driver::screenProblems() {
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
        visitShown(
            *window,
            [&](View& view) {
                if (auto* label = dynamic_cast<Label*>(&view)) {
                    checkLabel(*label, *window, problems);
                } else if (auto* text = dynamic_cast<TextView*>(&view)) {
                    checkTextView(*text, problems);
                } else if (auto* picture = dynamic_cast<ImageView*>(&view)) {
                    checkPicture(*picture, *window, problems);
                    checkProportions(*picture, problems);
                }
            },
            Shown::AsSeen);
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
        // Text drawn over, on a mark or under the status bar, rows under pinned headers
        // (notes 9 to 12).
        std::vector<Drawn> drawn;
        collectDrawn(*window, 1, window->bounds(), drawn);
        for (size_t at = 0; at < drawn.size(); ++at) {
            if (const auto* label = dynamic_cast<const Label*>(drawn[at].view);
                label && !label->text().empty() && seen(*label, Shown::ByAlpha)) {
                const size_t before = problems.size();
                checkDrawnOver(*label, at, drawn, *window, problems);
                if (problems.size() == before) {
                    checkTopsCutOff(*label, at, drawn, *window, problems);
                }
            }
        }
        checkUnderStatusBar(drawn, *window, problems);
        checkRowsUnderPinnedHeaders(
            drawn, [this](const ScrollView& scroll) { return movedByFinger(scroll); }, problems);
        checkRowsBroughtWhole(
            drawn, *window, [this](const ScrollView& scroll) { return pulledToItsEnd(scroll); }, problems);
        checkPicturesBroughtWhole(drawn, *window, problems);
    }
    // Controls of the frontmost window that takes touches somewhere.
    for (const auto& window : windows) {
        bool interactive = false;
        visitShown(*window, [&](View& view) {
            interactive =
                interactive || (&view != window.get() && takesTouches(view) &&
                                !view.convertRect(view.bounds(), nullptr).intersection(window->bounds()).isEmpty());
        });
        if (interactive) {
            auto found = controlProblems(*window);
            problems.insert(problems.end(), found.begin(), found.end());
            break;
        }
    }
    return problems;
}

std::vector<std::string> Driver::controlProblems(Window& front) {
    std::vector<std::string> problems;
    std::vector<std::shared_ptr<View>> controls;
    visitShown(front, [&](View& view) {
        if (isControl(view) && takesTouches(view) && view.bounds().width() >= 1 && view.bounds().height() >= 1 &&
            showsSomething(view) && !parked(view, front)) {
            controls.push_back(view.sharedView());
        }
    });
    std::optional<bool> keyboardGoesAway;
    // Per scroll view and direction: why a swipe does not move it that way ("" when it does).
    std::map<std::tuple<const ScrollView*, int, int>, std::string> swipes;
    for (const auto& control : controls) {
        if (!control->window() || !seen(*control, Shown::ByAlpha)) {
            continue; // an earlier scroll moved it out of the view tree
        }
        std::string why = reach(*control, front);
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
            if (control->window() && seen(*control, Shown::ByAlpha)) {
                why = reach(*control, front);
            }
            // Where the scroll views went, to ask a finger for the same (note 8).
            std::vector<std::pair<ScrollView*, Point>> needed;
            for (const auto& [scroll, from] : moved) {
                const Point to = scroll->contentOffset();
                if (std::hypot(to.x - from.x, to.y - from.y) > 1) {
                    needed.emplace_back(scroll, Point { to.x - from.x, to.y - from.y });
                }
            }
            for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
                it->first->setContentOffset(it->second);
            }
            for (auto& [pane, offset] : movedPanes) {
                pane->setContentOffset(offset);
            }
            settle();
            if (why.empty() && !Keyboard::shared().isVisible()) {
                for (const auto& [scroll, towards] : needed) {
                    const bool across = std::fabs(towards.x) > std::fabs(towards.y);
                    const int dx = across ? (towards.x > 0 ? 1 : -1) : 0, dy = across ? 0 : (towards.y > 0 ? 1 : -1);
                    auto [cached, fresh] = swipes.try_emplace({ scroll, dx, dy });
                    if (fresh) {
                        cached->second = swipeProblem(*scroll, { double(dx), double(dy) }, front);
                    }
                    if (!cached->second.empty()) {
                        why = cached->second;
                        break;
                    }
                }
            }
        }
        if (!why.empty() && underAnOverlay(*control, front)) {
            continue;
        }
        if (why == "it is under the keyboard") {
            if (!keyboardGoesAway) {
                keyboardGoesAway = keyboardGoesAwayOnATapBeside(front);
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

// Swipes from the places a person would start one on the scroll view's visible part
// (note 8); "" when each moves it along `towards` (the way its content offset
// must go) or moves another scroll view within its range, else what a failing one did.
std::string Driver::swipeProblem(ScrollView& scroll, Point towards, Window& window) {
    Rect area = scroll.convertRect(scroll.bounds(), nullptr);
    for (const View* v = scroll.superview(); v; v = v->superview()) {
        if (v->clipsToBounds()) {
            area = area.intersection(v->convertRect(v->bounds(), nullptr));
        }
    }
    area = area.intersection(window.bounds());
    constexpr double kSwipe = 40; // points a finger moves
    constexpr int kColumns = 3;
    const int rows = std::max(2, int(area.height() / 80));
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < kColumns; ++column) {
            const Point p { area.x() + area.width() * (column + 0.5) / kColumns,
                            area.y() + area.height() * (row + 0.5) / rows };
            View* hit = window.hitTest(p, nullptr);
            if (!hit || (hit != &scroll && !hit->isDescendantOf(&scroll))) {
                continue; // not on its content: a bar or a panel over it
            }
            bool onAControl = false;
            for (View* v = hit; v && v != &scroll; v = v->superview()) {
                onAControl = onAControl || isControl(*v) || v->textInput();
            }
            if (onAControl) {
                continue;
            }
            const SwipeOutcome outcome =
                trySwipe(window.convertPointToScreen(p), { -towards.x * kSwipe, -towards.y * kSwipe }, scroll);
            if (!outcome.moved && !outcome.movedOther) {
                char at[64];
                std::snprintf(at, sizeof at, "(%g, %g)", std::round(p.x), std::round(p.y));
                const char* way = towards.y > 0 ? "up" : towards.y < 0 ? "down" : towards.x > 0 ? "left" : "right";
                return "a swipe " + std::string(way) + " from " + at + " on " + describe(*hit) + " does not scroll " +
                       describe(scroll) + " towards it";
            }
        }
    }
    return {};
}

// --- settling and the watch (design notes 13 and 14) --------------------------------------

std::string Driver::settleScreen(double timeoutSeconds) {
    const bool virtualTime = fnd::VirtualClock::isInstalled();
    auto elapsed = [start = virtualTime ? fnd::VirtualClock::elapsed() : fnd::monotonicNow(), virtualTime] {
        return (virtualTime ? fnd::VirtualClock::elapsed() : fnd::monotonicNow()) - start;
    };
    for (;;) {
        settle();
        const std::string found = unsettledScreen();
        if (found.empty() || elapsed() >= timeoutSeconds || Application::shared().isTerminated()) {
            return found;
        }
        if (virtualTime) {
            // Replies from other threads take real time to come.
            fnd::RunLoop::main().runMode(fnd::kDefaultRunLoopMode, 0.01);
        }
        advance(kFrameSeconds);
    }
}

void Driver::watch() {
    if (!m_watched) {
        m_watched = std::make_shared<Watched>();
    }
    Watched& w = *m_watched;
    const double now = mediaTime();
    auto note = [&w](std::string problem) {
        if (std::find(w.found.begin(), w.found.end(), problem) == w.found.end()) {
            w.found.push_back(std::move(problem));
        }
    };

    // (a) A focus move to a field that was clear of the keyboard: every frame of the
    // animations around the field, from this settle's view of them, keeps it clear.
    auto key = Window::keyWindow();
    View* field = key ? key->firstResponder() : nullptr;
    if (field && !field->textInput()) {
        field = nullptr;
    }
    const bool droppedBefore = std::any_of(w.dropped.begin(), w.dropped.end(),
                                           [&](const auto& seenField) { return seenField.lock().get() == field; });
    if (field && field != w.editing.lock().get() && !droppedBefore) {
        auto before = std::find_if(w.fields.begin(), w.fields.end(),
                                   [&](const auto& seenField) { return seenField.first.lock().get() == field; });
        if (before != w.fields.end() && depthUnderKeyboard(*field, before->second) <= kSlack) {
            double first = now, last = now;
            for (const View* v = field; v; v = v->superview()) {
                for (const auto& animation : v->layer().runningAnimations()) {
                    if (std::isfinite(animation.endTime) && animation.endTime > w.time) {
                        first = std::min(first, std::max(animation.startTime, w.time));
                        last = std::max(last, animation.endTime);
                    }
                }
            }
            last = std::min(last, first + 10);
            for (double t = first;; t = std::min(t + kFrameSeconds, last)) {
                if (const double depth = depthUnderKeyboard(*field, seenAreaAt(*field, t)); depth > kSlack) {
                    w.dropped.push_back(field->sharedView());
                    note(describe(*field) + ": the field being typed into went " +
                         fnd::stringFormat("%g", std::round(depth)) + " pt under the keyboard " +
                         fnd::stringFormat("%.2f", t - first) +
                         " s after the focus moved to it, though it was clear of the keyboard before");
                    break;
                }
                if (t >= last) {
                    break;
                }
            }
        }
    }
    w.editing = field ? field->sharedView() : std::weak_ptr<View>();
    w.fields.clear();
    for (const auto& window : Window::allWindows()) {
        if (!window->isHidden()) {
            visitShown(*window, [&](View& view) {
                if (view.textInput()) {
                    w.fields.emplace_back(view.sharedView(), seenAreaAt(view, now));
                }
            });
        }
    }
    w.time = now;

    // (b) The alert on top: a finger on each of its buttons reaches the button.
    auto panel = AlertPanel::topPanel();
    if (!panel || !seen(*panel, Shown::ByAlpha)) {
        return;
    }
    const auto titles = panel->buttonTitles();
    for (size_t i = 0; i < titles.size(); ++i) {
        const Button* button = panel->buttonAt(i);
        if (!button || !seen(*button, Shown::ByAlpha)) {
            continue;
        }
        if (Aim aim = aimAt(*button); !aim.problem.empty()) {
            note(describe(*button) + " of the alert \"" + panel->alertTitle() + "\": it " + aim.problem);
        }
    }
}

} // namespace ui
