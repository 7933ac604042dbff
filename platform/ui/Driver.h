#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/JsonFwd.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/SwipeGestureRecognizer.h"

namespace ui {

class ScrollView;
class View;
class ViewController;
enum class AddressBookAuthorization;
class WebView;
class Window;

// An alert as a user reads it: which kind ("alert", "sheet"), its title, its message and
// its button titles in the owner's numbering (the index pressAlertButton takes).
struct AlertInfo {
    std::string kind;
    std::string title;
    std::string message;
    std::vector<std::string> buttons;
};

// Drives the application as a user would, for tests and scripted runs: finds views on
// screen, touches them, types, lets time pass and dumps the view tree as text.
//
// Design notes:
//  1. Only what a user could see counts: views in visible windows, not hidden, not
//     transparent (alpha below 0.01), themselves or above, some of which lies on the
//     screen, inside every view around it that clips (a scroll view), and not wholly
//     under views painted after it with an opaque fill or under the keyboard. Searches
//     go front to back: the frontmost window first, and within a window later subviews
//     first.
//  2. A touch aimed at a view lands at the centre of the view's visible part. A view
//     that takes touches must be what a finger there reaches (it or one of its
//     subviews); one that takes none itself (a label, a picture) may lie under another:
//     the finger lands on whatever is there, as on the phone. A point under the
//     on-screen keyboard is never touched (the keyboard would take the finger), unless
//     a window above the keyboard takes it there (an alert's, a sheet's). Else nothing
//     is touched and the call fails with the reason in lastError().
//  3. Every action first brings layout up to date and afterwards runs the work the
//     action queued on the main loop. Time passes only in advance(): on the virtual
//     clock when one is installed, else by running the main loop for real time.
class Driver {
public:
    // Finding. Text matches a view's shown text exactly (a label's text, a button's
    // title, a field's text or placeholder). A type path names types from a window down,
    // "Window/View/Button[1]": each step picks children of that type name ("*": any),
    // an index picks the n-th such child (from 0); without one every match is tried.
    // Paths reach every view, hidden ones and hidden windows included.
    std::shared_ptr<View> findByLabel(const std::string& label) const;
    std::shared_ptr<View> findByText(const std::string& text) const;
    std::shared_ptr<View> findByType(const std::string& typeName) const;
    std::shared_ptr<View> findByPath(const std::string& path) const;
    // Which views a search takes: those a user could see (design note 1), or also those
    // that are not seen only for where they lie (off the screen, scrolled out of view,
    // under another view), as long as they are not hidden or transparent.
    enum class Search { Shown, Anywhere };
    std::vector<std::shared_ptr<View>> findAll(const std::function<bool(const View&)>& predicate,
                                               Search search = Search::Shown) const;
    // True when a user could see the view (design note 1).
    static bool isVisible(const View& view);

    // How a text names views: by accessibility label, by shown text, or either (the
    // views whose label it is, else those that show it).
    enum class NameMatch { Any, Label, Text };
    // Every view a user could see (or, with Search::Anywhere, not hidden) that the text
    // names, front to back.
    std::vector<std::shared_ptr<View>> findAllNamed(const std::string& name, NameMatch by,
                                                    Search search = Search::Shown) const;
    // How messages quote a name: label "X", text "X", or "X".
    static std::string describeName(const std::string& name, NameMatch by);
    // Taps the one view the text names, as a script's "tap TEXT" does. A view inside
    // another match (a button's own title) does not count apart; among the rest, those a
    // finger at their centre reaches themselves come first, then those it lands beside
    // (design note 2). Exactly one must be left, else the call fails and lastError()
    // lists every match with its frame on screen and what a finger there reaches (those
    // not shown too, with why they cannot be tapped). When more than one view showed the
    // text, `note` (if given) says which was tapped.
    bool tapNamed(const std::string& name, NameMatch by, std::string* note = nullptr);

    // Touches. Points are in screen coordinates.
    bool tap(const View& view);
    bool tapAt(Point screenPoint);
    bool doubleTap(const View& view);
    bool longPress(const View& view, double seconds = 1.0);
    // A finger from one point to another in `steps` moves over `seconds`, then lifted.
    bool drag(Point from, Point to, double seconds = 0.3, int steps = 10);
    bool drag(const View& view, Point by, double seconds = 0.3, int steps = 10);
    bool swipe(const View& view, SwipeDirection direction, double distance = 120);
    // A finger along a path of screen points: down at the first, through the others in
    // equal steps over `seconds`, then held still for holdSeconds and lifted at the last.
    // A hold of 0.1 s or more lets go without speed (no fling).
    bool drag(const std::vector<Point>& path, double seconds = 0.3, double holdSeconds = 0);
    // Moves a scroll view's content by `by` points as a finger would (a drag from the
    // middle of its visible part, held before lifting), then lets time pass until the
    // content rests. The content follows the finger exactly within its range.
    bool scroll(ScrollView& view, Point by);
    // The first visible table or collection cell holding a view that shows the text.
    std::shared_ptr<View> findCellByText(const std::string& text) const;

    // The keyboard (the first responder's text input).
    bool typeText(const std::string& text);
    // Pastes the text into the first responder as one replacement of its selection.
    bool paste(const std::string& text);
    bool deleteBackward(int count = 1);
    bool compose(const std::string& markedText);
    bool commitComposition();
    bool pressReturn();

    // Controllers. The chain from the root of the frontmost shown window of normal level
    // to the screen on top: what each root presents, then the visible child of each
    // container (alerts are not part of it).
    std::vector<std::shared_ptr<ViewController>> controllerChain() const;
    std::shared_ptr<ViewController> topViewController() const;
    // The top screen's title, else its navigation item's title.
    std::string topControllerTitle() const;
    // Opens a screen by its registered class name (ViewControllerRegistry): pushed onto
    // the top screen's navigation stack, or presented over the top screen when it has
    // none, without animation; with opening values, they are set on it first.
    bool push(const std::string& className);
    bool push(const std::string& className, const std::vector<std::pair<std::string, std::string>>& values);
    // Closes the top screen as its back button would, without animation: pops it off its
    // navigation stack, or dismisses it when it was presented.
    bool back();

    // Alerts: the one on top of the alert window; a press is a tap on its button.
    std::optional<AlertInfo> currentAlert() const;
    // Messages: what views laid on a normal window above its screens say (a toast, a
    // progress HUD's words), one text per such view with its shown texts joined by a
    // space, front to back.
    std::vector<std::string> shownMessages() const;
    bool pressAlertButton(size_t index);
    bool pressAlertButton(const std::string& title);

    // Pickers on screen. pickImage taps the picture at an index of the picker's list (the
    // camera's shutter for index 0) and, with editing, then "选取"; pickPerson taps the
    // contact shown with that name, then its phone value at that position. Each lets the
    // transitions run to their ends.
    bool pickImage(size_t index);
    bool cancelImagePicker();
    bool pickPerson(const std::string& displayName, size_t phoneIndex);
    bool cancelPeoplePicker();
    // The stored contacts permission and the answer the user gives to the next request.
    void setContactsAccess(AddressBookAuthorization status, bool grantNextRequest);

    // Follows the first link with that text on the page, then runs the main loop.
    bool tapLink(WebView& webView, const std::string& linkText);

    // Push messages, as if they arrived from the service.
    void deliverPushMessage(const fnd::Json& payload);

    // Time and the main loop.
    void advance(double seconds);
    void settle();

    // Pictures as PNG files, at the screen's scale: the whole screen as a user sees it, or
    // one view on its own (Renderer.h: renderView). False with the reason in lastError().
    bool screenshot(const std::string& path);
    bool screenshot(const View& view, const std::string& path);

    // What a person would see wrong on the screen shown now, one line each: text that
    // does not fit its label or text view (cut short, or its ink cut by a view around it
    // or the screen's edge), text that another view is drawn over, that lies on a mark of
    // a picture or under the status bar's text, rows of a list resting partly under their
    // section's pinned header, rows a list cannot bring whole out from under a bar across
    // it (at its top or end, or where a pull to its end leaves it), and controls a finger
    // cannot reach: off the screen or under another view even after scrolling the scroll
    // views that hold them, or where a swipe on the screen shown does not scroll them into
    // view (they are scrolled back). The
    // screen is let settle first (settleScreen); what the driver saw go wrong during the
    // steps since the last call (a field being typed into going under the keyboard, an
    // alert's button covered) is told too. Empty when all is well. DriverChecks.cpp has
    // the rules.
    std::vector<std::string> layoutProblems();
    // Lets time pass until the screen has settled: nothing on it shows that work is under
    // way (a loading HUD's spinner or animated picture) and no view on it is moving or
    // fading in. "" when it settled; else, once `timeoutSeconds` have passed (of the
    // virtual clock when one is installed), what was still going on.
    std::string settleScreen(double timeoutSeconds = kSettleTimeoutSeconds);
    static constexpr double kSettleTimeoutSeconds = 30;

    // Shows the launch screen again, as the application shows it while it starts, over
    // its windows; back() takes it away.
    bool showLaunchScreen();

    // The view trees of all windows, back to front: one line per view with its type,
    // frame, text, accessibility label, hidden flag and alpha, two spaces deeper per level.
    std::string dump() const;
    static std::string dump(const View& view);

    const std::string& lastError() const { return m_lastError; }

private:
    bool fail(std::string reason);
    // Where a finger aimed at the view lands and what it reaches there.
    struct Aim {
        Point screenPoint;
        View* reached { nullptr };
        bool onTheView { false }; // reached is the view or one of its subviews
        std::string problem;      // why it cannot be touched; empty when it can
    };
    Aim aimAt(const View& view) const;
    bool touchPointFor(const View& view, Point& screenPoint);
    std::shared_ptr<Window> windowAt(Point screenPoint) const;
    bool press(Point screenPoint, double holdSeconds);
    bool keyboardGoesAwayOnATapBeside(Window& window);
    // The checks of text, pictures and controls on the screen as it is now.
    std::vector<std::string> screenProblems();
    // After each settle: what changed since the one before (DriverChecks.cpp, design note 14).
    void watch();

    // Where each scroll view on screen rests now.
    struct ScrollPlace {
        std::weak_ptr<ScrollView> view;
        Point offset;
    };
    static std::vector<ScrollPlace> scrollPlaces();
    // Remembers the scroll views that moved since `before` as moved by a finger, and
    // which of them it left at or past their end (pulled to their end) or short of it.
    void noteFingerScrolls(const std::vector<ScrollPlace>& before);
    bool movedByFinger(const ScrollView& view) const;
    bool pulledToItsEnd(const ScrollView& view) const;
    // A short swipe from a screen point along `by`, cancelled rather than lifted (no
    // fling), after which every scroll view is put back where it was at rest; what moved
    // while the finger was down.
    struct SwipeOutcome {
        bool moved { false };      // `target` moved along `by`'s direction
        bool movedOther { false }; // another scroll view moved within its range
    };
    SwipeOutcome trySwipe(Point screenPoint, Point by, const ScrollView& target);
    std::string swipeProblem(ScrollView& scroll, Point towards, Window& window);
    std::vector<std::string> controlProblems(Window& front);

    std::vector<std::weak_ptr<ScrollView>> m_fingerScrolled; // moved by this driver's drags
    std::vector<std::weak_ptr<ScrollView>> m_pulledToEnd; // left at or past their end by the last drag that moved them

    struct Watched;
    std::string m_lastError;
    std::shared_ptr<Watched> m_watched;     // what the last settle saw, and the faults found since
    std::shared_ptr<Window> m_launchScreen; // shown by showLaunchScreen
};

} // namespace ui
