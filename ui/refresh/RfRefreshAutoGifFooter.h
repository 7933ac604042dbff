#pragma once

#include "ui/refresh/RfRefreshAutoStateFooter.h"
#include "ui/refresh/RfRefreshParts.h"

// The automatic state footer with frames that play while refreshing.
class RfRefreshAutoGifFooter
    : public RfWithFrames<RfFooterFactories<RfRefreshAutoGifFooter, RfRefreshAutoStateFooter>> {
public:
    void setState(RfRefreshState state) override;

protected:
    void placeSubviews() override;
};
