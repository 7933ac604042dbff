/*
 * Builds a profile page once, when its view loads: an avatar header, a strip with two balances, a
 * spacer and a short menu, all inside one scroll area. The main views are made by getters on first
 * use and kept in members, and CreateUI hangs each block from the bottom of the one above, so
 * their order in that method matters. Taps on the header and on the two halves of the strip end in
 * pushScreen, which makes the next screen from its class name. The menu's icons and titles come
 * from a constant table, and the name and both figures start as fixed texts.
 */
#include "screens/unlinked/KQMeNewViewController.h"

#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Layer.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/ViewControllerRegistry.h"
#include "screens/account/AccountUi.h"
#include "screens/account/KQMECell.h"
#include "screens/unlinked/UnlinkedCommon.h"
#include "screens/unlinked/UnlinkedViews.h"
#include "ui/layout/LayViewAdditions.h"
#include "ui/widgets/Palette.h"

namespace {

// Both pointers refer to string literals, so the table needs no setup and its texts last as long
// as the program.
struct MenuRow {
    const char* icon;
    const char* title;
};

// The first index is the table section, the second the row within it; cellForRowAtIndexPath relies
// on both sizes being 2.
constexpr MenuRow kMenu[2][2] = {
    { { "shouye_hongbao-", "我的红包" }, { "my_detail_icon", "充值记录" } },
    { { "changjianwenti", "常见问题" }, { "guanyuzorvel", "关于沐栖" } },
};

} // namespace

void KQMeNewViewController::viewDidLoad() {
    ui::ViewController::viewDidLoad();
    view()->setBackgroundColor(ui::Color::whiteColor());
    setTitle("我的");
    CreateUI();
}

void KQMeNewViewController::viewWillAppear(bool animated) {
    ui::ViewController::viewWillAppear(animated);
    unlinked::insetBelowBars(*scrollView(), *this);
}

// The first call also adds the scroll area to the screen's view, so it should not come before the
// view can take subviews. The scroll area gets only a weak pointer back to the screen that owns
// it, which avoids a cycle.
const std::shared_ptr<ui::ScrollView>& KQMeNewViewController::scrollView() {
    if (!m_scrollView) {
        m_scrollView = ui::ScrollView::make({ 0, 0, unlinked::screenWidth(), unlinked::screenHeight() });
        m_scrollView->setDelegate(
            std::weak_ptr<ui::ScrollViewDelegate>(std::static_pointer_cast<KQMeNewViewController>(sharedController())));
        view()->addSubview(m_scrollView);
    }
    return m_scrollView;
}

const std::shared_ptr<ui::ImageView>& KQMeNewViewController::imageViewTitle() {
    if (!m_imageViewTitle) {
        m_imageViewTitle = ui::ImageView::make();
        m_imageViewTitle->setClipsToBounds(true);
        m_imageViewTitle->layer().setBorderWidth(1);
        m_imageViewTitle->layer().setBorderColor(ui::Color::whiteColor());
        // Half of the 55 points that CreateUI gives this view in both directions, which makes it a
        // circle. Change the two together.
        m_imageViewTitle->layer().setCornerRadius(27.5);
        // No picture is ever set: a grey disc marks the avatar's place on the white header.
        m_imageViewTitle->setBackgroundColor(colorFromHexString("#e3e3e3"));
    }
    return m_imageViewTitle;
}

const std::shared_ptr<ui::Label>& KQMeNewViewController::labelTitle() {
    if (!m_labelTitle) {
        m_labelTitle = unlinked::makeLabel({}, kPlaceholderNumber, 18, colorFromHexString("#323232"));
    }
    return m_labelTitle;
}

// The table is a fixed part of the page: it neither scrolls nor bounces, so a drag is left to the
// scroll area around it.
const std::shared_ptr<ui::TableView>& KQMeNewViewController::tableView() {
    if (!m_tableView) {
        auto self = std::static_pointer_cast<KQMeNewViewController>(sharedController());
        m_tableView = ui::TableView::make();
        m_tableView->setDelegate(std::weak_ptr<ui::TableViewDelegate>(self));
        m_tableView->setDataSource(std::weak_ptr<ui::TableViewDataSource>(self));
        m_tableView->setRowHeight(44);
        m_tableView->setBounces(false);
        m_tableView->setScrollEnabled(false);
        m_tableView->setSeparatorStyle(ui::TableViewCellSeparatorStyle::SingleLine);
    }
    return m_tableView;
}

// Runs once from viewDidLoad. A second call would add a second set of the views that are made here
// directly.
void KQMeNewViewController::CreateUI() {
    auto self = std::static_pointer_cast<KQMeNewViewController>(sharedController());
    std::weak_ptr<KQMeNewViewController> weak = self;
    auto scroll = scrollView();
    const double w = unlinked::screenWidth();

    m_viewContent = ui::View::make();
    scroll->addSubview(m_viewContent);
    // Read once, at load time; the content keeps this height if the view's bounds change later.
    // The pinned edges tie the content to the scroll area, while the width and height give it a
    // definite size.
    const double contentHeight = view()->bounds().height();
    lay_makeConstraints(m_viewContent, [&](LayConstraintMaker& make) {
        make.edges().equalTo(scroll);
        make.width().equalTo(scroll);
        make.height().equalTo(contentHeight);
    });
    auto content = m_viewContent;

    // Header.
    m_imageViewBack = ui::ImageView::make();
    m_imageViewBack->setBackgroundColor(ui::Color::whiteColor());
    content->addSubview(m_imageViewBack);
    lay_makeConstraints(m_imageViewBack, [&](LayConstraintMaker& make) {
        make.top().left().right().equalTo(content);
        make.height().equalTo(76);
    });
    auto header = m_imageViewBack;
    // At y 75 with a height of 1, the line fills the last point of the 76 point header.
    header->addSubview(account::makeLine({ 0, 75, w, 1 }, "#e3e3e3"));
    // The getter has to run before the constraints below, which use m_imageViewTitle directly; the
    // same holds for labelTitle and m_labelTitle. The name label is placed from the avatar's right
    // edge, so the avatar comes first.
    header->addSubview(imageViewTitle());
    lay_makeConstraints(m_imageViewTitle, [&](LayConstraintMaker& make) {
        make.width().height().equalTo(55);
        make.left().equalTo(content).offset(25);
        make.centerY().equalTo(header);
    });
    header->addSubview(labelTitle());
    lay_makeConstraints(m_labelTitle, [&](LayConstraintMaker& make) {
        make.left().equalTo(lay_right(m_imageViewTitle)).offset(12);
        make.centerY().equalTo(header);
    });
    auto arrow = ui::ImageView::make(ui::Image::named("my_right_arrow_gray_icon"));
    header->addSubview(arrow);
    lay_makeConstraints(arrow, [&](LayConstraintMaker& make) {
        make.right().equalTo(header).offset(-12);
        make.centerY().equalTo(header);
    });
    account::onTap(*header, weak, [weak] { weak.lock()->enterToSet(); });

    // Balance strip: the left half opens the data statement, the rest the 岚币 statement.
    auto strip = ui::View::make();
    strip->setBackgroundColor(colorFromHexString("#ffffff"));
    content->addSubview(strip);
    lay_makeConstraints(strip, [&](LayConstraintMaker& make) {
        make.top().equalTo(lay_bottom(header));
        make.left().right().equalTo(content);
        make.height().equalTo(60);
    });
    // Both frames are relative to one half of the strip, so the same pair serves left and right.
    // With a width of 320 each half is 160: the caption starts at (160 - 80) / 2 = 40 and the
    // figure at (160 - 140) / 2 = 10. The figure begins at 30, where the caption ends (5 + 25),
    // and ends at 55 of 60.
    const ui::Rect captionFrame { (w / 2 - 80) / 2, 5, 80, 25 };
    const ui::Rect figureFrame { (w / 2 - 140) / 2, 30, 140, 25 };
    auto left = ui::View::make({ 0, 0, w / 2, 60 });
    left->addSubview(
        unlinked::makeLabel(captionFrame, "已存流量", 14, colorFromHexString("#808080"), ui::TextAlignment::Center));
    m_liuNum = unlinked::makeLabel(figureFrame, "000M", 19, colorFromHexString("#00AAEE"), ui::TextAlignment::Center);
    left->addSubview(m_liuNum);
    strip->addSubview(left);
    strip->addSubview(account::makeLine({ w / 2, 10, 1, 40 }, "#e3e3e3"));
    auto right = ui::View::make({ w / 2, 0, w / 2, 60 });
    right->addSubview(
        unlinked::makeLabel(captionFrame, "岚币余额", 15, colorFromHexString("#808080"), ui::TextAlignment::Center));
    m_lanbiNum = unlinked::makeLabel(figureFrame, "0个", 22, colorFromHexString("#ff5100"), ui::TextAlignment::Center);
    right->addSubview(m_lanbiNum);
    strip->addSubview(right);
    // The left half has a handler of its own, while the right half has none and relies on the one
    // attached to the whole strip.
    account::onTap(*left, weak, [weak] { weak.lock()->kqtapOne(); });
    account::onTap(*strip, weak, [weak] { weak.lock()->kqtapTwo(); });

    // Spacer, menu and the line over the menu.
    auto spacer = ui::View::make();
    spacer->setBackgroundColor(colorFromHexString("#F0F0F0"));
    content->addSubview(spacer);
    lay_makeConstraints(spacer, [&](LayConstraintMaker& make) {
        make.top().equalTo(lay_bottom(strip));
        make.left().right().equalTo(content);
        make.height().equalTo(10);
    });
    auto table = tableView();
    content->addSubview(table);
    lay_makeConstraints(table, [&](LayConstraintMaker& make) {
        make.top().equalTo(lay_bottom(spacer));
        make.left().right().equalTo(content);
        // The four menu rows of 44 points take 176 of these 200. The table does not scroll, so a
        // longer menu needs a larger height here.
        make.height().equalTo(200);
    });
    auto line = ui::View::make();
    line->setBackgroundColor(ui::Color::white(0.2, 0.2));
    // The line is added to the scroll area after the content, so it is drawn above it. Its lower
    // edge meets the top of the table, which puts it over the last half point of the spacer.
    scroll->addSubview(line);
    lay_makeConstraints(line, [&](LayConstraintMaker& make) {
        make.height().equalTo(0.5);
        make.bottom().equalTo(lay_top(table));
        make.left().equalTo(table).offset(7);
        make.right().equalTo(table).offset(-7);
    });
}

std::shared_ptr<ui::TableViewCell> KQMeNewViewController::cellForRowAtIndexPath(ui::TableView& tableView,
                                                                                const ui::IndexPath& indexPath) {
    auto cell = std::dynamic_pointer_cast<KQMECell>(tableView.dequeueReusableCell("CellID"));
    if (!cell) {
        cell = KQMECell::make("CellID");
    }
    cell->setSelectionStyle(ui::TableViewCellSelectionStyle::None);
    // The remainder keeps both indexes inside the table: section 0, row 1 gives "充值记录", and a
    // section 2 would repeat the first group. Icon and title are set for new and reused cells
    // alike, so no old text remains.
    const MenuRow& row = kMenu[indexPath.section % 2][indexPath.row % 2];
    cell->setIconName(row.icon);
    cell->setTitleName(row.title);
    return cell;
}

// The class name is a lookup key for the registry and has to match the registered name letter for
// letter. If no screen comes back, or this one is in no navigation stack, the tap does nothing.
void KQMeNewViewController::pushScreen(const std::string& className) {
    auto screen = ui::ViewControllerRegistry::make(className);
    ui::NavigationController* stack = navigationController();
    if (screen && stack) {
        stack->pushViewController(screen, true);
    }
}

void KQMeNewViewController::enterToSet() {
    pushScreen("KQProfileSetViewController");
}

void KQMeNewViewController::kqtapOne() {
    pushScreen("KQFlowBalanceViewController");
}

void KQMeNewViewController::kqtapTwo() {
    pushScreen("KQLBBlalanceViewController");
}
