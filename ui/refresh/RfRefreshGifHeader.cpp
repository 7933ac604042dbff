/*
 * Ties the frame animations to the state header: the base reacts first, then m_frames steps,
 * plays, stops or is laid out.
 */
#include "ui/refresh/RfRefreshGifHeader.h"

#include "platform/ui/Label.h"
#include "ui/refresh/RfExtensions.h"

void RfRefreshGifHeader::setPullingPercent(double percent) {
    RfRefreshStateHeader::setPullingPercent(percent);
    // Once a refresh's closing animation is over, the base header sets the percent to 0.0, so the
    // idle frames are stepped then too.
    if (state() == RfRefreshStateIdle) {
        m_frames.stepIdleFrames(percent, *this);
    }
}

void RfRefreshGifHeader::setState(RfRefreshState state) {
    if (state == this->state()) {
        return;
    }
    RfRefreshStateHeader::setState(state);
    if (state == RfRefreshStatePulling || state == RfRefreshStateRefreshing) {
        m_frames.play(state, *this);
    } else if (state == RfRefreshStateIdle) {
        m_frames.stop();
    }
}

void RfRefreshGifHeader::placeSubviews() {
    RfRefreshStateHeader::placeSubviews();
    // The flag is true only when both labels are hidden; one visible label is enough to clear it.
    m_frames.place(*this, stateLabel()->isHidden() && lastUpdatedTimeLabel()->isHidden());
}
