/*
 * Sets up a screen that leaves its offers to an ExchangeList and adds a bar button leading to a
 * second exchange screen. viewDidLoad makes the list before it calls getDataFormNet, which uses
 * m_list without a null check.
 */
#include "screens/unlinked/KQNewExchangeViewController.h"

#include "screens/unlinked/ExchangeList.h"
#include "screens/unlinked/KQflowToLbController.h"
#include "screens/unlinked/UnlinkedViews.h"

#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Button.h"
#include "platform/ui/NavigationController.h"
#include "ui/widgets/Palette.h"

using namespace unlinked;

void KQNewExchangeViewController::viewDidLoad() {
    KQBaseViewController::viewDidLoad();
    setTitle("兑成岚币");
    view()->setBackgroundColor(colorFromHexString("ffffff"));
    double w = screenWidth();
    double h = screenHeight();
    // The list keeps 12 free at each side and runs from 80 down to the bottom edge: on a 375 by
    // 667 screen it is 351 by 587.
    m_list =
        ExchangeList::make({ "1", "duihuanSuccess", "你确定要兑换吗?", "NewCell", { 12, 80, w - 24, h - 80 } }, view());
    getDataFormNet();
    auto records = makeRecordsButton();
    onTap<KQNewExchangeViewController>(
        records, std::static_pointer_cast<KQNewExchangeViewController>(sharedController()),
        [](KQNewExchangeViewController& screen, ui::Control&) { screen.ButonSetDidClicked(); });
    navigationItem().setRightBarButtonItem(ui::BarButtonItem::makeWithCustomView(records));
}

void KQNewExchangeViewController::getDataFormNet() {
    m_list->tableView();
    m_list->fetch();
}

void KQNewExchangeViewController::ButonSetDidClicked() {
    // Outside a navigation stack the tap does nothing.
    if (ui::NavigationController* stack = navigationController()) {
        stack->pushViewController(std::make_shared<KQflowToLbController>(), true);
    }
}
