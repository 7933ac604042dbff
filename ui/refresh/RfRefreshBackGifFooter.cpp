/*
 * Keeps the frame animation in step with the pull and the state: the base footer handles each call
 * first, then m_frames steps or plays, or the view is hidden, to match.
 */
#include "ui/refresh/RfRefreshBackGifFooter.h"

#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"

void RfRefreshBackGifFooter::setPullingPercent(double percent) {
    RfRefreshBackStateFooter::setPullingPercent(percent);
    if (state() == RfRefreshStateIdle) {
        m_frames.stepIdleFrames(percent, *this);
    }
}

void RfRefreshBackGifFooter::setState(RfRefreshState state) {
    if (state == this->state()) {
        return;
    }
    RfRefreshBackStateFooter::setState(state);
    if (state == RfRefreshStatePulling || state == RfRefreshStateRefreshing) {
        if (m_frames.play(state, *this)) {
            gifView()->setHidden(false);
        }
    } else if (state == RfRefreshStateIdle) {
        // No-more-data hides the view, so a return to idle, as from resetNoMoreData(), has to show
        // it again.
        gifView()->setHidden(false);
    } else if (state == RfRefreshStateNoMoreData) {
        gifView()->setHidden(true);
    }
}

void RfRefreshBackGifFooter::placeSubviews() {
    RfRefreshBackStateFooter::placeSubviews();
    m_frames.place(*this, stateLabel()->isHidden());
}
