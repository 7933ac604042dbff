#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Label.h"
#include "platform/ui/LayoutConstraint.h"
#include "platform/ui/View.h"
#include "ui/hud/PvBackgroundView.h"
#include "ui/hud/PvProgressHUDRoundedButton.h"

namespace fnd {
class Timer;
}
namespace ui {
class Window;
}

class PvProgressHUD;

// What the HUD shows in its bezel above the labels.
enum PvHUDMode : int64_t {
    PvModeIndeterminate = 0,      // a large spinner
    PvModeDeterminate = 1,        // a round progress view, outlined
    PvModeDeterminateBar = 2,     // a horizontal progress bar
    PvModeAnnularDeterminate = 3, // a round progress view, a ring
    PvModeCustomView = 4,         // the custom view
    PvModeText = 5                // labels only
};

enum PvHUDAnimation : int64_t {
    PvAnimationFade = 0,    // alpha only
    PvAnimationZoom = 1,    // zoom in when showing, out when hiding
    PvAnimationZoomOut = 2, // from 1.5 to 1 when showing, to 0.5 when hiding
    PvAnimationZoomIn = 3   // from 0.5 to 1 when showing, to 1.5 when hiding
};

using PvHUDCompletionBlock = std::function<void()>;

class PvProgressHUDDelegate {
public:
    virtual ~PvProgressHUDDelegate() = default;
    virtual void hudWasHidden(PvProgressHUD& hud) { (void)hud; }
};

// A view laid over a host view to show that work is under way: a background view over
// the whole host and, in the middle, a rounded bezel stacking an optional indicator, a
// bold title label, a multi-line details label and an optional button. It fades or zooms
// in and out, can wait a grace time before it shows, insists on a minimum time on screen
// once shown, can hide itself after a delay, and tells a completion block and its
// delegate when it has gone.
//
//   auto hud = PvProgressHUD::showHUDAddedTo(view, true);
//   hud->label()->setText("加载中...");
//   ...
//   PvProgressHUD::hideHUDForView(view, true);
//
// Design notes:
//  1. Phases (there is no state variable; they follow from finished, showStarted, the
//     pending timers and the alpha): hidden -> [waiting for grace] -> shown ->
//     [waiting for the minimum time] -> hiding -> done, and from done shown again when
//     the HUD was not removed. A show while a hide waits or runs cancels that hide.
//  2. Timers are scheduled on the current run loop in the common modes; each keeps the
//     HUD alive until it fires or is invalidated, and the HUD refers to them weakly.
//  3. The bezel and its contents are placed by constraints only (PvProgressHUDLayout.cpp):
//     updateConstraints() rebuilds the HUD's own constraints whenever a change asks for
//     it, and each layout pass opens or closes the gaps between the stacked views by
//     which of them show anything. Constraints that callers add stay.
//  4. Everything runs on the main thread; the older task interface runs the caller's
//     task elsewhere and returns to the main queue before it touches the HUD. The
//     reference the task's side holds is let go on the main thread (fnd::MainThreadRef).
class PvProgressHUD : public ui::View {
public:
    // A HUD sized to the view, added as its topmost subview and shown; it removes itself
    // when hidden.
    static std::shared_ptr<PvProgressHUD> showHUDAddedTo(const std::shared_ptr<ui::View>& view, bool animated);
    // Hides the topmost HUD of the view (removing it when done); false when there is none.
    static bool hideHUDForView(const std::shared_ptr<ui::View>& view, bool animated);
    // The topmost subview of the view that is a HUD (one that is hiding included).
    static std::shared_ptr<PvProgressHUD> HUDForView(const std::shared_ptr<ui::View>& view);

    static std::shared_ptr<PvProgressHUD> initWithFrame(ui::Rect frame);
    static std::shared_ptr<PvProgressHUD> initWithView(const std::shared_ptr<ui::View>& view);
    explicit PvProgressHUD(ui::Rect frame = {});
    ~PvProgressHUD() override;

    void showAnimated(bool animated);
    void hideAnimated(bool animated);
    // A hide after a delay; a later show cancels it, and so does a later delayed hide.
    void hideAnimated(bool animated, double delaySeconds);

    std::shared_ptr<PvProgressHUDDelegate> delegate() const { return m_delegate.lock(); }
    void setDelegate(std::weak_ptr<PvProgressHUDDelegate> delegate) { m_delegate = std::move(delegate); }
    // Called once when the HUD has gone (cleared before it is called).
    PvHUDCompletionBlock completionBlock() const;
    void setCompletionBlock(PvHUDCompletionBlock block);
    // Seconds a show waits before the HUD appears; a hide within it shows nothing.
    double graceTime() const { return m_graceTime; }
    void setGraceTime(double seconds) { m_graceTime = seconds; }
    // Seconds the HUD stays at least once it appeared.
    double minShowTime() const { return m_minShowTime; }
    void setMinShowTime(double seconds) { m_minShowTime = seconds; }
    bool removeFromSuperViewOnHide() const { return m_removeFromSuperViewOnHide; }
    void setRemoveFromSuperViewOnHide(bool remove) { m_removeFromSuperViewOnHide = remove; }
    int64_t mode() const { return m_mode; }
    void setMode(int64_t mode);
    // Text, indicator and button colour.
    const std::optional<ui::Color>& contentColor() const { return m_contentColor; }
    void setContentColor(std::optional<ui::Color> color);
    int64_t animationType() const { return m_animationType; }
    void setAnimationType(int64_t type) { m_animationType = type; }
    // The bezel's offset from the centre.
    ui::Point offset() const { return m_offset; }
    void setOffset(ui::Point offset);
    // Room around the bezel and around its contents.
    double margin() const { return m_margin; }
    void setMargin(double margin);
    ui::Size minSize() const { return m_minSize; }
    void setMinSize(ui::Size size);
    bool isSquare() const { return m_square; }
    void setSquare(bool square);
    bool areDefaultMotionEffectsEnabled() const { return m_defaultMotionEffectsEnabled; }
    void setDefaultMotionEffectsEnabled(bool enabled);
    float progress() const { return m_progress; }
    void setProgress(float progress);
    const std::shared_ptr<ui::View>& customView() const { return m_customView; }
    void setCustomView(std::shared_ptr<ui::View> view);
    const std::shared_ptr<PvBackgroundView>& bezelView() const { return m_bezelView; }
    const std::shared_ptr<PvBackgroundView>& backgroundView() const { return m_backgroundView; }
    const std::shared_ptr<ui::Label>& label() const { return m_label; }
    const std::shared_ptr<ui::Label>& detailsLabel() const { return m_detailsLabel; }
    const std::shared_ptr<PvProgressHUDRoundedButton>& button() const { return m_button; }
    // The indicator now in the bezel, if any.
    const std::shared_ptr<ui::View>& indicator() const { return m_indicator; }

    // The older interface (PvProgressHUDDeprecated.cpp).
    static std::shared_ptr<PvProgressHUD> initWithWindow(const std::shared_ptr<ui::Window>& window);
    void show(bool animated) { showAnimated(animated); }
    void hide(bool animated) { hideAnimated(animated); }
    void hide(bool animated, double delaySeconds) { hideAnimated(animated, delaySeconds); }
    // Every subview of the view that is a HUD, bottom to top.
    static std::vector<std::shared_ptr<PvProgressHUD>> allHUDsForView(const std::shared_ptr<ui::View>& view);
    // Hides (and removes when done) every HUD of the view; answers how many there were.
    static uint64_t hideAllHUDsForView(const std::shared_ptr<ui::View>& view, bool animated);
    // Shows the HUD while a task runs on a queue (a global one by default) and hides it
    // when the task has ended; the completion runs on the main thread after the hide.
    void showWhileExecuting(std::function<void()> task, bool animated);
    void showAnimated(bool animated, std::function<void()> task);
    void showAnimated(bool animated, std::function<void()> task, PvHUDCompletionBlock completion);
    void showAnimated(bool animated, std::function<void()> task, std::shared_ptr<fnd::DispatchQueue> queue);
    void showAnimated(bool animated, std::function<void()> task, std::shared_ptr<fnd::DispatchQueue> queue,
                      PvHUDCompletionBlock completion);
    void cleanUp();
    bool taskInProgress() const { return m_taskInProgress.load(); }
    void setTaskInProgress(bool inProgress) { m_taskInProgress.store(inProgress); }
    std::string labelText() const;
    void setLabelText(const std::string& text);
    ui::Font labelFont() const;
    void setLabelFont(const ui::Font& font);
    ui::Color labelColor() const;
    void setLabelColor(const ui::Color& color);
    std::string detailsLabelText() const;
    void setDetailsLabelText(const std::string& text);
    ui::Font detailsLabelFont() const;
    void setDetailsLabelFont(const ui::Font& font);
    ui::Color detailsLabelColor() const;
    void setDetailsLabelColor(const ui::Color& color);
    // The bezel's alpha when shown; takes effect at the next show.
    double opacity() const { return m_opacity; }
    void setOpacity(double opacity) { m_opacity = opacity; }
    ui::Color color() const;
    void setColor(const ui::Color& color);
    double xOffset() const { return m_offset.x; }
    void setXOffset(double x);
    double yOffset() const { return m_offset.y; }
    void setYOffset(double y);
    double cornerRadius() const;
    void setCornerRadius(double radius);
    bool dimBackground() const;
    void setDimBackground(bool dim);
    // Colours the indicator in place of the content colour.
    const std::optional<ui::Color>& activityIndicatorColor() const { return m_activityIndicatorColor; }
    void setActivityIndicatorColor(std::optional<ui::Color> color);
    ui::Size size() const;

    // Layout (PvProgressHUDLayout.cpp).
    void updateConstraints() override;
    void updatePaddingConstraints();
    void layoutSubviews() override;
    static void applyPriority(float priority, const std::vector<std::shared_ptr<ui::LayoutConstraint>>& constraints);

    void didMoveToSuperview() override;
    void statusBarOrientationDidChange(const fnd::Notification& notification);
    std::string typeName() const override { return "PvProgressHUD"; }

private:
    void commonInit();
    void setupViews();
    void updateIndicators();
    void updateViewsForColor(const std::optional<ui::Color>& color);
    void updateBezelMotionEffects();
    void registerForNotifications();
    void unregisterFromNotifications();
    void updateForCurrentOrientationAnimated(bool animated);

    void showUsingAnimation(bool animated);
    void hideUsingAnimation(bool animated);
    void animateIn(bool animatingIn, int64_t type, std::function<void(bool finished)> completion);
    void doneFinished(bool finished);
    void handleGraceTimer();
    void handleMinShowTimer();
    void handleHideTimer(bool animated);
    // A one-shot timer on the current run loop, in the common modes, that calls back
    // into this HUD.
    std::shared_ptr<fnd::Timer> scheduleTimer(double seconds, std::function<void(PvProgressHUD&)> fire);

    std::weak_ptr<PvProgressHUDDelegate> m_delegate;
    mutable std::mutex m_completionMutex; // the completion block is read and set atomically
    PvHUDCompletionBlock m_completionBlock;
    double m_graceTime { 0 };
    double m_minShowTime { 0 };
    bool m_removeFromSuperViewOnHide { false };
    int64_t m_mode { PvModeIndeterminate };
    std::optional<ui::Color> m_contentColor;
    int64_t m_animationType { PvAnimationFade };
    ui::Point m_offset;
    double m_margin { 20 };
    ui::Size m_minSize;
    bool m_square { false };
    bool m_defaultMotionEffectsEnabled { true };
    float m_progress { 0 };
    std::shared_ptr<ui::View> m_customView;
    std::shared_ptr<PvBackgroundView> m_bezelView;
    std::shared_ptr<PvBackgroundView> m_backgroundView;
    std::shared_ptr<ui::Label> m_label;
    std::shared_ptr<ui::Label> m_detailsLabel;
    std::shared_ptr<PvProgressHUDRoundedButton> m_button;
    double m_opacity { 1.0 };
    std::optional<ui::Color> m_activityIndicatorColor;

    bool m_useAnimation { false };
    bool m_finished { false };             // no after a show request, yes after a hide request
    std::shared_ptr<ui::View> m_indicator; // the indicator in the bezel, if any
    std::optional<double> m_showStarted;   // when the visible show began (fnd::now())
    std::vector<std::shared_ptr<ui::LayoutConstraint>> m_paddingConstraints;
    std::vector<std::shared_ptr<ui::LayoutConstraint>> m_bezelConstraints;
    // What the last rebuild installed on the HUD itself and on the spacers: the rebuild
    // removes exactly these.
    std::vector<std::shared_ptr<ui::LayoutConstraint>> m_ownConstraints;
    std::shared_ptr<ui::View> m_topSpacer;
    std::shared_ptr<ui::View> m_bottomSpacer;
    std::weak_ptr<fnd::Timer> m_graceTimer;
    std::weak_ptr<fnd::Timer> m_minShowTimer;
    std::weak_ptr<fnd::Timer> m_hideDelayTimer;
    std::atomic<bool> m_taskInProgress { false };
    fnd::NotificationCenter::Token m_orientationToken { 0 };
};
