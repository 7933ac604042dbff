#pragma once

#include "screens/unlinked/StockLists.h"
#include "screens/unlinked/UnlinkedCommon.h"

#include "platform/ui/ViewController.h"

#include <array>
#include <memory>
#include <string>

namespace ui {
class Button;
class Control;
class ImageView;
class Label;
class NavigationController;
class ScrollView;
class View;
} // namespace ui
class KQFlowStockTwoView;
class KQFlowStockTwoCell;
class PvProgressHUD;

// The page the two-step exchange and the tabbed recharge share: a picture header with
// the account's used and remaining data, three carrier tabs over the package grid, and a
// bottom panel with one button. The navigation bar is hidden; the page draws its own
// back button. The subclass gives the texts and reacts to choices and tab changes.
//
// Design notes:
//  1. The page asks for the stocked packages once, at load, behind a progress HUD that
//     goes with the answer or after 3 s; every answer replaces the three lists
//     (StockLists) and the grid shows the list of the chosen tab.
//  2. The tabs are tagged 10, 11, 12 (China Mobile, China Unicom, China Telecom), their
//     icons 100-102 and their titles 1000-1002.
//  3. The grid is built on first use (the answer, the time-out, a tab or a removal).
class CarrierTabsPage : public ui::ViewController {
public:
    struct Texts {
        const char* title;               // on the header picture
        std::array<const char*, 3> tabs; // China Mobile, China Unicom, China Telecom
        const char* button;              // the bottom panel's button
        double ratio;                    // header height per point of width on 375-point screens
        double captionY, captionHeight;  // the strip's caption label
        double captionFont375 { 16 };    // its font size on 375-point screens
    };

    explicit CarrierTabsPage(Texts texts);
    ~CarrierTabsPage() override;

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

    void createButton();
    void createMyView();
    void getDataFormServer();
    void createButtonOfVoucher();
    void getFlowStockFormServer();
    void getFlowStock(const fnd::Json& packages);
    void buttonClick(ui::Control& sender);
    void updateData();
    void backToController();

    // The carrier code ("1", "3", "2") of the chosen tab.
    const std::string& shownIsp() const { return m_shownIsp; }
    bool isNetworkOK() const { return m_isNetworkOK; }
    StockLists& lists() { return m_lists; }
    const std::shared_ptr<KQFlowStockTwoView>& flowStockTwoView();
    const std::shared_ptr<ui::ScrollView>& scrollView();
    const std::shared_ptr<ui::Label>& yiyongNum() const { return m_yiyongNum; }
    const std::shared_ptr<ui::Label>& shengyuNum() const { return m_shengyuNum; }
    const std::shared_ptr<ui::View>& lineView() const { return m_lineView; }
    const std::shared_ptr<ui::Button>& voucherButton() const { return m_voucherButton; }
    const std::shared_ptr<ui::View>& bottomPanel() const { return m_bottomPanel; }
    double butWdith() const { return m_butWdith; }
    double widthLA() const { return m_widthLA; }

    // The package chosen in the grid; an empty code means none.
    struct Choice {
        std::string code;
        std::string isp;   // its carrier code
        std::string title; // its size in MB
        std::string price; // its value before the discount
    };
    const Choice& choice() const { return m_choice; }
    const std::string& chosenCode() const { return m_choice.code; }

protected:
    // The grid's choice (kept in choice()), the button, a tab change (before the grid
    // shows the tab's list; it clears the choice).
    virtual void chose(KQFlowStockTwoCell& tile);
    virtual void voucherButton() = 0;
    virtual void tabChanged() { clearChoice(); }
    void clearChoice() { m_choice = {}; }
    // Pushes the next step for the chosen package; the page then takes that step's
    // success for that package alone.
    void pushStepForChoice(const std::shared_ptr<ui::ViewController>& step);
    // The step this page opened succeeded: its package leaves its carrier's list and the
    // choice clears. Nothing when no step of this page is open.
    void stepSucceeded();
    // Shows the list of the chosen tab in the grid.
    void showShownList();
    unlinked::Observers& observers() { return m_observers; }

private:
    Texts m_texts;
    StockLists m_lists;
    Choice m_choice;
    Choice m_stepPackage; // the package the open step holds; empty code: no step open
    std::string m_shownIsp { "1" };
    bool m_isNetworkOK { false };
    double m_butWdith { 0 };
    double m_spaceBut { 10 };
    double m_widthLA { 0 };
    std::shared_ptr<ui::ScrollView> m_scrollView;
    std::shared_ptr<ui::ImageView> m_topImageView;
    std::shared_ptr<KQFlowStockTwoView> m_flowStockTwoView;
    std::shared_ptr<ui::View> m_tabsPanel;
    std::shared_ptr<ui::View> m_lineView;
    std::shared_ptr<ui::Label> m_yiyongNum;
    std::shared_ptr<ui::Label> m_shengyuNum;
    std::shared_ptr<ui::View> m_bottomPanel;
    std::shared_ptr<ui::Button> m_voucherButton;
    std::shared_ptr<PvProgressHUD> m_hud;
    std::weak_ptr<ui::NavigationController> m_stack; // the stack the page last appeared in
    unlinked::Observers m_observers;
};
