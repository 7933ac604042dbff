/*
 * Shows and hides a HUD: a bezel with indicator, labels and button above a background view. A show
 * passes through an optional grace timer to showUsingAnimation; a hide passes through an optional
 * minimum-show timer to hideUsingAnimation and ends in doneFinished, which removes the HUD if
 * asked and then reports. m_finished records which of the two was asked for last, and
 * m_showStarted when the HUD appeared. Mode changes meet in updateIndicators, which swaps, colours
 * and fills the indicator. Timers and animations hold a shared pointer to the HUD, so one must own
 * it before it is shown.
 */
#include "ui/hud/PvProgressHUD.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/Application.h"
#include "platform/ui/ViewAnimation.h"
#include "platform/ui/Window.h"
#include "ui/hud/HudPlatformVersion.h"
#include "ui/hud/PvBarProgressView.h"
#include "ui/hud/PvProgressIndicator.h"
#include "ui/hud/PvRoundProgressView.h"

#include <numbers>

namespace {

void invalidate(const std::weak_ptr<fnd::Timer>& timer) {
    // A timer that is gone or was never made locks to null and is skipped.
    if (auto t = timer.lock()) {
        t->invalidate();
    }
}

// The tilt of the bezel: 10 points either way on both axes.
ui::MotionEffect bezelMotionEffect() {
    return { { { "center.x", ui::MotionEffect::Axis::Horizontal, -10, 10 },
               { "center.y", ui::MotionEffect::Axis::Vertical, -10, 10 } } };
}

} // namespace

// --- making ----------------------------------------------------------------------------

std::shared_ptr<PvProgressHUD> PvProgressHUD::initWithFrame(ui::Rect frame) {
    return std::make_shared<PvProgressHUD>(frame);
}

std::shared_ptr<PvProgressHUD> PvProgressHUD::initWithView(const std::shared_ptr<ui::View>& view) {
    return initWithFrame(view ? view->bounds() : ui::Rect {});
}

std::shared_ptr<PvProgressHUD> PvProgressHUD::showHUDAddedTo(const std::shared_ptr<ui::View>& view, bool animated) {
    auto hud = initWithView(view);
    // Set before the show, so that a HUD nobody else keeps leaves its view once it is hidden.
    hud->setRemoveFromSuperViewOnHide(true);
    if (view) {
        view->addSubview(hud);
    }
    hud->showAnimated(animated);
    return hud;
}

bool PvProgressHUD::hideHUDForView(const std::shared_ptr<ui::View>& view, bool animated) {
    auto hud = HUDForView(view);
    if (!hud) {
        return false;
    }
    // Overrides the HUD's own setting. The result says that a hide was asked for, not that it has
    // finished: a minimum show time or the animation may still delay the end.
    hud->setRemoveFromSuperViewOnHide(true);
    hud->hideAnimated(animated);
    return true;
}

std::shared_ptr<PvProgressHUD> PvProgressHUD::HUDForView(const std::shared_ptr<ui::View>& view) {
    if (!view) {
        return nullptr;
    }
    const auto& subviews = view->subviews();
    // Searched from the back, so of two HUDs in the same view the one later in the list is
    // returned; HUDs deeper in the tree are not looked at.
    for (auto it = subviews.rbegin(); it != subviews.rend(); ++it) {
        if (auto hud = std::dynamic_pointer_cast<PvProgressHUD>(*it)) {
            return hud;
        }
    }
    return nullptr;
}

PvProgressHUD::PvProgressHUD(ui::Rect frame) : ui::View(frame) {
    commonInit();
}

PvProgressHUD::~PvProgressHUD() {
    unregisterFromNotifications();
}

void PvProgressHUD::commonInit() {
    // The order matters: setupViews reads m_contentColor and makes the bezel to which
    // updateIndicators adds the indicator. The HUD starts with alpha 0 and stays unseen until
    // showUsingAnimation.
    m_animationType = PvAnimationFade;
    m_mode = PvModeIndeterminate;
    m_margin = 20;
    m_opacity = 1.0;
    m_defaultMotionEffectsEnabled = true;
    m_contentColor = pvIsOlderGeneration() ? ui::Color::whiteColor() : ui::Color::white(0, double(0.7f));
    setOpaque(false);
    setBackgroundColor(ui::Color::clear());
    setAlpha(0);
    setAutoresizingMask(ui::kAutoresizingFlexibleWidth | ui::kAutoresizingFlexibleHeight);
    setupViews();
    updateIndicators();
    registerForNotifications();
}

void PvProgressHUD::setupViews() {
    const ui::Color content = m_contentColor.value_or(ui::Color::black());

    m_backgroundView = PvBackgroundView::make(bounds());
    // The newer generations start with blur. The clear colour has to follow the style, because
    // setStyle repaints from m_color; setBackgroundColor leaves m_color as it is, so a later style
    // change would paint that again.
    m_backgroundView->setStyle(PvBackgroundStyleSolidColor);
    m_backgroundView->setBackgroundColor(ui::Color::clear());
    m_backgroundView->setAutoresizingMask(ui::kAutoresizingFlexibleWidth | ui::kAutoresizingFlexibleHeight);
    m_backgroundView->setAlpha(0);
    addSubview(m_backgroundView);

    m_bezelView = PvBackgroundView::make();
    m_bezelView->setTranslatesAutoresizingMaskIntoConstraints(false);
    m_bezelView->layer().setCornerRadius(5);
    m_bezelView->setAlpha(0);
    addSubview(m_bezelView);
    updateBezelMotionEffects();

    m_label = ui::Label::make();
    m_label->setAdjustsFontSizeToFitWidth(false);
    m_label->setTextAlignment(ui::TextAlignment::Center);
    m_label->setTextColor(content);
    m_label->setFont(ui::Font::boldSystemFont(16));

    m_detailsLabel = ui::Label::make();
    m_detailsLabel->setAdjustsFontSizeToFitWidth(false);
    m_detailsLabel->setTextAlignment(ui::TextAlignment::Center);
    m_detailsLabel->setTextColor(content);
    m_detailsLabel->setNumberOfLines(0);
    m_detailsLabel->setFont(ui::Font::boldSystemFont(12));

    m_button = std::make_shared<PvProgressHUDRoundedButton>(ui::ButtonType::Custom);
    m_button->titleLabel().setTextAlignment(ui::TextAlignment::Center);
    m_button->titleLabel().setFont(ui::Font::boldSystemFont(12));
    m_button->setTitleColor(content, ui::kControlStateNormal);

    for (const std::shared_ptr<ui::View>& view :
         { std::shared_ptr<ui::View>(m_label), std::shared_ptr<ui::View>(m_detailsLabel),
           std::shared_ptr<ui::View>(m_button) }) {
        view->setTranslatesAutoresizingMaskIntoConstraints(false);
        view->setContentCompressionResistancePriority(998, ui::LayoutAxis::Horizontal);
        view->setContentCompressionResistancePriority(998, ui::LayoutAxis::Vertical);
        m_bezelView->addSubview(view);
    }

    m_topSpacer = ui::View::make();
    m_topSpacer->setTranslatesAutoresizingMaskIntoConstraints(false);
    m_topSpacer->setHidden(true);
    m_bezelView->addSubview(m_topSpacer);
    m_bottomSpacer = ui::View::make();
    m_bottomSpacer->setTranslatesAutoresizingMaskIntoConstraints(false);
    m_bottomSpacer->setHidden(true);
    m_bezelView->addSubview(m_bottomSpacer);
}

// --- showing and hiding ----------------------------------------------------------------

std::shared_ptr<fnd::Timer> PvProgressHUD::scheduleTimer(double seconds, std::function<void(PvProgressHUD&)> fire) {
    // The closure owns the HUD, so a HUD with a pending timer stays alive until that timer is done
    // or invalidated. Callers keep the returned timer in order to cancel it.
    auto self = std::static_pointer_cast<PvProgressHUD>(sharedView());
    auto timer = fnd::Timer::make(seconds, false, [self, fire = std::move(fire)](fnd::Timer&) { fire(*self); });
    timer->schedule(fnd::RunLoop::current(), fnd::kCommonModes);
    return timer;
}

void PvProgressHUD::showAnimated(bool animated) {
    // Invalidating a timer may let go of the closure that owns the HUD, so this reference holds it
    // to the end of the method.
    auto keep = sharedView();
    // A hide still waiting for the minimum show time would otherwise take down the HUD this call
    // asks for.
    invalidate(m_minShowTimer);
    m_useAnimation = animated;
    m_finished = false;
    // Nothing new appears during the grace time. With 0.5 seconds and a hide after 0.3, the timer
    // is cancelled and the HUD does not appear, yet doneFinished still runs its completion.
    if (m_graceTime > 0) {
        m_graceTimer = scheduleTimer(m_graceTime, [](PvProgressHUD& hud) { hud.handleGraceTimer(); });
        return;
    }
    showUsingAnimation(m_useAnimation);
}

void PvProgressHUD::hideAnimated(bool animated) {
    auto keep = sharedView();
    invalidate(m_graceTimer);
    m_useAnimation = animated;
    m_finished = true;
    // The HUD stays up for the rest of its minimum: with 1 second asked and 0.4 elapsed, the timer
    // runs for 0.6. m_showStarted is empty before the HUD has appeared and once a hide has begun,
    // and then there is nothing to wait for.
    if (m_minShowTime > 0 && m_showStarted) {
        const double elapsed = fnd::now() - *m_showStarted;
        if (elapsed < m_minShowTime) {
            m_minShowTimer =
                scheduleTimer(m_minShowTime - elapsed, [](PvProgressHUD& hud) { hud.handleMinShowTimer(); });
            return;
        }
    }
    hideUsingAnimation(m_useAnimation);
}

void PvProgressHUD::hideAnimated(bool animated, double delaySeconds) {
    // NOTE: a delayed hide replaces the one pending before; left running, that one would
    // hide the HUD after a show that cancelled only the newer one.
    invalidate(m_hideDelayTimer);
    m_hideDelayTimer = scheduleTimer(delaySeconds, [animated](PvProgressHUD& hud) { hud.handleHideTimer(animated); });
}

void PvProgressHUD::handleGraceTimer() {
    if (!m_finished) {
        showUsingAnimation(m_useAnimation);
    }
}

void PvProgressHUD::handleMinShowTimer() {
    hideUsingAnimation(m_useAnimation);
}

void PvProgressHUD::handleHideTimer(bool animated) {
    // Goes through hideAnimated, so the minimum show time still counts: shown with a minimum of 1
    // second and told to hide after 0.2, the HUD waits another 0.8.
    hideAnimated(animated);
}

void PvProgressHUD::showUsingAnimation(bool animated) {
    // Stops a fade still running from an earlier hide; doneFinished gets false for it and leaves
    // the HUD in place.
    m_bezelView->layer().removeAllAnimations();
    m_backgroundView->layer().removeAllAnimations();
    // A delayed hide asked for earlier must not take down the HUD that appears now.
    invalidate(m_hideDelayTimer);
    m_showStarted = fnd::now();
    // The HUD itself gets full alpha at once; the fade is made by the bezel and the background
    // inside it.
    setAlpha(1);
    if (animated) {
        animateIn(true, m_animationType, {});
    } else {
        m_bezelView->setAlpha(m_opacity);
        m_backgroundView->setAlpha(1);
    }
}

void PvProgressHUD::hideUsingAnimation(bool animated) {
    if (animated && m_showStarted) {
        // Cleared before the animation starts, so a second hide during the fade takes the path
        // below and hides at once. The closure keeps the HUD alive until the animation reports.
        m_showStarted.reset();
        auto self = std::static_pointer_cast<PvProgressHUD>(sharedView());
        animateIn(false, m_animationType, [self](bool finished) { self->doneFinished(finished); });
        return;
    }
    m_showStarted.reset();
    m_bezelView->setAlpha(0);
    m_backgroundView->setAlpha(1);
    doneFinished(true);
}

void PvProgressHUD::animateIn(bool animatingIn, int64_t type, std::function<void(bool finished)> completion) {
    // Plain zoom grows on the way in (from 0.5 to full size) and shrinks on the way out (to 0.5).
    // A caller who names zoom-in or zoom-out keeps that direction both ways: zoom-out arrives from
    // 1.5, zoom-in leaves towards 1.5.
    if (type == PvAnimationZoom) {
        type = animatingIn ? PvAnimationZoomIn : PvAnimationZoomOut;
    }
    const auto small = ui::AffineTransform::scale(0.5, 0.5);
    const auto large = ui::AffineTransform::scale(1.5, 1.5);
    auto bezel = m_bezelView;
    // The starting size is set while the bezel is invisible; one caught halfway through a hide
    // goes on from its present size instead of jumping.
    if (animatingIn && bezel->alpha() == 0 && type == PvAnimationZoomIn) {
        bezel->setTransform(small);
    } else if (animatingIn && bezel->alpha() == 0 && type == PvAnimationZoomOut) {
        bezel->setTransform(large);
    }
    auto background = m_backgroundView;
    // Copied, like the two views above, so the closure needs no pointer to the HUD.
    const double opacity = m_opacity;
    auto changes = [=] {
        if (animatingIn) {
            bezel->setTransform({});
        } else if (type == PvAnimationZoomOut) {
            bezel->setTransform(small);
        } else if (type == PvAnimationZoomIn) {
            bezel->setTransform(large);
        }
        bezel->setAlpha(animatingIn ? opacity : 0);
        background->setAlpha(animatingIn ? 1 : 0);
    };
    if (pvIsOlderGeneration()) {
        ui::ViewAnimation::animate(0.3, 0, ui::kAnimationBeginFromCurrentState, changes, std::move(completion));
    } else {
        ui::ViewAnimation::animateWithSpring(0.3, 0, 1.0, 0, ui::kAnimationBeginFromCurrentState, changes,
                                             std::move(completion));
    }
}

void PvProgressHUD::doneFinished(bool finished) {
    // NOTE: a hide cut short by a new show tells nobody: the HUD is showing again, and
    // its completion belongs to the hide that really ends it.
    if (!finished) {
        return;
    }
    // The HUD is going now, so a delayed hide still pending would end it a second time.
    invalidate(m_hideDelayTimer);
    // Removal from the superview may drop the last owner, and members are still used below.
    auto keep = sharedView();
    setAlpha(0);
    if (m_removeFromSuperViewOnHide) {
        removeFromSuperview();
    }
    PvHUDCompletionBlock completion;
    {
        // The block is taken out under the lock and called after it: it runs once, and it may
        // itself set a new block without blocking on the mutex. By then the HUD has already left
        // its view, if it was to.
        std::lock_guard lock(m_completionMutex);
        std::swap(completion, m_completionBlock);
    }
    if (completion) {
        completion();
    }
    if (auto delegate = m_delegate.lock()) {
        delegate->hudWasHidden(*this);
    }
}

PvHUDCompletionBlock PvProgressHUD::completionBlock() const {
    // The lock lets another thread set or read the block while a hide takes it.
    std::lock_guard lock(m_completionMutex);
    return m_completionBlock;
}

void PvProgressHUD::setCompletionBlock(PvHUDCompletionBlock block) {
    std::lock_guard lock(m_completionMutex);
    m_completionBlock = std::move(block);
}

// --- properties ------------------------------------------------------------------------

void PvProgressHUD::setMode(int64_t mode) {
    if (mode != m_mode) {
        m_mode = mode;
        updateIndicators();
    }
}

void PvProgressHUD::setCustomView(std::shared_ptr<ui::View> view) {
    if (view != m_customView) {
        m_customView = std::move(view);
        if (m_mode == PvModeCustomView) {
            updateIndicators();
        }
    }
}

void PvProgressHUD::setOffset(ui::Point offset) {
    if (!(offset == m_offset)) {
        // Like the margin, minimum size and square setters, this touches the layout alone, so it
        // asks for new constraints rather than changing a view.
        m_offset = offset;
        setNeedsUpdateConstraints();
    }
}

void PvProgressHUD::setMargin(double margin) {
    if (margin != m_margin) {
        m_margin = margin;
        setNeedsUpdateConstraints();
    }
}

void PvProgressHUD::setMinSize(ui::Size size) {
    if (!(size == m_minSize)) {
        m_minSize = size;
        setNeedsUpdateConstraints();
    }
}

void PvProgressHUD::setSquare(bool square) {
    if (square != m_square) {
        m_square = square;
        setNeedsUpdateConstraints();
    }
}

void PvProgressHUD::setProgress(float progress) {
    if (progress != m_progress) {
        m_progress = progress;
        // The value is kept even when the indicator cannot show it, or there is none (the cast of
        // null gives null). Progress 0.4 set in text mode appears once updateIndicators makes a
        // bar.
        if (auto* receiver = dynamic_cast<PvProgressIndicator*>(m_indicator.get())) {
            receiver->setProgress(progress);
        }
    }
}

void PvProgressHUD::setContentColor(std::optional<ui::Color> color) {
    if (color == m_contentColor) {
        return;
    }
    m_contentColor = std::move(color);
    // An empty colour leaves the views with the colours they have.
    updateViewsForColor(m_contentColor);
}

void PvProgressHUD::setDefaultMotionEffectsEnabled(bool enabled) {
    if (enabled != m_defaultMotionEffectsEnabled) {
        m_defaultMotionEffectsEnabled = enabled;
        updateBezelMotionEffects();
    }
}

// --- indicators and colours ------------------------------------------------------------

void PvProgressHUD::updateIndicators() {
    std::shared_ptr<ui::View> indicator = m_indicator;
    const bool isSpinner = std::dynamic_pointer_cast<ui::ActivityIndicatorView>(indicator) != nullptr;
    auto round = std::dynamic_pointer_cast<PvRoundProgressView>(indicator);
    auto replace = [&](std::shared_ptr<ui::View> next) {
        if (indicator) {
            indicator->removeFromSuperview();
        }
        indicator = std::move(next);
        if (indicator) {
            m_bezelView->addSubview(indicator);
        }
    };
    switch (m_mode) {
    case PvModeIndeterminate:
        if (!isSpinner) {
            auto spinner = ui::ActivityIndicatorView::make(ui::ActivityIndicatorStyle::WhiteLarge);
            spinner->startAnimating();
            replace(spinner);
        }
        break;
    case PvModeDeterminateBar:
        // A new bar starts at progress 0; the shared code below the switch gives it the current
        // value.
        replace(PvBarProgressView::make());
        break;
    case PvModeDeterminate:
    case PvModeAnnularDeterminate:
        if (!round) {
            round = PvRoundProgressView::make();
            replace(round);
        }
        // NOTE: a kept round view takes the new mode's form too (setting it alone does
        // not redraw), so leaving the annular mode does not keep the ring.
        round->setAnnular(m_mode == PvModeAnnularDeterminate);
        round->setNeedsDisplay();
        break;
    case PvModeCustomView:
        // An unset custom view leaves the bezel without an indicator.
        if (m_customView != indicator) {
            if (indicator) {
                indicator->removeFromSuperview();
            }
            indicator = m_customView;
            if (indicator) {
                m_bezelView->addSubview(indicator);
            }
        }
        break;
    case PvModeText:
        replace(nullptr);
        break;
    default:
        break;
    }
    // Has to come before updateViewsForColor, which colours m_indicator.
    m_indicator = indicator;
    if (indicator) {
        indicator->setTranslatesAutoresizingMaskIntoConstraints(false);
        if (auto* receiver = dynamic_cast<PvProgressIndicator*>(indicator.get())) {
            receiver->setProgress(m_progress);
        }
        indicator->setContentCompressionResistancePriority(998, ui::LayoutAxis::Horizontal);
        indicator->setContentCompressionResistancePriority(998, ui::LayoutAxis::Vertical);
    }
    updateViewsForColor(m_contentColor);
    setNeedsUpdateConstraints();
}

void PvProgressHUD::updateViewsForColor(const std::optional<ui::Color>& color) {
    if (!color) {
        return;
    }
    m_label->setTextColor(*color);
    m_detailsLabel->setTextColor(*color);
    m_button->setTitleColor(*color, ui::kControlStateNormal);
    // A separate indicator colour wins over the content colour, for the indicator alone.
    const ui::Color indicatorColor = m_activityIndicatorColor.value_or(*color);
    if (auto spinner = std::dynamic_pointer_cast<ui::ActivityIndicatorView>(m_indicator)) {
        spinner->setColor(indicatorColor);
    } else if (auto round = std::dynamic_pointer_cast<PvRoundProgressView>(m_indicator)) {
        round->setProgressTintColor(indicatorColor);
        round->setBackgroundTintColor(indicatorColor.withAlpha(0.1));
    } else if (auto bar = std::dynamic_pointer_cast<PvBarProgressView>(m_indicator)) {
        bar->setProgressColor(indicatorColor);
        bar->setLineColor(indicatorColor);
    } else if (m_indicator) {
        m_indicator->setTintColor(indicatorColor);
    }
}

void PvProgressHUD::updateBezelMotionEffects() {
    if (m_defaultMotionEffectsEnabled) {
        m_bezelView->addMotionEffect(bezelMotionEffect());
        return;
    }
    // A copy, since removing effects changes the list being walked. The loop also clears effects
    // that others added to the bezel.
    auto effects = m_bezelView->motionEffects();
    for (const auto& effect : effects) {
        m_bezelView->removeMotionEffect(effect);
    }
}

// --- orientation -----------------------------------------------------------------------

void PvProgressHUD::registerForNotifications() {
    // The token is removed in the destructor, so the raw pointer is never called late.
    m_orientationToken = fnd::NotificationCenter::defaultCenter().addObserver(
        ui::kApplicationDidChangeStatusBarOrientationNotification, nullptr,
        [this](const fnd::Notification& n) { statusBarOrientationDidChange(n); });
}

void PvProgressHUD::unregisterFromNotifications() {
    fnd::NotificationCenter::defaultCenter().removeObserver(m_orientationToken);
    m_orientationToken = 0;
}

void PvProgressHUD::statusBarOrientationDidChange(const fnd::Notification&) {
    // Without a superview there is nothing to fit to; didMoveToSuperview catches up when the HUD
    // is added.
    if (superview()) {
        auto keep = sharedView();
        updateForCurrentOrientationAnimated(true);
    }
}

void PvProgressHUD::didMoveToSuperview() {
    ui::View::didMoveToSuperview();
    // After a removal the missing superview makes this return at once.
    updateForCurrentOrientationAnimated(false);
}

void PvProgressHUD::updateForCurrentOrientationAnimated(bool animated) {
    ui::View* parent = superview();
    if (!parent) {
        return;
    }
    setBounds(parent->bounds());
    // Taking the parent's size is enough from generation 8 on and in ordinary views. The rest is
    // for a HUD placed directly in a window on an older generation, which has to turn itself to
    // match the status bar.
    if (pvCoreFoundationVersionNumber() >= kPvCoreFoundationVersionGeneration8 || !dynamic_cast<ui::Window*>(parent)) {
        return;
    }
    double angle = 0;
    switch (ui::Application::shared().statusBarOrientation()) {
    case ui::InterfaceOrientation::LandscapeRight:
    case ui::InterfaceOrientation::LandscapeLeft: {
        angle = ui::Application::shared().statusBarOrientation() == ui::InterfaceOrientation::LandscapeRight
                    ? std::numbers::pi / 2
                    : -std::numbers::pi / 2;
        // A quarter turn swaps the sides: in a 320 x 480 window the bounds become 480 x 320, which
        // after the rotation cover the window again.
        ui::Rect b = bounds();
        setBounds({ 0, 0, b.height(), b.width() });
        break;
    }
    case ui::InterfaceOrientation::PortraitUpsideDown:
        angle = std::numbers::pi;
        break;
    case ui::InterfaceOrientation::Portrait:
        break;
    }
    const auto turn = ui::AffineTransform::rotation(angle);
    if (animated) {
        auto self = sharedView();
        ui::ViewAnimation::animate(0.3, [self, turn] { self->setTransform(turn); });
    } else {
        setTransform(turn);
    }
}
