#pragma once

#include "ui/refresh/RfRefreshParts.h"
#include "ui/refresh/RfRefreshStateHeader.h"

// The state header with an arrow that turns when the pull is far enough and an activity
// indicator that spins while refreshing. The list screens' header:
//   setRf_header(*table, RfRefreshNormalHeader::headerWithRefreshingTarget(self, &Screen::reload));
class RfRefreshNormalHeader : public RfWithArrow<RfHeaderFactories<RfRefreshNormalHeader, RfRefreshStateHeader>> {
public:
    void setState(RfRefreshState state) override;

protected:
    void placeSubviews() override;
};
