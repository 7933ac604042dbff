/*
 * Keeps a footer below the visible area and starts a refresh when the user pulls past its full
 * height and lets go. Offset changes move the state between idle and pulling during the drag, and
 * the release starts the refresh. setState() then opens a bottom inset for the footer, calls the
 * owner once that animation ends, and takes the same amount away when the refresh is over. The
 * position and offset sums use the original inset, without the footer's own share.
 */
#include "ui/refresh/RfRefreshBackFooter.h"

#include "platform/ui/ViewAnimation.h"
#include "ui/refresh/RfExtensions.h"
#include "ui/refresh/RfScrollViewAdditions.h"

#include <algorithm>

void RfRefreshBackFooter::willMoveToSuperview(ui::View* newSuperview) {
    RfRefreshFooter::willMoveToSuperview(newSuperview);
    if (newSuperview && scrollView().get() == newSuperview) {
        placeBelowContent();
    }
}

void RfRefreshBackFooter::scrollViewContentSizeDidChange(ui::Size oldSize, ui::Size newSize) {
    RfRefreshFooter::scrollViewContentSizeDidChange(oldSize, newSize);
    placeBelowContent();
}

void RfRefreshBackFooter::placeBelowContent() {
    auto scroll = scrollView();
    if (!scroll) {
        return;
    }
    // Right under the content, or at the bottom edge of the visible area when the content
    // is shorter than it.
    const ui::EdgeInsets& inset = scrollViewOriginalInset();
    const double ignored = ignoredScrollViewContentInsetBottom();
    const double contentHeight = rf_contentH(*scroll) + ignored;
    // With a frame of 600 and insets of 64 and 49, 487 points are visible: content of 300 puts the
    // footer at 487, content of 1000 puts it at 1000. The ignored part is added to both heights,
    // so it moves the footer down in either case.
    const double visibleHeight = rf_h(*scroll) - inset.top - inset.bottom + ignored;
    setRf_y(*this, std::max(contentHeight, visibleHeight));
}

double RfRefreshBackFooter::heightForContentBreakView() const {
    auto scroll = scrollView();
    if (!scroll) {
        return 0;
    }
    const ui::EdgeInsets& inset = scrollViewOriginalInset();
    // How far the content exceeds the visible height, negative when it is shorter: 1000 - 487 =
    // 513, or 300 - 487 = -187.
    return rf_contentH(*scroll) - (rf_h(*scroll) - inset.bottom - inset.top);
}

double RfRefreshBackFooter::happenOffsetY() const {
    const double deltaH = heightForContentBreakView();
    // The offset at which the footer's top edge reaches the visible bottom: 513 - 64 = 449 for the
    // long content, and the resting offset -64 for the short one.
    return deltaH > 0 ? deltaH - scrollViewOriginalInset().top : -scrollViewOriginalInset().top;
}

void RfRefreshBackFooter::scrollViewContentOffsetDidChange(ui::Point oldOffset, ui::Point newOffset) {
    RfRefreshFooter::scrollViewContentOffsetDidChange(oldOffset, newOffset);
    auto scroll = scrollView();
    if (!scroll || state() == RfRefreshStateRefreshing) {
        return;
    }
    // Picks up inset changes made by the owner. It must not run while refreshing, when the inset
    // also contains the footer's height.
    setScrollViewOriginalInset(scroll->contentInset());
    const double offsetY = rf_offsetY(*scroll);
    const double happen = happenOffsetY();
    if (offsetY <= happen) {
        return; // out of view
    }
    const double height = rf_h(*this);
    // 0 when the footer begins to show, 1 when all of it does: with height 44, offset 471 gives 22
    // / 44 = 0.5.
    const double percent = (offsetY - happen) / height;
    if (state() == RfRefreshStateNoMoreData) {
        setPullingPercent(percent);
        return;
    }
    if (scroll->isDragging()) {
        setPullingPercent(percent);
        // In the same example 449 + 44 = 493; dragging back to it or below before letting go
        // cancels the pull.
        const double pullingThreshold = happen + height;
        if (state() == RfRefreshStateIdle && offsetY > pullingThreshold) {
            setState(RfRefreshStatePulling);
        } else if (state() == RfRefreshStatePulling && offsetY <= pullingThreshold) {
            setState(RfRefreshStateIdle);
        }
    } else if (state() == RfRefreshStatePulling) {
        // No longer dragging but still pulling: the user let go beyond the threshold.
        beginRefreshing();
    } else if (percent < 1) {
        setPullingPercent(percent);
    }
}

void RfRefreshBackFooter::setState(RfRefreshState state) {
    // Kept from before the base call, because only a refresh has an inset to give back; a
    // cancelled pull has none.
    const RfRefreshState old = this->state();
    if (state == old) {
        return;
    }
    RfRefreshFooter::setState(state);
    auto scroll = scrollView();
    if (!scroll) {
        return;
    }
    std::weak_ptr<RfRefreshComponent> weak = weakComponent();
    if (state == RfRefreshStateRefreshing) {
        // Compared at the end of the refresh to tell whether rows were added.
        m_lastRefreshCount = rf_totalDataCount(*scroll);
        ui::ViewAnimation::animate(
            RfRefreshFastAnimationDuration,
            [&] {
                // Long content gets a bottom inset of 44 + 49 = 93 and offset 493. Short content
                // gets 93 + 187 = 280 and offset -64 + 44 = -20. Both offsets are exactly the end
                // of the new scroll range, so the footer stays in full view.
                const double height = rf_h(*this);
                double bottom = height + scrollViewOriginalInset().bottom;
                const double deltaH = heightForContentBreakView();
                if (deltaH < 0) {
                    bottom -= deltaH; // keep the footer at the bottom edge of short content
                }
                // The difference is stored, not the old inset, so a bottom inset changed during
                // the refresh keeps that change when this amount is subtracted.
                m_lastBottomDelta = bottom - rf_insetB(*scroll);
                setRf_insetB(*scroll, bottom);
                setRf_offsetY(*scroll, happenOffsetY() + height);
            },
            [weak](bool) {
                if (auto self = std::static_pointer_cast<RfRefreshBackFooter>(weak.lock())) {
                    self->executeRefreshingCallback();
                }
            });
    } else if ((state == RfRefreshStateIdle || state == RfRefreshStateNoMoreData) && old == RfRefreshStateRefreshing) {
        ui::ViewAnimation::animate(
            RfRefreshSlowAnimationDuration,
            [&] {
                setRf_insetB(*scroll, rf_insetB(*scroll) - m_lastBottomDelta);
                if (automaticallyChangeAlpha()) {
                    setAlpha(0.0);
                }
            },
            [weak](bool) {
                if (auto self = weak.lock()) {
                    self->setPullingPercent(0.0);
                }
            });
        // New rows below: setting the offset again stops the spring back over them.
        if (heightForContentBreakView() > 0 && rf_totalDataCount(*scroll) != m_lastRefreshCount) {
            setRf_offsetY(*scroll, rf_offsetY(*scroll));
        }
    }
}

void RfRefreshBackFooter::endRefreshing() {
    // The qualified call skips virtual dispatch; a plain endRefreshing() would come back to this
    // override.
    afterCollectionViewSettles([](RfRefreshComponent& self) { self.RfRefreshComponent::endRefreshing(); });
}

void RfRefreshBackFooter::noticeNoMoreData() {
    // The cast holds because the component passed in is this footer.
    afterCollectionViewSettles(
        [](RfRefreshComponent& self) { static_cast<RfRefreshBackFooter&>(self).endRefreshingWithNoMoreData(); });
}
