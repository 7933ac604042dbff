/*
 * Shows the activity list with a carrier filter, paging and a fallback to stored data. Each
 * request goes through sendQuery, which records it in m_queries, and an answer is used only when
 * takeAnswer finds its record there. m_ispcxNum picks the filter and with it the model list the
 * table reads, and m_numofActPage holds the page to ask for, so both must be set before sendQuery.
 * The models of an accepted answer go into the list of the filter that was asked, and the table is
 * reloaded after that. Timed waits end the refresh controls, or bring in the stored list, when no
 * answer comes.
 */
#include "screens/gifts/KQactiveNewController.h"

#include "screens/gifts/GiftFormats.h"
#include "screens/gifts/KQActiveNewViewCell.h"
#include "screens/gifts/KQselectView.h"
#include "screens/home/KQProgressView.h"

#include "core/AppDelegate.h"
#include "core/KQBaseViewController.h"
#include "core/KQDataStorage.h"
#include "core/KQDatabaseOperation.h"
#include "core/KQServerInterface.h"
#include "core/ShellScreens.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Button.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Screen.h"
#include "platform/ui/TabBar.h"
#include "platform/ui/TapGestureRecognizer.h"
#include "platform/ui/ViewAnimation.h"
#include "ui/refresh/RfRefreshBackNormalFooter.h"
#include "ui/refresh/RfRefreshNormalHeader.h"
#include "ui/refresh/RfScrollViewAdditions.h"
#include "ui/widgets/Palette.h"

#include <algorithm>

namespace {

bool offline() {
    return AppDelegate::shared()->operatorType() == -1;
}

} // namespace

KQactiveNewController::~KQactiveNewController() {
    fnd::NotificationCenter::defaultCenter().removeObserver(this);
}

void KQactiveNewController::viewDidLoad() {
    ui::ViewController::viewDidLoad();
    const double W = ui::Screen::main().bounds().width();
    setTitle("赚流量");
    view()->setBackgroundColor(ui::Color::whiteColor());
    // False until an answer is accepted; the wait in getDataofActive reads it to decide whether
    // the stored list is needed.
    m_isNetworkOK = false;
    m_isShangla = 0;
    if (ui::NavigationController* stack = navigationController()) {
        ui::NavigationBar& bar = stack->navigationBar();
        ui::TextAttributes title;
        title.font = ui::Font::systemFont(19);
        title.foregroundColor = ui::Color::black();
        bar.setTitleTextAttributes(title);
        // The stack and the bar are laid out before the search for the hairline, so that the
        // search runs over the bar's current subviews.
        stack->view()->layoutIfNeeded();
        bar.layoutIfNeeded();
        if (ui::ImageView* hairline = KQBaseViewController::findHairlineImageViewUnder(bar)) {
            hairline->setHidden(true);
        }
        // This line takes the place of the hidden hairline. It begins at 43.5 and is 0.5 high, so
        // it ends at 44.
        m_barLine = ui::View::make({ 0, 43.5, W, 0.5 });
        m_barLine->setBackgroundColor(colorFromHexString("#E3E3E3"));
        bar.insertSubview(m_barLine, 1);
        bar.setBarTintColor(ui::Color::whiteColor());
    }

    std::weak_ptr<KQactiveNewController> weak = std::static_pointer_cast<KQactiveNewController>(sharedController());
    // Registered once per load and removed in the destructor, so answers are also handled while
    // another screen covers this one.
    fnd::NotificationCenter::defaultCenter().addObserver(weak, "notification_login_success_400010", nullptr,
                                                         [weak](const fnd::Notification& notification) {
                                                             if (auto self = weak.lock()) {
                                                                 self->getDataActive(notification);
                                                             }
                                                         });
    m_IpsTypeName.clear();
    m_isClick = false;
    setButtonOfIpsType();
    // The order matters: the drop-down list reports a choice by its position, which is used as the
    // index into this array.
    m_SelectArr = { "全部", "移动", "联通", "电信" };
}

void KQactiveNewController::setButtonOfIpsType() {
    m_btn = ui::Button::make(ui::ButtonType::Custom, { 0, 0, 40, 25 });
    m_btn->setTitle("全部", ui::kControlStateNormal);
    m_btn->setTitleColor(colorFromHexString("#ff5100"), ui::kControlStateNormal);
    m_btn->setAccessibilityLabel("运营商");
    std::weak_ptr<KQactiveNewController> weak = std::static_pointer_cast<KQactiveNewController>(sharedController());
    m_btn->addTarget(weak, ui::kControlEventTouchUpInside, [weak](ui::Control&) {
        if (auto self = weak.lock()) {
            self->buttonChangeTitle();
        }
    });
    navigationItem().setRightBarButtonItem(ui::BarButtonItem::makeWithCustomView(m_btn));
}

void KQactiveNewController::viewWillAppear(bool animated) {
    ui::ViewController::viewWillAppear(animated);
    if (m_proView) {
        m_proView->hideView();
    }
    m_btn->setTitle("全部", ui::kControlStateNormal);
    // Coming back to an unfiltered list that has rows keeps them and sends nothing. 5 is the
    // number for "全部"; after a carrier filter, or with no rows, the screen returns to 5 and loads
    // page 1.
    if (!m_ShujuArray.empty() && m_ispcxNum == 5) {
        return;
    }
    m_ispcxNum = 5;
    m_numofActPage = 1;
    m_isShangla = 0;
    // Changing m_ispcxNum changes the list behind the table, so the table must reload before it
    // asks for another row.
    if (m_tableView) {
        m_tableView->reloadData();
    }
    if (offline()) {
        fillFromCache();
        return;
    }
    getDataofActive();
}

void KQactiveNewController::viewWillDisappear(bool animated) {
    ui::ViewController::viewWillDisappear(animated);
    m_isClick = false;
    // Does nothing if the drop-down list was never opened, as slideSelectView returns when there
    // is no m_SelectView.
    slideSelectView(false);
    if (m_proView) {
        m_proView->hideView();
    }
}

// ---- drop-down list -------------------------------------------------------------------

const std::shared_ptr<KQselectView>& KQactiveNewController::SelectView() {
    if (m_SelectView) {
        return m_SelectView;
    }
    const auto [W, H] = ui::Screen::main().bounds().size;
    std::weak_ptr<KQactiveNewController> weak = std::static_pointer_cast<KQactiveNewController>(sharedController());
    // Both views start one screen height above the top and are slid down by slideSelectView. Their
    // sizes here must match the ones set there, or they would change size during the slide.
    m_bgView = ui::View::make({ 0, -H, W, H - 64 - 44 });
    m_bgView->setBackgroundColor(ui::Color::black().withAlpha(0.5));
    auto tap = ui::TapGestureRecognizer::make();
    tap->addTarget(weak, [weak](ui::GestureRecognizer&) {
        if (auto self = weak.lock()) {
            self->viewTapone();
        }
    });
    m_bgView->addGestureRecognizer(tap);
    // The dimming goes in before the choices are added, so the list lies above it and a tap on a
    // choice does not land on the dimming.
    view()->insertSubview(m_bgView, 9998);

    m_SelectView = KQselectView::make({ 0, -H, W, 176 });
    m_SelectView->setBackgroundColor(ui::Color::whiteColor());
    m_SelectView->setClickCellBlock([weak](const ui::IndexPath& path) {
        auto self = weak.lock();
        // Each choice is a section of its own, so the section is the index. The range check keeps
        // a path that does not fit m_SelectArr from reading past its end.
        if (!self || path.section < 0 || static_cast<size_t>(path.section) >= self->m_SelectArr.size()) {
            return;
        }
        // The name must be stored first, because reloadDataActive takes the button title and the
        // carrier number from it.
        self->m_IpsTypeName = self->m_SelectArr[static_cast<size_t>(path.section)];
        self->reloadDataActive();
        self->hideView();
    });
    view()->addSubview(m_SelectView);
    return m_SelectView;
}

void KQactiveNewController::slideSelectView(bool open) {
    if (!m_SelectView) {
        return;
    }
    // Plain values, not a structured binding: the lambda below captures them.
    const ui::Size screen = ui::Screen::main().bounds().size;
    const double W = screen.width;
    const double H = screen.height;
    // The animation captures the two views by shared_ptr instead of the controller, so they stay
    // valid even if the controller is gone when it runs.
    auto list = m_SelectView;
    auto dimming = m_bgView;
    // Open puts both just below the bar. With a screen 667 high, closed puts them at -667: the
    // dimming, 559 high, then ends at -108 and the list at -491, both out of sight.
    const double y = open ? 64 : -H;
    ui::ViewAnimation::animate(kSlideSeconds, [list, dimming, y, W, H] {
        list->setFrame({ 0, y, W, 176 });
        dimming->setFrame({ 0, y, W, H - 64 - 44 });
    });
}

void KQactiveNewController::buttonChangeTitle() {
    m_isClick = !m_isClick;
    if (m_isClick) {
        // The views are made on the first opening only, and the choices are set before the slide
        // so that the list is filled when it comes into view.
        SelectView()->setDataArray(m_SelectArr);
    }
    slideSelectView(m_isClick);
}

void KQactiveNewController::viewTapone() {
    m_isClick = false;
    // A tap beside the list closes it without a new request. An empty name means that nothing was
    // chosen yet, which is the unfiltered state.
    m_btn->setTitle(m_IpsTypeName.empty() ? "全部" : m_IpsTypeName, ui::kControlStateNormal);
    slideSelectView(false);
}

void KQactiveNewController::hideView() {
    m_isClick = false;
    slideSelectView(false);
}

void KQactiveNewController::reloadDataActive() {
    // The check comes before the lists and the filter number are touched, so without a network the
    // rows on screen stay as they are.
    if (offline()) {
        ui::AlertView::make("提示", "好像没有网哦", {}, std::nullopt, { "确定" })->show();
        return;
    }
    m_btn->setTitle(m_IpsTypeName, ui::kControlStateNormal);
    m_isShangla = 0;
    m_numofActPage = 1;
    // The numbers are 1 for "移动", 3 for "联通", 2 for "电信" and 5 for "全部". shownListFor maps the
    // same numbers back to the lists, so a change here has to be made there too.
    if (m_IpsTypeName == "全部") {
        m_ShujuArray.clear();
        m_ispcxNum = 5;
    } else if (m_IpsTypeName == "移动") {
        m_YidongArray.clear();
        m_ispcxNum = 1;
    } else if (m_IpsTypeName == "联通") {
        m_LiantongArray.clear();
        m_ispcxNum = 3;
    } else {
        m_DianxinArray.clear();
        m_ispcxNum = 2;
    }
    if (m_tableView) {
        // The chosen list was just emptied. Without the reload the table could ask for a section
        // it still counts, and cellForRowAtIndexPath would throw from at().
        m_tableView->reloadData();
    }
    sendQuery(false);
}

// ---- requests and answers -------------------------------------------------------------

void KQactiveNewController::sendQuery(bool pullUp) {
    // A first page starts the list anew, so records of earlier requests are dropped. An answer to
    // a pull-up under the former carrier then finds no record and is not added to the new list.
    if (!pullUp) {
        m_queries.clear();
    }
    // The filter and the page are copied into the record, since the members may have changed by
    // the time the answer or the wait comes.
    Query query { m_ispcxNum, m_numofActPage, pullUp };
    m_queries.push_back(query);
    KQServerInterface::queryActivity("2", std::to_string(query.ispCx), std::to_string(query.page),
                                     std::to_string(kPageActivities));
    std::weak_ptr<KQactiveNewController> weak = std::static_pointer_cast<KQactiveNewController>(sharedController());
    // The wait holds the controller weakly and carries its own copy of the record, so it can tell
    // whether this very request is still open.
    fnd::DispatchQueue::main()->after(kFallbackSeconds, [weak, query] {
        if (auto self = weak.lock()) {
            self->unansweredAfterWait(query);
        }
    });
}

void KQactiveNewController::unansweredAfterWait(Query query) {
    auto it = std::find_if(m_queries.begin(), m_queries.end(), [&](const Query& sent) {
        return sent.ispCx == query.ispCx && sent.page == query.page && sent.pullUp == query.pullUp;
    });
    // No record means that the answer came or that a newer first page replaced the request; there
    // is nothing left to end.
    if (it == m_queries.end()) {
        return;
    }
    if (query.pullUp) {
        // Removing the record makes a late answer to this pull-up go unused, which must be so
        // because the page number is taken back below.
        m_queries.erase(it);
        // If page 3 got no answer, the number goes from 3 back to 2 and the next pull-up asks for
        // 3 again. When a refresh has set another page meanwhile, the number is left alone.
        if (m_numofActPage == query.page) {
            --m_numofActPage;
        }
        if (auto footer = this->footer()) {
            footer->endRefreshing();
        }
        return;
    }
    // The record of a first page stays in m_queries, so its answer is still accepted when it comes
    // after the wait; only the header stops turning.
    if (auto header = this->header()) {
        header->endRefreshing();
    }
}

void KQactiveNewController::getDataofActive() {
    sendQuery(false);
    // An earlier loading box is hidden before the pointer is replaced, as it could not be reached
    // for hiding afterwards.
    if (m_proView) {
        m_proView->hideView();
    }
    m_proView = KQProgressView::make();
    m_proView->setCenter(view()->center());
    m_proView->userImage("load_cont_icon", "加载中...");
    m_proView->show();
    std::weak_ptr<KQactiveNewController> weak = std::static_pointer_cast<KQactiveNewController>(sharedController());
    fnd::DispatchQueue::main()->after(kFallbackSeconds, [weak] {
        auto self = weak.lock();
        // An answer that came in time has set the flag and filled the list, so the stored
        // activities must not overwrite it.
        if (self && !self->m_isNetworkOK) {
            self->m_proView->hideView();
            self->fillFromCache();
        }
    });
}

std::optional<KQactiveNewController::Query> KQactiveNewController::takeAnswer() {
    if (gifts::answeredFieldIs("code", "400011") && gifts::answeredFieldIs("type", "2")) {
        auto ispCx = gifts::answeredField("ispCx");
        auto page = gifts::answeredField("curPage");
        auto it = std::find_if(m_queries.begin(), m_queries.end(), [&](const Query& sent) {
            // A field the request lacks is an empty optional and equals no string, so it matches
            // no record. An ispCx of "1" with a curPage of "2" matches only a record of carrier 1
            // and page 2.
            return ispCx == std::to_string(sent.ispCx) && page == std::to_string(sent.page);
        });
        if (it != m_queries.end()) {
            Query query = *it;
            // Taken out on the first match, so the same request cannot be answered twice. The copy
            // above is needed because erase ends the record's life.
            m_queries.erase(it);
            return query;
        }
    }
    return std::nullopt;
}

void KQactiveNewController::getDataActive(const fnd::Notification& notification) {
    auto query = takeAnswer();
    if (!query) {
        return;
    }
    const fnd::Json* object = notification.objectAs<fnd::Json>();
    // Anything but an array is treated as an empty list, so the code below can iterate without
    // further checks.
    const fnd::Json list = object && object->is_array() ? *object : fnd::Json::array();
    // Makes the table if this is the first answer. It has to come before footer() and header(),
    // which return null while there is no table.
    tableView();
    auto footer = this->footer();
    auto header = this->header();
    // Set from the record and not from the last gesture, since a refresh may have been started
    // between the request and this answer.
    m_isShangla = query->pullUp ? 1 : 0;

    m_isNetworkOK = true;
    if (m_proView) {
        m_proView->hideView();
    }
    m_dataArray.clear();
    if (!query->pullUp) {
        m_AddArray.insert(m_AddArray.end(), list.begin(), list.end());
        if (list.empty()) {
            if (footer) {
                footer->endRefreshingWithNoMoreData();
            }
            if (header) {
                header->endRefreshing();
            }
            tableView()->reloadData();
            imageBack()->setHidden(false);
            return;
        }
        // A non-empty first page clears the lists of the other carriers as well, so after it only
        // the list of the filter that was asked holds rows.
        m_ShujuArray.clear();
        m_YidongArray.clear();
        m_LiantongArray.clear();
        m_DianxinArray.clear();
    } else {
        if (footer) {
            footer->endRefreshing();
        }
        m_AddArray.insert(m_AddArray.end(), list.begin(), list.end());
        if (m_AddArray.empty()) {
            tableView()->reloadData();
            imageBack()->setHidden(false);
            return;
        }
    }

    if (m_imageBack) {
        m_imageBack->setHidden(true);
    }
    m_dataArray = KQActiveModel::modelsFromArray(list);
    if (footer) {
        if (m_dataArray.empty()) {
            footer->endRefreshing();
        }
        // Lifts an end-of-list state left by an earlier answer. It must come before the size check
        // below, which may set that state again.
        footer->resetNoMoreData();
    }
    // The list is chosen by the carrier of the request, not by the current filter, so the rows
    // cannot land under a carrier they were not asked for.
    ModelList& shown = shownListFor(query->ispCx);
    shown.insert(shown.end(), m_dataArray.begin(), m_dataArray.end());
    // A list shorter than one page has no further page to ask for, so the footer shows the end at
    // once.
    if (footer && shown.size() < kPageActivities) {
        footer->endRefreshingWithNoMoreData();
    }
    tableView()->reloadData();
    if (header) {
        header->endRefreshing();
    }
}

void KQactiveNewController::fillFromCache() {
    m_arrNoNet = KQDatabaseOperation::Instance().getActivitydateTodb();
    m_dataArray = KQActiveModel::modelsFromArray(m_arrNoNet);
    if (m_dataArray.empty()) {
        imageBack()->setHidden(false);
        return;
    }
    // The stored activities go to the unfiltered list, which the table shows while the filter
    // number is 5. The assignment replaces its rows, so calling this again adds no duplicates.
    m_ShujuArray = m_dataArray;
    // The table may not exist yet without a network, and both footer() and the reload below need
    // it.
    tableView();
    if (auto footer = this->footer(); footer && m_ShujuArray.size() < kPageActivities) {
        footer->endRefreshingWithNoMoreData();
    }
    m_tableView->reloadData();
}

void KQactiveNewController::loadMoreData() {
    // This is the header's action: pulling down asks for page 1 of the current filter again. The
    // rows stay until the answer replaces them.
    m_numofActPage = 1;
    m_isShangla = 0;
    sendQuery(false);
}

void KQactiveNewController::loadDataNewActive() {
    // This is the footer's action. The page goes up before the request reads it, so 1 becomes 2
    // and page 2 is asked for; unansweredAfterWait takes the step back if no answer comes.
    ++m_numofActPage;
    m_isShangla = 1;
    sendQuery(true);
}

// ---- views ----------------------------------------------------------------------------

KQactiveNewController::ModelList& KQactiveNewController::shownListFor(int64_t ispCx) {
    switch (ispCx) {
    case 1:
        return m_YidongArray;
    case 2:
        return m_DianxinArray;
    case 5:
        return m_ShujuArray;
    // Carrier 3, "联通", comes here, as does a number outside the cases above.
    default:
        return m_LiantongArray;
    }
}

const KQactiveNewController::ModelList& KQactiveNewController::shownList() const {
    // The cast only lets the const method share the mapping: shownListFor picks a member and
    // changes nothing, and the result is handed out as const again.
    return const_cast<KQactiveNewController*>(this)->shownListFor(m_ispcxNum);
}

const std::shared_ptr<ui::TableView>& KQactiveNewController::tableView() {
    if (m_tableView) {
        return m_tableView;
    }
    auto self = std::static_pointer_cast<KQactiveNewController>(sharedController());
    const ui::Size size = view()->bounds().size;
    // Between the navigation bar and the tab bar, so that the last row rests whole above
    // the tab bar.
    m_tableView =
        ui::TableView::make({ 0, 64, size.width, size.height - 64 - ui::kTabBarHeight }, ui::TableViewStyle::Plain);
    m_tableView->setBackgroundColor(colorFromHexString("#f5f5f5"));
    m_tableView->setSeparatorStyle(ui::TableViewCellSeparatorStyle::None);
    // Every row is as high as its picture with its margins. A reload takes every row back
    // to the estimate until it is measured again, and a list resting at its end is held
    // within the content so estimated: an estimate short of the rows' height pulled the
    // list back from its end at each reload after a pull-up, its last row under the tab bar.
    m_tableView->setEstimatedRowHeight(KQActiveNewViewCell::kHeight);
    // The table gets weak pointers to the controller, which itself owns the table, so the two do
    // not keep each other alive.
    m_tableView->setDataSource(std::weak_ptr<ui::TableViewDataSource>(self));
    m_tableView->setDelegate(std::weak_ptr<ui::TableViewDelegate>(self));
    setRf_footer(*m_tableView, RfRefreshBackNormalFooter::footerWithRefreshingTarget(
                                   self, &KQactiveNewController::loadDataNewActive));
    setRf_header(*m_tableView,
                 RfRefreshNormalHeader::headerWithRefreshingTarget(self, &KQactiveNewController::loadMoreData));
    view()->insertSubview(m_tableView, 1);
    return m_tableView;
}

const std::shared_ptr<ui::ImageView>& KQactiveNewController::imageBack() {
    if (!m_imageBack) {
        const double W = ui::Screen::main().bounds().width();
        // The height follows the width at 166 to 320, plus 20: a screen 320 wide gives 186.
        m_imageBack = ui::ImageView::make(ui::Rect { 0, 120, W, W * 166 / 320 + 20 });
        m_imageBack->setImage(ui::Image::named("no-active_bg"));
        view()->addSubview(m_imageBack);
    }
    return m_imageBack;
}

std::shared_ptr<RfRefreshBackNormalFooter> KQactiveNewController::footer() const {
    // Null both before the table is made and when its footer is of another class, so callers test
    // the result before they use it.
    return m_tableView ? std::dynamic_pointer_cast<RfRefreshBackNormalFooter>(rf_footer(*m_tableView)) : nullptr;
}

std::shared_ptr<RfRefreshNormalHeader> KQactiveNewController::header() const {
    return m_tableView ? std::dynamic_pointer_cast<RfRefreshNormalHeader>(rf_header(*m_tableView)) : nullptr;
}

int64_t KQactiveNewController::numberOfSectionsInTableView(ui::TableView&) {
    // Each activity is a section of its own, so path.section is the index into the shown list
    // here, in the cell method and in the selection.
    return static_cast<int64_t>(shownList().size());
}

std::shared_ptr<ui::TableViewCell> KQactiveNewController::cellForRowAtIndexPath(ui::TableView& table,
                                                                                const ui::IndexPath& path) {
    // The identifier is the section number, so a cell is reused only for the same position in the
    // list.
    const std::string identifier = std::to_string(path.section);
    auto cell = std::dynamic_pointer_cast<KQActiveNewViewCell>(table.dequeueReusableCell(identifier));
    if (!cell) {
        cell = std::make_shared<KQActiveNewViewCell>(ui::TableViewCellStyle::Default, identifier);
    }
    // at() throws when the table asks beyond the list, which is why a change of the list or of the
    // filter must be followed by a reload.
    const KQActiveModel& model = *shownList().at(static_cast<size_t>(path.section));
    // A reused cell still carries the content of its last activity, so the picture, state, title
    // and text are set on each pass.
    cell->setImgName(model.pic);
    cell->setGuoqi(model.state);
    cell->setTitleTop(model.title);
    cell->setContentStr(model.desc);
    cell->setSelectionStyle(ui::TableViewCellSelectionStyle::None);
    return cell;
}

void KQactiveNewController::didSelectRowAtIndexPath(ui::TableView& table, const ui::IndexPath& path) {
    table.deselectRowAtIndexPath(path, false);
    const ModelList& shown = shownList();
    if (path.section < 0 || static_cast<size_t>(path.section) >= shown.size()) {
        return;
    }
    const std::string& address = shown[static_cast<size_t>(path.section)]->address;
    // An activity without an address is display only; a tap on it just clears the selection.
    if (address.empty()) {
        return;
    }
    // The login data is read at the tap, so a login made after the list was loaded counts for the
    // page that opens.
    openPage(gifts::activityPageAddress(address, KQDataStorage::readLoginInfo()));
}

void KQactiveNewController::openPage(const std::string& address) {
    const auto& maker = ShellScreens::shared().webPage;
    ui::NavigationController* stack = navigationController();
    // The viewer is supplied from outside through ShellScreens and may be unset. Without it, or
    // without a stack to push on, the tap is logged and the screen stays.
    if (!maker || !stack) {
        fnd::log("赚流量: no web viewer to open the activity");
        return;
    }
    stack->pushViewController(maker("活动详情", address), true);
}
