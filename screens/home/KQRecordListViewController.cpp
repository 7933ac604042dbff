/*
 * Shows one of five kinds of record as a paged list, with the kind deciding title, request,
 * notification, row class and empty picture. Loading registers the observer, asks for page 1 and
 * starts a timer; each pull-up asks for the next page with a timer of its own. Requests that went
 * out wait in m_pending, and an answer counts only if it matches one of them, so late, repeated or
 * foreign answers are dropped. Accepted records gather in m_dataArr, from which reflashData
 * derives the month sections in m_reflashDataArr that the table reads.
 */
#include "screens/home/KQRecordListViewController.h"

#include "screens/home/KQHistoryCell.h"
#include "screens/home/KQLBBalanceTableViewCell.h"
#include "screens/home/KQLBheaderCell.h"
#include "screens/home/KQProgressView.h"
#include "screens/home/KQRecordModels.h"

#include "core/AppDelegate.h"
#include "core/KQHttpRequest.h"
#include "core/KQServerInterface.h"
#include "platform/foundation/Calendar.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Dispatch.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Screen.h"
#include "ui/refresh/RfRefreshBackNormalFooter.h"
#include "ui/refresh/RfScrollViewAdditions.h"
#include "ui/widgets/Palette.h"

namespace {

// The page size as the request's text and as a number for counting; the two must stay equal,
// because a page shorter than kPageRecords is taken as the last one.
constexpr const char* kPageSize = "15";
constexpr size_t kPageRecords = 15;
// Used for the first load and for each pull-up alike.
constexpr double kAnswerWaitSeconds = 3;
// The navigation bar over the full-screen table: its rows start below it.
constexpr double kBarBottom = 64;

// What differs between the kinds, one row for each, so that most methods look a fact up here
// instead of branching on the kind.
struct KindFacts {
    const char* title;
    const char* type;
    bool coinOperation; // 200121 (岚币 records) rather than 200101 (data records)
    const char* picture;
};

const KindFacts& factsOf(KQRecordListViewController::Kind kind) {
    // The row is found by the enumerator's number, so the rows must keep the order of Kind;
    // typeCode() relies on the same order.
    static const KindFacts table[] = {
        { "流量明细", "8", false, "record_wujilu" }, { "岚币明细", "0", true, "record_wujilu" },
        { "充值记录", "1", false, "chongzhi" },      { "兑换记录", "2", true, "duihuan" },
        { "转赠记录", "2", false, "zengsongXM" },
    };
    return table[static_cast<int>(kind)];
}

// An operator type of -1 is treated as having no network.
bool offline() {
    return AppDelegate::shared()->operatorType() == -1;
}

} // namespace

// A record carries either a data entry or a coin entry. The static empty text gives the returned
// reference something lasting to point to when it has neither.
const std::string& KQRecord::time() const {
    static const std::string none;
    if (flow) {
        return flow->createTime;
    }
    return coin ? coin->time : none;
}

KQRecordListViewController::KQRecordListViewController(Kind kind) : m_kind(kind) {}

KQRecordListViewController::~KQRecordListViewController() {
    fnd::NotificationCenter::defaultCenter().removeObserver(this);
}

const std::string& KQRecordListViewController::typeCode() const {
    static const std::string codes[] = { "8", "0", "1", "2", "2" };
    return codes[static_cast<int>(m_kind)];
}

// Both coin kinds listen to the same name, so each also hears the other's answers; takeAnswer
// tells them apart by the request's type. The data kinds have a name each, such as
// "notification_login_success_200100_8" for the data statement.
std::string KQRecordListViewController::notificationName() const {
    if (factsOf(m_kind).coinOperation) {
        return "notification_login_success_200120";
    }
    return "notification_login_success_200100_" + typeCode();
}

std::string KQRecordListViewController::emptyPictureName() const {
    return factsOf(m_kind).picture;
}

void KQRecordListViewController::viewDidLoad() {
    KQBaseViewController::viewDidLoad();
    view()->setBackgroundColor(ui::Color::whiteColor());
    setTitle(factsOf(m_kind).title);
    m_isNetworkOK = false;
    // The number of the page asked for last. It is set before reloadData, which puts it back to 0
    // when the first request could not go out.
    m_dataCount = 1;
    // The observer is registered in here, before reloadData sends the first request, so that no
    // answer can arrive unheard.
    initUI();
    reloadData();
}

void KQRecordListViewController::viewWillDisappear(bool animated) {
    KQBaseViewController::viewWillDisappear(animated);
    // The box hangs on the window and would stay over the next screen. There is none if the first
    // load stopped for want of a network.
    if (m_proView) {
        m_proView->hideView();
    }
}

void KQRecordListViewController::initUI() {
    // This call creates the table, so it has to come before the lines that use m_tableView
    // directly.
    view()->addSubview(tableView());
    m_tableView->registerCellFactory(
        "cellID", [this](const std::string& identifier) -> std::shared_ptr<ui::TableViewCell> {
            if (isStatement()) {
                return std::make_shared<KQLBBalanceTableViewCell>(ui::TableViewCellStyle::Default, identifier);
            }
            return std::make_shared<KQHistoryCell>(ui::TableViewCellStyle::Default, identifier);
        });
    m_tableView->registerHeaderFooterClass<KQLBheaderCell>("headerID");
    registerForAnswers();
}

// Registers once however often it is called, since a second observer would handle each answer
// twice. The handler holds the screen weakly, so the notification centre doesn't keep it alive.
void KQRecordListViewController::registerForAnswers() {
    if (m_registered) {
        return;
    }
    m_registered = true;
    std::weak_ptr<KQRecordListViewController> weak =
        std::static_pointer_cast<KQRecordListViewController>(sharedController());
    fnd::NotificationCenter::defaultCenter().addObserver(weak, notificationName(), nullptr,
                                                         [weak](const fnd::Notification& notification) {
                                                             if (auto self = weak.lock()) {
                                                                 self->flowBalanceAction(notification);
                                                             }
                                                         });
}

// Creates the table on first use and returns the same one afterwards. Statement rows draw their
// own separator, so the table's is turned off; the other kinds keep it and get a closing line as
// the table footer.
const std::shared_ptr<ui::TableView>& KQRecordListViewController::tableView() {
    if (m_tableView) {
        return m_tableView;
    }
    auto self = std::static_pointer_cast<KQRecordListViewController>(sharedController());
    const ui::Rect bounds = ui::Screen::main().bounds();
    m_tableView = ui::TableView::make(bounds, ui::TableViewStyle::Plain);
    m_tableView->setContentInset({ kBarBottom, 0, 0, 0 });
    m_tableView->setDataSource(std::weak_ptr<ui::TableViewDataSource>(self));
    m_tableView->setDelegate(std::weak_ptr<ui::TableViewDelegate>(self));
    setRf_footer(*m_tableView, RfRefreshBackNormalFooter::footerWithRefreshingTarget(
                                   self, &KQRecordListViewController::loadMoreData));
    if (isStatement()) {
        m_tableView->setEstimatedRowHeight(80);
        m_tableView->setSeparatorStyle(ui::TableViewCellSeparatorStyle::None);
    } else {
        m_tableView->setEstimatedRowHeight(60);
        auto line = ui::View::make({ 0, 0, bounds.width(), 1 });
        line->setBackgroundColor(colorFromHexString("#e3e3e3"));
        m_tableView->setTableFooterView(line);
    }
    return m_tableView;
}

// Made on first use and then only shown or hidden. The height keeps a 166 to 320 proportion: at a
// width of 320 it is 166 for a statement and 186 for the other kinds.
const std::shared_ptr<ui::ImageView>& KQRecordListViewController::imageBack() {
    if (!m_imageBack) {
        const double W = ui::Screen::main().bounds().width();
        const double height = W * 166 / 320 + (isStatement() ? 0 : 20);
        m_imageBack = ui::ImageView::make(ui::Rect { 0, 120, W, height });
        m_imageBack->setImage(ui::Image::named(emptyPictureName()));
        view()->addSubview(m_imageBack);
    }
    return m_imageBack;
}

std::string KQRecordListViewController::fixStringForDate(double date) {
    return fnd::DateFormatter("yyyy-MM-dd HH:mm:ss").string(date);
}

// Both ends are cut at the space to the bare day: for 2021-05-20 10:30:00 the pair is "2020-05-20"
// and "2021-05-20".
std::pair<std::string, std::string> KQRecordListViewController::timeWindow(double now) {
    auto day = [](double date) {
        std::string text = fixStringForDate(date);
        return text.substr(0, text.find(' '));
    };
    double yearAgo = fnd::Calendar::device().adding(now, 0, -12, 0);
    return { day(yearAgo), day(now) };
}

void KQRecordListViewController::reloadData() {
    // The window is fixed here once, and every later page uses it. Working it out again for each
    // page could shift the paging past midnight, and takeAnswer compares an answer's dates with
    // these two.
    std::tie(m_newDataStr, m_dateStr) = timeWindow(fnd::now());
    if (!isStatement() && offline()) {
        // The application's one no-network message, not a wording of its own.
        KQServerInterface::showNetInfo();
        imageBack()->setHidden(false);
        // The first page never went out: the first pull-up asks for it.
        m_dataCount = 0;
        return;
    }
    // Statements get here even without a network. The counter then falls to 0, so the first
    // pull-up raises it to 1 and asks for page 1 rather than page 2.
    if (!requestPage("1")) {
        m_dataCount = 0;
    }
    m_proView = KQProgressView::make();
    m_proView->setCenter(view()->center());
    m_proView->userImage("load_cont_icon", "加载中...");
    m_proView->show();
    std::weak_ptr<KQRecordListViewController> weak =
        std::static_pointer_cast<KQRecordListViewController>(sharedController());
    fnd::DispatchQueue::main()->after(kAnswerWaitSeconds, [weak] {
        if (auto self = weak.lock()) {
            self->firstLoadTimedOut();
        }
    });
}

// Runs once after the first request and does nothing if any answer has been accepted by then. The
// pending entry for page 1 is kept, so a later answer is still taken and its records replace the
// empty picture.
void KQRecordListViewController::firstLoadTimedOut() {
    if (m_isNetworkOK) {
        return;
    }
    m_proView->hideView();
    imageBack()->setHidden(false);
    if (isStatement()) {
        m_tableView->setSeparatorStyle(ui::TableViewCellSeparatorStyle::None);
    } else if (m_kind == Kind::Exchange) {
        m_tableView->setTableFooterView(ui::View::make());
    }
}

bool KQRecordListViewController::requestPage(const std::string& page) {
    const bool refused = offline(); // the operation shows its no-network alert and sends nothing
    if (!refused) {
        // Noted before the request is sent, so that the answer finds its entry however soon it
        // comes. Page 1 is not marked as a pull-up, which keeps pullUpTimedOut from removing it.
        m_pending.push_back({ page, page != "1" });
    }
    if (factsOf(m_kind).coinOperation) {
        KQServerInterface::uerLbinHistory(m_newDataStr, m_dateStr, page, kPageSize, typeCode());
    } else {
        KQServerInterface::getOperationHistoryList(typeCode(), m_newDataStr, m_dateStr, page, kPageSize);
    }
    return !refused;
}

// Counts up first and then asks: after page 1 the counter becomes 2 and page "2" goes out. The
// page text is copied into the timer, because the counter may have moved on when it fires.
void KQRecordListViewController::loadMoreData() {
    ++m_dataCount;
    std::string page = std::to_string(m_dataCount);
    if (!requestPage(page)) {
        // Refused for want of a network: no answer will come for this page, so the page
        // is given back and the footer stops at once, ready to be pulled again.
        --m_dataCount;
        footerEndRefreshing();
    }
    std::weak_ptr<KQRecordListViewController> weak =
        std::static_pointer_cast<KQRecordListViewController>(sharedController());
    fnd::DispatchQueue::main()->after(kAnswerWaitSeconds, [weak, page] {
        if (auto self = weak.lock()) {
            self->pullUpTimedOut(page);
        }
    });
}

// An entry still pending means the page was not answered. The part after that runs in either case
// and depends on the kind: a statement without records closes its footer for good, while the
// exchange and transfer lists stop the footer and redraw.
void KQRecordListViewController::pullUpTimedOut(const std::string& page) {
    auto it = std::find_if(m_pending.begin(), m_pending.end(),
                           [&](const PendingPage& pending) { return pending.pullUp && pending.page == page; });
    if (it != m_pending.end()) {
        // No answer: the page is given back and the footer may be pulled again; an answer
        // that still comes for it is not taken, so no page is shown twice.
        m_pending.erase(it);
        // The counter steps back only if this page is still the latest one asked for; otherwise a
        // newer page's number would be lost.
        if (std::to_string(m_dataCount) == page) {
            --m_dataCount;
        }
        footerEndRefreshing();
    }
    switch (m_kind) {
    case Kind::FlowStatement:
    case Kind::CoinStatement:
        if (m_dataArr.empty()) {
            footerEndRefreshing();
            footerNoMoreData();
        }
        break;
    case Kind::Recharge:
        break;
    case Kind::Exchange:
    case Kind::Transfer:
        footerEndRefreshing();
        m_tableView->reloadData();
        break;
    }
}

// The notification itself isn't consulted: the request being answered is read from the shared
// request object and compared with what this screen sent. Operation code, type and both dates must
// agree and the page must be pending. Exchange and transfer share type "2", for example, but
// differ in code, 200121 against 200101.
bool KQRecordListViewController::takeAnswer(const fnd::Notification&) {
    const std::string& request = KQHttpRequest::defaultKQHttpRequest()->answeringRequest();
    if (request.empty()) {
        return false;
    }
    auto asked = fnd::parseJson(request);
    if (!asked || !asked->is_object()) {
        return false;
    }
    // A missing or non-text field reads as empty and so fails the comparison instead of throwing.
    auto text = [&](const char* key) {
        auto it = asked->find(key);
        return it != asked->end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    const std::string code = factsOf(m_kind).coinOperation ? "200121" : "200101";
    if (text("code") != code || text("type") != typeCode() || text("beginTime") != m_newDataStr ||
        text("endTime") != m_dateStr) {
        return false;
    }
    std::string page = text("curPage");
    auto it = std::find_if(m_pending.begin(), m_pending.end(),
                           [&](const PendingPage& pending) { return pending.page == page; });
    if (it == m_pending.end()) {
        return false;
    }
    // Removing the entry makes a second answer to the same request fail the search above, so its
    // records aren't added twice.
    m_pending.erase(it);
    return true;
}

void KQRecordListViewController::flowBalanceAction(const fnd::Notification& notification) {
    if (!takeAnswer(notification)) {
        return;
    }
    m_isNetworkOK = true;
    if (m_proView) {
        m_proView->hideView();
    }
    footerEndRefreshing();

    // A payload without a "his" array leaves the list empty. That counts as the last page, and the
    // records already loaded stay.
    fnd::Json list = fnd::Json::array();
    if (const fnd::Json* payload = notification.objectAs<fnd::Json>()) {
        if (payload->is_object() && payload->contains("his") && (*payload)["his"].is_array()) {
            list = (*payload)["his"];
        }
    }
    // The raw length is tested, before any record is skipped: 15 entries of which 2 are left out
    // below still count as a full page, so the user can pull for more. The exchange list ends only
    // at an empty page.
    const bool lastPage = m_kind == Kind::Exchange ? list.empty() : list.size() < kPageRecords;
    if (lastPage) {
        footerNoMoreData();
    }
    for (const fnd::Json& entry : list) {
        KQRecord record;
        if (factsOf(m_kind).coinOperation) {
            record.coin = KQLBBalanceModel::initWithDic(entry);
        } else {
            record.flow = KQFlowBalanceModel::initWithDic(entry);
            // Type 7 records are left out of the data statement only.
            if (m_kind == Kind::FlowStatement && kqrecord::intValue(record.flow->type) == 7) {
                continue;
            }
        }
        m_dataArr.push_back(std::move(record));
    }

    if (isStatement()) {
        imageBack()->setHidden(!m_dataArr.empty());
        reflashData();
    } else if (m_dataArr.empty()) {
        imageBack()->setHidden(false);
        tableView()->setTableFooterView(ui::View::make());
    } else {
        imageBack()->setHidden(true);
        reflashData();
    }
}

// Groups neighbouring records of the same month and keeps their order; it doesn't sort, so a month
// that comes back later opens another section. A record without a readable month stands alone:
// May, May, unreadable, April gives sections of 2, 1 and 1.
std::vector<std::vector<KQRecord>> KQRecordListViewController::monthSections(const std::vector<KQRecord>& records) {
    std::vector<std::vector<KQRecord>> sections;
    std::vector<KQRecord> group;
    std::optional<std::string> current;
    for (const KQRecord& record : records) {
        auto fields = kqrecord::monthFields(record.time());
        if (!fields) {
            if (!group.empty()) {
                sections.push_back(std::move(group));
                group.clear();
            }
            sections.push_back({ record });
            // Forgetting the month here matters: the group is empty now, and a following record of
            // another month would otherwise push that empty group as a section.
            current.reset();
            continue;
        }
        // The year is part of the key, so the same month of two different years doesn't run
        // together.
        std::string key = fields->first + "年" + fields->second + "月";
        if (current && *current != key) {
            sections.push_back(std::move(group));
            group.clear();
        }
        current = key;
        group.push_back(record);
    }
    if (!group.empty()) {
        sections.push_back(std::move(group));
    }
    return sections;
}

// The sections are rebuilt from all records, not just the new page, because a month may continue
// across a page boundary.
void KQRecordListViewController::reflashData() {
    m_reflashDataArr = monthSections(m_dataArr);
    tableView()->reloadData();
}

// Null until the table exists, so the two helpers below can be called at any time.
std::shared_ptr<RfRefreshBackNormalFooter> KQRecordListViewController::footer() const {
    return m_tableView ? std::dynamic_pointer_cast<RfRefreshBackNormalFooter>(rf_footer(*m_tableView)) : nullptr;
}

void KQRecordListViewController::footerEndRefreshing() {
    if (auto footer = this->footer()) {
        footer->endRefreshing();
    }
}

void KQRecordListViewController::footerNoMoreData() {
    if (auto footer = this->footer()) {
        footer->endRefreshingWithNoMoreData();
    }
}

int64_t KQRecordListViewController::numberOfSectionsInTableView(ui::TableView&) {
    return static_cast<int64_t>(m_reflashDataArr.size());
}

int64_t KQRecordListViewController::numberOfRowsInSection(ui::TableView&, int64_t section) {
    if (section < 0 || section >= static_cast<int64_t>(m_reflashDataArr.size())) {
        return 0;
    }
    return static_cast<int64_t>(m_reflashDataArr[static_cast<size_t>(section)].size());
}

std::shared_ptr<ui::TableViewCell> KQRecordListViewController::cellForRowAtIndexPath(ui::TableView& table,
                                                                                     const ui::IndexPath& path) {
    auto cell = table.dequeueReusableCell("cellID", path);
    const auto& section = m_reflashDataArr.at(static_cast<size_t>(path.section));
    const KQRecord& record = section.at(static_cast<size_t>(path.row));
    const bool lastOfSection = path.row + 1 == static_cast<int64_t>(section.size());
    // The factory registered in initUI decides the row class, and the cast finds out which one
    // this is. The date is written here because the statement fillers leave it alone.
    if (auto* row = dynamic_cast<KQLBBalanceTableViewCell*>(cell.get())) {
        if (record.flow) {
            row->dateLb()->setText(kqrecord::flowStatementDate(record.flow->createTime));
            KQLBBalanceTableViewCell::setCellModel(*record.flow, *row);
        } else {
            row->dateLb()->setText(kqrecord::coinStatementDate(record.coin->time));
            KQLBBalanceTableViewCell::setLBCellModel(*record.coin, *row);
        }
        // Set for every row, both ways, as a reused row may come from the end of another section.
        row->lineView()->setHidden(lastOfSection);
    } else if (auto* historyRow = dynamic_cast<KQHistoryCell*>(cell.get())) {
        historyRow->setSelectionStyle(ui::TableViewCellSelectionStyle::None);
        if (record.flow) {
            historyRow->dateLb()->setText(kqrecord::recordDate(record.flow->createTime));
            KQHistoryCell::setCellModel(*record.flow, *historyRow);
        } else {
            KQHistoryCell::setLBCellModel(*record.coin, *historyRow);
        }
    }
    return cell;
}

std::shared_ptr<ui::View> KQRecordListViewController::viewForHeaderInSection(ui::TableView& table, int64_t section) {
    auto header = std::dynamic_pointer_cast<KQLBheaderCell>(table.dequeueReusableHeaderFooterView("headerID"));
    if (!header) {
        header = std::make_shared<KQLBheaderCell>("headerID");
    }
    std::string month;
    if (section >= 0 && section < static_cast<int64_t>(m_reflashDataArr.size()) &&
        !m_reflashDataArr[static_cast<size_t>(section)].empty()) {
        // The first record speaks for its section, since all in it share a month. Only the month
        // is shown, without the year, and a section with no readable date gets an empty header.
        if (auto fields = kqrecord::monthFields(m_reflashDataArr[static_cast<size_t>(section)].front().time())) {
            month = fields->second + "月";
        }
    }
    header->dataLb()->setText(month);
    header->dataLb()->setTextColor(colorFromHexString("#808080"));
    header->dataLb()->setFont(ui::Font::systemFont(16));
    return header;
}

std::optional<double> KQRecordListViewController::heightForRowAtIndexPath(ui::TableView&, const ui::IndexPath&) {
    // Statement rows are laid out for exactly 60; the other kinds return no height of their own.
    if (isStatement()) {
        return 60;
    }
    return std::nullopt;
}
