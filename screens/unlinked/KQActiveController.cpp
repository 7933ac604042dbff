// Design notes: the older activity list page.
//
// 1. Pages: numOFPage is the page asked for last; each query is remembered until its
//    answer comes. The answer notification is shared with the earn-data tab and the home,
//    so an answer counts only while the transport is handling a type "0" query of all
//    carriers for a page this screen asked for and is still waiting on.
// 2. A page without an answer 3 s after it was asked is given back: the pull-up ends and
//    the next pull-up asks for the same page again. The first page is not given back: its
//    wait hides the loading box and shows the empty-state picture, and an answer that
//    comes later still fills the list.
// 3. The empty-state picture lies over the table while there is nothing to show and goes
//    once activities have arrived.

#include "screens/unlinked/KQActiveController.h"

#include "core/Categories.h"
#include "core/KQHttpRequest.h"
#include "core/KQServerInterface.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Log.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/ViewControllerRegistry.h"
#include "screens/account/KQPrivacydocViewController.h"
#include "screens/gifts/KQActiveModel.h"
#include "screens/home/KQProgressView.h"
#include "screens/unlinked/UnlinkedViews.h"
#include "ui/image/PicWebImageViews.h"
#include "ui/layout/LayViewAdditions.h"
#include "ui/refresh/RfRefreshBackNormalFooter.h"
#include "ui/refresh/RfScrollViewAdditions.h"

#include <algorithm>

// ---- KQactiveTViewCell ----

KQactiveTViewCell::KQactiveTViewCell(ui::TableViewCellStyle style, const std::string& reuseIdentifier)
    : ui::TableViewCell(style, reuseIdentifier) {
    auto content = contentViewPtr();
    m_ContentImage = ui::ImageView::make();
    // Banners of any proportions fill the row, cropped rather than squeezed.
    m_ContentImage->setContentMode(ui::ContentMode::ScaleAspectFill);
    // Aspect fill alone lets the picture run past the image view's edges; clipping is what crops
    // it to the row.
    m_ContentImage->setClipsToBounds(true);
    m_BottomImageBG = ui::ImageView::make();
    m_DescLabel = unlinked::makeLabel({}, "", 20, ui::Color::whiteColor());
    // The order of adding is the stacking order: the picture at the back, the strip over its
    // lowest 30 points, the title on the strip.
    content->addSubview(m_ContentImage);
    content->addSubview(m_BottomImageBG);
    content->addSubview(m_DescLabel);
    lay_makeConstraints(m_ContentImage, [&](LayConstraintMaker& make) { make.edges().equalTo(content); });
    lay_makeConstraints(m_BottomImageBG, [&](LayConstraintMaker& make) {
        make.left().right().bottom().equalTo(content);
        make.height().equalTo(30);
    });
    lay_makeConstraints(m_DescLabel, [&](LayConstraintMaker& make) {
        make.left().equalTo(content).offset(12);
        make.bottom().equalTo(content).offset(-4);
        make.width().equalTo(200);
    });
}

// The placeholder is looked up from m_title at the moment of this call, so setTitle has to come
// first; a name set afterwards does not touch a load already started. With no name the picture
// loads without a placeholder.
void KQactiveTViewCell::setTitleImage(std::string url) {
    m_titleImage = std::move(url);
    pic_setImageWithURL(m_ContentImage, m_titleImage, m_title.empty() ? nullptr : ui::Image::named(m_title));
}

void KQactiveTViewCell::setStrDesc(std::string text) {
    m_strDesc = std::move(text);
    m_DescLabel->setText(m_strDesc);
}

// An empty name takes the strip's picture away, so a reused row does not keep an earlier one.
void KQactiveTViewCell::setBotImageVi(std::string name) {
    m_botImageVi = std::move(name);
    m_BottomImageBG->setImage(m_botImageVi.empty() ? nullptr : ui::Image::named(m_botImageVi));
}

// ---- KQActiveController ----

void KQActiveController::viewDidLoad() {
    KQBaseViewController::viewDidLoad();
    setTitle("赚流量");
    view()->setBackgroundColor(ui::Color::whiteColor());
    m_isNetworkOK = false;
    m_numOFPage = 1;
    auto self = std::static_pointer_cast<KQActiveController>(sharedController());
    // The observer stands before the first query goes out, so no answer can come before there is
    // someone to take it. An object that is not JSON is handed on as an empty array: it still uses
    // up the page it answers, as a page without entries.
    m_observers.observe(self, "notification_login_success_400010",
                        [](KQActiveController& screen, const fnd::Notification& notification) {
                            const auto* list = std::any_cast<fnd::Json>(&notification.object);
                            screen.getDataObj(list ? *list : fnd::Json::array());
                        });
    sendQuery(m_numOFPage);

    m_proView = KQProgressView::make();
    m_proView->setCenter(view()->center());
    m_proView->userImage("load_cont_icon", "加载中...");
    m_proView->show();
    std::weak_ptr<KQActiveController> weak = self;
    // This wait is for the first page alone and asks only whether an answer has been accepted. The
    // query stays in m_asked, which is what lets a late answer still fill the list. The weak
    // pointer keeps the timer from holding a screen that has gone.
    fnd::DispatchQueue::main()->after(kFallbackSeconds, [weak] {
        auto screen = weak.lock();
        if (screen && !screen->m_isNetworkOK) {
            screen->m_proView->hideView();
            screen->tableView();
            screen->showEmptyPicture();
        }
    });
}

void KQActiveController::viewWillAppear(bool animated) {
    KQBaseViewController::viewWillAppear(animated);
    // Asks the member and not tableView(), which would build the table here before there is
    // anything to show.
    if (m_tableView) {
        unlinked::insetBelowBars(*m_tableView, *this);
    }
}

void KQActiveController::viewWillDisappear(bool animated) {
    KQBaseViewController::viewWillDisappear(animated);
    if (m_proView) {
        m_proView->hideView();
    }
}

// Built on first use, by the first accepted answer or by the end of the first wait, whichever
// comes first.
const std::shared_ptr<ui::TableView>& KQActiveController::tableView() {
    if (!m_tableView) {
        auto self = std::static_pointer_cast<KQActiveController>(sharedController());
        m_tableView = ui::TableView::make(view()->bounds());
        m_tableView->setBackgroundColor(ui::Color::whiteColor());
        m_tableView->setDataSource(std::weak_ptr<ui::TableViewDataSource>(self));
        m_tableView->setDelegate(std::weak_ptr<ui::TableViewDelegate>(self));
        m_tableView->registerCellClass<KQactiveTViewCell>("Cell");
        setRf_footer(*m_tableView, RfRefreshBackNormalFooter::footerWithRefreshingTarget(
                                       self, &KQActiveController::loadMoreDataActive));
        // Below the picture when that came first, so it still shows until activities come.
        if (m_imageBack && m_imageBack->superview()) {
            view()->insertSubviewBelow(m_tableView, m_imageBack.get());
        } else {
            view()->addSubview(m_tableView);
        }
        // When the table is built after viewWillAppear has run, that method found nothing to
        // inset, so it is done here too.
        unlinked::insetBelowBars(*m_tableView, *this);
    }
    return m_tableView;
}

const std::shared_ptr<ui::ImageView>& KQActiveController::imageBack() {
    if (!m_imageBack) {
        const double w = unlinked::screenWidth();
        // The height follows the picture's 320 to 166 proportions plus 20 points: a screen 320
        // wide gives 186, one 375 wide about 214.5.
        m_imageBack = ui::ImageView::make(ui::Rect { 0, 120, w, w * 166 / 320 + 20 });
        m_imageBack->setImage(ui::Image::named("no-active_bg"));
    }
    return m_imageBack;
}

// Looks at the member, since imageBack() would create the picture just by being asked. A picture
// that was built but not added to the view does not count as showing.
bool KQActiveController::showsEmptyPicture() const {
    return m_imageBack && m_imageBack->superview() && !m_imageBack->isHidden();
}

void KQActiveController::showEmptyPicture() {
    auto picture = imageBack();
    picture->setHidden(false);
    view()->addSubview(picture); // on top of the table
    // tableView() may build the table only now; the picture is already in the view, so the table
    // is put in below it.
    setExtraCellLineHidden(*tableView());
}

void KQActiveController::sendQuery(int32_t page) {
    // Noted before the query is sent, so takeAnswer finds the page however quickly the answer
    // comes.
    m_asked.push_back(page);
    // The "0" and "5" sent here are the type and ispCx that takeAnswer compares; changing them in
    // one place alone would make it turn down every answer.
    KQServerInterface::queryActivity("0", "5", std::to_string(page), std::to_string(kPageSize));
    std::weak_ptr<KQActiveController> weak = std::static_pointer_cast<KQActiveController>(sharedController());
    fnd::DispatchQueue::main()->after(kFallbackSeconds, [weak, page] {
        if (auto screen = weak.lock()) {
            screen->unansweredAfterWait(page);
        }
    });
}

// The answer does not say which page it belongs to, so the page is read from the request the
// transport is answering just now. This therefore has to run inside the notification's handling
// and not be put off to a later turn of the queue. Anything that does not match gives nullopt and
// leaves m_asked as it was.
std::optional<int32_t> KQActiveController::takeAnswer() {
    auto request = fnd::parseJson(KQHttpRequest::defaultKQHttpRequest()->answeringRequest());
    if (!request || !request->is_object()) {
        return std::nullopt;
    }
    auto field = [&](const char* key) { return unlinked::jsonText(*request, key); };
    if (field("code") != "400011" || field("type") != "0" || field("ispCx") != "5") {
        return std::nullopt;
    }
    // Compared as text, in the form sendQuery sent it, so a missing or odd page is simply no match
    // and needs no number parsing.
    const std::string page = field("curPage");
    auto it =
        std::find_if(m_asked.begin(), m_asked.end(), [&](int32_t asked) { return std::to_string(asked) == page; });
    if (it == m_asked.end()) {
        return std::nullopt;
    }
    int32_t answered = *it;
    // Each asking pays for one answer. If page 2 was given back and asked for again, the first
    // answer to arrive is taken and the second finds no entry, so its banners are not added twice.
    m_asked.erase(it);
    return answered;
}

// Runs 3 s after every query, answered or not. An answered page has already left m_asked, so for
// it nothing happens.
void KQActiveController::unansweredAfterWait(int32_t page) {
    auto it = std::find(m_asked.begin(), m_asked.end(), page);
    if (it == m_asked.end() || page == 1) {
        return; // the first page is waited for as long as it takes
    }
    m_asked.erase(it);
    // With page 3 unanswered the counter goes from 3 back to 2, and the increment in
    // loadMoreDataActive makes it 3 again. If a later page has been asked for meanwhile, the
    // counter belongs to that one and stays.
    if (m_numOFPage == page) {
        --m_numOFPage; // the next pull-up asks for it again
    }
    if (m_tableView) {
        if (auto footer = rf_footer(*m_tableView)) {
            footer->endRefreshing();
        }
    }
}

void KQActiveController::getDataObj(const fnd::Json& activities) {
    // Comes before everything else: another screen's answer must not end this pull-up, hide the
    // loading box or add rows.
    if (!takeAnswer()) {
        return;
    }
    auto table = tableView();
    if (auto footer = rf_footer(*table)) {
        footer->endRefreshing();
    }
    // Set even when the answer holds no entries; it tells the wait started in viewDidLoad that
    // there is nothing left to do.
    m_isNetworkOK = true;
    if (m_proView) {
        m_proView->hideView();
    }
    fnd::debugLogf("%s", activities.dump().c_str());
    if (activities.is_array()) {
        m_dataCount += activities.size();
    }
    // The count runs over all answers, so the picture comes only if nothing has ever arrived.
    // After a first page of 10, an empty second page leaves the count at 10 and the list stays.
    if (m_dataCount == 0) {
        showEmptyPicture();
        return;
    }
    for (const auto& entry : activities) {
        if (entry.is_object()) {
            m_TitleImageArr.push_back(KQActiveModel::initWidthDictionary(entry));
        }
    }
    // The picture goes only once there is a banner to draw; entries that are not objects make
    // none.
    if (!m_TitleImageArr.empty() && m_imageBack) {
        m_imageBack->setHidden(true);
    }
    table->reloadData();
}

// The counter moves before the query, as it names the page last asked for; unansweredAfterWait
// takes this step back when no answer comes.
void KQActiveController::loadMoreDataActive() {
    ++m_numOFPage;
    sendQuery(m_numOFPage);
}

std::string KQActiveController::pageAddress(const std::string& address) {
    if (address.empty()) {
        return "";
    }
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test. Addresses beginning with https pass it unchanged too.
    return address.rfind("http", 0) == 0 ? address : "http://" + address;
}

// Every activity is a section of its own with a single row, so that the section footers make the
// gaps between banners. The section, not the row, is therefore the index into m_TitleImageArr.
int64_t KQActiveController::numberOfSectionsInTableView(ui::TableView&) {
    return static_cast<int64_t>(m_TitleImageArr.size());
}

std::shared_ptr<ui::TableViewCell> KQActiveController::cellForRowAtIndexPath(ui::TableView& tableView,
                                                                             const ui::IndexPath& indexPath) {
    // The cast relies on "Cell" being registered for KQactiveTViewCell in tableView(); the two
    // have to change together.
    auto cell = std::static_pointer_cast<KQactiveTViewCell>(tableView.dequeueReusableCell("Cell", indexPath));
    const KQActiveModel& activity = *m_TitleImageArr[static_cast<size_t>(indexPath.section)];
    cell->setTitle(m_strImage);
    cell->setTitleImage(activity.pic);
    cell->setBotImageVi(m_botImage);
    cell->setStrDesc(activity.title);
    return cell;
}

void KQActiveController::didSelectRowAtIndexPath(ui::TableView& tableView, const ui::IndexPath& indexPath) {
    tableView.deselectRowAtIndexPath(indexPath, true);
    if (indexPath.section < 0 || static_cast<size_t>(indexPath.section) >= m_TitleImageArr.size()) {
        return;
    }
    const std::string url = pageAddress(m_TitleImageArr[static_cast<size_t>(indexPath.section)]->address);
    // A banner without an address only loses its highlight when tapped.
    if (url.empty()) {
        return;
    }
    // The viewer is made by its registered name, so the cast also covers a registry that returns
    // nothing or another kind of screen.
    auto viewer = std::dynamic_pointer_cast<KQPrivacydocViewController>(
        ui::ViewControllerRegistry::make("KQPrivacydocViewController"));
    ui::NavigationController* stack = navigationController();
    if (!viewer || !stack) {
        return;
    }
    // Filled in before the push, so the viewer has its address by the time it appears.
    viewer->setWebTitle("活动详情");
    viewer->setIsHtml(false);
    viewer->setUrl(url);
    stack->pushViewController(viewer, true);
}
