#pragma once

#include "ui/refresh/RfRefreshBackStateFooter.h"
#include "ui/refresh/RfRefreshParts.h"

// The back state footer with frame animations: pulling steps through the idle frames, the
// pulling and refreshing states play theirs, and no-more-data hides them.
class RfRefreshBackGifFooter
    : public RfWithFrames<RfFooterFactories<RfRefreshBackGifFooter, RfRefreshBackStateFooter>> {
public:
    void setPullingPercent(double percent) override;
    void setState(RfRefreshState state) override;

protected:
    void placeSubviews() override;
};
