/*
 * Drives an arrow and an activity indicator from the refresh state, on top of the titles of its
 * base class. While the user pulls, the arrow is visible and turns between its two directions;
 * while refreshing, it is hidden and the indicator spins. setState lets the base class act first,
 * then picks one branch per state. Leaving a refresh has a branch of its own, which fades the
 * indicator and shows the arrow again once the fade has ended.
 */
#include "ui/refresh/RfRefreshNormalHeader.h"

#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/ViewAnimation.h"
#include "ui/refresh/RfExtensions.h"

#include <numbers>

namespace {

// Just short of a half turn, so the arrow always turns back the way it came.
const ui::AffineTransform kHeaderArrowTurned = ui::AffineTransform::rotation(0.000001 - std::numbers::pi);

} // namespace

void RfRefreshNormalHeader::placeSubviews() {
    RfRefreshStateHeader::placeSubviews();
    placeIndicator(!stateLabel()->isHidden(), true);
}

void RfRefreshNormalHeader::setState(RfRefreshState state) {
    // Read before the base call, because the Idle branches below depend on the state being left.
    const RfRefreshState old = this->state();
    if (state == old) {
        return;
    }
    RfRefreshStateHeader::setState(state);
    auto arrow = arrowView();
    auto loading = loadingView();
    if (state == RfRefreshStateIdle && old == RfRefreshStateRefreshing) {
        // No animation is needed here: the Refreshing branch has hidden the arrow, and it
        // reappears only when the fade completes.
        arrow->setTransform(ui::AffineTransform::identity());
        // The completion runs after the fade, when the header may be gone, so it must not keep a
        // plain pointer.
        std::weak_ptr<RfRefreshComponent> weak = weakComponent();
        ui::ViewAnimation::animate(
            RfRefreshSlowAnimationDuration, [&] { loading->setAlpha(0.0); },
            [weak](bool) {
                auto self = std::static_pointer_cast<RfRefreshNormalHeader>(weak.lock());
                // A refresh begun meanwhile keeps its spinning indicator.
                if (!self || self->state() != RfRefreshStateIdle) {
                    return;
                }
                auto indicator = self->loadingView();
                // The fade left the alpha at 0; stopping hides the indicator anyway, so full alpha
                // can be restored.
                indicator->setAlpha(1.0);
                indicator->stopAnimating();
                self->arrowView()->setHidden(false);
            });
    } else if (state == RfRefreshStateIdle) {
        loading->stopAnimating();
        arrow->setHidden(false);
        ui::ViewAnimation::animate(RfRefreshFastAnimationDuration,
                                   [&] { arrow->setTransform(ui::AffineTransform::identity()); });
    } else if (state == RfRefreshStatePulling) {
        loading->stopAnimating();
        arrow->setHidden(false);
        ui::ViewAnimation::animate(RfRefreshFastAnimationDuration, [&] { arrow->setTransform(kHeaderArrowTurned); });
    } else if (state == RfRefreshStateRefreshing) {
        loading->setAlpha(1.0);
        loading->startAnimating();
        arrow->setHidden(true);
    }
}
