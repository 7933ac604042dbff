/*
 * Carries the exchange of one stocked package from the choice in the grid to the message that it
 * succeeded. Choosing a tile sets m_code and m_isp; the bottom button checks the choice and asks
 * for confirmation, and the alert's callback sends it. The answer is handled in two steps joined
 * by a notification: HandleExchangeSuccess posts "duihuanSuccess", and updateView, which observes
 * it, removes the package and clears the choice. The rule panel is a path of its own: it is built
 * on first use below the screen's edge and slid in and out by movePopup.
 */
#include "screens/unlinked/KQflowExchangeNewController.h"

#include "screens/unlinked/KQFlowStockTwoView.h"
#include "screens/unlinked/KQpopView.h"
#include "screens/unlinked/UnlinkedViews.h"

#include "core/KQServerInterface.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Button.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/TapGestureRecognizer.h"
#include "platform/ui/ViewAnimation.h"
#include "ui/widgets/Palette.h"

using namespace unlinked;

void KQflowExchangeNewController::viewDidLoad() {
    CarrierBarScreen::viewDidLoad();
    setTitle("兑成岚币");
    createButton();
    getDataFormServer();
    createMidView();
    createFlowAndLB();
    createBottomView("立即兑换");
    // The records button of this page leads nowhere.
    navigationItem().setRightBarButtonItem(ui::BarButtonItem::makeWithCustomView(makeRecordsButton()));

    // The three names are tied together: the first leads to HandleExchangeSuccess, which posts the
    // second, and the third is what the button of KQpopView posts. Renaming one here without its
    // sender breaks that path silently.
    auto self = std::static_pointer_cast<KQflowExchangeNewController>(sharedController());
    observers().observe(
        self, "notification_login_success_300140",
        [](KQflowExchangeNewController& screen, const fnd::Notification&) { screen.HandleExchangeSuccess(); });
    observers().observe(self, "duihuanSuccess",
                        [](KQflowExchangeNewController& screen, const fnd::Notification&) { screen.updateView(); });
    observers().observe(self, "hideView",
                        [](KQflowExchangeNewController& screen, const fnd::Notification&) { screen.hideview(); });
}

// On a screen 568 high the grid gets 270 points. The discount strip starts at 378 there, so a grid
// that ends at the strip begins at 108.
double KQflowExchangeNewController::gridHeight() const {
    return screenHeight() - 298;
}

void KQflowExchangeNewController::createMidView() {
    double w = screenWidth();
    double h = screenHeight();
    // The strip runs from h - 190 to h - 157, exactly where the block of createFlowAndLB starts.
    // Changing this height means moving that block and checking gridHeight.
    auto strip = ui::View::make({ 0, h - 190, w, 33 });
    view()->addSubview(strip);
    strip->addSubview(
        makeLabel({ 10, 0, 100, 33 }, format("折扣:%.f%%", storedDiscount()), 16, colorFromHexString("#666666")));
    auto tip = ui::View::make({ 110, 0, 40, 33 });
    auto icon = ui::ImageView::make(ui::Rect { 10, 7, 18, 18 });
    icon->setImage(ui::Image::named("change_tips_icon"));
    tip->addSubview(icon);
    tip->setAccessibilityLabel("兑换说明");
    tip->addGestureRecognizer(tapCalling(std::static_pointer_cast<KQflowExchangeNewController>(sharedController()),
                                         &KQflowExchangeNewController::imageTapone));
    strip->addSubview(tip);
}

void KQflowExchangeNewController::createFlowAndLB() {
    double w = screenWidth();
    double h = screenHeight();
    auto block = ui::View::make({ 0, h - 157, w, 88 });
    block->setBackgroundColor(ui::Color::whiteColor());
    view()->addSubview(block);
    // Splits the 88-point block into two rows of 44. The labels of the second row sit at 51, which
    // is 44 plus the 7 used in the first.
    auto line = ui::View::make({ 0, 44, w, 1 });
    line->setBackgroundColor(colorFromHexString("#e3e3e3"));
    block->addSubview(line);
    ui::Color grey = colorFromHexString("#666666");
    block->addSubview(makeLabel({ 12, 7, 100, 30 }, "流量包", 16, grey));
    m_NumOfFlow = makeLabel({ w - 110, 7, 100, 30 }, "", 16, colorFromHexString("#4ca4fe"), ui::TextAlignment::Right);
    block->addSubview(m_NumOfFlow);
    block->addSubview(makeLabel({ 12, 51, 100, 30 }, "岚币", 16, grey));
    m_NumofLB = makeLabel({ w - 110, 51, 100, 30 }, "", 16, colorFromHexString("#ff673f"), ui::TextAlignment::Right);
    block->addSubview(m_NumofLB);
}

// The discount is a percentage and the price is text: a discount of 90 and a price of "10" give 90
// / 100 * 10 = 9.
float KQflowExchangeNewController::amountOf(double discount, const std::string& price) {
    return static_cast<float>(discount) / 100 * static_cast<float>(floatValue(price));
}

// Stores the code and the carrier together, because both are needed later to find the package in
// its list again.
void KQflowExchangeNewController::chose(KQFlowStockTwoCell& tile) {
    m_code = tile.code();
    m_isp = tile.isp();
    // The signs show what is given and what is gained: a tile titled "100" worth 9 reads "-100M"
    // and "+9.00个", and the sum beside the button "9.00岚币".
    m_NumOfFlow->setText("-" + tile.title() + "M");
    double amount = amountOf(storedDiscount(), tile.price());
    m_NumofLB->setText(format("+%0.2f个", amount));
    sumLabel()->setText(format("%0.2f岚币", amount));
    // The chosen package itself (the grid's row order is by size, not the list's).
    m_model.reset();
    if (KQflowStockList* list = lists().listFor(m_isp)) {
        for (const auto& package : *list) {
            if (package->code == m_code) {
                m_model = package;
            }
        }
    }
}

void KQflowExchangeNewController::clearAmounts() {
    m_NumOfFlow->setText("");
    m_NumofLB->setText("");
    sumLabel()->setText("");
}

// The chosen tile belongs to the tab just left. With the code empty, ButtonPresent asks for a new
// choice instead of offering a package that is no longer shown.
void KQflowExchangeNewController::tabChanged() {
    m_code.clear();
    clearAmounts();
}

// An empty or missing list is reported first, since asking the user to choose would make no sense
// there. Nothing is sent here; that waits for clickedButton.
void KQflowExchangeNewController::ButtonPresent() {
    KQflowStockList* shown = lists().listFor(shownIsp());
    if (!shown || shown->empty()) {
        alertOK("目前没有可选流量包，去别处看看吧!");
        return;
    }
    if (m_code.empty()) {
        alertOK("请选择一个流量包");
        return;
    }
    alertConfirm("您确定要兑换吗?", std::static_pointer_cast<KQflowExchangeNewController>(sharedController()));
}

void KQflowExchangeNewController::clickedButton(ui::AlertView&, int64_t buttonIndex) {
    // Button 1 declines. The code is tested again because tabChanged and updateView can empty it
    // after ButtonPresent has checked it.
    if (buttonIndex == 1 || m_code.empty() || !m_exchange.canSend()) {
        return;
    }
    // Noted before the request goes out, so the pair is already in place when the answer comes.
    // updateView works from this pair, not from the current choice.
    m_exchange.sent(m_code, m_isp);
    KQServerInterface::flowToLBin(m_code);
}

void KQflowExchangeNewController::HandleExchangeSuccess() {
    if (!m_exchange.takeAnswer()) {
        return;
    }
    // Posted before "duihuanSuccess", whose observer updateView changes this screen's own list and
    // texts.
    postName("notification_flow_changed");
    postName("duihuanSuccess");
}

void KQflowExchangeNewController::updateView() {
    // "duihuanSuccess" is also the success name given to the 移动 page of the carrier-paged
    // exchange, so the notification need not come from this screen. Without an answered exchange
    // of its own the list stays as it is.
    auto answered = m_exchange.takeAnswered();
    if (!answered) {
        return;
    }
    // Uses the carrier and code that were sent, as the user may have chosen another tile or tab
    // meanwhile. The removal comes before showShownList so that the redrawn grid no longer holds
    // the package.
    lists().remove(answered->isp, answered->code);
    showShownList();
    m_code.clear();
    clearAmounts();
    showMessageAfter(kMessageDelaySeconds, "流量兑换岚币成功");
}

// Builds the background and the popup on the first call and returns the same popup afterwards.
// Both start at y = h, just below the screen, so the first movePopup(0) slides them up. The
// background is added first and therefore lies under the popup.
const std::shared_ptr<KQpopView>& KQflowExchangeNewController::popView() {
    if (!m_popView) {
        double w = screenWidth();
        double h = screenHeight();
        m_bgView = ui::View::make({ 0, h, w, h });
        m_bgView->setBackgroundColor(ui::Color::gray());
        m_bgView->setAlpha(0);
        view()->addSubview(m_bgView);
        m_popView = KQpopView::make({ 0, h, w, h });
        m_popView->setBackgroundColor(ui::Color::clear());
        m_popAbove = ui::View::make({ 0, 0, w, h - 200 });
        m_popAbove->addGestureRecognizer(
            tapCalling(std::static_pointer_cast<KQflowExchangeNewController>(sharedController()),
                       &KQflowExchangeNewController::viewTapone));
        m_popView->addSubview(m_popAbove);
        view()->addSubview(m_popView);
    }
    return m_popView;
}

void KQflowExchangeNewController::movePopup(double y) {
    // Called for its side effect: the animation below uses m_popView and m_bgView without a check,
    // so both must exist by then.
    popView();
    double w = screenWidth();
    double h = screenHeight();
    // Held weakly, so the animation does not keep a closed screen alive; if the screen is gone,
    // the block does nothing.
    std::weak_ptr<KQflowExchangeNewController> weak =
        std::static_pointer_cast<KQflowExchangeNewController>(sharedController());
    ui::ViewAnimation::animate(kPopupSeconds, [weak, y, w, h] {
        if (auto screen = weak.lock()) {
            screen->m_popView->setFrame({ 0, y, w, h });
            screen->m_bgView->setFrame({ 0, y, w, h });
        }
    });
}

void KQflowExchangeNewController::imageTapone() {
    // The texts must be set before the next step, because setting them recomputes panelHeight.
    // With a panel of 230 on a screen 568 high, the closing area becomes 338 high.
    popView()->TitleOftop("温馨提示", kExchangeRule, "如有疑惑，可直接咨询客服（关于沐栖）", "取消");
    // A tap above the panel closes it, wherever the panel's top now is.
    m_popAbove->setFrame({ 0, 0, screenWidth(), screenHeight() - m_popView->panelHeight() });
    movePopup(0);
}

void KQflowExchangeNewController::viewTapone() {
    movePopup(screenHeight());
}

// The notification can arrive before the panel was ever opened; without the test movePopup would
// build it just to hide it. viewTapone needs no such test, as its recognizer sits inside the
// popup.
void KQflowExchangeNewController::hideview() {
    if (m_popView) {
        movePopup(screenHeight());
    }
}
