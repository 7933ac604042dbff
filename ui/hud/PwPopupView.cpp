/*
 * Shows and hides popups over a host view and keeps the dim background they share. showWithBlock
 * settles the host, counts a show on it, runs the stored animation and then brings up the
 * keyboard; hideWithBlock mirrors this, with the keyboard going before the animation. The dim
 * state (view, count, duration, running flag) is stored on the host as associated values, so
 * popups on one host share it without knowing each other. The animations pass their changes to
 * runShow or runHide, whose completions keep the popup alive.
 */
#include "ui/hud/PwPopupView.h"

#include "platform/ui/ViewAnimation.h"
#include "platform/ui/Window.h"
#include "ui/hud/PwPopupCategory.h"
#include "ui/hud/PwPopupWindow.h"
#include "ui/layout/LayViewAdditions.h"

#include <limits>

namespace {

// Keys of the per-host dim state.
const char kDimViewKey = 0;
// Only the addresses of these keys matter: they are distinct objects, so their equal values do not
// make them collide.
const char kDimCountKey = 0;
const char kDimAnimatingKey = 0;
const char kDimDurationKey = 0;

// any_cast on a pointer gives null on a type mismatch, so a missing key and a value stored as
// another type both yield absent. T must be exactly the type the setter stored: int64_t for the
// count, double for the duration, bool for the flag.
template <class T>
T associatedValue(const ui::View& host, const void* key, T absent) {
    const std::any* value = host.findAssociated(key);
    const T* typed = value ? std::any_cast<T>(value) : nullptr;
    return typed ? *typed : absent;
}

void setDimAnimating(ui::View& host, bool animating) {
    host.associated(&kDimAnimatingKey) = animating;
}

// Compares identity, and makes the shared window if nothing has used it yet.
bool isSharedAttachView(const ui::View& host) {
    return PwPopupWindow::sharedWindow().attachView().get() == &host;
}

constexpr ui::AnimationOptions kShowOptions = ui::kAnimationCurveEaseOut | ui::kAnimationBeginFromCurrentState;
constexpr ui::AnimationOptions kHideOptions = ui::kAnimationCurveEaseIn | ui::kAnimationBeginFromCurrentState;

} // namespace

// --- the dim background ----------------------------------------------------------------

const std::shared_ptr<ui::View>* pw_existingDimBackgroundView(const ui::View& host) {
    const std::any* value = host.findAssociated(&kDimViewKey);
    return value ? std::any_cast<std::shared_ptr<ui::View>>(value) : nullptr;
}

std::shared_ptr<ui::View> pw_dimBackgroundView(const std::shared_ptr<ui::View>& host) {
    if (!host) {
        return nullptr;
    }
    if (const auto* existing = pw_existingDimBackgroundView(*host)) {
        return *existing;
    }
    auto dim = ui::View::make();
    host->addSubview(dim);
    lay_makeConstraints(dim, [&](LayConstraintMaker& make) { make.edges().equalTo(host); });
    dim->setHidden(true);
    dim->layer().setZPosition(std::numeric_limits<float>::max());
    // Reached only when the view is made, so a duration set afterwards survives later calls.
    setMm_dimAnimationDuration(*host, 0.3);
    host->associated(&kDimViewKey) = dim;
    return dim;
}

bool pw_dimBackgroundAnimating(const ui::View& host) {
    return associatedValue(host, &kDimAnimatingKey, false);
}

double pw_dimAnimationDuration(const ui::View& host) {
    return associatedValue(host, &kDimDurationKey, 0.0);
}

void setMm_dimAnimationDuration(ui::View& host, double seconds) {
    host.associated(&kDimDurationKey) = seconds;
}

int64_t pw_dimReferenceCount(const ui::View& host) {
    return associatedValue(host, &kDimCountKey, int64_t { 0 });
}

void setMm_dimReferenceCount(ui::View& host, int64_t count) {
    host.associated(&kDimCountKey) = count;
}

// Only the step from 0 to 1 starts a fade. With two popups on one host the count goes 0, 1, 2 on
// the shows and 2, 1, 0 on the hides, so the second show returns early and only the second hide
// fades out.
void pw_showDimBackground(const std::shared_ptr<ui::View>& host) {
    if (!host) {
        return;
    }
    int64_t count = pw_dimReferenceCount(*host) + 1;
    setMm_dimReferenceCount(*host, count);
    if (count > 1) {
        return;
    }
    // Fetched before the duration is read below, since making the view stores the default
    // duration.
    auto dim = pw_dimBackgroundView(host);
    dim->setHidden(false);
    setDimAnimating(*host, true);
    // The shared attach view is a root view and not a window, so the cast below would miss it; its
    // window is hidden between popups and has to be shown for the dim view to appear.
    if (isSharedAttachView(*host)) {
        auto& window = PwPopupWindow::sharedWindow();
        window.setHidden(false);
        window.makeKeyAndVisible();
    } else if (auto* window = dynamic_cast<ui::Window*>(host.get())) {
        window->makeKeyAndVisible();
    } else {
        host->bringSubviewToFront(dim.get());
    }
    // Weak, so a running fade does not keep the host alive. The changes block captures dim by
    // reference and so has to run before this function returns.
    std::weak_ptr<ui::View> weakHost = host;
    ui::ViewAnimation::animate(
        pw_dimAnimationDuration(*host), 0, ui::kAnimationCurveEaseOut,
        [&] { dim->setBackgroundColor(pw_colorWithHex(0x0000007F)); },
        [weakHost](bool finished) {
            auto strongHost = weakHost.lock();
            // An unfinished fade leaves the flag alone, because a hide that took over has set it
            // for its own fade.
            if (finished && strongHost) {
                setDimAnimating(*strongHost, false);
            }
        });
}

void pw_hideDimBackground(const std::shared_ptr<ui::View>& host) {
    if (!host) {
        return;
    }
    // NOTE: a hide without a matching show (a popup hidden before it was ever shown)
    // finds nothing to undo; letting the count go negative would keep the next popup's
    // dim background up after that popup had gone.
    int64_t count = pw_dimReferenceCount(*host);
    if (count <= 0) {
        return;
    }
    setMm_dimReferenceCount(*host, --count);
    if (count > 0) {
        return;
    }
    auto dim = pw_dimBackgroundView(host);
    setDimAnimating(*host, true);
    std::weak_ptr<ui::View> weakHost = host;
    ui::ViewAnimation::animate(
        pw_dimAnimationDuration(*host), 0, ui::kAnimationCurveEaseIn,
        [&] { dim->setBackgroundColor(pw_colorWithHex(0x00000000)); },
        [weakHost, dim](bool finished) {
            auto strongHost = weakHost.lock();
            // An unfinished fade changes nothing: if a new show has taken over, the dim view and
            // the window must stay up.
            if (!finished || !strongHost) {
                return;
            }
            dim->setHidden(true);
            setDimAnimating(*strongHost, false);
            // The window goes only after the fade, which would otherwise not be seen; key status
            // then returns to the application's window.
            if (isSharedAttachView(*strongHost)) {
                PwPopupWindow::sharedWindow().setHidden(true);
                pw_restoreApplicationKeyWindow();
            } else if (auto* window = dynamic_cast<ui::Window*>(strongHost.get())) {
                window->setHidden(true);
                pw_restoreApplicationKeyWindow();
            }
        });
}

// --- the popup -------------------------------------------------------------------------

std::shared_ptr<PwPopupView> PwPopupView::make(ui::Rect frame) {
    return std::make_shared<PwPopupView>(frame);
}

PwPopupView::PwPopupView(ui::Rect frame) : ui::View(frame) {
    // Fills in the animation pair for the default type, so a new popup can be shown without
    // further setup.
    setType(PwPopupTypeAlert);
    // The token is removed in the destructor, so the raw pointer is never called late.
    m_hideAllToken = fnd::NotificationCenter::defaultCenter().addObserver(
        PwPopupViewHideAllNotification, nullptr, [this](const fnd::Notification& n) { notifyHideAll(n); });
}

PwPopupView::~PwPopupView() {
    fnd::NotificationCenter::defaultCenter().removeObserver(m_hideAllToken);
}

// Each popup decides for itself whether the posted predicate covers it. objectAs has to name the
// exact function type that hideAll puts in the std::any; a missing object or an empty function is
// ignored. keep holds the popup in case a callback drops its last owner during hide.
void PwPopupView::notifyHideAll(const fnd::Notification& notification) {
    const auto* isInstance = notification.objectAs<std::function<bool(const PwPopupView&)>>();
    if (isInstance && *isInstance && (*isInstance)(*this)) {
        auto keep = sharedView();
        hide();
    }
}

// A known type replaces both stored animations, so blocks given to setShowAnimation or
// setHideAnimation have to be set after the type.
void PwPopupView::setType(uint64_t type) {
    m_type = type;
    switch (type) {
    case PwPopupTypeAlert:
        m_showAnimation = alertShowAnimation();
        m_hideAnimation = alertHideAnimation();
        break;
    case PwPopupTypeSheet:
        m_showAnimation = sheetShowAnimation();
        m_hideAnimation = sheetHideAnimation();
        break;
    case PwPopupTypeCustom:
        m_showAnimation = customShowAnimation();
        m_hideAnimation = customHideAnimation();
        break;
    default:
        break;
    }
}

// The dim duration belongs to the host, so with a host attached this also changes the fade for
// other popups on it.
void PwPopupView::setAnimationDuration(double seconds) {
    m_animationDuration = seconds;
    if (m_attachedView) {
        setMm_dimAnimationDuration(*m_attachedView, seconds);
    }
}

bool PwPopupView::visible() const {
    if (!m_attachedView) {
        return false;
    }
    // Looks up without creating, so asking has no side effect. The dim view is hidden only when
    // its fade-out completes, so the result stays true during that fade.
    const auto* dim = pw_existingDimBackgroundView(*m_attachedView);
    return dim && !(*dim)->isHidden();
}

// The choice is stored, so a later hide works on the host the show used; a host set by the caller
// is left in place.
void PwPopupView::adoptDefaultHost() {
    if (!m_attachedView) {
        m_attachedView = PwPopupWindow::sharedWindow().attachView();
    }
}

void PwPopupView::showWithBlock(PwPopupCompletionBlock block) {
    auto keep = sharedView();
    if (block) {
        m_showCompletionBlock = std::move(block);
    }
    adoptDefaultHost();
    // Comes before the animation, because place adds the popup to the dim view made and unhidden
    // here.
    pw_showDimBackground(m_attachedView);
    if (m_showAnimation) {
        m_showAnimation(*this);
    }
    if (m_withKeyboard) {
        showKeyboard();
    }
}

void PwPopupView::hideWithBlock(PwPopupCompletionBlock block) {
    auto keep = sharedView();
    if (block) {
        m_hideCompletionBlock = std::move(block);
    }
    // A popup hidden before it was ever shown has no host yet, so one is adopted here as well.
    adoptDefaultHost();
    pw_hideDimBackground(m_attachedView);
    if (m_withKeyboard) {
        hideKeyboard();
    }
    if (m_hideAnimation) {
        m_hideAnimation(*this);
    }
}

// A popup still in the tree, such as one shown again during its hide, keeps its constraints.
// Otherwise the start constraints are laid out at once, outside the animation, so that there is a
// start position to move from.
bool PwPopupView::place(const std::function<void(PwPopupView& popup)>& startConstraints) {
    if (superview()) {
        return false;
    }
    pw_dimBackgroundView(m_attachedView)->addSubview(sharedView());
    startConstraints(*this);
    layoutIfNeeded();
    return true;
}

// done owns the popup until the animation ends. The block is copied before the call, so it may
// replace m_showCompletionBlock while it runs.
void PwPopupView::runShow(PwPopupView& popup, double duration, bool spring, const std::function<void()>& changes) {
    auto self = std::static_pointer_cast<PwPopupView>(popup.sharedView());
    auto done = [self](bool finished) {
        if (self->m_showCompletionBlock) {
            auto block = self->m_showCompletionBlock;
            block(*self, finished);
        }
    };
    if (spring) {
        ui::ViewAnimation::animateWithSpring(duration, 0, 0.8, 1.5, kShowOptions, changes, done);
    } else {
        ui::ViewAnimation::animate(duration, 0, kShowOptions, changes, done);
    }
}

// Only a finished hide takes the popup out of the tree; one cut short by a new show leaves it for
// that show to reuse. The completion block runs in both cases, after any removal, and can tell
// them apart by finished.
void PwPopupView::runHide(PwPopupView& popup, double duration, const std::function<void()>& changes) {
    auto self = std::static_pointer_cast<PwPopupView>(popup.sharedView());
    ui::ViewAnimation::animate(duration, 0, kHideOptions, changes, [self](bool finished) {
        if (finished) {
            self->removeFromSuperview();
        }
        if (self->m_hideCompletionBlock) {
            auto block = self->m_hideCompletionBlock;
            block(*self, finished);
        }
    });
}

namespace {

double raiseOf(const PwPopupView& popup) {
    return popup.withKeyboard() ? PwPopupView::kKeyboardRaise : 0;
}

} // namespace

PwPopupView::PwPopupBlock PwPopupView::alertShowAnimation() {
    return [](PwPopupView& popup) {
        auto self = std::static_pointer_cast<PwPopupView>(popup.sharedView());
        self->place([](PwPopupView& p) {
            auto host = p.m_attachedView;
            lay_updateConstraints(p.sharedView(), [&](LayConstraintMaker& make) {
                // A negative y offset moves up: with a keyboard the centre sits 108 points above
                // the host's centre, else exactly on it.
                make.center().equalTo(host).centerOffset({ 0, -raiseOf(p) });
            });
        });
        // Set after place has laid the popup out and before runShow, so the animation starts from
        // 1.2 times the size and fully transparent.
        self->setTransform(ui::AffineTransform::scale(1.2, 1.2));
        self->setAlpha(0);
        runShow(*self, self->m_animationDuration, false, [&] {
            self->setTransform({});
            self->setAlpha(1);
        });
    };
}

PwPopupView::PwPopupBlock PwPopupView::alertHideAnimation() {
    return [](PwPopupView& popup) {
        auto self = std::static_pointer_cast<PwPopupView>(popup.sharedView());
        runHide(*self, self->m_animationDuration, [&] { self->setAlpha(0); });
    };
}

PwPopupView::PwPopupBlock PwPopupView::sheetShowAnimation() {
    return [](PwPopupView& popup) {
        auto self = std::static_pointer_cast<PwPopupView>(popup.sharedView());
        auto host = self->m_attachedView;
        self->place([&](PwPopupView& p) {
            lay_updateConstraints(p.sharedView(), [&](LayConstraintMaker& make) {
                make.centerX().equalTo(host);
                // In a host 800 high the bottom edge starts at 1600, so a sheet 300 high begins at
                // 1300, below the host, and slides up until its bottom is at 800.
                make.bottom().equalTo(lay_bottom(host)).offset(host->frame().height());
            });
        });
        runShow(*self, self->m_animationDuration, false, [&] {
            lay_updateConstraints(self,
                                  [&](LayConstraintMaker& make) { make.bottom().equalTo(lay_bottom(host)).offset(0); });
            // Laying out inside the changes block is what animates the move; left to a later
            // layout pass, the sheet would jump.
            self->layoutIfNeeded();
        });
    };
}

PwPopupView::PwPopupBlock PwPopupView::sheetHideAnimation() {
    return [](PwPopupView& popup) {
        auto self = std::static_pointer_cast<PwPopupView>(popup.sharedView());
        auto host = self->m_attachedView;
        runHide(*self, self->m_animationDuration, [&] {
            // A popup that was never placed shares no view tree with the host, so no constraint
            // can tie them; runHide still calls the completion block.
            if (self->superview()) {
                lay_updateConstraints(self, [&](LayConstraintMaker& make) {
                    make.bottom().equalTo(lay_bottom(host)).offset(host->frame().height());
                });
                self->layoutIfNeeded();
            }
        });
    };
}

PwPopupView::PwPopupBlock PwPopupView::customShowAnimation() {
    return [](PwPopupView& popup) {
        auto self = std::static_pointer_cast<PwPopupView>(popup.sharedView());
        auto host = self->m_attachedView;
        self->place([&](PwPopupView& p) {
            lay_updateConstraints(p.sharedView(), [&](LayConstraintMaker& make) {
                // In a host 800 high the centre starts at 400 - 800 = -400 and lands at 400, or at
                // 292 when raised for a keyboard.
                make.center().equalTo(host).centerOffset({ 0, -host->bounds().height() });
            });
        });
        runShow(*self, self->m_animationDuration, true, [&] {
            lay_updateConstraints(self, [&](LayConstraintMaker& make) {
                make.center().equalTo(host).centerOffset({ 0, -raiseOf(*self) });
            });
            self->layoutIfNeeded();
        });
    };
}

PwPopupView::PwPopupBlock PwPopupView::customHideAnimation() {
    return [](PwPopupView& popup) {
        auto self = std::static_pointer_cast<PwPopupView>(popup.sharedView());
        auto host = self->m_attachedView;
        // Takes a fixed 0.3 seconds, not the popup's own duration. In a host 800 high the centre
        // moves down to 400 + 800 = 1200.
        runHide(*self, 0.3, [&] {
            if (self->superview()) {
                lay_updateConstraints(self, [&](LayConstraintMaker& make) {
                    make.center().equalTo(host).centerOffset({ 0, host->bounds().height() });
                });
                self->layoutIfNeeded();
            }
        });
    };
}
