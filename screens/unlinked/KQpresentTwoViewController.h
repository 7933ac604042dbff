#pragma once

#include "screens/unlinked/CarrierTabsPage.h"

// The first step of the two-step gift: the account's used and remaining data, carrier
// tabs over the package grid and "立即赠送", which opens the receiver step with the
// chosen package. When that step reports its gift ("presentOk"), the package leaves its
// list and the choice clears.
class KQpresentTwoViewController : public CarrierTabsPage {
public:
    KQpresentTwoViewController();

    void viewDidLoad() override;

    // Opens the older one-page gift screen (no control of this screen is wired to it).
    void voucherButtonone();
    // The package gifted by the receiver step this screen opened leaves its list.
    void updateView() { stepSucceeded(); }

protected:
    void voucherButton() override;
};
