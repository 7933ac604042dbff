#pragma once

#include "screens/unlinked/CarrierTabsPage.h"

#include <memory>
#include <string>

// The first step of the two-step exchange: the carrier tabs over the package grid and
// "立即兑换", which opens the confirmation with the chosen package. When the
// confirmation reports its exchange ("duihuanSuccess"), the package leaves the list.
class KQExchangeTwoViewController : public CarrierTabsPage {
public:
    KQExchangeTwoViewController();

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

    // The package exchanged by the confirmation this screen opened leaves its list.
    void updateView();

    const std::string& chosenCode() const { return m_code; }

protected:
    void chose(KQFlowStockTwoCell& tile) override;
    void voucherButton() override;
    void tabChanged() override;

private:
    std::string m_code;  // the chosen package; empty: none
    std::string m_isp;   // its carrier code
    std::string m_title; // its size in MB
    std::string m_price; // its value before the discount
    int64_t m_indexNum { 0 };
    std::string m_confirmingCode; // the package the open confirmation holds
    std::string m_confirmingIsp;
};
