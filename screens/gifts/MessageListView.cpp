/*
 * Keeps a paged message list, its month sections and the updates sent for it. requestPage asks the
 * owner for a page through the block and notes it in m_waiting; updatePageData accepts the answer,
 * appends to m_dataArray and has reloadData regroup it into m_reloadArr, which the table methods
 * read. Deletes and mark-all-read leave through sendUpdate and change the list only when
 * allreadSuccess matches the answer to a pending request. buildList must run before pages or
 * updates are handled, since these use the table and the empty picture without a null check.
 */
#include "screens/gifts/MessageListView.h"

#include "screens/gifts/GiftFormats.h"
#include "screens/gifts/KQMessageTableViewCell.h"
#include "screens/home/KQLBheaderCell.h"
#include "screens/home/KQProgressView.h"
#include "screens/home/KQRecordModels.h"

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "ui/layout/LayConstraintMaker.h"
#include "ui/layout/LayViewAdditions.h"
#include "ui/refresh/RfRefreshBackNormalFooter.h"
#include "ui/refresh/RfScrollViewAdditions.h"
#include "ui/widgets/Palette.h"

#include <algorithm>

MessageListView::MessageListView(ui::Rect frame, Kind kind) : ui::View(frame), m_kind(kind) {}

MessageListView::~MessageListView() = default;

// Needs the view to be owned by a shared_ptr already, because of shared_from_this, so a subclass
// cannot call it from its constructor.
void MessageListView::buildList() {
    auto self = std::static_pointer_cast<MessageListView>(shared_from_this());
    m_tableView = ui::TableView::make({ { 0, 0 }, bounds().size }, ui::TableViewStyle::Plain);
    m_tableView->setDataSource(std::weak_ptr<ui::TableViewDataSource>(self));
    m_tableView->setDelegate(std::weak_ptr<ui::TableViewDelegate>(self));
    m_tableView->setSeparatorStyle(ui::TableViewCellSeparatorStyle::None);
    setRf_footer(*m_tableView, RfRefreshBackNormalFooter::footerWithRefreshingTarget(
                                   self, [](MessageListView& list) { list.loadMoreData(); }));
    m_tableView->registerCellClass<KQMessageTableViewCell>(m_kind.cellIdentifier);
    m_tableView->registerHeaderFooterClass<KQLBheaderCell>("headerID");
    addSubview(m_tableView);
    auto table = m_tableView;
    lay_makeConstraints(table, [&](LayConstraintMaker& make) { make.edges().equalTo(self); });

    m_imageViewNoMessage = ui::ImageView::make(ui::Image::named("wuxiaoxi"));
    m_imageViewNoMessage->setHidden(true);
    addSubview(m_imageViewNoMessage);
    auto picture = m_imageViewNoMessage;
    const double shift = m_kind.pictureCentreShift;
    lay_makeConstraints(picture, [&](LayConstraintMaker& make) {
        make.size().equalTo(ui::Size { 320, 166 });
        make.centerX().equalTo(lay_centerX(self));
        // y grows downwards, so the minus sign moves the picture up: a shift of 40 puts its centre
        // 40 points above the view's.
        make.centerY().equalTo(lay_centerY(self)).offset(-shift);
    });
}

// Null before buildList, or when the table's footer is of another type; callers test for it.
std::shared_ptr<RfRefreshBackNormalFooter> MessageListView::footer() const {
    return m_tableView ? std::dynamic_pointer_cast<RfRefreshBackNormalFooter>(rf_footer(*m_tableView)) : nullptr;
}

void MessageListView::loadMoreData() {
    requestPage(m_index + 1, {});
}

void MessageListView::requestPage(int page, std::function<void(MessageListView&)> check) {
    // Set before the block runs, so an owner that reads index() inside it sees the page being
    // asked for.
    m_index = page;
    const bool sent = m_blockCallBack && m_blockCallBack(*this, page);
    if (sent) {
        // The page is waited for only once the block has returned, so its answer has to arrive
        // after that, not from within the block.
        m_waiting.insert(page);
    } else {
        // Nothing went out: the page is asked for again by the next pull-up.
        --m_index;
        if (auto footer = this->footer()) {
            footer->endRefreshing();
        }
    }
    auto held = std::static_pointer_cast<MessageListView>(shared_from_this());
    // The strong pointer keeps the list alive until the timer fires. The page is settled first, so
    // check sees the final index and footer; for a refused or answered page, pageUnanswered finds
    // nothing to erase.
    fnd::DispatchQueue::main()->after(kAnswerWaitSeconds, [held, page, check = std::move(check)] {
        held->pageUnanswered(page);
        if (check) {
            check(*held);
        }
    });
}

void MessageListView::pageUnanswered(int page) {
    // The test for page 1 comes first, so that page stays in m_waiting and its late answer is
    // still accepted. For other pages erase also tells whether the answer already came.
    if (page == 1 || m_waiting.erase(page) == 0) {
        return;
    }
    // Steps back only if no other page has been asked for since. With page 3 unanswered and the
    // index still 3, it becomes 2, and the next pull-up asks for 3 again.
    if (m_index == page) {
        --m_index;
    }
    if (auto footer = this->footer()) {
        footer->endRefreshing();
    }
}

void MessageListView::endWhileEmpty(bool hideSeparators) {
    // Does nothing once a message is held, so it can run as a delayed check after an answer has
    // arrived.
    if (!m_dataArray.empty()) {
        return;
    }
    if (m_proView) {
        m_proView->hideView();
    }
    if (auto footer = this->footer()) {
        footer->endRefreshing();
        footer->endRefreshingWithNoMoreData();
    }
    if (hideSeparators) {
        m_tableView->setSeparatorStyle(ui::TableViewCellSeparatorStyle::None);
    }
    showNoMessageImage(true);
}

bool MessageListView::updatePageData(const fnd::Json& items, int page) {
    // Taking the page out of m_waiting makes a second answer for it return false, so its messages
    // are not appended twice.
    if (m_waiting.erase(page) == 0) {
        return false;
    }
    auto footer = this->footer();
    if (footer) {
        footer->endRefreshing();
    }
    m_reloadArr.clear();
    // Anything but a JSON array counts as an empty page, which ends paging below.
    const size_t count = items.is_array() ? items.size() : 0;
    if (footer) {
        // A full page of 10 leaves the footer ready for another pull-up; 7 messages mean the end
        // has been reached.
        if (count < kPageMessages) {
            footer->endRefreshingWithNoMoreData();
        } else {
            footer->resetNoMoreData();
        }
    }
    for (size_t i = 0; i < count; ++i) {
        m_dataArray.push_back(KQFlowInfoItem::itemWithDictionary(items[i]));
    }
    reloadData();
    return true;
}

void MessageListView::reloadData() {
    if (m_proView) {
        m_proView->hideView();
    }
    // The groups are rebuilt from m_dataArray every time, so a change made to m_reloadArr alone
    // would be lost at the next page.
    m_reloadArr = KQFlowInfoItem::monthGroups(m_dataArray);
    if (m_dataArray.empty()) {
        showNoMessageImage(true);
        return;
    }
    showNoMessageImage(false);
    m_tableView->reloadData();
}

void MessageListView::showNoMessageImage(bool show) {
    m_imageViewNoMessage->setHidden(!show);
}

void MessageListView::allreadAction() {
    fnd::debugLog(m_kind.allReadLog);
    // The flag is raised only if the request went out; allreadSuccess needs it to accept the
    // answer.
    if (sendUpdate("", "0")) {
        m_markingAllRead = true;
    }
}

void MessageListView::commitEditingStyle(ui::TableView&, ui::TableViewCellEditingStyle style,
                                         const ui::IndexPath& path) {
    if (style != ui::TableViewCellEditingStyle::Delete || path.section < 0 ||
        static_cast<size_t>(path.section) >= m_reloadArr.size()) {
        return;
    }
    const auto& group = m_reloadArr[static_cast<size_t>(path.section)];
    if (path.row < 0 || static_cast<size_t>(path.row) >= group.size()) {
        return;
    }
    // The id is kept instead of the index path, because pages or other deletes may move the row
    // before the answer comes. The row itself stays for now.
    const std::string id = group[static_cast<size_t>(path.row)]->flowId;
    if (sendUpdate(id, "1")) {
        m_deleting.insert(id);
    }
}

void MessageListView::allreadSuccess(const fnd::Notification&) {
    // Drops answers to requests with another code before their fields are read.
    if (!gifts::answeredFieldIs("code", m_kind.updateCode)) {
        return;
    }
    const std::string id = gifts::answeredField("msgId").value_or("");
    const std::string type = gifts::answeredField("type").value_or("");
    // erase checks that this list sent the delete and clears it in one step, so a repeated answer
    // removes nothing more.
    if (type == "1" && m_deleting.erase(id) == 1) {
        deleteConfirmed(id);
        return;
    }
    if (type == "0" && id.empty() && m_markingAllRead) {
        m_markingAllRead = false;
        // Marks the held items themselves; the cells show the change when reloadData has them
        // drawn again.
        for (const auto& item : m_dataArray) {
            item->status = "1";
        }
        m_reloadArr.clear();
        reloadData();
    }
}

void MessageListView::deleteConfirmed(const std::string& messageId) {
    for (size_t s = 0; s < m_reloadArr.size(); ++s) {
        auto& group = m_reloadArr[s];
        auto it = std::find_if(group.begin(), group.end(), [&](const auto& item) { return item->flowId == messageId; });
        if (it == group.end()) {
            continue;
        }
        // Taken before anything is erased, because the table is told the row's old position.
        const ui::IndexPath path { static_cast<int64_t>(s), static_cast<int64_t>(it - group.begin()) };
        // The item leaves m_dataArray first, while the iterator into the group is still valid;
        // group.erase then invalidates it.
        std::erase(m_dataArray, *it);
        group.erase(it);
        const bool groupGone = group.empty();
        // An emptied group must go, since viewForHeaderInSection calls front() on it. With groups
        // of 3 and 1, deleting the lone message gives path (1, 0) and removes section 1; deleting
        // the second of the three removes row (0, 1) only.
        if (groupGone) {
            m_reloadArr.erase(m_reloadArr.begin() + static_cast<std::ptrdiff_t>(s));
        }
        if (m_dataArray.empty()) {
            m_tableView->setSeparatorStyle(ui::TableViewCellSeparatorStyle::None);
            m_tableView->reloadData();
        } else if (groupGone) {
            m_tableView->deleteSections({ path.section }, ui::TableViewRowAnimation::Automatic);
        } else {
            m_tableView->deleteRowsAtIndexPaths({ path }, ui::TableViewRowAnimation::Automatic);
        }
        return;
    }
}

// ---- table ----------------------------------------------------------------------------

int64_t MessageListView::numberOfSectionsInTableView(ui::TableView&) {
    return static_cast<int64_t>(m_reloadArr.size());
}

int64_t MessageListView::numberOfRowsInSection(ui::TableView&, int64_t section) {
    // An unknown section has no rows, which also guards the index below.
    if (section < 0 || static_cast<size_t>(section) >= m_reloadArr.size()) {
        return 0;
    }
    return static_cast<int64_t>(m_reloadArr[static_cast<size_t>(section)].size());
}

std::shared_ptr<ui::View> MessageListView::viewForHeaderInSection(ui::TableView& table, int64_t section) {
    auto header = std::dynamic_pointer_cast<KQLBheaderCell>(table.dequeueReusableHeaderFooterView("headerID"));
    // Falls back to a new header when the table hands out none of this type, so the code below has
    // one to fill.
    if (!header) {
        header = std::make_shared<KQLBheaderCell>("headerID");
    }
    std::string title;
    if (section >= 0 && static_cast<size_t>(section) < m_reloadArr.size()) {
        // Any message of the group would do, as they share a month; front() requires the group not
        // to be empty.
        title = m_reloadArr[static_cast<size_t>(section)].front()->monthTitle();
    }
    header->dataLb()->setText(title);
    header->dataLb()->setTextColor(colorFromHexString("#808080"));
    header->dataLb()->setFont(ui::Font::systemFont(16));
    return header;
}

std::shared_ptr<ui::TableViewCell> MessageListView::cellForRowAtIndexPath(ui::TableView& table,
                                                                          const ui::IndexPath& path) {
    auto cell = table.dequeueReusableCell(m_kind.cellIdentifier, path);
    auto* row = dynamic_cast<KQMessageTableViewCell*>(cell.get());
    if (!row) {
        return cell;
    }
    const auto& group = m_reloadArr.at(static_cast<size_t>(path.section));
    const KQFlowInfoItem& item = *group.at(static_cast<size_t>(path.row));
    row->desLb()->setText(rowText(item));
    // The volume is shown as a whole number: a flowText read as 30 becomes "+30M".
    row->volumeLb()->setText("+" + std::to_string(kqrecord::intValue(item.flowText)) + "M");
    if (!item.createtime.empty()) {
        row->timeLb()->setText(gifts::messageTimeText(item.createtime));
    }
    row->setUnread(item.isUnread());
    // Hides the line under a section's last row: in a group of 3, row 2 gives 2 + 1 == 3. It is
    // set for each row because cells are reused.
    row->lineView()->setHidden(static_cast<size_t>(path.row) + 1 == group.size());
    row->setSelectionStyle(ui::TableViewCellSelectionStyle::None);
    return cell;
}
