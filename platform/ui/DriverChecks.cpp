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

#include "platform/ui/CollectionView.h"
#include "platform/ui/Control.h"
#include "platform/ui/Driver.h"
#include "platform/ui/DrawingContext.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/Layer.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/PickerPane.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/TabBar.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/TapGestureRecognizer.h"
#include "platform/ui/TextView.h"
#include "platform/ui/Window.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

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

// The ink of the label's drawn lines, in window points; empty without text.
Rect inkOf(const Label& label) {
    if (label.text().empty()) {
        return {};
    }
    Label::DrawnText drawn = label.drawnText();
    const double size = drawn.font.pointSize;
    Rect ink;
    for (const TextLine& line : drawn.layout.lines) {
        Rect band { drawn.area.x() + line.rect.x(), drawn.area.y() + line.baseline - 0.8 * size, line.rect.width(),
                    size };
        ink = ink.isEmpty() ? band : ink.unionWith(band);
    }
    return label.convertRect(ink, nullptr);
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
