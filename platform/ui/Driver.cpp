/*
 * Plays the part of a person at the screen: finds views by label, text, type or path, judges
 * whether they can be seen, and sends touches, typing and pushes to them. A step on a view first
 * settles pending work, then aims at the middle of the part that shows, and hands the touch to the
 * frontmost window that takes it there. Time moves through advance() and settle(), which run due
 * work and then the update pass, so each step sees the results of the one before. Steps that
 * cannot be done return false through fail(), which keeps the reason. Drags also compare scroll
 * offsets before and after, to remember which scroll views a finger moved and which it pulled to
 * the end.
 */
#include "platform/ui/Driver.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/CollectionView.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/Screen.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/TouchDispatcher.h"
#include "platform/ui/UpdatePass.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <sstream>

namespace ui {

namespace {

// Window::allWindows() lists the rearmost window first, so walking it backwards gives the front
// one first. Searches and hit tests rely on this order to meet the topmost window before those
// under it.
std::vector<std::shared_ptr<Window>> visibleWindowsFrontToBack() {
    auto all = Window::allWindows();
    std::vector<std::shared_ptr<Window>> out;
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
        if (!(*it)->isHidden()) {
            out.push_back(*it);
        }
    }
    return out;
}

// Pre-order, later subviews first, skipping what cannot be seen.
bool visit(View& view, const std::function<bool(View&)>& f) {
    // A hidden or nearly transparent view ends the walk for its whole subtree, so a visible child
    // of a hidden parent is not visited.
    if (view.isHidden() || view.alpha() < 0.01) {
        return false;
    }
    // True from `f` stops the entire walk, not just this branch; visitors that collect return
    // false to go on.
    if (f(view)) {
        return true;
    }
    // A copy of the list, so the iterators stay valid and the children alive even if `f` changes
    // the view's subviews.
    auto children = view.subviews();
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        if (visit(**it, f)) {
            return true;
        }
    }
    return false;
}

// Writes hidden views too, unlike visit(), in subview order with two spaces of indent per level.
void dumpTree(const View& view, int depth, std::ostringstream& out) {
    out << std::string(static_cast<size_t>(depth) * 2, ' ') << view.debugLine() << "\n";
    for (const auto& child : view.subviews()) {
        dumpTree(*child, depth + 1, out);
    }
}

// One part of a path such as "Button[2]". A type of "*" fits every view, and an index of -2 marks
// a part whose brackets could not be read.
struct PathStep {
    std::string type;
    int index { -1 }; // -1: any
};

// Splits at slashes: "Window/Button[2]" gives { Window, -1 } and { Button, 2 }. Empty parts are
// dropped, so a leading or doubled slash changes nothing, and an empty path gives no steps.
std::vector<PathStep> parsePath(const std::string& path) {
    std::vector<PathStep> steps;
    std::stringstream in(path);
    std::string part;
    while (std::getline(in, part, '/')) {
        if (part.empty()) {
            continue;
        }
        PathStep step;
        auto open = part.find('[');
        // Without a bracket `open` is npos, and substr then takes the whole part as the type.
        step.type = part.substr(0, open);
        if (open != std::string::npos) {
            auto close = part.find(']', open);
            try {
                // std::stoi throws on empty brackets, on text that does not start with a number
                // and on a number too big for int; each of these ends as -2 below.
                step.index = std::stoi(part.substr(open + 1, close - open - 1));
            } catch (...) {
                step.index = -2; // matches nothing
            }
        }
        steps.push_back(step);
    }
    return steps;
}

// Depth-first search for the first view that fits steps[at] and has the remaining steps beneath
// it. `at` must be a valid index, so the caller rules out an empty path first. Hidden views are
// candidates too, and an index counts in the order the list has.
View* matchPath(const std::vector<std::shared_ptr<View>>& candidates, const std::vector<PathStep>& steps, size_t at) {
    const PathStep& step = steps[at];
    int seen = 0;
    for (const auto& c : candidates) {
        if (step.type != "*" && c->typeName() != step.type) {
            continue;
        }
        // Only candidates of the right type are counted: among Label, Button, Button, the step
        // Button[1] passes over the first Button (position 0) and takes the last view.
        int position = seen++;
        if (step.index >= 0 && position != step.index) {
            continue;
        }
        if (step.index < -1) {
            return nullptr;
        }
        if (at + 1 == steps.size()) {
            return c.get();
        }
        // A step without an index backtracks: if the first fitting view has no match for the rest
        // of the path below it, the next one is tried.
        if (View* found = matchPath(c->subviews(), steps, at + 1)) {
            return found;
        }
        // An index names a single view, so once that one fails no later sibling can do.
        if (step.index >= 0) {
            return nullptr;
        }
    }
    return nullptr;
}

// True when one view lies inside the other, whichever way round; aimAt() uses it to tell a cover
// from a parent or child.
bool related(const View& a, const View& b) {
    return a.isDescendantOf(&b) || b.isDescendantOf(&a);
}

bool isCell(const View& v) {
    return dynamic_cast<const TableViewCell*>(&v) != nullptr || dynamic_cast<const CollectionViewCell*>(&v) != nullptr;
}

// "(x, y, width, height)", as the dump writes frames.
std::string frameText(const Rect& r) {
    return fnd::stringFormat("(%g, %g, %g, %g)", r.x(), r.y(), r.width(), r.height());
}

// A view's frame in screen points.
Rect screenFrame(const View& view) {
    Rect r = view.convertRect(view.bounds(), nullptr);
    // Only the origin is moved to the screen; a window shifts its content and does not scale it
    // here. A view without a window keeps the rectangle convertRect gave.
    if (const Window* window = view.window()) {
        r.origin = window->convertPointToScreen(r.origin);
    }
    return r;
}

// A view as a message names it: its type and what it shows, e.g. Button "登录".
std::string nameOf(const View& view) {
    // Text that shows wins over the accessibility label, and the bare type is left when both are
    // empty.
    if (std::string text = view.visibleText(); !text.empty()) {
        return view.typeName() + " \"" + text + "\"";
    }
    if (!view.accessibilityLabel().empty()) {
        return view.typeName() + " label=\"" + view.accessibilityLabel() + "\"";
    }
    return view.typeName();
}

// The frontmost shown window that takes a touch at the point.
std::shared_ptr<Window> frontWindowAt(Point screenPoint) {
    for (auto& window : visibleWindowsFrontToBack()) {
        // hitTest wants the window's own points, so the screen point is converted for each window.
        // A window where nothing takes the touch lets it through to the next one behind.
        if (window->hitTest(window->convertPointFromScreen(screenPoint), nullptr)) {
            return window;
        }
    }
    return nullptr;
}

// The on-screen keyboard takes every finger over it, but for one that a window above it
// takes (an alert's), as on the phone.
bool underKeyboard(Point screenPoint) {
    if (!Keyboard::shared().isVisible() || !Keyboard::shared().frame().contains(screenPoint)) {
        return false;
    }
    auto front = frontWindowAt(screenPoint);
    // With no window taking the touch, the keyboard still has it.
    return !front || isUnderTheKeyboard(front->windowLevel());
}

// Whether the view is shown by its flags: in a shown window, it and the views around it
// not hidden and not transparent.
bool shownByFlags(const View& view) {
    const Window* w = view.window();
    if (!w || w->isHidden()) {
        return false;
    }
    // Each view's own alpha is tested, not the product: a view of 0.05 inside another of 0.05
    // passes here, while hiddenUnderOthers() multiplies alphas down the tree.
    for (const View* v = &view; v; v = v->superview()) {
        if (v->isHidden() || v->alpha() < 0.01) {
            return false;
        }
    }
    return true;
}

// The part of the view that the views around it that clip, its window and the screen let
// show, in window points; empty when none does.
Rect visibleArea(const View& view) {
    const Window* window = view.window();
    if (!window) {
        return {};
    }
    Rect area = view.convertRect(view.bounds(), nullptr);
    // Starts at the superview because a view's own clipping cuts its children, not itself.
    for (const View* v = view.superview(); v; v = v->superview()) {
        if (v->clipsToBounds()) {
            area = area.intersection(v->convertRect(v->bounds(), nullptr));
        }
    }
    // The screen's rectangle expressed in window points, so that all the intersections are made in
    // one coordinate space.
    const Rect screen { window->convertPointFromScreen({ 0, 0 }), Screen::main().bounds().size };
    return area.intersection(window->bounds()).intersection(screen);
}

// The parts of `from` that `cut` leaves.
void subtract(const Rect& from, const Rect& cut, std::vector<Rect>& out) {
    const Rect common = from.intersection(cut);
    if (common.isEmpty()) {
        out.push_back(from);
        return;
    }
    // Strips above and below over the full width, then left and right only as high as the overlap,
    // so no two parts share a point. Cutting (4, 4, 2, 2) out of (0, 0, 10, 10) leaves (0, 0, 10,
    // 4), (0, 6, 10, 4), (0, 4, 4, 2) and (6, 4, 4, 2): 96 of the 100 square points.
    const Rect parts[] = { { from.x(), from.y(), from.width(), common.y() - from.y() },
                           { from.x(), common.maxY(), from.width(), from.maxY() - common.maxY() },
                           { from.x(), common.y(), common.x() - from.x(), common.height() },
                           { common.maxX(), common.y(), from.maxX() - common.maxX(), common.height() } };
    for (const Rect& part : parts) {
        // Where the cut reaches an edge the strip on that side has no size and is dropped; a cut
        // over the whole of `from` therefore adds nothing to `out`.
        if (!part.isEmpty()) {
            out.push_back(part);
        }
    }
}

constexpr double kOpaque = 0.9; // a fill at least this opaque hides what lies under it

// Whether what is painted over the view hides all of `area` (its visible part, window
// points): views painted after it in its window (siblings by their zPosition, as the
// renderer paints them) and in the windows in front with a fill of kOpaque, and the
// keyboard over a window under it.
bool hiddenUnderOthers(const View& view, const Rect& area) {
    // The view must be in a window, since the pointer is used unchecked; isVisible() makes sure of
    // that through shownByFlags().
    const Window* window = view.window();
    // The pieces of the area not covered so far. They are kept in screen points so that covers
    // from other windows and the keyboard can be cut from them directly; once the list is empty,
    // the view is hidden.
    std::vector<Rect> left { Rect { window->convertPointToScreen(area.origin), area.size } };
    auto cover = [&](const Rect& screenRect) {
        std::vector<Rect> next;
        for (const Rect& part : left) {
            subtract(part, screenRect, next);
        }
        left = std::move(next);
    };
    if (Keyboard::shared().isVisible() && isUnderTheKeyboard(window->windowLevel())) {
        cover(Keyboard::shared().frame());
    }
    // Turns true when the paint walk reaches the view. Whatever was painted before that lies
    // beneath it and must not count as a cover.
    bool passed = false;
    // Paints `v` and what it holds, as seen through `opacity` and `clip` (window points).
    std::function<void(const View&, const Window&, double, const Rect&)> paint = [&](const View& v, const Window& in,
                                                                                     double opacity, const Rect& clip) {
        // `opacity` is passed by value, so multiplying it here affects this view and its children
        // but not its siblings.
        if (left.empty() || v.isHidden() || (opacity *= v.alpha()) < 0.01) {
            return;
        }
        // Returns without entering the view's children: what it holds is part of it and does not
        // hide it.
        if (&v == &view) {
            passed = true;
            return;
        }
        const Rect shown = v.convertRect(v.bounds(), nullptr).intersection(clip);
        if (passed && !shown.isEmpty()) {
            // Only background fills count as covers, not images or text. The opacity of the views
            // around is included: a fill of 0.95 seen through 0.9 comes to 0.855, below kOpaque,
            // so it hides nothing.
            const auto fill = v.backgroundColor();
            if (fill && fill->alpha * opacity >= kOpaque) {
                cover({ in.convertPointToScreen(shown.origin), shown.size });
            }
        }
        std::vector<const View*> children;
        for (const auto& child : v.subviews()) {
            children.push_back(child.get());
        }
        // The sort must be stable: children with equal zPosition keep their subview order, where
        // the later one is painted on top.
        std::stable_sort(children.begin(), children.end(),
                         [](const View* a, const View* b) { return a->layer().zPosition() < b->layer().zPosition(); });
        for (const View* child : children) {
            // Children may reach outside a view that does not clip, so they are narrowed to its
            // rectangle only when it does.
            paint(*child, in, opacity, v.clipsToBounds() ? shown : clip);
        }
    };
    // Goes from the rear window to the front one. Windows behind the view's own are passed over
    // because `passed` is still false when they come up.
    for (const auto& each : Window::allWindows()) {
        if (each.get() == window) {
            paint(*each, *each, 1, each->bounds());
        } else if (passed && !each->isHidden()) {
            paint(*each, *each, 1, each->bounds()); // a window in front
        }
        if (left.empty()) {
            return true;
        }
    }
    return left.empty();
}

// A view with where it is: its type, frame on screen and the view holding it.
std::string placeOf(const View& view) {
    std::string out = view.typeName() + " " + frameText(screenFrame(view));
    if (const View* holder = view.superview()) {
        out += " in " + holder->typeName();
    }
    return out;
}

} // namespace

// --- finding --------------------------------------------------------------------------

bool Driver::isVisible(const View& view) {
    // This check has to come first: it guarantees the window that hiddenUnderOthers() needs. The
    // cover test, the costliest, runs last and only on an area that is not empty.
    if (!shownByFlags(view)) {
        return false;
    }
    const Rect area = visibleArea(view);
    return !area.isEmpty() && !hiddenUnderOthers(view, area);
}

std::vector<std::shared_ptr<View>> Driver::findAll(const std::function<bool(const View&)>& predicate,
                                                   Search search) const {
    // Results come front to back: windows from the front, later subviews before earlier ones, a
    // parent before its children. The single-view finders take the first entry and so get the
    // topmost match. Search::Anywhere adds views that are off screen or covered, but visit() still
    // leaves out hidden and transparent ones.
    std::vector<std::shared_ptr<View>> out;
    for (auto& window : visibleWindowsFrontToBack()) {
        visit(*window, [&](View& v) {
            if (predicate(v) && (search == Search::Anywhere || isVisible(v))) {
                out.push_back(v.sharedView());
            }
            return false;
        });
    }
    return out;
}

std::vector<std::string> Driver::shownMessages() const {
    std::vector<std::string> messages;
    for (auto& window : visibleWindowsFrontToBack()) {
        // Windows at other levels, such as those of alerts, are not looked at.
        if (window->windowLevel() != kWindowLevelNormal) {
            continue;
        }
        auto children = window->subviews();
        for (auto it = children.rbegin(); it != children.rend(); ++it) {
            // A screen's own view answers to its controller; a message's does not.
            if (dynamic_cast<ViewController*>((*it)->nextResponder())) {
                continue;
            }
            std::string text;
            visit(**it, [&](View& v) {
                if (std::string shown = v.visibleText(); !shown.empty()) {
                    // Texts are joined in visit order, later subviews first: a box holding "Saved"
                    // and then "Undo" gives "Undo Saved".
                    text += (text.empty() ? "" : " ") + shown;
                }
                return false;
            });
            // A view that shows no text, such as a plain overlay, is not a message.
            if (!text.empty()) {
                messages.push_back(std::move(text));
            }
        }
    }
    return messages;
}

std::shared_ptr<View> Driver::findByLabel(const std::string& label) const {
    auto all = findAll([&](const View& v) { return v.accessibilityLabel() == label; });
    return all.empty() ? nullptr : all.front();
}

std::shared_ptr<View> Driver::findByText(const std::string& text) const {
    auto all = findAll([&](const View& v) { return v.visibleText() == text; });
    return all.empty() ? nullptr : all.front();
}

// With NameMatch::Any labels take precedence: the text is searched only if no label matched, so
// the result never mixes the two kinds.
std::vector<std::shared_ptr<View>> Driver::findAllNamed(const std::string& name, NameMatch by, Search search) const {
    std::vector<std::shared_ptr<View>> found;
    if (by != NameMatch::Text) {
        found = findAll([&](const View& v) { return v.accessibilityLabel() == name; }, search);
    }
    if (found.empty() && by != NameMatch::Label) {
        found = findAll([&](const View& v) { return v.visibleText() == name; }, search);
    }
    return found;
}

// Words a name for error messages: the name OK gives label "OK", text "OK", or just "OK" in quotes
// when either kind may match.
std::string Driver::describeName(const std::string& name, NameMatch by) {
    switch (by) {
    case NameMatch::Label:
        return "label \"" + name + "\"";
    case NameMatch::Text:
        return "text \"" + name + "\"";
    case NameMatch::Any:
        break;
    }
    return "\"" + name + "\"";
}

std::shared_ptr<View> Driver::findByType(const std::string& typeName) const {
    auto all = findAll([&](const View& v) { return v.typeName() == typeName; });
    return all.empty() ? nullptr : all.front();
}

// Finds a cell by text shown anywhere inside it. The text must equal one view's whole text; parts
// of it, or texts spread over several labels, do not match.
std::shared_ptr<View> Driver::findCellByText(const std::string& text) const {
    // A std::function, so that the lambda can call itself for the subviews. It prunes hidden and
    // transparent branches as visit() does.
    std::function<bool(const View&)> shows = [&](const View& v) {
        if (v.isHidden() || v.alpha() < 0.01) {
            return false;
        }
        if (v.visibleText() == text) {
            return true;
        }
        return std::any_of(v.subviews().begin(), v.subviews().end(), [&](const auto& child) { return shows(*child); });
    };
    // isCell comes first so that the search through the subviews runs for cells only.
    auto all = findAll([&](const View& v) { return isCell(v) && shows(v); });
    return all.empty() ? nullptr : all.front();
}

std::shared_ptr<View> Driver::findByPath(const std::string& path) const {
    auto steps = parsePath(path);
    if (steps.empty()) {
        return nullptr;
    }
    // Takes hidden windows too, in the same order as dump(), so an index counted off in a dump
    // finds the same view. The first step of a path names a window.
    auto all = Window::allWindows();
    std::vector<std::shared_ptr<View>> windows(all.begin(), all.end());
    View* found = matchPath(windows, steps, 0);
    return found ? found->sharedView() : nullptr;
}

// --- touches --------------------------------------------------------------------------

bool Driver::fail(std::string reason) {
    // Returns false so that callers can write `return fail(...)`. Steps that succeed leave
    // m_lastError as it was, so it tells something only right after a false.
    m_lastError = std::move(reason);
    return false;
}

std::shared_ptr<Window> Driver::windowAt(Point screenPoint) const {
    return frontWindowAt(screenPoint);
}

// Works out where a finger would touch the view and what it would meet there. An empty `problem`
// means the view can be tapped; otherwise the first obstacle found is named, and the fields after
// it may be unset.
Driver::Aim Driver::aimAt(const View& view) const {
    Aim aim;
    if (!shownByFlags(view)) {
        aim.problem = "is not visible";
        return aim;
    }
    Window* window = view.window();
    const Rect area = visibleArea(view);
    if (area.isEmpty()) {
        aim.problem = "is off screen";
        return aim;
    }
    // The centre of the visible part, not of the view: if only the top 50 of 100 points show, the
    // finger goes to 25 from the top.
    aim.screenPoint = window->convertPointToScreen(area.center());
    if (underKeyboard(aim.screenPoint)) {
        aim.problem = "is covered by the keyboard";
        return aim;
    }
    // The frontmost window that takes a touch there gets the finger.
    auto front = windowAt(aim.screenPoint);
    View* hit = front ? front->hitTest(front->convertPointFromScreen(aim.screenPoint), nullptr) : nullptr;
    if (!hit) {
        aim.problem = "takes no touches there";
        return aim;
    }
    aim.reached = hit;
    // False when the touch lands on a view around this one, such as the row that holds a plain
    // label.
    aim.onTheView = hit == &view || hit->isDescendantOf(&view);
    // A hit on an unrelated view counts as a cover only if this view takes touches itself. With
    // interaction off, the touch is expected to go to something else.
    if (!related(*hit, view) && view.isUserInteractionEnabled()) {
        aim.problem = "is covered by " + placeOf(*hit) + (front.get() != window ? " of a window in front" : "");
    }
    return aim;
}

// Writes `screenPoint` only on success; on failure the reason is already stored through fail().
bool Driver::touchPointFor(const View& view, Point& screenPoint) {
    Aim aim = aimAt(view);
    if (!aim.problem.empty()) {
        return fail(nameOf(view) + " " + aim.problem);
    }
    screenPoint = aim.screenPoint;
    return true;
}

bool Driver::tapNamed(const std::string& name, NameMatch by, std::string* note) {
    // Settling first brings the tree up to date, so that the names and frames below are the
    // current ones.
    settle();
    const std::string quoted = describeName(name, by);
    // Those not shown too, to tell why they cannot be tapped.
    auto matches = findAllNamed(name, by, Search::Anywhere);
    // A match inside another match (a button's own title) is part of that one.
    std::vector<std::shared_ptr<View>> outer;
    // Compares each match with every other one; `other != m` keeps a view from ruling itself out.
    for (const auto& m : matches) {
        if (std::none_of(matches.begin(), matches.end(),
                         [&](const auto& other) { return other != m && m->isDescendantOf(other.get()); })) {
            outer.push_back(m);
        }
    }
    if (outer.empty()) {
        return fail("nothing on screen shows " + quoted);
    }
    // aims[i] belongs to outer[i]; the code below picks and sorts by index to keep the two in
    // step.
    std::vector<Aim> aims;
    for (const auto& m : outer) {
        aims.push_back(aimAt(*m));
    }
    if (outer.size() == 1) {
        if (!aims[0].problem.empty()) {
            return fail(nameOf(*outer[0]) + " " + aims[0].problem);
        }
        return press(aims[0].screenPoint, 0);
    }
    // Those a finger reaches themselves, else those it lands beside.
    std::vector<size_t> chosen;
    // The second pass runs only if the first found nothing. When a button and a plain label in a
    // row both show "Save", the finger reaches the button itself but only the row behind the
    // label, so the button is chosen.
    for (bool onTheView : { true, false }) {
        for (size_t i = 0; i < outer.size(); ++i) {
            if (aims[i].problem.empty() && aims[i].onTheView == onTheView) {
                chosen.push_back(i);
            }
        }
        if (!chosen.empty()) {
            break;
        }
    }
    if (chosen.size() == 1) {
        // `note` may be null, and is written only when one of several matches was picked.
        if (note) {
            *note = std::to_string(outer.size()) + " views show " + quoted + "; tapped the only one a finger " +
                    (aims[chosen[0]].onTheView ? "reaches itself" : "can reach") + ": " + placeOf(*outer[chosen[0]]);
        }
        return press(aims[chosen[0]].screenPoint, 0);
    }
    // Listed in reading order, each with the point a tap at X Y would take.
    std::vector<size_t> order(outer.size());
    // Sorts indices instead of the views, because moving the views would break the pairing with
    // `aims`.
    std::iota(order.begin(), order.end(), size_t { 0 });
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        Rect ra = screenFrame(*outer[a]), rb = screenFrame(*outer[b]);
        return ra.y() != rb.y() ? ra.y() < rb.y() : ra.x() < rb.x();
    });
    std::string list;
    for (size_t i : order) {
        list += (list.empty() ? "" : "; ") + placeOf(*outer[i]);
        // A reachable match reads, for example, "Button (10, 20, 80, 40) in View (at 50 40)"; one
        // that is not carries its problem in the brackets instead.
        if (!aims[i].problem.empty()) {
            list += " (" + aims[i].problem + ")";
        } else {
            list += fnd::stringFormat(" (at %g %g", aims[i].screenPoint.x, aims[i].screenPoint.y) +
                    (aims[i].onTheView ? std::string(")")
                                       : ", where a finger reaches " + aims[i].reached->typeName() + ")");
        }
    }
    return fail(std::to_string(outer.size()) + " views show " + quoted +
                (chosen.empty() ? ", none of them reachable: " : ": ") + list +
                (chosen.empty() ? "" : "; tap at X Y picks one"));
}

// Puts one finger down and lifts it at the same point. It does not settle first; the callers do
// that before they work out the point.
bool Driver::press(Point screenPoint, double holdSeconds) {
    if (underKeyboard(screenPoint)) {
        return fail(toString(screenPoint) + " is on the keyboard (type with the keyboard steps instead)");
    }
    auto window = windowAt(screenPoint);
    if (!window) {
        return fail("nothing takes touches at " + toString(screenPoint));
    }
    // Converted once, so the touch ends at the same window point even if the screen changes during
    // the hold. The shared pointer keeps the window alive until the finger is up.
    Point local = window->convertPointFromScreen(screenPoint);
    uint64_t id = window->touches().touchDown(local);
    if (id == 0) {
        settle();
        return fail("the touch was refused (another view holds an exclusive touch)");
    }
    // The hold lets timers such as a long press's run out. Without one, settling still lets the
    // touch-down take effect before the finger lifts.
    if (holdSeconds > 0) {
        advance(holdSeconds);
    } else {
        settle();
    }
    window->touches().touchUp(id, local);
    settle();
    return true;
}

bool Driver::tap(const View& view) {
    settle();
    Point p;
    if (!touchPointFor(view, p)) {
        return false;
    }
    return press(p, 0);
}

bool Driver::tapAt(Point screenPoint) {
    settle();
    return press(screenPoint, 0);
}

bool Driver::doubleTap(const View& view) {
    // The second tap aims afresh, so it follows the view if the first one moved it. The view is
    // used again after the first tap, so the caller must keep it alive.
    if (!tap(view)) {
        return false;
    }
    advance(0.05);
    return tap(view);
}

bool Driver::longPress(const View& view, double seconds) {
    settle();
    Point p;
    if (!touchPointFor(view, p)) {
        return false;
    }
    return press(p, seconds);
}

// A snapshot of the offsets of the scroll views in shown windows, taken before a drag for
// noteFingerScrolls() to compare with. The views are held weakly, as the drag may remove them.
std::vector<Driver::ScrollPlace> Driver::scrollPlaces() {
    std::vector<ScrollPlace> places;
    for (const auto& window : visibleWindowsFrontToBack()) {
        visit(*window, [&](View& view) {
            if (auto* scroll = dynamic_cast<ScrollView*>(&view)) {
                places.push_back(
                    { std::static_pointer_cast<ScrollView>(scroll->sharedView()), scroll->contentOffset() });
            }
            return false;
        });
    }
    return places;
}

void Driver::noteFingerScrolls(const std::vector<ScrollPlace>& before) {
    std::erase_if(m_fingerScrolled, [](const auto& weak) { return weak.expired(); });
    std::erase_if(m_pulledToEnd, [](const auto& weak) { return weak.expired(); });
    for (const auto& place : before) {
        auto scroll = place.view.lock();
        // A scroll view that did not move keeps whatever was noted about it before.
        if (!scroll || scroll->contentOffset() == place.offset) {
            continue;
        }
        if (!movedByFinger(*scroll)) {
            m_fingerScrolled.push_back(scroll);
        }
        // Any move takes the end mark away; the check below puts it back only if this drag went
        // down and finished at the end.
        std::erase_if(m_pulledToEnd, [&](const auto& weak) { return weak.lock() == scroll; });
        // Content shorter than the view can put the maximum below the minimum; the minimum is then
        // the end.
        const double end = std::max(scroll->maximumContentOffset().y, scroll->minimumContentOffset().y);
        // Half a point of tolerance: with the end at 400, an offset of 399.6 counts as reached.
        if (scroll->contentOffset().y > place.offset.y && scroll->contentOffset().y >= end - 0.5) {
            m_pulledToEnd.push_back(scroll);
        }
    }
}

namespace {

bool among(const std::vector<std::weak_ptr<ScrollView>>& views, const ScrollView& view) {
    // Compares addresses; an expired entry locks to null and so equals no view.
    return std::any_of(views.begin(), views.end(), [&](const auto& weak) { return weak.lock().get() == &view; });
}

} // namespace

bool Driver::movedByFinger(const ScrollView& view) const {
    return among(m_fingerScrolled, view);
}

bool Driver::pulledToItsEnd(const ScrollView& view) const {
    return among(m_pulledToEnd, view);
}

bool Driver::drag(Point from, Point to, double seconds, int steps) {
    settle();
    // Taken before the finger goes down, so that the whole effect of the drag is in the
    // comparison.
    const auto before = scrollPlaces();
    auto window = windowAt(from);
    if (!window) {
        return fail("nothing takes touches at " + toString(from));
    }
    // At least one step, which also keeps the divisions by `steps` away from zero.
    steps = std::max(1, steps);
    // Both ends are in the points of the window that took the touch-down; it gets the whole drag,
    // even where the finger passes over another window.
    Point a = window->convertPointFromScreen(from);
    Point b = window->convertPointFromScreen(to);
    uint64_t id = window->touches().touchDown(a);
    if (id == 0) {
        settle();
        return fail("the touch was refused (another view holds an exclusive touch)");
    }
    settle();
    Point last = a;
    for (int i = 1; i <= steps; ++i) {
        advance(seconds / steps);
        double t = static_cast<double>(i) / steps;
        // Measured from the start each time, so rounding does not add up: from y 100 to 0 in four
        // steps gives 75, 50, 25 and 0.
        last = { a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t };
        window->touches().touchMove(id, last);
    }
    settle();
    window->touches().touchUp(id, last);
    settle();
    noteFingerScrolls(before);
    return true;
}

bool Driver::drag(const View& view, Point by, double seconds, int steps) {
    settle();
    Point p;
    if (!touchPointFor(view, p)) {
        return false;
    }
    return drag(p, { p.x + by.x, p.y + by.y }, seconds, steps);
}

bool Driver::drag(const std::vector<Point>& path, double seconds, double holdSeconds) {
    settle();
    if (path.empty()) {
        return fail("a drag needs at least one point");
    }
    const auto before = scrollPlaces();
    auto window = windowAt(path.front());
    if (!window) {
        return fail("nothing takes touches at " + toString(path.front()));
    }
    uint64_t id = window->touches().touchDown(window->convertPointFromScreen(path.front()));
    if (id == 0) {
        settle();
        return fail("the touch was refused (another view holds an exclusive touch)");
    }
    settle();
    // Zero for a path of one point, but then the loop does not run and nothing is divided by it.
    size_t moves = path.size() - 1;
    for (size_t i = 1; i < path.size(); ++i) {
        // Each leg takes the same time whatever its length, so points further apart mean a faster
        // finger.
        advance(seconds / static_cast<double>(moves));
        window->touches().touchMove(id, window->convertPointFromScreen(path[i]));
    }
    Point last = window->convertPointFromScreen(path.back());
    if (holdSeconds > 0) {
        // A move to the same place after the hold leaves no speed in the finger.
        advance(holdSeconds);
        window->touches().touchMove(id, last);
    }
    settle();
    window->touches().touchUp(id, last);
    settle();
    noteFingerScrolls(before);
    return true;
}

// `by` is the change wanted in the content offset, so the finger goes the other way: (0, 100)
// drags it 100 points up.
bool Driver::scroll(ScrollView& view, Point by) {
    settle();
    Point start;
    if (!touchPointFor(view, start)) {
        return false;
    }
    // The drag must pass the pan's 10-point threshold before it moves anything; after
    // that the content follows the whole way from the touch-down point.
    Point end { start.x - by.x, start.y - by.y };
    double length = std::hypot(by.x, by.y);
    std::vector<Point> path { start };
    // A short scroll first overshoots to 20 points and then comes back. For by (0, 5) from y 300
    // the finger goes to 280, then runs from 299.5 to 295, which leaves the content moved by 5. A
    // zero `by` still needs a direction, so it goes up.
    if (length < 20) {
        Point unit = length > 0 ? Point { -by.x / length, -by.y / length } : Point { 0, -1 };
        path.push_back({ start.x + unit.x * 20, start.y + unit.y * 20 });
    }
    for (int i = 1; i <= 10; ++i) {
        double t = i / 10.0;
        path.push_back({ start.x + (end.x - start.x) * t, start.y + (end.y - start.y) * t });
    }
    const auto places = scrollPlaces();
    if (!drag(path, 0.3, 0.2)) {
        return false;
    }
    // The page at rest after the release: the finger may have moved a scroll view inside
    // this one (a grid in the page, pulled past its end), which springs back meanwhile.
    auto moving = [&] {
        return std::any_of(places.begin(), places.end(), [](const ScrollPlace& place) {
            auto scroll = place.view.lock();
            return scroll && (scroll->isDecelerating() || scroll->isScrollAnimating());
        });
    };
    // Capped at 600 frames, so that a scroll view that keeps moving cannot hold the step up
    // forever. One that is gone counts as at rest.
    for (int frame = 0; frame < 600 && moving(); ++frame) {
        advance(ScrollView::kFrameInterval);
    }
    return true;
}

bool Driver::swipe(const View& view, SwipeDirection direction, double distance) {
    Point by;
    // The direction is tested bit by bit and the first match wins, so right combined with down
    // swipes right.
    if (direction & kSwipeRight) {
        by.x = distance;
    } else if (direction & kSwipeLeft) {
        by.x = -distance;
    } else if (direction & kSwipeDown) {
        by.y = distance;
    } else if (direction & kSwipeUp) {
        by.y = -distance;
    }
    // Quick moves, 0.02 seconds each, with no hold before the lift, so the finger still has speed
    // when it leaves.
    return drag(view, by, 0.1, 5);
}

// --- keyboard -------------------------------------------------------------------------

bool Driver::typeText(const std::string& text) {
    // The keyboard steps settle before, so that a pending change of first responder has happened,
    // and after, so that the caller sees the outcome of the input.
    settle();
    bool ok = Keyboard::shared().type(text);
    settle();
    return ok || fail("no text input is first responder");
}

bool Driver::paste(const std::string& text) {
    settle();
    bool ok = Keyboard::shared().paste(text);
    settle();
    return ok || fail("no text input is first responder");
}

bool Driver::deleteBackward(int count) {
    settle();
    bool ok = Keyboard::shared().deleteBackward(count);
    settle();
    return ok || fail("no text input is first responder");
}

bool Driver::compose(const std::string& markedText) {
    settle();
    bool ok = Keyboard::shared().compose(markedText);
    settle();
    return ok || fail("no text input is first responder");
}

bool Driver::commitComposition() {
    settle();
    bool ok = Keyboard::shared().commitComposition();
    settle();
    return ok || fail("no text input is first responder");
}

bool Driver::pressReturn() {
    settle();
    bool ok = Keyboard::shared().pressReturn();
    settle();
    return ok || fail("no text input is first responder");
}

void Driver::deliverPushMessage(const fnd::Json& payload) {
    settle();
    Application::shared().receiveRemoteNotification(payload);
    // Lets what the application does in answer to the message finish before the caller looks at
    // the screen.
    settle();
}

// --- time -----------------------------------------------------------------------------

void Driver::advance(double seconds) {
    // With a virtual clock the time is skipped over rather than waited for, and a negative value
    // counts as zero. Otherwise the main run loop really runs for that long.
    if (fnd::VirtualClock::isInstalled()) {
        fnd::VirtualClock::advance(std::max(0.0, seconds));
    } else if (seconds > 0) {
        // Time stops passing once the application has ended (a signal, say): a script's
        // step ends with it instead of running out its time.
        fnd::RunLoop::main().runUntil([] { return Application::shared().isTerminated(); }, seconds);
    }
    settle();
}

// Calls the clock or run loop directly and not advance(), which ends in settle() and would recurse
// without end.
void Driver::settle() {
    if (fnd::VirtualClock::isInstalled()) {
        fnd::VirtualClock::advance(0);
    } else {
        fnd::RunLoop::main().runMode(fnd::kDefaultRunLoopMode, 0);
    }
    // Comes after the due work, so that the changes it made to views are taken up in the same
    // settle.
    UpdatePass::run();
    watch();
}

// --- pictures -------------------------------------------------------------------------

bool Driver::screenshot(const std::string& path) {
    settle();
    std::string error;
    auto image = renderScreen();
    if (!image || !writePng(*image, path, &error)) {
        return fail("cannot write " + path + ": " + error);
    }
    return true;
}

bool Driver::screenshot(const View& view, const std::string& path) {
    settle();
    std::string error;
    auto image = renderView(view);
    // No image comes back for a view without a size, which gets its own message, apart from a
    // failed write.
    if (!image) {
        return fail(view.typeName() + " is empty: there is nothing to picture");
    }
    if (!writePng(*image, path, &error)) {
        return fail("cannot write " + path + ": " + error);
    }
    return true;
}

// --- dump -----------------------------------------------------------------------------

std::string Driver::dump() const {
    // Does not settle, so it shows the tree exactly as it stands, hidden windows included, from
    // the rear one to the front.
    std::ostringstream out;
    for (auto& window : Window::allWindows()) {
        dumpTree(*window, 0, out);
    }
    return out.str();
}

std::string Driver::dump(const View& view) {
    std::ostringstream out;
    // The given view starts at no indent, however deep it sits in its window.
    dumpTree(view, 0, out);
    return out.str();
}

} // namespace ui
