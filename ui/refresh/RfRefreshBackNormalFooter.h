#pragma once

#include "ui/refresh/RfRefreshBackStateFooter.h"
#include "ui/refresh/RfRefreshParts.h"

// The back state footer with an arrow (turned half a turn against the header's) and an
// activity indicator. The list screens' footer:
//   setRf_footer(*table, RfRefreshBackNormalFooter::footerWithRefreshingTarget(self, &Screen::loadMore));
class RfRefreshBackNormalFooter
    : public RfWithArrow<RfFooterFactories<RfRefreshBackNormalFooter, RfRefreshBackStateFooter>> {
public:
    void setState(RfRefreshState state) override;

protected:
    void placeSubviews() override;
};
