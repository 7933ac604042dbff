#pragma once

#include "screens/unlinked/UnlinkedCommon.h"

#include "platform/ui/ViewController.h"

#include <memory>
#include <string>

namespace ui {
class Button;
class Control;
class Label;
class ScrollView;
} // namespace ui

// The second step of the two-step exchange: the chosen package with its value, the
// user's discount and the discounted amount, and the button "兑换" that sends the
// exchange. On the answer to its own exchange it tells the application (flow changed),
// then the choosing screen ("duihuanSuccess"), and returns to it.
class KQExchangeNextViewController : public ui::ViewController {
public:
    KQExchangeNextViewController();
    ~KQExchangeNextViewController() override;

    // Set by the opener before the screen loads.
    const std::string& flowNum() const { return m_flowNum; } // the package's code
    void setFlowNum(std::string code) { m_flowNum = std::move(code); }
    const std::string& liuliangNum() const { return m_liuliangNum; } // its size in MB
    void setLiuliangNum(std::string volume) { m_liuliangNum = std::move(volume); }
    const std::string& flowBalance() const { return m_flowBalance; } // its value before the discount
    void setFlowBalance(std::string price) { m_flowBalance = std::move(price); }
    const std::string& flowYue() const { return m_flowYue; } // the remaining-data text
    void setFlowYue(std::string text) { m_flowYue = std::move(text); }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

    void setBackButton();
    void getDataFormDataBase();
    void createTopView();
    void createMidView();
    void createVIewOfDisplayFlowAndLanbi();
    void createConifrmButton();
    void createBottomView();

    // "兑换": sends the exchange unless this screen's exchange is still under way.
    void buttonClick(ui::Control& sender);
    void HandleExchangeSuccess();
    void updateData();
    void backAction();

    const std::string& lanBiBalance() const { return m_lanBiBalance; }
    const std::string& discount() const { return m_discount; }
    // The texts the screen works out.
    static std::string rateText(const std::string& volume, const std::string& price);
    static std::string amountText(const std::string& discount, const std::string& price);

    const std::shared_ptr<ui::ScrollView>& scrollView();

private:
    std::string m_flowNum;
    std::string m_liuliangNum;
    std::string m_flowBalance;
    std::string m_flowYue;
    std::string m_lanBiBalance;
    std::string m_discount; // the stored percentage, as text
    std::shared_ptr<ui::ScrollView> m_scrollView;
    unlinked::Observers m_observers;
    unlinked::RequestInFlight m_exchange;
};
