/*
 * Lays out the About page from one row of a table chosen by screen height, and handles its two
 * actions, dialling the hotline and opening the agreement. viewDidLoad() picks the row once and
 * passes it to the four create functions, which add their parts to a scroll view made on first
 * use. The hotline goes from the button to an action sheet and back through clickedButton(), which
 * does the dialling.
 */
#include "screens/account/KQAboutViewController.h"

#include "core/Categories.h"
#include "platform/ui/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Screen.h"
#include "platform/ui/ScrollView.h"
#include "screens/account/AccountUi.h"
#include "screens/account/KQPrivacydocViewController.h"
#include "ui/widgets/Palette.h"

#include <cmath>

namespace {

constexpr double kBarBottom = 64; // status bar and navigation bar

// Columns follow the field order of Positions: screen height, logo, version, description,
// description font size, service block. The y values count from the bottom of the navigation bar,
// because the scroll view's inset moves its content down.
constexpr KQAboutViewController::Positions kTable[] = {
    { 480, 100, 180, 240, 15, 420 },
    { 568, 55, 135, 190, 15, 370 },
    { 667, 80, 160, 230, 16, 420 },
    { 736, 120, 210, 300, 18, 510 },
};

const char* const kDescription =
    "流量沐栖是一款帮助用户管理流量的APP软件，为用户提供流量的获取、存储、转赠、兑换（M）等功能，同时还可以通过流量"
    "玩转各类抽奖、赚取积分等活动。满足用户流量应用的刚需，同时增加流量应用的娱乐趣味性。";
const char* const kRightsNotice = "流量沐栖 版权所有";
const char* const kRightsYears = "Copyright © 2015-2016";
const char* const kAgreementTitle = "流量沐栖用户协议";

} // namespace

KQAboutViewController::Positions KQAboutViewController::positionsFor(double screenHeight) {
    // Screens of other heights take the nearest row rather than piling every element at
    // the top of the page.
    const Positions* best = &kTable[0];
    for (const Positions& row : kTable) {
        // The strict comparison leaves the earlier row in place on a tie: 524 is 44 away from both
        // 480 and 568 and takes the 480 row. A height of 812 is nearest to 736 and takes the last
        // row.
        if (std::fabs(row.screenHeight - screenHeight) < std::fabs(best->screenHeight - screenHeight)) {
            best = &row;
        }
    }
    return *best;
}

void KQAboutViewController::viewDidLoad() {
    ui::ViewController::viewDidLoad();
    // Must be set before createBottomView(), which uses it as the hotline button's title.
    m_phoneNum = kPhoneNum;
    setTitle("关于沐栖");
    view()->setBackgroundColor(ui::Color::whiteColor());
    const Positions at = positionsFor(ui::Screen::main().bounds().height());
    createZorvel(at);
    createTopLabel(at);
    createMidlabel(at);
    createBottomView(at);
    std::weak_ptr<KQAboutViewController> weak = std::static_pointer_cast<KQAboutViewController>(sharedController());
    // The back button stands where the other screens have theirs: no negative space
    // before it, which would pull it 10 points towards the edge.
    account::setBackBarButton(*this, [weak] {
        // The lock needs no test here: setBackBarButton() runs the action through onTouchUp(),
        // which checks first that this controller still exists.
        if (ui::NavigationController* stack = weak.lock()->navigationController()) {
            stack->popViewController(true);
        }
    });
}

const std::shared_ptr<ui::ScrollView>& KQAboutViewController::scrollView() {
    // Created and added to the page by the first caller; later calls return the same view, so the
    // create functions need no fixed order among themselves to find it.
    if (!m_scrollView) {
        const ui::Rect screen = ui::Screen::main().bounds();
        m_scrollView = ui::ScrollView::make({ 0, 0, screen.width(), screen.height() });
        // The page's positions count from below the navigation bar, which lies over the
        // top of the scroll view: the content starts under it, as a screen that lets its
        // scroll view's insets follow the bars has it.
        m_scrollView->setContentInset({ kBarBottom, 0, 0, 0 });
        // Only this height needs scrolling: its service block starts at 420 and its last text line
        // ends at 420 + 125 = 545, inside the 568 set here. On a 568 screen the same line ends at
        // 64 + 370 + 125 = 559 and fits without scrolling.
        if (screen.height() == 480) {
            m_scrollView->setContentSize({ screen.width(), 568 });
            m_scrollView->setBounces(true);
            m_scrollView->setShowsHorizontalScrollIndicator(true);
            m_scrollView->setShowsVerticalScrollIndicator(false);
        }
        view()->addSubview(m_scrollView);
    }
    return m_scrollView;
}

void KQAboutViewController::createZorvel(const Positions& at) {
    const double W = ui::Screen::main().bounds().width();
    scrollView()->addSubview(account::makeImageView({ (W - 74) / 2, at.logoY, 74, 74 }, "womwn_zorvel"));
}

void KQAboutViewController::createTopLabel(const Positions& at) {
    const double W = ui::Screen::main().bounds().width();
    scrollView()->addSubview(account::makeLabel({ 0, at.versionY, W, 35 }, "v2.1.0.45", ui::Font::systemFont(20),
                                                colorFromHexString("#333333"), ui::TextAlignment::Center));
}

void KQAboutViewController::createMidlabel(const Positions& at) {
    const double W = ui::Screen::main().bounds().width();
    const ui::Font font = ui::Font::systemFont(at.descriptionFont);
    ui::TextAttributes attributes;
    attributes.font = font;
    // Measures the text at the label's own width, with margins of 24 on both sides, and a height
    // limit of 10000 that the text does not reach. The font must be the one given to the label, or
    // the measured height would not fit the text.
    const ui::Size size = sizeWithAttributes(kDescription, attributes, { W - 48, 10000 });
    auto label = account::makeLabel({ 24, at.descriptionY, W - 48, size.height }, kDescription, font,
                                    colorFromHexString("#666666"));
    // Zero lifts the line limit, so the description wraps over the whole measured height.
    label->setNumberOfLines(0);
    scrollView()->addSubview(label);
}

void KQAboutViewController::createBottomView(const Positions& at) {
    const double W = ui::Screen::main().bounds().width();
    std::weak_ptr<KQAboutViewController> weak = std::static_pointer_cast<KQAboutViewController>(sharedController());
    const ui::Color grey = colorFromHexString("#666666");
    // Positions inside the block count from its own top, so moving serviceY moves the hotline,
    // notices and link together.
    auto block = ui::View::make({ 0, at.serviceY, W, 200 });
    block->setBackgroundColor(colorFromHexString("#F0F0F0"));
    block->addSubview(account::makeLabel({ 0, 10, W, 25 }, "联系客服 (08:30~20:00)", ui::Font::systemFont(15), grey,
                                         ui::TextAlignment::Center));
    auto hotline = ui::Button::make(ui::ButtonType::Custom, { (W - 180) / 2, 42, 180, 35 });
    hotline->setTitle(m_phoneNum, ui::kControlStateNormal);
    hotline->setBackgroundColor(colorFromHexString("#ff673f"));
    hotline->layer().setCornerRadius(5);
    account::onTouchUp(*hotline, weak, [weak] { weak.lock()->buttonPhoneNumDidClicked(); });
    block->addSubview(hotline);
    block->addSubview(
        account::makeLabel({ 0, 80, W, 25 }, kRightsNotice, ui::Font::systemFont(15), grey, ui::TextAlignment::Center));
    // The years and the link read as one line, a space apart, centred.
    ui::TextAttributes attributes;
    attributes.font = ui::Font::systemFont(15);
    const double yearsWidth = sizeWithAttributes(kRightsYears, attributes, { W, 25 }).width;
    const double space = sizeWithAttributes(" ", attributes, { W, 25 }).width;
    const double linkWidth = sizeWithAttributes(kAgreementTitle, attributes, { W, 25 }).width;
    // Splits what the three widths leave over equally between both sides. With W 320 and widths of
    // 150, 4 and 120, x is 23, the link starts at 177 and ends at 297, again 23 from the edge.
    const double x = (W - yearsWidth - space - linkWidth) / 2;
    block->addSubview(account::makeLabel({ x, 100, yearsWidth, 25 }, kRightsYears, ui::Font::systemFont(15), grey,
                                         ui::TextAlignment::Center));
    auto link = account::makeLabel({ x + yearsWidth + space, 100, linkWidth, 25 }, kAgreementTitle,
                                   ui::Font::systemFont(15), colorFromHexString("#ff673f"));
    // Only the link label takes the tap; the years beside it are a separate label without an
    // action.
    account::onTap(*link, weak, [weak] { weak.lock()->labelTap(); });
    block->addSubview(link);
    scrollView()->addSubview(block);
}

void KQAboutViewController::buttonPhoneNumDidClicked() {
    auto self = std::static_pointer_cast<KQAboutViewController>(sharedController());
    // The sheet gets this controller as a weak delegate, and its answer arrives later in
    // clickedButton().
    auto sheet = ui::ActionSheet::make("是否拨打客服电话？", std::weak_ptr<ui::ActionSheetDelegate>(self),
                                       std::string("取消"), std::string("拨打电话"));
    sheet->setTag(2);
    sheet->showInView(*view());
}

void KQAboutViewController::clickedButton(ui::ActionSheet& sheet, int64_t buttonIndex) {
    // The tag must match the one set in buttonPhoneNumDidClicked(). Index 0 is the dialling
    // button; any other index, such as that of cancelling, does nothing.
    if (sheet.tag() == 2 && buttonIndex == 0) {
        ui::Application::shared().openURL("tel://" + m_phoneNum);
    }
}

void KQAboutViewController::labelTap() {
    auto viewer = std::make_shared<KQPrivacydocViewController>();
    // The viewer is fully set up before it is pushed. If this controller is in no navigation
    // stack, the viewer is simply dropped and nothing opens.
    viewer->setWebTitle(kAgreementTitle);
    viewer->setIsHtml(true);
    viewer->setUrl(KQPrivacydocViewController::agreementPath());
    if (ui::NavigationController* stack = navigationController()) {
        stack->pushViewController(viewer, true);
    }
}
