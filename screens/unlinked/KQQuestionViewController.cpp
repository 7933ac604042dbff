/*
 * Fills a grouped table with fixed question groups and handles taps on their rows. loadView makes
 * the table the screen's own view, viewDidLoad builds the groups and then connects the screen as
 * data source and delegate, and the table's callbacks look rows up in m_groups by section and row.
 * One measuring cell, filled from the first row, supplies the height of every row.
 */
#include "screens/unlinked/KQQuestionViewController.h"

#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Screen.h"
#include "platform/ui/ViewControllerRegistry.h"
#include "screens/unlinked/UnlinkedViews.h"
#include "ui/layout/LayViewAdditions.h"
#include "ui/widgets/Palette.h"

#include <algorithm>

std::shared_ptr<KQQuestionItem> KQQuestionItem::itemWithTitle(const std::string& title, const std::string& subtitle) {
    auto item = std::make_shared<KQQuestionItem>();
    item->setTitle(title);
    item->setSubtitle(subtitle);
    return item;
}

// ---- KQQuestionCell ----

std::shared_ptr<KQQuestionCell> KQQuestionCell::cellWithTableView(ui::TableView& tableView) {
    auto cell = std::dynamic_pointer_cast<KQQuestionCell>(tableView.dequeueReusableCell(kReuseIdentifier));
    return cell ? cell : std::make_shared<KQQuestionCell>();
}

KQQuestionCell::KQQuestionCell() : ui::TableViewCell(ui::TableViewCellStyle::Default, kReuseIdentifier) {
    initUI();
}

void KQQuestionCell::initUI() {
    auto content = contentViewPtr();
    content->addSubview(labelTitle());
    content->addSubview(labelDetail());
    // The gaps 13, 9 and 12 in these two blocks are repeated in fittingHeight; change them in both
    // places, or the row height no longer matches the layout.
    lay_makeConstraints(m_labelTitle, [&](LayConstraintMaker& make) {
        make.left().equalTo(content).offset(24);
        make.top().equalTo(content).offset(13);
    });
    lay_makeConstraints(m_labelDetail, [&](LayConstraintMaker& make) {
        make.left().equalTo(lay_left(m_labelTitle));
        make.top().equalTo(lay_bottom(m_labelTitle)).offset(9);
        make.bottom().equalTo(content).offset(-12);
    });
}

const std::shared_ptr<ui::Label>& KQQuestionCell::labelTitle() {
    if (!m_labelTitle) {
        m_labelTitle = ui::Label::make();
        m_labelTitle->setFont(ui::Font::systemFont(15));
    }
    return m_labelTitle;
}

const std::shared_ptr<ui::Label>& KQQuestionCell::labelDetail() {
    if (!m_labelDetail) {
        m_labelDetail = ui::Label::make();
        m_labelDetail->setFont(ui::Font::systemFont(13));
        m_labelDetail->setTextColor(colorFromHexString("#777777"));
    }
    return m_labelDetail;
}

const std::shared_ptr<ui::ImageView>& KQQuestionCell::imageViewIcon() {
    if (!m_imageViewIcon) {
        m_imageViewIcon = ui::ImageView::make();
    }
    return m_imageViewIcon;
}

const std::shared_ptr<ui::ImageView>& KQQuestionCell::imageViewAccessory() {
    if (!m_imageViewAccessory) {
        m_imageViewAccessory = ui::ImageView::make();
    }
    return m_imageViewAccessory;
}

// Depends on the item last set, because the labels measure their current texts. With labels 18 and
// 16 high the result is 13 + 18 + 9 + 16 + 12 = 68, and the table then uses 69 for the row.
double KQQuestionCell::fittingHeight() {
    // The constraints stack the title and the summary between fixed gaps; the layout
    // engine measures no fitting size, so the stack is added up here.
    const double height =
        13 + labelTitle()->intrinsicContentSize().height + 9 + labelDetail()->intrinsicContentSize().height + 12;
    return std::max(0.0, height);
}

// A null item is stored, but the texts and the arrow stay as they were.
void KQQuestionCell::setItem(std::shared_ptr<KQProfileCommonItem> item) {
    m_item = std::move(item);
    if (!m_item) {
        return;
    }
    labelTitle()->setText(m_item->title());
    // Items arrive as the base type, which may not be a question. Setting an empty summary for the
    // others also removes the text a recycled cell still holds.
    auto question = std::dynamic_pointer_cast<KQQuestionItem>(m_item);
    labelDetail()->setText(question ? question->subtitle() : std::string());
    // Both cases are set explicitly, so a recycled cell does not keep the arrow of its previous
    // row.
    setAccessoryType(m_item->destVcClass().empty() ? ui::TableViewCellAccessoryType::None
                                                   : ui::TableViewCellAccessoryType::DisclosureIndicator);
}

// ---- KQQuestionViewController ----

void KQQuestionViewController::loadView() {
    m_tableView = ui::TableView::make(ui::Screen::main().bounds(), ui::TableViewStyle::Grouped);
    setView(m_tableView);
}

void KQQuestionViewController::viewDidLoad() {
    ui::ViewController::viewDidLoad();
    // Needs the table from loadView, since setupGroup1 creates the measuring cell through it. It
    // also comes before the data source is connected, so the table finds the groups complete.
    setupGroups();
    setTitle("常见问题");
    // The screen owns the table, so the table gets only weak references back; strong ones would
    // form a cycle that keeps both alive.
    auto self = std::static_pointer_cast<KQQuestionViewController>(sharedController());
    m_tableView->setDataSource(std::weak_ptr<ui::TableViewDataSource>(self));
    m_tableView->setDelegate(std::weak_ptr<ui::TableViewDelegate>(self));
    m_tableView->setSectionFooterHeight(0);
}

void KQQuestionViewController::viewWillAppear(bool animated) {
    ui::ViewController::viewWillAppear(animated);
    // The bar belongs to the stack and is shared with its other screens, so the title font is set
    // again at each appearance.
    if (ui::NavigationController* stack = navigationController()) {
        ui::TextAttributes attributes;
        attributes.font = ui::Font::systemFont(18);
        stack->navigationBar().setTitleTextAttributes(attributes);
    }
    unlinked::insetBelowBars(*m_tableView, *this);
}

// Adds a section at the end of m_groups with two rows of the same text, and returns it so that the
// caller can use its items.
std::shared_ptr<KQProfileCommonGroup> KQQuestionViewController::appendGroup(const std::string& header,
                                                                            const std::string& icon) {
    auto group = KQProfileCommonGroup::group();
    group->groupHeader = header;
    group->groupHeaderIcon = icon;
    for (int row = 0; row < 2; ++row) {
        group->items.push_back(KQQuestionItem::itemWithTitle("问题名称", "注册步骤详解，验证码发送等相关问题"));
    }
    m_groups.push_back(group);
    return group;
}

// The call order is the section order: login is section 0, exchange 1 and gift 2. Nothing empties
// m_groups first, so a second call would append three more sections.
void KQQuestionViewController::setupGroups() {
    setupGroup1();
    setupGroup2();
    setupGroup3();
}

void KQQuestionViewController::setupGroup1() {
    auto group = appendGroup("注册与登录", "icon_commonquestion_login");
    // This item determines the height of all rows. One measurement is enough because appendGroup
    // gives every row the same texts; rows with differing texts would need measuring one by one.
    // front() is valid since the group has just received two items.
    protoTypeCell()->setItem(group->items.front());
}

void KQQuestionViewController::setupGroup2() {
    appendGroup("量币兑换", "icon_commonquestion_exchange");
}

void KQQuestionViewController::setupGroup3() {
    appendGroup("流量转赠", "icon_commonquestion_flowgift");
}

// The cell is kept for measuring and made on first use, which must come after loadView because
// m_tableView is dereferenced here.
const std::shared_ptr<KQQuestionCell>& KQQuestionViewController::protoTypeCell() {
    if (!m_protoTypeCell) {
        m_protoTypeCell = KQQuestionCell::cellWithTableView(*m_tableView);
    }
    return m_protoTypeCell;
}

// A section outside the list has no rows: with three groups, section 2 gives 2 and section 3 gives
// 0. The other callbacks index m_groups unchecked and rely on the table asking only for sections
// and rows reported here.
int64_t KQQuestionViewController::numberOfRowsInSection(ui::TableView&, int64_t section) {
    if (section < 0 || section >= static_cast<int64_t>(m_groups.size())) {
        return 0;
    }
    return static_cast<int64_t>(m_groups[static_cast<size_t>(section)]->items.size());
}

std::shared_ptr<ui::TableViewCell> KQQuestionViewController::cellForRowAtIndexPath(ui::TableView& tableView,
                                                                                   const ui::IndexPath& indexPath) {
    auto cell = KQQuestionCell::cellWithTableView(tableView);
    cell->setItem(m_groups[static_cast<size_t>(indexPath.section)]->items[static_cast<size_t>(indexPath.row)]);
    return cell;
}

std::optional<double> KQQuestionViewController::heightForRowAtIndexPath(ui::TableView&, const ui::IndexPath&) {
    // Every row is as high as the measuring cell at its smallest, plus the separator.
    return protoTypeCell()->fittingHeight() + 1;
}

// The height 51 repeats the value of heightForHeaderInSection. The picture takes 16 to 46 of it,
// leaving 5 below, and the heading starts at 24 + 30 + 7 = 61 from the left, centred on the
// picture.
std::shared_ptr<ui::View> KQQuestionViewController::viewForHeaderInSection(ui::TableView& tableView, int64_t section) {
    const auto& group = *m_groups[static_cast<size_t>(section)];
    auto header = ui::View::make({ 0, 0, tableView.bounds().width(), 51 });
    header->setBackgroundColor(ui::Color::whiteColor());
    auto icon = ui::ImageView::make(ui::Image::named(group.groupHeaderIcon));
    auto label = unlinked::makeLabel({}, group.groupHeader, 15, ui::Color::white(0));
    header->addSubview(icon);
    header->addSubview(label);
    lay_makeConstraints(icon, [&](LayConstraintMaker& make) {
        make.width().height().equalTo(30);
        make.top().equalTo(header).offset(16);
        make.left().equalTo(header).offset(24);
    });
    lay_makeConstraints(label, [&](LayConstraintMaker& make) {
        make.left().equalTo(lay_right(icon)).offset(7);
        make.centerY().equalTo(icon);
    });
    return header;
}

void KQQuestionViewController::didSelectRowAtIndexPath(ui::TableView& tableView, const ui::IndexPath& indexPath) {
    tableView.deselectRowAtIndexPath(indexPath, true);
    auto item = m_groups[static_cast<size_t>(indexPath.section)]->items[static_cast<size_t>(indexPath.row)];
    if (!item->destVcClass().empty()) {
        // The screen is made from its class name; if the registry returns none, nothing is pushed.
        // It takes the row's title before it is shown.
        if (auto screen = ui::ViewControllerRegistry::make(item->destVcClass())) {
            screen->setTitle(item->title());
            if (ui::NavigationController* stack = navigationController()) {
                stack->pushViewController(screen, true);
            }
        }
    }
    // Independent of the step above: an item with both a screen and an operation gets both, the
    // screen first.
    if (item->operation()) {
        item->operation()();
    }
}
