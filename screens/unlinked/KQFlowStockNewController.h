#pragma once

#include "screens/unlinked/CarrierBarScreen.h"

#include "platform/ui/AlertView.h"

#include <memory>
#include <string>

// Recharges a stocked package to the own number on one page. It opens on the tab of the
// login number's carrier; another carrier's tab shows that carrier's packages but greys
// the button and says which carrier's packages to choose. After a confirmation it sends
// the recharge; on its answer the package leaves the grid and "流量充值成功" shows.
class KQFlowStockNewController : public CarrierBarScreen, public ui::AlertViewDelegate {
public:
    static constexpr double kMessageDelaySeconds = 0.5;

    void viewDidLoad() override;

    void profileSetDidClicked();
    void CallAlert();
    void ButtonPresent();
    void clickedButton(ui::AlertView& alert, int64_t buttonIndex) override;
    void voucherSuccess();
    void updateView();

    // The login number's carrier by the classifier: 0 China Mobile, 1 China Unicom, 2
    // China Telecom, -1 not a mobile number.
    int PhoneTypeNum() const { return m_PhoneTypeNum; }
    const std::string& chosenCode() const { return m_code; }

protected:
    int firstTab() const override { return m_PhoneTypeNum; }
    int64_t gridType() const override { return 3; }
    double gridHeight() const override;
    void chose(KQFlowStockTwoCell& tile) override;
    void bottomButtonPressed() override { ButtonPresent(); }
    void tabChanged() override;

private:
    int m_PhoneTypeNum { -1 };
    std::string m_code;
    std::string m_isp;
    unlinked::RequestInFlight m_recharge;
};
