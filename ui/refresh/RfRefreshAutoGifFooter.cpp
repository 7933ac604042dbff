/*
 * Plays the frames while refreshing, and stops and hides them on idle or no more data.
 */
#include "ui/refresh/RfRefreshAutoGifFooter.h"

#include "platform/ui/ImageView.h"

void RfRefreshAutoGifFooter::setState(RfRefreshState state) {
    if (state == this->state()) {
        return;
    }
    RfRefreshAutoStateFooter::setState(state);
    if (state == RfRefreshStateRefreshing) {
        // The view is unhidden only when play() returns true; otherwise it stays as it was.
        if (m_frames.play(state, *this)) {
            gifView()->setHidden(false);
        }
    } else if (state == RfRefreshStateIdle || state == RfRefreshStateNoMoreData) {
        m_frames.stop();
        gifView()->setHidden(true);
    }
}

void RfRefreshAutoGifFooter::placeSubviews() {
    RfRefreshAutoStateFooter::placeSubviews();
    m_frames.place(*this, refreshingTitleHidden());
}
