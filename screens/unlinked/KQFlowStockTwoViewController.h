#pragma once

#include "screens/unlinked/CarrierTabsPage.h"

#include "platform/ui/AlertView.h"

#include <memory>
#include <string>

namespace ui {
class Label;
}

// Recharges a stocked package to the user's own number from carrier tabs over the
// package grid. Only a package of the login number's carrier can be recharged; the
// request goes after a confirmation, and on its answer the package leaves its list.
class KQFlowStockTwoViewController : public CarrierTabsPage, public ui::AlertViewDelegate {
public:
    KQFlowStockTwoViewController();

    void viewDidLoad() override;

    void clickedButton(ui::AlertView& alert, int64_t buttonIndex) override;
    // The answer to this screen's recharge: tells the application, then removes the package.
    void voucherSuccess();
    void updateView();

    const std::shared_ptr<ui::Label>& priceNum() const { return m_priceNum; }
    // The shown tab in carrier codes: 1 China Mobile, 3 China Unicom, 2 China Telecom.
    int64_t servicrType() const;

protected:
    void chose(KQFlowStockTwoCell& tile) override;
    void voucherButton() override;
    void tabChanged() override;

private:
    std::shared_ptr<ui::Label> m_priceNum;
    unlinked::RequestInFlight m_recharge;
};
