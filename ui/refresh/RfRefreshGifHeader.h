#pragma once

#include "ui/refresh/RfRefreshParts.h"
#include "ui/refresh/RfRefreshStateHeader.h"

// The state header with frame animations: pulling steps through the idle frames, the
// pulling and refreshing states play theirs.
class RfRefreshGifHeader : public RfWithFrames<RfHeaderFactories<RfRefreshGifHeader, RfRefreshStateHeader>> {
public:
    void setPullingPercent(double percent) override;
    void setState(RfRefreshState state) override;

protected:
    void placeSubviews() override;
};
