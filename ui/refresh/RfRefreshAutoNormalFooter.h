#pragma once

#include "ui/refresh/RfRefreshAutoStateFooter.h"
#include "ui/refresh/RfRefreshParts.h"

// The automatic state footer with an activity indicator that spins while refreshing.
class RfRefreshAutoNormalFooter
    : public RfWithIndicator<RfFooterFactories<RfRefreshAutoNormalFooter, RfRefreshAutoStateFooter>> {
public:
    void setState(RfRefreshState state) override;

protected:
    void placeSubviews() override;
};
