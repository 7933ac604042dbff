#pragma once

#include "screens/gifts/KQActiveModel.h"

#include "platform/foundation/Json.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class KQProgressView;
class KQselectView;
class RfRefreshBackNormalFooter;
class RfRefreshNormalHeader;

namespace ui {
class Button;
class ImageView;
} // namespace ui

// The "赚流量" tab: the server's earn-data activities ten to a page (400011, type "2"),
// filtered by carrier through a drop-down list under the bar's "全部" button; a tap opens
// the activity's page with the user's profile in the web viewer.
//
// Design notes:
//  1. Lists: one shown list per filter (all 5, China Mobile 1, China Unicom 3, China
//     Telecom 2); ispcxNum picks the one the table shows. A first page with activities
//     empties all four, so a filter change followed by a return to the tab reloads the
//     all-carriers list.
//  2. Requests: every query sent is kept (filter, page, pull-up or not) until its answer.
//     The screen takes an answer only when the road names one of its own requests as the
//     one answered, so an activity answer for another screen, or one for a filter the
//     user has since left, changes nothing here.
//  3. Waits: 3 s after the first request, while no answer has ever come, the cached
//     activities of the home tab show. A pull-up unanswered after 3 s gives its page
//     number back and ends the footer; its late answer is not taken, so no page shows
//     twice. An unanswered pull-down ends its header after 3 s; its late answer is still
//     taken (it is a first page and replaces the list).
//  4. Paging ends only when a first page, or the shown list after a further page, holds
//     fewer than 10 activities.
class KQactiveNewController : public ui::ViewController, public ui::TableViewDataSource, public ui::TableViewDelegate {
public:
    static constexpr double kFallbackSeconds = 3;
    static constexpr double kSlideSeconds = 0.5;
    static constexpr size_t kPageActivities = 10;

    using ModelList = std::vector<std::shared_ptr<KQActiveModel>>;

    static std::shared_ptr<KQactiveNewController> make() { return std::make_shared<KQactiveNewController>(); }
    ~KQactiveNewController() override;

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

    // The bar's filter button, the list under it and the dimming view.
    void setButtonOfIpsType();
    void buttonChangeTitle();
    void viewTapone();
    void hideView();
    // A filter chosen in the list.
    void reloadDataActive();
    // The first page behind the loading box, with the 3 s fallback to the cache.
    void getDataofActive();
    // The activity answer.
    void getDataActive(const fnd::Notification& notification);
    // The home tab's cached activities in place of an answer.
    void fillFromCache();
    // Pull-down (first page again) and pull-up (next page).
    void loadMoreData();
    void loadDataNewActive();

    // The list the table shows now.
    const ModelList& shownList() const;

    int64_t ispcxNum() const { return m_ispcxNum; }
    int64_t numofActPage() const { return m_numofActPage; }
    int64_t isShangla() const { return m_isShangla; }
    bool isNetworkOK() const { return m_isNetworkOK; }
    bool isClick() const { return m_isClick; }
    const std::string& IpsTypeName() const { return m_IpsTypeName; }
    const std::shared_ptr<ui::Button>& btn() const { return m_btn; }
    const std::shared_ptr<ui::View>& bgView() const { return m_bgView; }
    const std::shared_ptr<KQProgressView>& proView() const { return m_proView; }
    const std::shared_ptr<ui::TableView>& tableView();
    const std::shared_ptr<KQselectView>& SelectView();
    const std::shared_ptr<ui::ImageView>& imageBack();
    bool hasImageBack() const { return m_imageBack != nullptr; }
    const fnd::Json& AddArray() const { return m_AddArray; }
    const fnd::Json& arrNoNet() const { return m_arrNoNet; }
    const std::vector<std::string>& SelectArr() const { return m_SelectArr; }
    std::shared_ptr<RfRefreshBackNormalFooter> footer() const;
    std::shared_ptr<RfRefreshNormalHeader> header() const;

    // Table.
    int64_t numberOfSectionsInTableView(ui::TableView&) override;
    int64_t numberOfRowsInSection(ui::TableView&, int64_t) override { return 1; }
    std::shared_ptr<ui::TableViewCell> cellForRowAtIndexPath(ui::TableView& table, const ui::IndexPath& path) override;
    std::optional<double> heightForFooterInSection(ui::TableView&, int64_t) override { return 4; }
    void didSelectRowAtIndexPath(ui::TableView& table, const ui::IndexPath& path) override;

private:
    struct Query {
        int64_t ispCx { 5 };
        int64_t page { 1 };
        bool pullUp { false };
    };

    ModelList& shownListFor(int64_t ispCx);
    // Sends the query for the filter and page; a first page drops every query still out.
    void sendQuery(bool pullUp);
    // The query of this screen that the answer being handled is for, taken off the list.
    std::optional<Query> takeAnswer();
    void unansweredAfterWait(Query query);
    void slideSelectView(bool open);
    void openPage(const std::string& address);

    int64_t m_ispcxNum { 5 };
    int64_t m_numofActPage { 1 };
    int64_t m_isShangla { 0 };
    bool m_isNetworkOK { false };
    bool m_isClick { false };
    std::string m_IpsTypeName;
    std::shared_ptr<ui::Button> m_btn;
    std::shared_ptr<ui::View> m_bgView;
    std::shared_ptr<KQProgressView> m_proView;
    std::shared_ptr<ui::TableView> m_tableView;
    ModelList m_dataArray;                       // models of the last answer or cache read
    fnd::Json m_AddArray { fnd::Json::array() }; // every activity received; never emptied
    ModelList m_ShujuArray, m_YidongArray, m_LiantongArray, m_DianxinArray;
    fnd::Json m_arrNoNet { fnd::Json::array() };
    std::shared_ptr<KQselectView> m_SelectView;
    std::vector<std::string> m_SelectArr;
    std::shared_ptr<ui::ImageView> m_imageBack;
    std::vector<Query> m_queries; // sent and not answered
    std::shared_ptr<ui::View> m_barLine;
};
