#pragma once

#include "screens/unlinked/CarrierBarScreen.h"

#include "platform/ui/AlertView.h"

#include <memory>
#include <string>

namespace ui {
class Label;
class View;
} // namespace ui
class KQpopView;

// Exchanges a stocked package for 岚币 on one page: carrier tabs over the package grid,
// the discount with a tip that opens the rule panel, the chosen size and amount, and
// "立即兑换", which sends the exchange after a confirmation.
class KQflowExchangeNewController : public CarrierBarScreen, public ui::AlertViewDelegate {
public:
    static constexpr double kMessageDelaySeconds = 0.5;
    static constexpr double kPopupSeconds = 0.5;

    void viewDidLoad() override;

    void createMidView();
    void createFlowAndLB();
    void ButtonPresent();
    void clickedButton(ui::AlertView& alert, int64_t buttonIndex) override;
    void HandleExchangeSuccess();
    void updateView();
    void imageTapone();
    void viewTapone();
    void hideview();

    // The amount a package of that price gives at the stored discount.
    static float amountOf(double discount, const std::string& price);

    const std::string& chosenCode() const { return m_code; }
    std::shared_ptr<KQflowStockModel> model() const { return m_model; }
    const std::shared_ptr<ui::Label>& NumOfFlow() const { return m_NumOfFlow; }
    const std::shared_ptr<ui::Label>& NumofLB() const { return m_NumofLB; }
    const std::shared_ptr<ui::Label>& LBNum() const { return m_LBNum; }
    const std::shared_ptr<KQpopView>& popView();
    const std::shared_ptr<ui::View>& bgView() const { return m_bgView; }

protected:
    int64_t gridType() const override { return 2; }
    double gridHeight() const override;
    double sumWidth() const override { return 120; }
    void chose(KQFlowStockTwoCell& tile) override;
    void bottomButtonPressed() override { ButtonPresent(); }
    void tabChanged() override;

private:
    void clearAmounts();
    void movePopup(double y);

    std::string m_code;
    std::string m_isp;
    std::shared_ptr<KQflowStockModel> m_model;
    std::shared_ptr<ui::Label> m_NumOfFlow;
    std::shared_ptr<ui::Label> m_NumofLB;
    std::shared_ptr<ui::Label> m_LBNum;
    std::shared_ptr<ui::View> m_bgView;
    std::shared_ptr<KQpopView> m_popView;
    std::shared_ptr<ui::View> m_popAbove; // the area above the panel that closes it
    unlinked::RequestInFlight m_exchange;
};
