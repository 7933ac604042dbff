/*
 * Drives the arrow and the activity indicator from state changes, after the base footer has
 * reacted to the same change. The arrow shows in idle and pulling and turns between the two, while
 * the indicator takes its place during a refresh. When a refresh ends the indicator fades out
 * first, and a completion handler then brings the arrow back, so that handler has to look at the
 * state again.
 */
#include "ui/refresh/RfRefreshBackNormalFooter.h"

#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/ViewAnimation.h"
#include "ui/refresh/RfExtensions.h"

#include <numbers>

namespace {

// Just short of half a turn, so that turning to or from identity has one shorter way round; at
// exactly pi both directions would be equally long.
const ui::AffineTransform kFooterArrowTurned = ui::AffineTransform::rotation(0.000001 - std::numbers::pi);

} // namespace

void RfRefreshBackNormalFooter::placeSubviews() {
    RfRefreshBackStateFooter::placeSubviews();
    placeIndicator(!stateLabel()->isHidden(), true);
}

void RfRefreshBackNormalFooter::setState(RfRefreshState state) {
    // Read before the base call, which overwrites it; afterwards the end of a refresh could not be
    // told from a dropped pull.
    const RfRefreshState old = this->state();
    if (state == old) {
        return;
    }
    RfRefreshBackStateFooter::setState(state);
    auto arrow = arrowView();
    auto loading = loadingView();
    if (state == RfRefreshStateIdle && old == RfRefreshStateRefreshing) {
        arrow->setTransform(kFooterArrowTurned);
        std::weak_ptr<RfRefreshComponent> weak = weakComponent();
        ui::ViewAnimation::animate(
            RfRefreshSlowAnimationDuration, [&] { loading->setAlpha(0.0); },
            [weak](bool) {
                auto self = std::static_pointer_cast<RfRefreshBackNormalFooter>(weak.lock());
                if (!self) {
                    return;
                }
                auto indicator = self->loadingView();
                // Restored whatever the state is by now, because the next refresh reuses this
                // indicator and would otherwise spin unseen.
                indicator->setAlpha(1.0);
                // Only while still idle: after a no-more-data (or a new refresh) within the
                // fade the arrow stays hidden and the indicator as that state left it.
                if (self->state() == RfRefreshStateIdle) {
                    indicator->stopAnimating();
                    self->arrowView()->setHidden(false);
                }
            });
    } else if (state == RfRefreshStateIdle) {
        // Reached when a pull is dropped, when no-more-data is reset, and at set-up, where the old
        // state is 0.
        arrow->setHidden(false);
        loading->stopAnimating();
        ui::ViewAnimation::animate(RfRefreshFastAnimationDuration, [&] { arrow->setTransform(kFooterArrowTurned); });
    } else if (state == RfRefreshStatePulling) {
        arrow->setHidden(false);
        loading->stopAnimating();
        ui::ViewAnimation::animate(RfRefreshFastAnimationDuration,
                                   [&] { arrow->setTransform(ui::AffineTransform::identity()); });
    } else if (state == RfRefreshStateRefreshing) {
        arrow->setHidden(true);
        loading->startAnimating();
    } else if (state == RfRefreshStateNoMoreData) {
        arrow->setHidden(true);
        loading->stopAnimating();
    }
}
