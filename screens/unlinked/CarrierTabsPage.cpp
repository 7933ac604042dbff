/*
 * Builds a scrolling page of picture header, three carrier tabs, package grid and bottom button,
 * and keeps the grid in step with the chosen tab. An answer to the stock request is filed into the
 * three lists, and showShownList() then hands the grid the list for m_shownIsp; a tab press
 * changes that code and takes the same path. A tap in the grid fills m_choice, which
 * pushStepForChoice() copies to m_stepPackage, so that stepSucceeded() removes the package the
 * step was opened for. The views are built in viewDidLoad(), which must run before buttonClick()
 * or updateData(), since both use them unchecked.
 */
#include "screens/unlinked/CarrierTabsPage.h"

#include "screens/unlinked/KQFlowStockTwoView.h"
#include "screens/unlinked/UnlinkedViews.h"
#include "screens/wallet/WalletViews.h"

#include "core/Categories.h"
#include "core/KQDataStorage.h"
#include "core/KQServerInterface.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Json.h"
#include "platform/ui/Button.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/TapGestureRecognizer.h"
#include "ui/hud/PvBackgroundView.h"
#include "ui/hud/PvProgressHUD.h"
#include "ui/layout/LayViewAdditions.h"
#include "ui/widgets/Palette.h"

using namespace unlinked;

namespace {

// Seconds until the HUD is taken down when no answer has come; a later answer is still filed and
// shown.
constexpr double kTabsLoadingSeconds = 3;
// Indexed by tab position, like the two icon arrays below, so the three must keep one order. The
// codes don't rise with the position: tag 11 is index 1 and gives "3", tag 12 is index 2 and gives
// "2".
constexpr std::array<const char*, 3> kIsps = { "1", "3", "2" };
constexpr std::array<const char*, 3> kIcons = { "liuliang_yidong", "lanbi_liantong", "liuliang_dianxin" };
constexpr std::array<const char*, 3> kChosenIcons = { "lanbi_yidong", "lanbi_liantong1", "lanbi_dianxin" };

ui::Color chosenColor() {
    return ui::Color::rgb255(92, 191, 225);
}

} // namespace

CarrierTabsPage::CarrierTabsPage(Texts texts) : m_texts(texts) {}

// The HUD may hang in the navigation controller's view, which can outlive the page, so it has to
// be taken down here. It goes without animation because the page is already being destroyed.
CarrierTabsPage::~CarrierTabsPage() {
    if (m_hud) {
        m_hud->hideAnimated(false);
    }
}

// Built on first use and added to the page's view at that moment. The frame starts 20 points above
// the view's top and is 20 points taller than the screen, so the header picture also fills the
// strip behind the status bar.
const std::shared_ptr<ui::ScrollView>& CarrierTabsPage::scrollView() {
    if (!m_scrollView) {
        double w = screenWidth();
        double h = screenHeight();
        m_scrollView = ui::ScrollView::make({ 0, -20, w, h + 20 });
        m_scrollView->setBackgroundColor(colorFromHexString("#F0F0F0"));
        if (heightClass() == 480) {
            // On a screen 480 points high the frame is 500 points, so a content height of 568
            // leaves 68 points to scroll. 568 is also the foot of the bottom panel there (440 +
            // 128), so the two values must change together.
            m_scrollView->setContentSize({ w, 568 });
            m_scrollView->setBounces(true);
            m_scrollView->setShowsHorizontalScrollIndicator(true);
            m_scrollView->setShowsVerticalScrollIndicator(false);
        }
        view()->addSubview(m_scrollView);
    }
    return m_scrollView;
}

// The order of the build calls matters: later subviews of the scroll view lie over earlier ones,
// and the totals can be filled in only after their labels exist. The page must already be owned by
// a shared pointer, because sharedController() is used for the callbacks.
void CarrierTabsPage::viewDidLoad() {
    ui::ViewController::viewDidLoad();
    view()->setBackgroundColor(colorFromHexString("#F0F0F0"));
    m_isNetworkOK = false;
    double w = screenWidth();
    bool at375 = widthClass() == 375;
    auto self = std::static_pointer_cast<CarrierTabsPage>(sharedController());

    // Header picture with its title, the two badges and the back button.
    m_topImageView = ui::ImageView::make(ui::Rect { 0, 0, w, at375 ? w * m_texts.ratio + 30 : 155 });
    m_topImageView->setImage(ui::Image::named("duihuan"));
    m_topImageView->setBackgroundColor(colorFromHexString("#5CBFE1"));
    m_topImageView->setContentMode(ui::ContentMode::ScaleToFill);
    scrollView()->addSubview(m_topImageView);
    m_topImageView->addSubview(
        makeLabel({ 0, 28, w, 20 }, m_texts.title, 19, ui::Color::whiteColor(), ui::TextAlignment::Center));

    auto remaining = ui::ImageView::make(ui::Image::named("shouye_liuliangkucun_shengyul"));
    auto used = ui::ImageView::make(ui::Image::named("shouye_liuliangkucun_yiyong"));
    m_topImageView->addSubview(remaining);
    m_topImageView->addSubview(used);
    lay_makeConstraints(remaining, [&](LayConstraintMaker& make) {
        make.size().equalTo(ui::Size { 90, 90 });
        make.right().equalTo(m_topImageView).offset(-20);
        make.bottom().equalTo(m_topImageView).offset(-20);
    });
    lay_makeConstraints(used, [&](LayConstraintMaker& make) {
        make.size().equalTo(ui::Size { 70, 70 });
        // Both right edges are measured from the right: the large badge ends at 20 and is 90 wide,
        // so it starts at 110. The small one ends 100 further left than the large one, at 120,
        // which leaves 10 points between them.
        make.right().equalTo(lay_right(remaining)).offset(-100);
        make.bottom().equalTo(m_topImageView).offset(-20);
    });
    ui::Color white = colorFromHexString("#ffffff");
    remaining->addSubview(makeLabel({ 0, 20, 90, 20 }, "剩余", 15, white, ui::TextAlignment::Center));
    // Created empty, as is m_yiyongNum; getFlowStockFormServer() writes both totals at the end of
    // loading and again on each updateData().
    m_shengyuNum = makeLabel({ 0, 45, 90, 20 }, "", 17, white, ui::TextAlignment::Center);
    remaining->addSubview(m_shengyuNum);
    used->addSubview(makeLabel({ 0, 15, 70, 20 }, "已用", 12, white, ui::TextAlignment::Center));
    m_yiyongNum = makeLabel({ 0, 35, 70, 20 }, "", 14, white, ui::TextAlignment::Center);
    used->addSubview(m_yiyongNum);

    // A clear 100 by 50 area behind the drawn back button, which is only 49.2 by 16.8, so that a
    // tap near the button also goes back. The handler holds the page weakly, since the page's own
    // view tree owns the recognizer.
    auto backArea = ui::View::make({ 10, 20, 100, 50 });
    backArea->addGestureRecognizer(ui::TapGestureRecognizer::make([weak = std::weak_ptr(self)](ui::GestureRecognizer&) {
        if (auto page = weak.lock()) {
            page->backToController();
        }
    }));
    scrollView()->addSubview(backArea);
    auto back = makeBackButton({ 10, 30, 49.2, 16.8 });
    onTap<CarrierTabsPage>(back, self, [](CarrierTabsPage& page, ui::Control&) { page.backToController(); });
    scrollView()->addSubview(back);

    createButton();
    createMyView();
    getDataFormServer();
    createButtonOfVoucher();
    getFlowStockFormServer();
    // Scrolled on a 480-point screen, the back button and the totals would pass under
    // the status bar's text.
    wallet::addStatusBarBand(*view(), *scrollView(), colorFromHexString("#5CBFE1"));
    m_observers.observe(self, "notification_login_success_300210",
                        [](CarrierTabsPage& page, const fnd::Notification&) { page.updateData(); });
}

// Runs on first showing and on each return from a pushed step. The stack is remembered here
// because viewWillDisappear() needs it to bring the bar back.
void CarrierTabsPage::viewWillAppear(bool animated) {
    ui::ViewController::viewWillAppear(animated);
    if (ui::NavigationController* stack = navigationController()) {
        stack->setNavigationBarHidden(true, false);
        m_stack = std::static_pointer_cast<ui::NavigationController>(stack->sharedController());
    }
    insetBelowBars(*scrollView(), *this);
    // Back from a step: whatever it did is known by now.
    m_stepPackage = {};
}

void CarrierTabsPage::chose(KQFlowStockTwoCell& tile) {
    m_choice = { tile.code(), tile.isp(), tile.title(), tile.price() };
}

// The package is copied rather than read from m_choice later, because the choice can change or be
// cleared while the step is open. With no choice the copy has an empty code, and stepSucceeded()
// then has no effect.
void CarrierTabsPage::pushStepForChoice(const std::shared_ptr<ui::ViewController>& step) {
    m_stepPackage = m_choice;
    if (ui::NavigationController* stack = navigationController()) {
        stack->pushViewController(step, true);
    }
}

// The package leaves the list of its own carrier, not that of the shown tab, so the result is
// right whichever tab is chosen by now. Clearing m_stepPackage makes a repeated notice harmless:
// the second call returns at the first test.
void CarrierTabsPage::stepSucceeded() {
    if (m_stepPackage.code.empty()) {
        return;
    }
    m_lists.remove(m_stepPackage.isp, m_stepPackage.code);
    m_stepPackage = {};
    m_choice = {};
    showShownList();
}

// Also runs when a step is pushed, so the next screen gets its navigation bar back. The weak
// pointer is empty if the page never appeared in a stack or the stack is gone, and then nothing is
// done.
void CarrierTabsPage::viewWillDisappear(bool animated) {
    ui::ViewController::viewWillDisappear(animated);
    // A pop has taken the page off the stack by now: the stack is the one it appeared in.
    if (auto stack = m_stack.lock()) {
        stack->setNavigationBarHidden(false, false);
    }
}

void CarrierTabsPage::createButton() {
    double w = screenWidth();
    int widthSize = widthClass();
    m_tabsPanel = ui::View::make({ 0, widthSize == 375 ? w * m_texts.ratio + 30 : 155, w, 80 });
    m_tabsPanel->setBackgroundColor(colorFromHexString("#FCFCFC"));
    scrollView()->addSubview(m_tabsPanel);

    // Four gaps of m_spaceBut (10) and three equal tabs fill the width. At 320 points a tab is
    // 93.33 wide and the tabs start at 10, 113.33 and 216.67, the last one ending at 310.
    m_butWdith = (w - 40) / 3;
    double iconY = widthSize == 414 ? 10 : 12;
    double iconSide = byWidth(17.0, 19.0, 20.0);
    double fontSize = byWidth(14.0, 16.0, 18.0);
    auto self = std::static_pointer_cast<CarrierTabsPage>(sharedController());
    for (int i = 0; i < 3; ++i) {
        auto tab =
            ui::Button::make(ui::ButtonType::Custom, { (i + 1) * m_spaceBut + i * m_butWdith, 20, m_butWdith, 40 });
        // Three tag ranges, 10, 100 and 1000 plus the index, let buttonClick() find a tab and then
        // its icon and title by number. They must stay apart, because viewWithTag() also searches
        // nested views.
        tab->setTag(10 + i);
        tab->setAccessibilityLabel(m_texts.tabs[static_cast<size_t>(i)]);
        onTap<CarrierTabsPage>(tab, self, [](CarrierTabsPage& page, ui::Control& sender) { page.buttonClick(sender); });
        auto icon = ui::ImageView::make(ui::Rect { 0, iconY, iconSide, iconSide });
        icon->setImage(ui::Image::named(i == 0 ? kChosenIcons[0] : kIcons[static_cast<size_t>(i)]));
        icon->setTag(100 + i);
        tab->addSubview(icon);
        std::string text = m_texts.tabs[static_cast<size_t>(i)];
        ui::TextAttributes attributes;
        attributes.font = ui::Font::systemFont(fontSize);
        // Overwritten on each pass, so after the loop it holds the width of the third title; the
        // underline takes that width under whichever tab is chosen.
        m_widthLA = sizeWithAttributes(text, attributes, { 1000, 30 }).width;
        auto title = makeLabel({ 20, 5, m_widthLA, 30 }, text, fontSize, i == 0 ? chosenColor() : ui::Color::black());
        title->setTag(1000 + i);
        tab->addSubview(title);
        tab->setSelected(i == 0);
        m_tabsPanel->addSubview(tab);
    }
    m_lineView = ui::View::make({ m_spaceBut + 20, 50, m_widthLA, 2 });
    m_lineView->setBackgroundColor(chosenColor());
    m_tabsPanel->addSubview(m_lineView);
    // Agrees with the loop above, which draws index 0 as the chosen tab; showShownList() looks the
    // list up by this code.
    m_shownIsp = "1";
}

void CarrierTabsPage::createMyView() {
    double w = screenWidth();
    int widthSize = widthClass();
    // For widths other than 414 the strip starts 20 points below the 80-point tabs panel (155 + 80
    // + 20 = 255) and is 40 high, so it ends where the grid begins, at 295.
    double y = widthSize == 414 ? w * m_texts.ratio + 85 : widthSize == 375 ? w * m_texts.ratio + 130 : 255;
    auto strip = ui::View::make({ 0, y, w, widthSize == 414 ? 55.0 : 40.0 });
    strip->setBackgroundColor(colorFromHexString("FFFFFF"));
    scrollView()->addSubview(strip);
    strip->addSubview(makeLabel({ 15, m_texts.captionY, 150, m_texts.captionHeight }, "我的流量包  :",
                                byWidth(16.0, m_texts.captionFont375, 18.0), colorFromHexString("#000000")));
}

const std::shared_ptr<KQFlowStockTwoView>& CarrierTabsPage::flowStockTwoView() {
    if (!m_flowStockTwoView) {
        double w = screenWidth();
        int widthSize = widthClass();
        m_flowStockTwoView = KQFlowStockTwoView::make();
        m_flowStockTwoView->setBackgroundColor(colorFromHexString("#F0F0F0"));
        m_flowStockTwoView->setFrame(widthSize == 375   ? ui::Rect { 0, w * m_texts.ratio + 170, w, 200 }
                                     : widthSize == 414 ? ui::Rect { 0, 310, w, 240 }
                                                        : ui::Rect { 0, 295, w, 160 });
        // The page owns the grid and the grid owns this handler, so a strong pointer here would be
        // a cycle that keeps both alive.
        std::weak_ptr<CarrierTabsPage> weak = std::static_pointer_cast<CarrierTabsPage>(sharedController());
        m_flowStockTwoView->setSelectIndexOfCell([weak](const ui::IndexPath&, KQFlowStockTwoCell& tile) {
            if (auto page = weak.lock()) {
                page->chose(tile);
            }
        });
        // The grid's foot reaches into the bottom panel (by 15 to 30 points, with the
        // panel's price): the panel stays over it.
        if (m_bottomPanel) {
            scrollView()->insertSubviewBelow(m_flowStockTwoView, m_bottomPanel.get());
        } else {
            scrollView()->addSubview(m_flowStockTwoView);
        }
    }
    return m_flowStockTwoView;
}

// Whichever comes first, the answer or the timer, takes the HUD down. The observer isn't removed
// by the time-out, so a late answer still reaches getFlowStock().
void CarrierTabsPage::getDataFormServer() {
    KQServerInterface::getSurplusList();
    auto self = std::static_pointer_cast<CarrierTabsPage>(sharedController());
    m_observers.observeOnce(self, "notification_login_success_block_300220",
                            [](CarrierTabsPage& page, const fnd::Notification& notification) {
                                if (const auto* packages = notification.objectAs<fnd::Json>()) {
                                    page.getFlowStock(*packages);
                                }
                            });
    std::shared_ptr<ui::View> host = navigationController() ? navigationController()->view() : view();
    m_hud = PvProgressHUD::showHUDAddedTo(host, true);
    m_hud->label()->setText("加载中...");
    m_hud->bezelView()->setColor(ui::Color::rgb255(135, 255, 105, 0));
    m_hud->bezelView()->setAlpha(0.2);
    std::weak_ptr<CarrierTabsPage> weak = self;
    fnd::DispatchQueue::main()->after(kTabsLoadingSeconds, [weak] {
        auto page = weak.lock();
        // m_isNetworkOK turns true only when an answer arrives, so this leaves an answered page
        // alone.
        if (!page || page->m_isNetworkOK) {
            return;
        }
        if (page->m_hud) {
            page->m_hud->hideAnimated(true);
        }
        // Builds the grid even without an answer, so that the area isn't left blank of its view.
        page->showShownList();
    });
}

// The flag is set first so that a timer still pending finds it and stops. After a time-out the HUD
// is simply told to hide once more.
void CarrierTabsPage::getFlowStock(const fnd::Json& packages) {
    m_isNetworkOK = true;
    if (m_hud) {
        m_hud->hideAnimated(true);
    }
    m_lists.fileAnswer(packages);
    showShownList();
}

// A code without a list leaves the grid as it was. Call this after each change to m_lists or
// m_shownIsp, as the grid is handed its list only here.
void CarrierTabsPage::showShownList() {
    if (KQflowStockList* list = m_lists.listFor(m_shownIsp)) {
        flowStockTwoView()->setArrFlow(*list);
    }
}

void CarrierTabsPage::createButtonOfVoucher() {
    double w = screenWidth();
    double h = screenHeight();
    int heightSize = heightClass();
    // At 480 points h - 440 would leave 40, and the button starts 40 below the panel's top, so
    // that screen gets a fixed height of 128 and scrolls to it.
    ui::Rect panel = heightSize == 480   ? ui::Rect { 0, 440, w, 128 }
                     : heightSize == 667 ? ui::Rect { 0, w * m_texts.ratio + 356, w, h - 440 }
                                         : ui::Rect { 0, heightSize == 736 ? 520.0 : 440.0, w, h - 440 };
    m_bottomPanel = ui::View::make(panel);
    m_bottomPanel->setBackgroundColor(ui::Color::whiteColor());
    scrollView()->addSubview(m_bottomPanel);

    m_voucherButton = ui::Button::make(ui::ButtonType::Custom);
    m_voucherButton->setTitle(m_texts.button, ui::kControlStateNormal);
    m_voucherButton->setTitleColor(colorFromHexString("#fcfcfc"), ui::kControlStateNormal);
    m_voucherButton->titleLabel().setFont(ui::Font::systemFont(18));
    m_voucherButton->layer().setCornerRadius(6);
    m_voucherButton->setClipsToBounds(true);
    m_voucherButton->setBackgroundImage(ui::Image::withColor(colorFromHexString("#F76565")), ui::kControlStateNormal);
    m_voucherButton->setBackgroundImage(ui::Image::withColor(colorFromHexString("#f64848")),
                                        ui::kControlStateHighlighted);
    onTap<CarrierTabsPage>(m_voucherButton, std::static_pointer_cast<CarrierTabsPage>(sharedController()),
                           [](CarrierTabsPage& page, ui::Control&) { page.voucherButton(); });
    m_bottomPanel->addSubview(m_voucherButton);
    double buttonHeight = byWidth(35.0, 45.0, 55.0);
    lay_makeConstraints(m_voucherButton, [&](LayConstraintMaker& make) {
        make.top().equalTo(m_bottomPanel).offset(40);
        make.left().equalTo(m_bottomPanel).offset(92);
        make.right().equalTo(m_bottomPanel).offset(-92);
        make.height().equalTo(buttonHeight);
    });
}

// Sends no request: it reads the totals from KQDataStorage, where the second argument "2" gives
// the remaining amount and "1" the used one.
void CarrierTabsPage::getFlowStockFormServer() {
    m_shengyuNum->setText(totalText(KQDataStorage::readIspStateFlow("0", "2")));
    m_yiyongNum->setText(totalText(KQDataStorage::readIspStateFlow("0", "1")));
}

void CarrierTabsPage::updateData() {
    getFlowStockFormServer();
}

// Ignores senders whose tag is outside 10 to 12, which also keeps the index into kIsps in range.
// Pressing the tab that is already chosen runs through as well and so clears the choice.
void CarrierTabsPage::buttonClick(ui::Control& sender) {
    int64_t tag = sender.tag();
    if (tag < 10 || tag > 12) {
        return;
    }
    // Called before m_shownIsp changes, so an override that reads shownIsp() still gets the tab
    // being left.
    tabChanged();
    for (int i = 0; i < 3; ++i) {
        ui::View* tab = m_tabsPanel->viewWithTag(10 + i);
        bool chosen = 10 + i == tag;
        if (auto* button = dynamic_cast<ui::Button*>(tab)) {
            button->setSelected(chosen);
        }
        if (auto* icon = dynamic_cast<ui::ImageView*>(tab ? tab->viewWithTag(100 + i) : nullptr)) {
            icon->setImage(
                ui::Image::named(chosen ? kChosenIcons[static_cast<size_t>(i)] : kIcons[static_cast<size_t>(i)]));
        }
        if (auto* title = dynamic_cast<ui::Label*>(tab ? tab->viewWithTag(1000 + i) : nullptr)) {
            title->setTextColor(chosen ? chosenColor() : ui::Color::black());
        }
    }
    size_t index = static_cast<size_t>(tag - 10);
    // The tab's left edge plus the title's inset of 20. For index 1 at 320 points: 2 * 10 + 20 +
    // 93.33 = 133.33, which is 20 into the tab that starts at 113.33.
    m_lineView->setFrame({ (static_cast<double>(index) + 1) * m_spaceBut + 20 + static_cast<double>(index) * m_butWdith,
                           50, m_widthLA, 2 });
    m_shownIsp = kIsps[index];
    showShownList();
}

void CarrierTabsPage::backToController() {
    popScreen(*this);
}
