/*
 * Shows one chosen package for confirmation and sends its exchange. The opener's strings must be
 * set before the view loads, because viewDidLoad reads the stored balance and discount once and
 * then builds each section from those values. Sections sit at fixed heights inside one scroll
 * view. A tap on the button hands the package code to KQServerInterface, and the answer returns
 * later as a notification. m_exchange ties the two together, so an answer closes the screen only
 * when this screen was waiting for one.
 */
#include "screens/unlinked/KQExchangeNextViewController.h"

#include "screens/unlinked/UnlinkedViews.h"

#include "core/Categories.h"
#include "core/KQDataStorage.h"
#include "core/KQServerInterface.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Button.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/ScrollView.h"
#include "ui/widgets/Palette.h"

using namespace unlinked;

namespace {

// Measures the text in a 1000 by 30 box at the given system font size. createTopView uses the
// result to set a caption and its value end to end.
double measuredWidth(const std::string& text, double fontSize) {
    ui::TextAttributes attributes;
    attributes.font = ui::Font::systemFont(fontSize);
    return sizeWithAttributes(text, attributes, { 1000, 30 }).width;
}

} // namespace

KQExchangeNextViewController::KQExchangeNextViewController() = default;

KQExchangeNextViewController::~KQExchangeNextViewController() = default;

const std::shared_ptr<ui::ScrollView>& KQExchangeNextViewController::scrollView() {
    // Built on first use and put into the view at once, so later calls return the same scroll
    // view. It starts 20 points above the view and is 20 taller, so its lower edge still meets the
    // screen's: -20 + (h + 20) = h. Before any inset or scrolling, a child at y 20 therefore
    // appears at the top of the view.
    if (!m_scrollView) {
        double w = screenWidth();
        double h = screenHeight();
        m_scrollView = ui::ScrollView::make({ 0, -20, w, h + 20 });
        m_scrollView->setBounces(true);
        m_scrollView->setShowsVerticalScrollIndicator(true);
        m_scrollView->setShowsHorizontalScrollIndicator(false);
        view()->addSubview(m_scrollView);
    }
    return m_scrollView;
}

void KQExchangeNextViewController::viewDidLoad() {
    ui::ViewController::viewDidLoad();
    setTitle("量币兑换");
    view()->setBackgroundColor(ui::Color::whiteColor());
    scrollView()->setBackgroundColor(ui::Color::whiteColor());
    setBackButton();
    // Has to come before the create calls: they read m_lanBiBalance and m_discount while building
    // their labels.
    getDataFormDataBase();
    createTopView();
    createMidView();
    createVIewOfDisplayFlowAndLanbi();
    createConifrmButton();
    createBottomView();

    auto self = std::static_pointer_cast<KQExchangeNextViewController>(sharedController());
    // The handlers capture nothing and work on the screen passed to them, so the lambdas
    // themselves hold no owning reference to it.
    m_observers.observe(
        self, "notification_login_success_300140",
        [](KQExchangeNextViewController& screen, const fnd::Notification&) { screen.HandleExchangeSuccess(); });
    m_observers.observe(self, "notification_login_success_300210",
                        [](KQExchangeNextViewController& screen, const fnd::Notification&) { screen.updateData(); });
}

void KQExchangeNextViewController::viewWillAppear(bool animated) {
    ui::ViewController::viewWillAppear(animated);
    insetBelowBars(*scrollView(), *this);
}

void KQExchangeNextViewController::setBackButton() {
    auto back = makeBackButton();
    onTap<KQExchangeNextViewController>(
        back, std::static_pointer_cast<KQExchangeNextViewController>(sharedController()),
        [](KQExchangeNextViewController& screen, ui::Control&) { screen.backAction(); });
    // Where the other screens have theirs: a negative space before it would pull it 10
    // points towards the edge.
    navigationItem().setLeftBarButtonItem(ui::BarButtonItem::makeWithCustomView(back));
}

void KQExchangeNextViewController::getDataFormDataBase() {
    // A missing balance becomes an empty text, which leaves the caption in the top bar without a
    // value.
    m_lanBiBalance = KQDataStorage::readLBinBalanceInfo().value_or("");
    // The discount is read on its own: the login group stops at its first missing entry
    // and would lose it when the profile has gaps.
    m_discount = KQDataStorage::readInfo("discount").value_or("");
}

void KQExchangeNextViewController::createTopView() {
    double w = screenWidth();
    double fontSize = byWidth(14.0, 16.0, 17.0);
    ui::Color textColor = ui::Color::rgb255(85, 92, 103);

    auto bar = ui::View::make({ 0, 20, w, 50 });
    bar->setBackgroundColor(colorFromHexString("#F5F5FA"));
    scrollView()->addSubview(bar);

    // With w = 320 the left half covers 0 to 159 and the right one 160 to 320. The separator at
    // 160 lies over the first point of the right half and is added last to stay on top.
    auto left = ui::View::make({ 0, 0, w / 2 - 1, 50 });
    auto right = ui::View::make({ w / 2, 0, w / 2, 50 });
    auto separator = ui::View::make({ w / 2, 10, 1, 30 });
    separator->setBackgroundColor(ui::Color::rgb255(227, 227, 227));
    bar->addSubview(left);
    bar->addSubview(right);
    bar->addSubview(separator);

    // The view pointers are plain because left and right keep both halves alive for the whole
    // loop.
    struct Half {
        ui::View* view;
        double iconX;
        const char* icon;
        std::string caption;
        std::string value;
    };
    for (const Half& half : { Half { left.get(), 10, "", "流量剩余:", m_flowYue },
                              Half { right.get(), 5, "lanbiyue", "岚币余额:", m_lanBiBalance } }) {
        auto icon = ui::ImageView::make(ui::Rect { half.iconX, 10, 25, 25 });
        // An image is looked up only for a non-empty name. The caption's position comes from iconX
        // alone, so the row is laid out the same with or without an image.
        if (*half.icon) {
            icon->setImage(ui::Image::named(half.icon));
        }
        half.view->addSubview(icon);
        double captionX = half.iconX + 30;
        double captionWidth = measuredWidth(half.caption, fontSize);
        half.view->addSubview(makeLabel({ captionX, 10, captionWidth + 5, 25 }, half.caption, fontSize, textColor));
        // The value starts where the measured caption ends, while each label is 5 points wider
        // than its text as slack against cutting. A caption 60 wide at x 40 gets a label from 40
        // to 105, and its value begins at 100.
        double valueWidth = measuredWidth(half.value, fontSize);
        half.view->addSubview(
            makeLabel({ captionX + captionWidth, 10, valueWidth + 5, 25 }, half.value, fontSize, textColor));
    }
}

// The size is rounded to a whole number and the price is inserted as it stands: "500" and "5" give
// "500M流量包=5岚币".
std::string KQExchangeNextViewController::rateText(const std::string& volume, const std::string& price) {
    return format("%.0fM流量包=%s岚币", floatValue(volume), price.c_str());
}

// The discount is the percentage that remains of the price, not the part taken off: "80" and "5"
// give 80 / 100 * 5, shown as "4.00个".
std::string KQExchangeNextViewController::amountText(const std::string& discount, const std::string& price) {
    float amount = static_cast<float>(floatValue(discount)) / 100 * static_cast<float>(floatValue(price));
    return format("%0.2f个", static_cast<double>(amount));
}

// The sections are spaced by hand in the scroll view: top bar 20 to 70, this bar 90 to 150, the
// two boxes 170 to 210 and 220 to 260, the button 300 to 340. Changing one height means moving
// those below it.
void KQExchangeNextViewController::createMidView() {
    double w = screenWidth();
    auto bar = ui::View::make({ 0, 90, w, 60 });
    bar->setBackgroundColor(colorFromHexString("FFFFFF"));
    scrollView()->addSubview(bar);
    auto image = ui::ImageView::make(ui::Rect { 12, 10, 50, 40 });
    bar->addSubview(image);
    bar->addSubview(makeLabel({ 72, 10, 180, 25 }, rateText(m_liuliangNum, m_flowBalance), 16, ui::Color::black()));
    // Without a stored discount the line reads "折扣:0%". The percent sign goes in as an argument,
    // so it is not taken for the start of a format specifier.
    std::string discount = m_discount.empty() ? "0" : m_discount;
    bar->addSubview(makeLabel({ 72, 30, 100, 20 }, format("折扣:%s%s", discount.c_str(), "%"), 13,
                              ui::Color::rgb255(109, 109, 109)));
}

void KQExchangeNextViewController::createVIewOfDisplayFlowAndLanbi() {
    double w = screenWidth();
    struct Box {
        double y;
        const char* caption;
        std::string value;
    };
    for (const Box& box :
         { Box { 170, "流量包", m_liuliangNum + "M" }, Box { 220, "岚币", amountText(m_discount, m_flowBalance) } }) {
        auto frame = ui::View::make({ 20, box.y, w - 40, 40 });
        frame->layer().setBorderWidth(1);
        frame->layer().setBorderColor(ui::Color::rgb255(227, 227, 227));
        frame->layer().setCornerRadius(5);
        scrollView()->addSubview(frame);
        auto caption =
            makeLabel({ 0, 0, 70, 40 }, box.caption, 14, ui::Color::rgb255(180, 180, 180), ui::TextAlignment::Center);
        caption->setBackgroundColor(colorFromHexString("#F6F6F6"));
        caption->layer().setCornerRadius(5);
        frame->addSubview(caption);
        frame->addSubview(makeLabel({ 80, 0, 80, 40 }, box.value, 14, ui::Color::redColor()));
    }
}

void KQExchangeNextViewController::createConifrmButton() {
    double w = screenWidth();
    auto button = ui::Button::make(ui::ButtonType::Custom, { 20, 300, w - 40, 40 });
    button->layer().setCornerRadius(5);
    // Cuts the two background images to the rounded corners, which they would otherwise cover.
    button->setClipsToBounds(true);
    button->setTitle("兑换", ui::kControlStateNormal);
    button->setBackgroundImage(ui::Image::withColor(colorFromHexString("#30ACF4")), ui::kControlStateNormal);
    button->setBackgroundImage(ui::Image::withColor(colorFromHexString("#30A0F2")), ui::kControlStateHighlighted);
    onTap<KQExchangeNextViewController>(
        button, std::static_pointer_cast<KQExchangeNextViewController>(sharedController()),
        [](KQExchangeNextViewController& screen, ui::Control& sender) { screen.buttonClick(sender); });
    scrollView()->addSubview(button);
}

void KQExchangeNextViewController::createBottomView() {
    // On every screen height the page scrolls as far as its notes reach; a content size
    // for the smallest screen alone left their foot cut on the others.
    const double foot = addNotesArea(*scrollView(), kExchangeRule);
    // The content is exactly as wide as the scroll view, so the page moves only up and down.
    scrollView()->setContentSize({ screenWidth(), foot });
}

void KQExchangeNextViewController::buttonClick(ui::Control&) {
    // A tap without a package code, or while m_exchange refuses another send, is dropped silently.
    if (m_flowNum.empty() || !m_exchange.canSend()) {
        return;
    }
    // Recorded before the request goes out, so an answer finds the exchange noted however early it
    // comes.
    m_exchange.sent(m_flowNum);
    KQServerInterface::flowToLBin(m_flowNum);
}

void KQExchangeNextViewController::HandleExchangeSuccess() {
    // Another screen's exchange answer is not this screen's success.
    if (!m_exchange.takeAnswer()) {
        return;
    }
    // Both notices go out while this screen is still in place, and the pop comes last because it
    // may release the screen.
    postName("notification_flow_changed");
    postName("duihuanSuccess");
    popScreen(*this);
}

void KQExchangeNextViewController::updateData() {
    // Reads the balance again and stores it with its unit: a stored "12" makes lanBiBalance()
    // return "12个".
    m_lanBiBalance = KQDataStorage::readLBinBalanceInfo().value_or("") + "个";
}

// Leaves without posting "duihuanSuccess", so the choosing screen does not treat the step as done.
void KQExchangeNextViewController::backAction() {
    popScreen(*this);
}
