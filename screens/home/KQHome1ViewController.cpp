/*
 * Runs the home tab: a scrolling page with a banner carousel, three action buttons and a short
 * activity table, plus the choice between the login screen and an automatic connection. Loading
 * builds the views, registers the notification handlers and then passes the login gate, in that
 * order. Requests go out through KQServerInterface, and results come in as notifications whose
 * handlers refill the views. m_dataArray stands behind the carousel and m_activityDataArray behind
 * the table; taps are resolved by index into them, so array and view have to change together.
 */
#include "screens/home/KQHome1ViewController.h"

#include "screens/home/KQActivityTableViewCell.h"
#include "screens/home/KQBannerImgModel.h"
#include "screens/home/KQRecordModels.h"
#include "screens/home/KQRecordListViewController.h"
#include "screens/home/RegistrationViewController.h"

#include "carrier/MDirectFlowSDK.h"
#include "core/AppDelegate.h"
#include "core/KQDatabaseOperation.h"
#include "core/KQHttpRequest.h"
#include "core/KQLoginNavigationController.h"
#include "core/KQServerInterface.h"
#include "core/KQobjectProgress.h"
#include "core/MUProxyResult.h"
#include "core/ShellScreens.h"
#include "core/TeleProxyResult.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UrlEscape.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Screen.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/TabBar.h"
#include "platform/ui/TabBarController.h"
#include "platform/ui/TapGestureRecognizer.h"
#include "platform/ui/ViewControllerRegistry.h"
#include "ui/refresh/EdRefreshControl.h"
#include "ui/widgets/Palette.h"

namespace {

// Both activity loaders cut their input at this count, and numberOfSectionsInTableView applies it
// again.
constexpr size_t kMostActivities = 5;
constexpr double kRefreshSeconds = 2;

// Stands in for a screen of another area that is not built yet: its title, and the
// address it would show.
class PlainPage : public ui::ViewController {
public:
    PlainPage(std::string title, std::string text) : m_text(std::move(text)) { setTitle(std::move(title)); }

    void viewDidLoad() override {
        view()->setBackgroundColor(ui::Color::whiteColor());
        const ui::Rect bounds = ui::Screen::main().bounds();
        auto label = ui::Label::make({ 20, 100, bounds.width() - 40, bounds.height() - 200 });
        label->setNumberOfLines(0);
        label->setTextAlignment(ui::TextAlignment::Center);
        // Without an address the title fills the page, so the placeholder is not blank.
        label->setText(m_text.empty() ? title() : m_text);
        view()->addSubview(label);
    }

private:
    std::string m_text;
};

double screenHeight() {
    return ui::Screen::main().bounds().height();
}

// Screens of 667 points or more get a 180-point banner instead of 150. The strip, the activity
// block and the scroll content height all shift by the same 30 points, so a change to one height
// has to be carried through the others.
bool tall() {
    return screenHeight() >= 667;
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    // Empty pieces are kept: "a,,b" gives "a", "" and "b". A text without the separator comes back
    // as one piece, and an empty text as one empty piece, so callers test for emptiness first.
    for (size_t at; (at = text.find(separator, start)) != std::string::npos; start = at + 1) {
        parts.push_back(text.substr(start, at - start));
    }
    parts.push_back(text.substr(start));
    return parts;
}

// Pages keep the order of the pictures, which is what lets a tapped page's index be used on
// m_dataArray.
std::vector<BcInfiniteScrollViewPage> pagesOf(const std::vector<std::string>& pictures) {
    return { pictures.begin(), pictures.end() };
}

// An object counts its keys and an array its elements; a missing payload or a plain value counts
// as zero.
size_t elementCount(const fnd::Notification& notification) {
    const fnd::Json* object = notification.objectAs<fnd::Json>();
    return object && (object->is_array() || object->is_object()) ? object->size() : 0;
}

} // namespace

KQHome1ViewController::~KQHome1ViewController() {
    fnd::NotificationCenter::defaultCenter().removeObserver(this);
}

std::string KQHome1ViewController::activityPageAddress(const std::string& jumpLink,
                                                       const KQDataStorage::Info& profile) {
    // A key absent from the profile reads as empty text, the same as a stored empty value.
    auto value = [&](const char* key) {
        auto it = profile.find(key);
        return it == profile.end() ? std::string() : it->second;
    };
    // The link keeps its own separators; each value is one parameter whatever it holds.
    std::string address = fnd::escapeUrlString(jumpLink);
    // The first parameter continues an existing query or starts one: "page?id=3" goes on with
    // "&phone=", while "page" gets "?phone=". The phone parameter is written even when uname is
    // empty.
    address += jumpLink.find('?') != std::string::npos ? "&phone=" : "?phone=";
    address += fnd::escapeFormComponent(value("uname"));
    static const std::pair<const char*, const char*> kParameters[] = {
        { "address", "address" }, { "birthDay", "birthday" }, { "headImg", "headimg" },     { "qq", "qq" },
        { "sex", "sex" },         { "nickname", "nickname" }, { "regitTime", "regittime" },
    };
    // The first name is the key in the profile, the second the parameter in the link; they can
    // differ in letter case, as birthDay and birthday do. Empty values are left out altogether.
    for (const auto& [key, name] : kParameters) {
        std::string text = value(key);
        if (!text.empty()) {
            address += std::string("&") + name + "=" + fnd::escapeFormComponent(text);
        }
    }
    return address;
}

std::vector<std::string> KQHome1ViewController::defaultBanners(double height) {
    // This limit must stay equal to the one in tall(), so that the big pictures go with the taller
    // carousel.
    if (height >= 667) {
        return { "banner01_big", "banner02_big", "banner03_big" };
    }
    return { "banner01", "banner02", "banner03" };
}

void KQHome1ViewController::observe(const std::string& name,
                                    std::function<void(KQHome1ViewController&, const fnd::Notification&)> handler) {
    // The notification centre's closure holds the screen weakly. A strong pointer here would keep
    // the screen alive, and its destructor, which removes the observers, would not run. A
    // notification that arrives after the screen is gone does nothing.
    std::weak_ptr<KQHome1ViewController> weak = std::static_pointer_cast<KQHome1ViewController>(sharedController());
    fnd::NotificationCenter::defaultCenter().addObserver(weak, name, nullptr,
                                                         [weak, handler](const fnd::Notification& notification) {
                                                             if (auto self = weak.lock()) {
                                                                 handler(*self, notification);
                                                             }
                                                         });
}

void KQHome1ViewController::viewDidLoad() {
    KQBaseViewController::viewDidLoad();
    const double W = ui::Screen::main().bounds().width();
    std::weak_ptr<KQHome1ViewController> weak = std::static_pointer_cast<KQHome1ViewController>(sharedController());
    // Emptied before the layout is built, because loadActData fills the list from the cache only
    // while it is empty.
    m_activityDataArray.clear();

    if (ui::TabBarController* tabs = tabBarController()) {
        tabs->tabBar().setTintColor(colorFromHexString("#ff673f"));
        auto white = ui::View::make({ 0, 0, W, 48 });
        white->setBackgroundColor(ui::Color::whiteColor());
        tabs->tabBar().insertSubview(white, 1);
    }
    setTitle("首页");
    // The views have to exist before the observers below are registered: the banner and activity
    // handlers use the carousel and the table without testing for null.
    initHomeViewControler();

    if (ui::NavigationController* stack = navigationController()) {
        ui::NavigationBar& bar = stack->navigationBar();
        bar.setBarTintColor(ui::Color::whiteColor());
        ui::TextAttributes title;
        title.font = ui::Font::systemFont(19);
        title.foregroundColor = ui::Color::black();
        bar.setTitleTextAttributes(title);
        bar.setTintColor(ui::Color::whiteColor());
    }

    // Makes a tap recognizer for one of the screen's methods, given as a member pointer. The
    // recognizer ends up owned by a view of this screen, so it captures the screen weakly to avoid
    // an ownership cycle.
    auto tapped = [weak](void (KQHome1ViewController::*action)()) {
        auto tap = ui::TapGestureRecognizer::make();
        tap->addTarget(weak, [weak, action](ui::GestureRecognizer&) {
            if (auto self = weak.lock()) {
                ((*self).*action)();
            }
        });
        return tap;
    };
    auto messages = ui::View::make({ 0, 0, 30, 30 });
    messages->setAccessibilityLabel("消息");
    auto icon = ui::ImageView::make(ui::Rect { 10, 8, 18, 18 });
    icon->setImage(ui::Image::named("home_message_icon"));
    // Image views commonly ignore touches by default, so interaction is switched on explicitly.
    icon->setUserInteractionEnabled(true);
    // The red mark's view stays in place for good; showRedSpot turns the mark on and off by
    // setting or removing the picture kept in m_img.
    m_imgView = ui::ImageView::make(ui::Rect { 22, 5, 9, 9 });
    m_img = ui::Image::named("red");
    messages->addSubview(icon);
    messages->addSubview(m_imgView);
    showRedSpot(false);
    messages->addGestureRecognizer(tapped(&KQHome1ViewController::msgBtnAction));
    navigationItem().setRightBarButtonItem(ui::BarButtonItem::makeWithCustomView(messages));

    auto checkIn = ui::ImageView::make(ui::Image::named("home_nav_qiandao"));
    checkIn->sizeToFit();
    checkIn->setAccessibilityLabel("签到");
    checkIn->setUserInteractionEnabled(true);
    checkIn->addGestureRecognizer(tapped(&KQHome1ViewController::registerAction));
    navigationItem().setLeftBarButtonItem(ui::BarButtonItem::makeWithCustomView(checkIn));

    // Each handler receives the screen as an argument instead of capturing this, so observe can
    // decide at delivery time whether the screen still exists.
    observe("notification_flow_changed",
            [](KQHome1ViewController& self, const fnd::Notification&) { self.getFlowSum(); });
    observe("notification_timeout", [](KQHome1ViewController& self, const fnd::Notification&) { self.timeOut(); });
    observe("notification_login_success_100100_h",
            [](KQHome1ViewController& self, const fnd::Notification& n) { self.updateSpot1(n); });
    observe("notification_login_success_100130_h",
            [](KQHome1ViewController& self, const fnd::Notification& n) { self.updateSpot(n); });
    observe("notification_login_fail_300190",
            [](KQHome1ViewController& self, const fnd::Notification&) { self.updateSpot_fail(); });
    observe("notification_login_success_300020",
            [](KQHome1ViewController& self, const fnd::Notification& n) { self.updateBannerImg(n); });
    observe("auto_uname_scre_error",
            [](KQHome1ViewController& self, const fnd::Notification&) { self.uNameScreError(); });
    observe("notification_login_success_get_direct",
            [](KQHome1ViewController& self, const fnd::Notification&) { self.getDirectAction(); });
    observe("notification_login_success_400010_h",
            [](KQHome1ViewController& self, const fnd::Notification& n) { self.loadActivityData(n); });

    // The gate comes after the observers, so a notification that follows from its requests finds
    // its handler already in place.
    loginGate();
    AppDelegate::shared()->setDefaultUa(KQHttpRequest::getDefaultUserAgent());
    KQServerInterface::queryDirectFlowInfo();
}

void KQHome1ViewController::viewWillAppear(bool animated) {
    KQBaseViewController::viewWillAppear(animated);
    // Returning to the tab starts the carousel again at its first page. The pointer is null until
    // viewDidLoad has built the views.
    if (m_bannerCarousel) {
        m_bannerCarousel->scrollToPageAtIndex(0, true);
    }
    if (ui::NavigationController* stack = navigationController()) {
        ui::NavigationBar& bar = stack->navigationBar();
        // The bar is shared by the whole navigation stack, so its look is set again at each
        // appearance in case a pushed screen changed it.
        bar.setBarTintColor(ui::Color::whiteColor());
        ui::TextAttributes title;
        title.font = ui::Font::systemFont(19);
        title.foregroundColor = ui::Color::black();
        bar.setTitleTextAttributes(title);
    }
}

// ---- login gate -----------------------------------------------------------------------

void KQHome1ViewController::loginGate() {
    auto name = KQDataStorage::readInfo("uname");
    auto password = KQDataStorage::readInfo("pwd");
    auto remember = KQDataStorage::readInfo("isRemActPwd");
    // The automatic connection needs a stored name and password, isRemActPwd equal to "1", and a
    // logout state other than "1". An isRemActPwd that was never stored compares unequal to "1"
    // and so leads to the login screen.
    if (!password || !name || remember != "1" || KQDataStorage::readLoginOutStatue() == "1") {
        KQServerInterface::getDesSecretKey();
        presentLogin();
        return;
    }
    auto overlay = KQobjectProgress::shareManager();
    overlay->userImage("load_cont_icon");
    overlay->userText("正在连接服务器..");
    overlay->showView();
    // This path uses the automatic variant of the key request and opens no login screen; the
    // branch above uses the plain variant and does.
    KQServerInterface::getDesSecretKey_auto();
}

void KQHome1ViewController::presentLogin() {
    auto login = KQLoginNavigationController::defaultLoginNavigationController();
    // Marked visible before it is actually presented. If the presentation is put off below, a
    // timeout arriving in between sees the mark and does not present a second time.
    login->setIsVisible(true);
    // The home may load before its tab is on screen: present from the shell once it is.
    std::weak_ptr<KQHome1ViewController> weak = std::static_pointer_cast<KQHome1ViewController>(sharedController());
    auto present = [weak, login] {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        // The outermost container is preferred as presenter, so the login covers the tab bar too;
        // the navigation stack and then the screen itself are the fallbacks.
        ui::ViewController* from = self->tabBarController();
        if (!from) {
            from = self->navigationController();
        }
        (from ? from : self.get())->presentViewController(login, true);
    };
    if (view()->window()) {
        present();
    } else {
        // Runs on a later turn of the main queue. By then the screen may be gone, in which case
        // the closure's weak pointer makes it do nothing.
        fnd::DispatchQueue::main()->async(present);
    }
}

void KQHome1ViewController::timeOut() {
    // Several requests can time out together; the test lets the first one open the login and the
    // others pass without effect.
    if (!KQLoginNavigationController::defaultLoginNavigationController()->isVisible()) {
        presentLogin();
    }
}

void KQHome1ViewController::uNameScreError() {
    if (!KQLoginNavigationController::defaultLoginNavigationController()->isVisible()) {
        // The stored logout state makes loginGate ask for a login at the next start instead of
        // connecting automatically. A plain timeout leaves that state alone.
        KQDataStorage::saveLoginOutStatue("1");
        presentLogin();
    }
}

// ---- directed flow --------------------------------------------------------------------

void KQHome1ViewController::getDirectAction() {
    initDirectFlow();
}

void KQHome1ViewController::initDirectFlow() {
    // A setting that was never stored compares unequal to "1", so directed flow stays off until it
    // is enabled explicitly.
    if (KQDataStorage::readInfo("mdopIsstart") != "1") {
        return;
    }
    KQDataStorage::Info settings = KQDataStorage::readDirectFlowInfo();
    // A missing setting becomes empty text. Testing with count first keeps operator[] from adding
    // empty entries to the map.
    auto setting = [&](const char* key) { return settings.count(key) ? settings[key] : std::string(); };
    // The SDK gets this screen as a weak delegate, and the outcome is handled in initTeleResult or
    // initMobileUnicomResult.
    std::weak_ptr<MUTDelegate> delegate = std::static_pointer_cast<KQHome1ViewController>(sharedController());
    // Each carrier has its own settings: Telecom takes a key and a secret, Mobile host1 and port1,
    // Unicom host3 and port3. Ports are stored as text and go through intValue; a card number that
    // was never stored is passed as empty text.
    switch (AppDelegate::shared()->operatorType()) {
    case 3: // China Telecom
        MDirectFlowSDK::initTele(setting("mdopDXKey"), setting("mdopDXSecret"), kTeleProxyMobileNum, true, delegate);
        break;
    case 1: // China Mobile
        MDirectFlowSDK::initMobileUnicom(setting("host1"), kqrecord::intValue(setting("port1")),
                                         KQDataStorage::readInfo("card").value_or(""), delegate);
        break;
    case 2: // China Unicom
        MDirectFlowSDK::initMobileUnicom(setting("host3"), kqrecord::intValue(setting("port3")),
                                         KQDataStorage::readInfo("card").value_or(""), delegate);
        break;
    default: // Wi-Fi or no network
        break;
    }
}

void KQHome1ViewController::initMobileUnicomResult(const std::shared_ptr<MUProxyResult>& result) {
    auto session = AppDelegate::shared();
    // A null result is handled like a failed one. On success the proxy is stored before isOk is
    // set, so code that sees the flag also finds the proxy.
    if (result && !result->failed()) {
        session->setMuProxy(result);
        session->setIsOk(true);
        return;
    }
    fnd::log("初始化失败!");
    // The flag works once: it is cleared after the card request, so a further failure does not ask
    // again unless something sets it anew.
    if (session->isGetCard()) {
        KQServerInterface::openCard();
        session->setIsGetCard(false);
    }
}

void KQHome1ViewController::initTeleResult(const std::shared_ptr<TeleProxyResult>& result) {
    // A refusal the token server words as JSON is delivered too; only a granted token
    // may mark the session as directed.
    if (!result || !result->isGranted()) {
        fnd::log("初始化失败!");
        return;
    }
    auto session = AppDelegate::shared();
    // Same order as for the other carriers: the proxy first, then the flag that announces it.
    session->setTeleProxy(result);
    session->setIsOk(true);
}

// ---- red mark and balance -------------------------------------------------------------

void KQHome1ViewController::getFlowSum() {
    KQServerInterface::getLBinBalance();
}

void KQHome1ViewController::showRedSpot(bool show) {
    // A null picture leaves the mark's view empty, so nothing has to be hidden or removed.
    m_imgView->setImage(show ? m_img : nullptr);
}

void KQHome1ViewController::updateSpot(const fnd::Notification& notification) {
    m_nonPackageCount = elementCount(notification);
    // An empty list does not clear the mark here. It leads to a request for the web history
    // instead, and the mark keeps its state until another handler changes it.
    if (m_nonPackageCount > 0) {
        showRedSpot(true);
    } else {
        KQServerInterface::webHistory("1", "10", "0");
    }
}

void KQHome1ViewController::updateSpot1(const fnd::Notification& notification) {
    m_nonPackageCount = elementCount(notification);
    // Unlike updateSpot, this handler settles the mark both ways, clearing it when the payload is
    // empty or missing.
    showRedSpot(m_nonPackageCount > 0);
}

void KQHome1ViewController::updateSpot_fail() {
    // On failure a different history is requested, with the same arguments updateSpot passes for
    // the web history.
    KQServerInterface::HongbaoMsgHistory("1", "10", "0");
}

// ---- navigation -----------------------------------------------------------------------

void KQHome1ViewController::push(const std::shared_ptr<ui::ViewController>& screen) {
    // Without a navigation stack the screen is simply not shown.
    if (ui::NavigationController* stack = navigationController()) {
        stack->pushViewController(screen, true);
    }
}

std::shared_ptr<ui::ViewController> KQHome1ViewController::screenNamed(const std::string& className,
                                                                       const std::string& title) {
    // Screens are looked up by class name at run time, so the home needs no header for them. A
    // name the registry cannot make gives a PlainPage showing the title, so a caller gets a screen
    // to push either way.
    if (auto screen = ui::ViewControllerRegistry::make(className)) {
        return screen;
    }
    return std::make_shared<PlainPage>(title, std::string());
}

void KQHome1ViewController::msgBtnAction() {
    // While this session flag is off, a tap on the message icon has no effect.
    if (AppDelegate::shared()->isJunpHBXX()) {
        push(screenNamed("KQMessageViewController", "消息中心"));
    }
}

void KQHome1ViewController::registerAction() {
    // A new screen is made for each tap, replacing the one the member held; state from an earlier
    // visit is not carried over.
    m_registrationViewController = std::make_shared<RegistrationViewController>();
    push(m_registrationViewController);
}

void KQHome1ViewController::stockFlowAction() {
    m_kqChongzhiViewController = screenNamed("KQChongzhiController", "直充流量");
    push(m_kqChongzhiViewController);
}

// Despite its name this opens the 转赠流量 screen; the 兑成岚币 screen is opened by giveFlowAction.
void KQHome1ViewController::exchangeFlowAction() {
    push(screenNamed("KQzhuanzengController", "转赠流量"));
}

void KQHome1ViewController::giveFlowAction() {
    m_kqDuihuanViewController = screenNamed("KQDuihuanController", "兑成岚币");
    push(m_kqDuihuanViewController);
}

void KQHome1ViewController::flowHistoryAction() {
    push(std::make_shared<KQFlowBalanceViewController>());
}

void KQHome1ViewController::lBinHistoryAction() {
    push(std::make_shared<KQLBBlalanceViewController>());
}

void KQHome1ViewController::openWebPage(const std::string& title, const std::string& address) {
    const auto& maker = ShellScreens::shared().webPage;
    // The shell may have installed a maker for web pages. An empty one is tested for, because
    // calling an empty std::function throws; the placeholder then shows the address as text.
    m_webCtrl = maker ? maker(title, address) : std::make_shared<PlainPage>(title, address);
    push(m_webCtrl);
}

void KQHome1ViewController::didSelectRowAtIndexPath(ui::TableView& table, const ui::IndexPath& path) {
    table.deselectRowAtIndexPath(path, false);
    // Each activity is a section of its own, so the section and not the row is the index. The
    // negative test comes before the cast, which would turn -1 into a huge unsigned number.
    if (path.section < 0 || static_cast<size_t>(path.section) >= m_activityDataArray.size()) {
        return;
    }
    const auto& model = m_activityDataArray[static_cast<size_t>(path.section)];
    if (model->jumpLink.empty()) {
        return;
    }
    // The profile is read at the moment of the tap, so the address carries the values stored then
    // rather than those from when the list was loaded.
    openWebPage("活动详情", activityPageAddress(model->jumpLink, KQDataStorage::readLoginInfo()));
}

void KQHome1ViewController::infiniteScrollView_didSelectItemAtIndex(BcInfiniteScrollView&, int64_t index) {
    // m_dataArray is empty while the built-in pictures, or those remembered from an earlier run,
    // are showing. A tap on them ends here.
    if (index < 0 || static_cast<size_t>(index) >= m_dataArray.size()) {
        return;
    }
    const auto& model = m_dataArray[static_cast<size_t>(index)];
    if (!model->jumpLink.empty()) {
        // A banner's link is opened as it was received, without the profile parameters that an
        // activity's link gets.
        openWebPage(model->title, model->jumpLink);
    }
}

// ---- layout ---------------------------------------------------------------------------

void KQHome1ViewController::initHomeViewControler() {
    const auto [W, H] = ui::Screen::main().bounds().size;
    view()->setBackgroundColor(colorFromHexString("#f5f5f5"));
    // The page leaves 64 points free at the top and 44 at the bottom; on a 667-point screen the
    // scroll view is 559 high.
    m_baseScorllView = ui::ScrollView::make({ 0, 64, W, H - 64 - 44 });
    m_baseScorllView->setBackgroundColor(ui::Color::clear());
    // The two heights differ by the 30 points between the tall and the low banner.
    m_baseScorllView->setContentSize({ W, tall() ? 782.0 : 752.0 });
    view()->addSubview(m_baseScorllView);

    m_refreshControl = EdRefreshControl::initInScrollView(m_baseScorllView);
    std::weak_ptr<KQHome1ViewController> weak = std::static_pointer_cast<KQHome1ViewController>(sharedController());
    // The event hands over a general control, so the cast confirms that it is the refresh control
    // before odRefAction uses it.
    m_refreshControl->addTarget(weak, ui::kControlEventValueChanged, [weak](ui::Control& sender) {
        auto self = weak.lock();
        auto* control = dynamic_cast<EdRefreshControl*>(&sender);
        if (self && control) {
            self->odRefAction(*control);
        }
    });
    addUpScrollView();
    addShowBtn();
    addActivityView();
    // Comes last because it reloads the table that addActivityView creates. The cached activities
    // are on the page before a server answer replaces them.
    loadActData(KQDatabaseOperation::Instance().getActivitydateTodb());
}

void KQHome1ViewController::showBanners(const std::vector<std::string>& pictures, bool autoScroll) {
    m_bannerCarousel->setImagesArray(pagesOf(pictures));
    m_bannerCarousel->setAutoScrollToNextPage(autoScroll);
}

void KQHome1ViewController::addUpScrollView() {
    const double W = ui::Screen::main().bounds().width();
    m_bannerCarousel = BcInfiniteScrollView::initWithFrame({ 0, 0, W, tall() ? 180.0 : 150.0 });
    m_bannerCarousel->setDelegate(std::weak_ptr<BcInfiniteScrollViewDelegate>(
        std::static_pointer_cast<KQHome1ViewController>(sharedController())));
    std::vector<std::string> pictures = defaultBanners(screenHeight());
    // Addresses saved by updateBannerImg from the last usable answer are preferred to the built-in
    // pictures: "a,b" gives two pages. The emptiness test matters because splitting an empty text
    // would give one page without a picture.
    if (auto stored = KQDataStorage::readInfo("bannerUrl"); stored && !stored->empty()) {
        pictures = split(*stored, ',');
    }
    m_bannerCarousel->setPageControlAlignmentOffset({ 0, 20 });
    m_bannerCarousel->setScrollTimeInterval(3.0);
    m_bannerCarousel->setPageViewContentMode(ui::ContentMode::ScaleToFill);
    m_bannerCarousel->setPlaceholderImage(ui::Image::named("activity_loading_bg"));
    showBanners(pictures, true);
    m_baseScorllView->addSubview(m_bannerCarousel);
}

void KQHome1ViewController::updateBannerImg(const fnd::Notification& notification) {
    std::vector<std::shared_ptr<KQBannerImgModel>> banners;
    // A payload that is missing or not an array leaves the list empty and is treated like an
    // answer without banners.
    if (const fnd::Json* list = notification.objectAs<fnd::Json>(); list && list->is_array()) {
        for (const fnd::Json& element : *list) {
            // A banner without a picture address has nothing to show: it is left out.
            if (auto model = KQBannerImgModel::fromBanner(element)) {
                banners.push_back(std::move(model));
            }
        }
    }
    // The models are cleared along with the pictures, so a tap on a built-in picture cannot open
    // an old banner's link. The return comes before the save, which leaves the remembered
    // addresses as they were.
    if (banners.empty()) {
        m_dataArray.clear();
        showBanners(defaultBanners(screenHeight()), true);
        return;
    }
    m_dataArray = std::move(banners);
    std::vector<std::string> pictures;
    std::string joined;
    for (const auto& model : m_dataArray) {
        pictures.push_back(model->url);
        // The comma goes in once something has been joined: "a" and "b" give "a,b". This is the
        // form addUpScrollView splits again.
        joined += (joined.empty() ? "" : ",") + model->url;
    }
    // A single banner stays still; automatic scrolling needs at least two.
    showBanners(pictures, m_dataArray.size() >= 2);
    KQDataStorage::saveInfo(joined, "bannerUrl");
}

std::shared_ptr<ui::View> KQHome1ViewController::getOneBtnView(const std::string& image, const std::string& title,
                                                               double x, double y) {
    // The 44-point picture is centred in the 70-point width, (70 - 44) / 2 = 13, and the label
    // begins at 55, where the picture ends. The caller adds the tap.
    auto button = ui::View::make({ x, y, 70, 84 });
    auto picture = ui::ImageView::make(ui::Rect { 13, 11, 44, 44 });
    picture->setImage(ui::Image::named(image));
    auto label = ui::Label::make({ 0, 55, 70, 25 });
    label->setText(title);
    label->setTextColor(colorFromHexString("#323232"));
    label->setFont(ui::Font::named("Helvetica", 14));
    label->setTextAlignment(ui::TextAlignment::Center);
    button->addSubview(picture);
    button->addSubview(label);
    button->setAccessibilityLabel(title);
    return button;
}

void KQHome1ViewController::addShowBtn() {
    const double W = ui::Screen::main().bounds().width();
    // The strip's top equals the carousel's height, so the two have to change together.
    auto strip = ui::View::make({ 0, tall() ? 180.0 : 150.0, W, 84 });
    strip->setBackgroundColor(ui::Color::rgb(252 / 255.0, 252 / 255.0, 252 / 255.0));
    // Three 70-point buttons take 210 points, and the rest is split into six gaps, one on either
    // side of each button. At a width of 375, g is 27.5 and the buttons start at 27.5, 152.5 and
    // 277.5, which leaves 27.5 at the right edge.
    const double g = (W - 210) / 6;
    std::weak_ptr<KQHome1ViewController> weak = std::static_pointer_cast<KQHome1ViewController>(sharedController());
    struct Entry {
        const char* image;
        const char* title;
        double x;
        void (KQHome1ViewController::*action)();
    };
    const Entry entries[] = {
        { "shouye_cong", "直充流量", g, &KQHome1ViewController::stockFlowAction },
        { "shouye_zeng", "转赠流量", 3 * g + 70, &KQHome1ViewController::exchangeFlowAction },
        { "shouye_dui", "兑成岚币", 5 * g + 140, &KQHome1ViewController::giveFlowAction },
    };
    for (const Entry& entry : entries) {
        auto button = getOneBtnView(entry.image, entry.title, entry.x, 0);
        auto tap = ui::TapGestureRecognizer::make();
        // The member pointer is copied because the closure outlives entries, which ends with this
        // method.
        auto action = entry.action;
        tap->addTarget(weak, [weak, action](ui::GestureRecognizer&) {
            if (auto self = weak.lock()) {
                ((*self).*action)();
            }
        });
        button->addGestureRecognizer(tap);
        strip->addSubview(button);
    }
    // Half a point high at 83.5, the line ends exactly at the strip's lower edge of 84.
    auto line = ui::View::make({ 0, 83.5, W, 0.5 });
    line->setBackgroundColor(colorFromHexString("#e3e3e3"));
    strip->addSubview(line);
    m_baseScorllView->addSubview(strip);
}

void KQHome1ViewController::addActivityView() {
    const double W = ui::Screen::main().bounds().width();
    // The top is the banner height plus the 84-point strip plus a gap of 8: 180 + 84 + 8 = 272, or
    // 242 with the low banner.
    auto block = ui::View::make({ 0, tall() ? 272.0 : 242.0, W, 810 });
    block->setBackgroundColor(ui::Color::rgb(252 / 255.0, 252 / 255.0, 252 / 255.0));
    auto self = std::static_pointer_cast<KQHome1ViewController>(sharedController());
    m_activityTableView = ui::TableView::make({ 0, 44, W, 510 }, ui::TableViewStyle::Plain);
    // The table lies inside the page's scroll view, so its own scrolling is off and a drag moves
    // the whole page.
    m_activityTableView->setScrollEnabled(false);
    m_activityTableView->setBackgroundColor(ui::Color::clear());
    // The screen owns the table, so the table refers back to it weakly; strong pointers both ways
    // would keep both alive.
    m_activityTableView->setDelegate(std::weak_ptr<ui::TableViewDelegate>(self));
    m_activityTableView->setDataSource(std::weak_ptr<ui::TableViewDataSource>(self));
    block->addSubview(m_activityTableView);
    auto heading = ui::Label::make({ 12, 0, W - 24, 40 });
    heading->setText("活动推荐");
    heading->setFont(ui::Font::named("Helvetica", 16));
    heading->setTextColor(colorFromHexString("#323232"));
    block->addSubview(heading);
    auto band = ui::View::make({ 0, 40, W, 4 });
    band->setBackgroundColor(colorFromHexString("#ebebed"));
    block->addSubview(band);
    auto line = ui::View::make({ 0, 0, W, 0.5 });
    line->setBackgroundColor(colorFromHexString("#e3e3e3"));
    block->addSubview(line);
    m_baseScorllView->addSubview(block);
}

void KQHome1ViewController::loadActData(const fnd::Json& rows) {
    // Cached rows only fill an empty list, so they cannot replace activities that are already
    // shown.
    if (!m_activityDataArray.empty() || !rows.is_array() || rows.empty()) {
        return;
    }
    for (size_t i = 0; i < rows.size() && i < kMostActivities; ++i) {
        m_activityDataArray.push_back(KQActivityTableViewModel::fromActivity(rows[i]));
    }
    m_activityTableView->reloadData();
}

void KQHome1ViewController::loadActivityData(const fnd::Notification& notification) {
    const fnd::Json* list = notification.objectAs<fnd::Json>();
    // An empty or unusable answer leaves the present activities in place and sets just an empty
    // footer view, which in a plain table usually suppresses the separators below the last row.
    if (!list || !list->is_array() || list->empty()) {
        m_activityTableView->setTableFooterView(ui::View::make());
        return;
    }
    m_activityDataArray.clear();
    // With eight activities in the answer, the first five are shown, in the order received.
    for (size_t i = 0; i < list->size() && i < kMostActivities; ++i) {
        m_activityDataArray.push_back(KQActivityTableViewModel::fromActivity((*list)[i]));
    }
    // The table asks for its sections and cells again, so the array has to be complete before this
    // call.
    m_activityTableView->reloadData();
}

int64_t KQHome1ViewController::numberOfSectionsInTableView(ui::TableView&) {
    return static_cast<int64_t>(std::min(m_activityDataArray.size(), kMostActivities));
}

std::shared_ptr<ui::TableViewCell> KQHome1ViewController::cellForRowAtIndexPath(ui::TableView& table,
                                                                                const ui::IndexPath& path) {
    // The identifier must match the one given to a new cell below, or no row would be reused. The
    // cast gives null both for an empty reuse queue and for a cell of another class, and either
    // case makes a new cell.
    auto cell = std::dynamic_pointer_cast<KQActivityTableViewCell>(table.dequeueReusableCell("homeTableViewCelll"));
    if (!cell) {
        cell = std::make_shared<KQActivityTableViewCell>(ui::TableViewCellStyle::Default, "homeTableViewCelll");
    }
    // One cell per section, so the section indexes the array; at() throws on a bad index instead
    // of reading past the end. setCellData writes the texts, colours and pictures afresh, which
    // clears what a reused cell showed.
    cell->setCellData(*m_activityDataArray.at(static_cast<size_t>(path.section)));
    cell->setSelectionStyle(ui::TableViewCellSelectionStyle::None);
    return cell;
}

void KQHome1ViewController::odRefAction(EdRefreshControl& control) {
    KQServerInterface::getLbinFlowNonList();
    // The delayed closure shares ownership of the control, so it still exists when endRefreshing
    // runs. The spinner stops after the fixed two seconds and does not wait for the answer to the
    // request above.
    auto held = std::static_pointer_cast<EdRefreshControl>(control.shared_from_this());
    fnd::DispatchQueue::main()->after(kRefreshSeconds, [held] { held->endRefreshing(); });
}
