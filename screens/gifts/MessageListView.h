#pragma once

#include "screens/gifts/KQFlowInfoItem.h"

#include "platform/foundation/Json.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/TableView.h"
#include "platform/ui/View.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

class KQProgressView;
class RfRefreshBackNormalFooter;

namespace ui {
class ImageView;
}

// What the two lists of the message centre share: messages ten a page in sections by
// month, an unread dot per row, swipe-to-delete and mark-all-read. The owner sends the
// page requests through the block; the list keeps the items and their groups.
//
// Design notes:
//  1. Pages: the list waits for each page it asked for. An answer is taken only for a
//     page the list waits for (the owner tells which page the answered request named),
//     so another screen's answer of the same code is not taken as a page. A pull-up that
//     could not go out or gets no answer within 3 s gives its page number back and ends
//     the footer; the first page is waited for without end (a late one still shows).
//  2. A page of 9 or fewer messages ends paging. Every answer appends its page and
//     regroups everything; neighbours of one month share a section.
//  3. Delete and mark-all-read: a swiped row goes only when the server confirms its
//     delete; each answer is matched to its request by the message id and type it
//     names, so a refused delete swallows no later answer and offline nothing changes.
class MessageListView : public ui::View, public ui::TableViewDataSource, public ui::TableViewDelegate {
public:
    static constexpr double kAnswerWaitSeconds = 3;
    static constexpr size_t kPageMessages = 10;
    static constexpr const char* kPageSize = "10";

    // Asks the owner to request the page; answers whether the request went out.
    using BlockCallBack = std::function<bool(MessageListView& list, int page)>;

    ~MessageListView() override;

    void setBlockCallBack(BlockCallBack block) { m_blockCallBack = std::move(block); }
    // The next page (the pull-up footer's action).
    virtual void loadMoreData();
    // One answered page; false when the list was not waiting for that page.
    bool updatePageData(const fnd::Json& items, int page);
    // Month groups from the items, then the table or the empty picture.
    void reloadData();
    // Asks the server to mark every message read.
    void allreadAction();
    // The answer of a delete or mark-all-read of this list (the road names the request).
    void allreadSuccess(const fnd::Notification& notification);
    void showNoMessageImage(bool show);
    // The server confirmed the delete of the message: its row, and its section when that
    // was its month's last row, leave the table.
    void deleteConfirmed(const std::string& messageId);

    int index() const { return m_index; }
    bool isDelect() const { return !m_deleting.empty(); }
    bool isWaitingForPage() const { return !m_waiting.empty(); }
    const KQFlowInfoItem::Group& dataArray() const { return m_dataArray; }
    const std::vector<KQFlowInfoItem::Group>& reloadArr() const { return m_reloadArr; }
    const std::shared_ptr<ui::TableView>& tableView() const { return m_tableView; }
    const std::shared_ptr<ui::ImageView>& imageViewNoMessage() const { return m_imageViewNoMessage; }
    const std::shared_ptr<KQProgressView>& proView() const { return m_proView; }
    std::shared_ptr<RfRefreshBackNormalFooter> footer() const;

    // Table.
    int64_t numberOfSectionsInTableView(ui::TableView&) override;
    int64_t numberOfRowsInSection(ui::TableView&, int64_t section) override;
    std::shared_ptr<ui::TableViewCell> cellForRowAtIndexPath(ui::TableView& table, const ui::IndexPath& path) override;
    std::shared_ptr<ui::View> viewForHeaderInSection(ui::TableView& table, int64_t section) override;
    std::optional<double> heightForRowAtIndexPath(ui::TableView&, const ui::IndexPath&) override { return 60; }
    std::optional<double> heightForHeaderInSection(ui::TableView&, int64_t) override { return 30; }
    std::optional<double> heightForFooterInSection(ui::TableView&, int64_t) override { return 1; }
    bool commitsEditingStyles() const override { return true; }
    void commitEditingStyle(ui::TableView& table, ui::TableViewCellEditingStyle style,
                            const ui::IndexPath& path) override;
    std::optional<ui::TableViewCellEditingStyle> editingStyleForRowAtIndexPath(ui::TableView&,
                                                                               const ui::IndexPath&) override {
        return ui::TableViewCellEditingStyle::Delete;
    }
    std::optional<std::string> titleForDeleteConfirmationButtonForRowAtIndexPath(ui::TableView&,
                                                                                 const ui::IndexPath&) override {
        return "删除";
    }

protected:
    // What differs between the friend list and the activity list.
    struct Kind {
        const char* cellIdentifier;
        const char* updateCode;    // request code of delete and mark-all-read
        double pictureCentreShift; // the empty picture's centre above the view's centre
        const char* allReadLog;
    };

    MessageListView(ui::Rect frame, Kind kind);
    // The table (pinned to the edges) and the hidden empty picture above it.
    void buildList();
    // Asks the owner for the page; gives a refused pull-up's page back at once and an
    // unanswered one after 3 s. Runs `check` 3 s later in any case.
    void requestPage(int page, std::function<void(MessageListView&)> check);
    // Ends paging and shows the empty picture while no message has come.
    void endWhileEmpty(bool hideSeparators);
    void setIndex(int index) { m_index = index; }
    void setProView(std::shared_ptr<KQProgressView> view) { m_proView = std::move(view); }

    virtual std::string rowText(const KQFlowInfoItem& item) const = 0;
    // The delete (type "1") or mark-all-read (empty id, type "0") request; false when
    // it could not go out.
    virtual bool sendUpdate(const std::string& messageId, const std::string& type) = 0;

private:
    void pageUnanswered(int page);

    Kind m_kind;
    int m_index { 1 };
    BlockCallBack m_blockCallBack;
    std::shared_ptr<KQProgressView> m_proView;
    std::shared_ptr<ui::TableView> m_tableView;
    KQFlowInfoItem::Group m_dataArray;              // every message received, in order
    std::vector<KQFlowInfoItem::Group> m_reloadArr; // month groups: the sections
    std::shared_ptr<ui::ImageView> m_imageViewNoMessage;
    std::set<int> m_waiting;          // pages asked for and not answered
    std::set<std::string> m_deleting; // ids whose delete is out
    bool m_markingAllRead { false };  // a mark-all-read is out
};
