#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>

#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/View.h"

// Popup types; setType() also takes other values (which keep the earlier animations).
enum PwPopupType : uint64_t { PwPopupTypeAlert = 0, PwPopupTypeSheet = 1, PwPopupTypeCustom = 2 };

// Posted by hideAll(); every popup observes it.
inline constexpr const char* PwPopupViewHideAllNotification = "PwPopupViewHideAllNotification";

// The base of every popup: a panel placed over a host view (by default the shared popup
// window's root view) on a dim background that fades in under it. Its type picks a pair
// of show and hide animations: the alert scales down into the centre while it fades in
// and fades out; the sheet slides up from the bottom and back down; the custom popup
// drops in from above with a spring and leaves downwards.
//
// Design notes:
//  1. States: hidden (made, or its hide animation finished: it is in no view tree) ->
//     shown (show placed it on the host's dim view) -> hiding (the hide animation runs;
//     it leaves the tree when that animation finishes) -> hidden. A show while it is
//     still in the tree animates from where it is.
//  2. Nested popups share their host's dim background, which counts its shows
//     (pw_showDimBackground / pw_hideDimBackground below): only the last hide fades it
//     out, and for the shared window's root view, hides the window.
//  3. Popups are placed with the layout DSL: their start constraints are set when they
//     are placed, and the animations change their constants and lay out.
class PwPopupView : public ui::View {
public:
    using PwPopupCompletionBlock = std::function<void(PwPopupView& popup, bool finished)>;
    using PwPopupBlock = std::function<void(PwPopupView& popup)>;

    static std::shared_ptr<PwPopupView> make(ui::Rect frame = {});
    explicit PwPopupView(ui::Rect frame = {});
    ~PwPopupView() override;

    // Hides every popup that is a T (or derives from it): hideAll() hides all popups,
    // hideAll<PwAlertView>() only alerts.
    template <class T = PwPopupView>
    static void hideAll() {
        std::function<bool(const PwPopupView&)> isInstance = [](const PwPopupView& popup) {
            if constexpr (std::is_same_v<T, PwPopupView>) {
                return true;
            } else {
                return dynamic_cast<const T*>(&popup) != nullptr;
            }
        };
        fnd::NotificationCenter::defaultCenter().post(PwPopupViewHideAllNotification, std::any(isInstance));
    }

    void show() { showWithBlock({}); }
    // A block given here becomes the show completion (none keeps the one set before).
    void showWithBlock(PwPopupCompletionBlock block);
    void hide() { hideWithBlock({}); }
    void hideWithBlock(PwPopupCompletionBlock block);

    // True when the host's dim background is shown (for this popup or another one).
    bool visible() const;

    // The popup holds a text input: the keyboard comes up with it, and the alert and
    // custom animations raise it by kKeyboardRaise points.
    bool withKeyboard() const { return m_withKeyboard; }
    void setWithKeyboard(bool withKeyboard) { m_withKeyboard = withKeyboard; }
    // The host view; set at show or hide when unset.
    const std::shared_ptr<ui::View>& attachedView() const { return m_attachedView; }
    void setAttachedView(std::shared_ptr<ui::View> view) { m_attachedView = std::move(view); }
    uint64_t type() const { return m_type; }
    void setType(uint64_t type);
    // Seconds; also the fade time of the attached view's dim background.
    double animationDuration() const { return m_animationDuration; }
    void setAnimationDuration(double seconds);
    const PwPopupCompletionBlock& showCompletionBlock() const { return m_showCompletionBlock; }
    void setShowCompletionBlock(PwPopupCompletionBlock block) { m_showCompletionBlock = std::move(block); }
    const PwPopupCompletionBlock& hideCompletionBlock() const { return m_hideCompletionBlock; }
    void setHideCompletionBlock(PwPopupCompletionBlock block) { m_hideCompletionBlock = std::move(block); }
    const PwPopupBlock& showAnimation() const { return m_showAnimation; }
    void setShowAnimation(PwPopupBlock block) { m_showAnimation = std::move(block); }
    const PwPopupBlock& hideAnimation() const { return m_hideAnimation; }
    void setHideAnimation(PwPopupBlock block) { m_hideAnimation = std::move(block); }

    // The six animations; each runs on the popup it is given.
    static PwPopupBlock alertShowAnimation();
    static PwPopupBlock alertHideAnimation();
    static PwPopupBlock sheetShowAnimation();
    static PwPopupBlock sheetHideAnimation();
    static PwPopupBlock customShowAnimation();
    static PwPopupBlock customHideAnimation();

    // Called after the show animation starts and before the hide animation when the
    // popup holds a text input.
    virtual void showKeyboard() {}
    virtual void hideKeyboard() {}

    void notifyHideAll(const fnd::Notification& notification);

    static constexpr double kKeyboardRaise = 108;

    std::string typeName() const override { return "PwPopupView"; }

private:
    // Adds the popup to the attached view's dim view with its start constraints, unless
    // it is still there; false when it was.
    bool place(const std::function<void(PwPopupView& popup)>& startConstraints);
    static void runShow(PwPopupView& popup, double duration, bool spring, const std::function<void()>& changes);
    static void runHide(PwPopupView& popup, double duration, const std::function<void()>& changes);
    void adoptDefaultHost();

    bool m_withKeyboard { false };
    std::shared_ptr<ui::View> m_attachedView;
    uint64_t m_type { PwPopupTypeAlert };
    double m_animationDuration { 0.3 };
    PwPopupCompletionBlock m_showCompletionBlock;
    PwPopupCompletionBlock m_hideCompletionBlock;
    PwPopupBlock m_showAnimation;
    PwPopupBlock m_hideAnimation;
    fnd::NotificationCenter::Token m_hideAllToken { 0 };
};

// The dim background of a host view (any view can host popups): a full-size subview,
// made on first use, above every sibling, faded to half-transparent black while any
// popup on the host is shown. The count of outstanding shows never goes below 0.
std::shared_ptr<ui::View> pw_dimBackgroundView(const std::shared_ptr<ui::View>& host);
// The dim view when the host has one already, else null (nothing is made).
const std::shared_ptr<ui::View>* pw_existingDimBackgroundView(const ui::View& host);
void pw_showDimBackground(const std::shared_ptr<ui::View>& host);
void pw_hideDimBackground(const std::shared_ptr<ui::View>& host);
// A fade of the dim background is running.
bool pw_dimBackgroundAnimating(const ui::View& host);
// Seconds of the fades; making the dim view sets 0.3.
double pw_dimAnimationDuration(const ui::View& host);
void setMm_dimAnimationDuration(ui::View& host, double seconds);
int64_t pw_dimReferenceCount(const ui::View& host);
void setMm_dimReferenceCount(ui::View& host, int64_t count);
