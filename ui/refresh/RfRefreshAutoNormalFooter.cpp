/*
 * Spins the indicator while refreshing and stops it on idle or no more data; other states leave it
 * alone.
 */
#include "ui/refresh/RfRefreshAutoNormalFooter.h"

#include "ui/refresh/RfExtensions.h"

void RfRefreshAutoNormalFooter::placeSubviews() {
    RfRefreshAutoStateFooter::placeSubviews();
    // Depends on the title setting, so changing that setting must trigger a new layout.
    placeIndicator(!refreshingTitleHidden(), false);
}

void RfRefreshAutoNormalFooter::setState(RfRefreshState state) {
    if (state == this->state()) {
        return;
    }
    RfRefreshAutoStateFooter::setState(state);
    if (state == RfRefreshStateRefreshing) {
        loadingView()->startAnimating();
    } else if (state == RfRefreshStateIdle || state == RfRefreshStateNoMoreData) {
        loadingView()->stopAnimating();
    }
}
