/*
 * Shows one exchange list per carrier, side by side in a paged scroll view under three tabs. A tap
 * on a tab changes the content offset, and scrollViewDidScroll does the rest: it moves the
 * highlight and, when the offset lands on a page, has showPage add that page and start its fetch.
 * The 移动 page is the exception, added while the screen is built and fetching as it loads.
 * createButton runs before createScrollView, because the scroll callback uses the highlight and
 * the tab width it sets.
 */
#include "screens/unlinked/KQflowToLbController.h"

#include "screens/unlinked/ExchangeList.h"
#include "screens/unlinked/UnlinkedCommon.h"
#include "screens/unlinked/UnlinkedViews.h"

#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Button.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/ViewAnimation.h"
#include "platform/ui/ViewControllerRegistry.h"
#include "ui/widgets/Palette.h"

using namespace unlinked;

namespace {

// The tab box covers 70 to 110, so the pages start 15 points below it. The page heights subtract
// the same value, which keeps their foot at the screen's edge.
constexpr double kTop = 125;

} // namespace

void KQExchangePage::viewDidLoad() {
    ui::ViewController::viewDidLoad();
    view()->setBackgroundColor(ui::Color::whiteColor());
    double w = screenWidth();
    double h = screenHeight();
    m_list = ExchangeList::make(
        { m_kind.isp, m_kind.successName, m_kind.confirmMessage, m_kind.reuseIdentifier, { 0, 0, w, h - kTop } },
        view());
    m_list->tableView();
    // True for the 移动 page, which is on screen from the start and does not pass through showPage.
    if (m_kind.fetchAtLoad) {
        m_list->fetch();
    }
}

// The view has to be loaded first, since viewDidLoad creates m_list; fetching before that would go
// through a null pointer.
void KQExchangePage::firstShown() {
    loadViewIfNeeded();
    m_list->fetch();
}

// This page already fetches when it loads, so this call asks for the list once more.
void KQYDViewController::getDataFormNetYD() {
    firstShown();
}

void KQLTViewController::getDataFormNetLT() {
    firstShown();
}

void KQDXViewController::getDataFormNetDX() {
    firstShown();
}

void KQflowToLbController::viewDidLoad() {
    KQBaseViewController::viewDidLoad();
    view()->setBackgroundColor(ui::Color::whiteColor());
    setTitle("兑成岚币");
    createButton();
    createScrollView();
    auto records = makeRecordsButton();
    onTap<KQflowToLbController>(records, std::static_pointer_cast<KQflowToLbController>(sharedController()),
                                [](KQflowToLbController& screen, ui::Control&) { screen.ButonSetDidClicked(); });
    navigationItem().setRightBarButtonItem(ui::BarButtonItem::makeWithCustomView(records));
}

void KQflowToLbController::createButton() {
    double w = screenWidth();
    ui::Color orange = colorFromHexString("ff5100");
    m_tabBox = ui::View::make({ 12, 70, w - 24, 40 });
    m_tabBox->layer().setBorderWidth(1);
    m_tabBox->layer().setBorderColor(orange);
    m_tabBox->layer().setCornerRadius(5);
    m_tabBox->setClipsToBounds(true);
    view()->addSubview(m_tabBox);
    // The box keeps 12 points free on both sides: on a screen 320 wide this gives 296 / 3, about
    // 98.7 per tab.
    m_butWidth = (w - 24) / 3;
    m_backButView = ui::View::make({ 0, 0, m_butWidth, 40 });
    m_backButView->setBackgroundColor(orange);
    m_tabBox->addSubview(m_backButView);
    const char* titles[] = { "移动", "联通", "电信" };
    auto self = std::static_pointer_cast<KQflowToLbController>(sharedController());
    for (int i = 0; i < 3; ++i) {
        auto tab = ui::Button::make(ui::ButtonType::Custom, { i * m_butWidth, 0, m_butWidth, 40 });
        tab->setTitle(titles[i], ui::kControlStateNormal);
        tab->setTitleColor(colorFromHexString("323232"), ui::kControlStateNormal);
        // The tags 100 to 102 are how buttonCLickflowtoLb finds the tabs again and picks the page,
        // so the order must match the pages'.
        tab->setTag(100 + i);
        tab->setSelected(i == 0);
        onTap<KQflowToLbController>(
            tab, self, [](KQflowToLbController& screen, ui::Control& sender) { screen.buttonCLickflowtoLb(sender); });
        m_tabBox->addSubview(tab);
    }
    for (int i = 1; i <= 2; ++i) {
        auto divider = ui::View::make({ i * m_butWidth, 0, 1, 40 });
        divider->setBackgroundColor(orange);
        m_tabBox->insertSubview(divider, 9999);
    }
}

void KQflowToLbController::createScrollView() {
    double w = screenWidth();
    double h = screenHeight();
    m_mainscrollView = ui::ScrollView::make({ 0, kTop, w, h - kTop });
    // Three pages wide but just as high as the scroll view itself, so there is nothing to scroll
    // vertically.
    m_mainscrollView->setContentSize({ 3 * w, h - kTop });
    m_mainscrollView->setDelegate(std::static_pointer_cast<KQflowToLbController>(sharedController()));
    m_mainscrollView->setBounces(false);
    m_mainscrollView->setPagingEnabled(true);
    m_mainscrollView->setShowsHorizontalScrollIndicator(false);
    m_mainscrollView->setShowsVerticalScrollIndicator(false);
    view()->addSubview(m_mainscrollView);

    m_yidongVC = std::make_shared<KQYDViewController>();
    m_liantongVC = std::make_shared<KQLTViewController>();
    m_dianxinVC = std::make_shared<KQDXViewController>();
    // All three pages get their places here, at 0, w and 2w, but one view is added. The missing
    // superview of the other two is what showPage takes as "not shown yet".
    m_yidongVC->view()->setFrame({ 0, 0, w, h - kTop });
    m_liantongVC->view()->setFrame({ w, 0, w, h - kTop });
    m_dianxinVC->view()->setFrame({ 2 * w, 0, w, h - kTop });
    m_mainscrollView->addSubview(m_yidongVC->view());
}

void KQflowToLbController::ButonSetDidClicked() {
    auto records = ui::ViewControllerRegistry::make("KQHistoryViewController");
    ui::NavigationController* stack = navigationController();
    // The registry may not give a screen and the page may stand outside a navigation stack; in
    // both cases the tap has no effect.
    if (records && stack) {
        stack->pushViewController(records, true);
    }
}

// Clears the selection of the three tabs before setting the tapped one, so no record of the
// previous tab is needed.
void KQflowToLbController::buttonCLickflowtoLb(ui::Control& sender) {
    for (int i = 0; i < 3; ++i) {
        if (auto* tab = dynamic_cast<ui::Control*>(m_tabBox->viewWithTag(100 + i))) {
            tab->setSelected(false);
        }
    }
    sender.setSelected(true);
    double w = screenWidth();
    // On a screen 320 wide the tags 100, 101 and 102 give offsets 0, 320 and 640.
    double x = sender.tag() == 101 ? w : sender.tag() == 102 ? 2 * w : 0;
    // Set without animation, so the offset is at once the exact page position that
    // scrollViewDidScroll compares with.
    m_mainscrollView->setContentOffset({ x, 0 }, false);
}

// Being inside the scroll view serves as the flag for "already fetched": the first landing adds
// the page and fetches, and later ones leave its list alone.
void KQflowToLbController::showPage(KQExchangePage& page) {
    if (page.view()->superview() != m_mainscrollView.get()) {
        m_mainscrollView->addSubview(page.view());
        page.firstShown();
    }
}

void KQflowToLbController::moveHighlight(double x) {
    std::weak_ptr<ui::View> weak = m_backButView;
    double width = m_butWidth;
    ui::ViewAnimation::animate(kHighlightSeconds, [weak, x, width] {
        if (auto highlight = weak.lock()) {
            highlight->setFrame({ x, 0, width, 40 });
        }
    });
}

void KQflowToLbController::scrollViewDidScroll(ui::ScrollView& scrollView) {
    double w = screenWidth();
    double x = scrollView.contentOffset().x;
    // The highlight covers its tab in the same proportion as the scroll its page: at offset 160 of
    // 320 it stands half a tab to the right.
    m_backButView->setFrame({ x * m_butWidth / w, 0, m_butWidth, 40 });
    // Exact comparisons on purpose of paging: between two pages no branch applies, so a page is
    // not fetched while it is merely being dragged into view. Offset 0 needs no showPage, as that
    // page was added in createScrollView.
    if (x == w) {
        showPage(*m_liantongVC);
        moveHighlight(m_butWidth);
    } else if (x == 2 * w) {
        showPage(*m_dianxinVC);
        moveHighlight(2 * m_butWidth);
    } else if (x == 0) {
        moveHighlight(0);
    }
}
