#pragma once

#include "screens/unlinked/StockLists.h"
#include "screens/unlinked/UnlinkedCommon.h"

#include "core/KQBaseViewController.h"

#include <memory>
#include <string>

namespace ui {
class Button;
class Control;
class Label;
class View;
} // namespace ui
class KQFlowStockTwoView;
class KQFlowStockTwoCell;
class KQProgressView;

// The single-page exchange and recharge screens: a white bar of three carrier tabs
// "移动", "联通", "电信" under the navigation bar, the package grid below it and a
// bottom bar with "合计:" and one button. The subclass builds what lies between and
// answers choices, tab changes and the button.
//
// Design notes:
//  1. Tabs are tagged 100, 101, 102 for China Mobile, China Unicom and China Telecom
//     (tab index 0, 1, 2; carrier codes "1", "3", "2"); -1 means no tab is chosen.
//  2. The stocked packages are asked for once, at load, behind a loading overlay that
//     goes with the answer or after 3 s. Every answer replaces the three lists
//     (StockLists) and the grid shows the list of the chosen tab.
class CarrierBarScreen : public KQBaseViewController {
public:
    ~CarrierBarScreen() override;

    void viewDidLoad() override;

    void createButton();
    void getDataFormServer();
    void createBottomView(const std::string& buttonTitle);
    void getFlowStock(const fnd::Json& packages);
    void buttonClick(ui::Control& sender);

    // The chosen tab (design note 1) and its carrier code ("" for none).
    int shownIndex() const { return m_shownIndex; }
    std::string shownIsp() const;
    static std::string ispOfIndex(int index);
    bool isNetworkOK() const { return m_isNetworkOK; }
    StockLists& lists() { return m_lists; }
    const std::shared_ptr<KQFlowStockTwoView>& flowStockTwoView();
    const std::shared_ptr<ui::View>& lineView() const { return m_lineView; }
    const std::shared_ptr<ui::Label>& sumLabel() const { return m_sumLabel; }
    const std::shared_ptr<ui::Button>& bottomButton() const { return m_bottomButton; }
    const std::shared_ptr<KQProgressView>& proView() const { return m_proView; }

protected:
    // The tab chosen when the screen opens (-1: none).
    virtual int firstTab() const { return 0; }
    // The grid's kind, top and height.
    virtual int64_t gridType() const = 0;
    virtual double gridTop() const { return 108; }
    virtual double gridHeight() const = 0;
    // Width of the total label in the bottom bar.
    virtual double sumWidth() const { return 100; }
    virtual void chose(KQFlowStockTwoCell& tile) = 0;
    virtual void bottomButtonPressed() = 0;
    // The chosen tab changed (shownIndex() is the new one).
    virtual void tabChanged() {}
    // Shows the list of the chosen tab in the grid (nothing with no tab chosen).
    void showShownList();
    unlinked::Observers& observers() { return m_observers; }

private:
    StockLists m_lists;
    int m_shownIndex { 0 };
    bool m_isNetworkOK { false };
    double m_buttonWidth { 0 };
    double m_spaceBut { 10 };
    double m_lineHeight { 3 };
    std::shared_ptr<ui::View> m_tabBar;
    std::shared_ptr<ui::View> m_lineView;
    std::shared_ptr<KQFlowStockTwoView> m_flowStockTwoView;
    std::shared_ptr<ui::Label> m_sumLabel;
    std::shared_ptr<ui::Button> m_bottomButton;
    std::shared_ptr<KQProgressView> m_proView;
    unlinked::Observers m_observers;
};
