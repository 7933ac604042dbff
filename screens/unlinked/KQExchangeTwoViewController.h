#pragma once

#include "screens/unlinked/CarrierTabsPage.h"

// The first step of the two-step exchange: the carrier tabs over the package grid and
// "立即兑换", which opens the confirmation with the chosen package. When the
// confirmation reports its exchange ("duihuanSuccess"), the package leaves the list.
class KQExchangeTwoViewController : public CarrierTabsPage {
public:
    KQExchangeTwoViewController();

    void viewDidLoad() override;

    // The package exchanged by the confirmation this screen opened leaves its list.
    void updateView() { stepSucceeded(); }

protected:
    void voucherButton() override;
};
