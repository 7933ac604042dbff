#pragma once

#include "core/KQBaseViewController.h"
#include "carrier/MUTDelegate.h"
#include "core/KQDataStorage.h"

#include "platform/foundation/JsonFwd.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/TableView.h"
#include "ui/widgets/BcInfiniteScrollView.h"

#include <memory>
#include <string>
#include <vector>

class EdRefreshControl;
class KQActivityTableViewModel;
class KQBannerImgModel;
class RegistrationViewController;

namespace ui {
class ImageView;
class ScrollView;
} // namespace ui

// The home tab ("首页"): the login gate when it loads, then the banners, three entry
// buttons (recharge, gift, exchange), the "活动推荐" list of at most five activities, the
// daily check-in at the left of the bar and the message centre at the right with its red
// mark. It shows no balance; it only asks for it so that the stored one stays current.
//
// Design notes:
//  1. Loading order: tab-bar tint, views (banners from the stored "bannerUrl" or the
//     defaults, activities from the list cache), bar items, the nine observers, the login
//     gate, the web user agent, the directed-flow settings query (500011).
//  2. Login gate: no stored "uname" or "pwd", "isRemActPwd" not "1", or "loginOutValue"
//     "1": a key request and the shared login stack; otherwise the automatic login behind
//     the shared overlay. Only an absent key counts: a stored empty text is present.
//  3. The home then lives on answers: 200111 (after each login, pull-down or return to
//     the foreground) makes the road ask for banners, activities and red-envelope
//     messages, which come back under the notifications the home observes.
//  4. The red mark is on while there are unread red-envelope messages, else while there
//     are unread system messages.
//  5. Activity pages get the user's profile as query parameters, each value escaped on
//     its own so that no value can add or cut a parameter; neither goes to the log.
class KQHome1ViewController : public KQBaseViewController,
                              public BcInfiniteScrollViewDelegate,
                              public MUTDelegate,
                              public ui::TableViewDataSource,
                              public ui::TableViewDelegate {
public:
    // The mobile number that the China Telecom token request names.
    static constexpr const char* kTeleProxyMobileNum = "18900000000";

    KQHome1ViewController() = default;
    ~KQHome1ViewController() override;

    // The page of an activity: its address and the profile's values as parameters.
    static std::string activityPageAddress(const std::string& jumpLink, const KQDataStorage::Info& profile);
    // The default banner pictures for a screen height.
    static std::vector<std::string> defaultBanners(double screenHeight);

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

    // Layout.
    void initHomeViewControler();
    void addUpScrollView();
    void addShowBtn();
    std::shared_ptr<ui::View> getOneBtnView(const std::string& image, const std::string& title, double x, double y);
    void addActivityView();
    void loadActData(const fnd::Json& rows);

    // Answers.
    void updateBannerImg(const fnd::Notification& notification);
    void loadActivityData(const fnd::Notification& notification);
    void getFlowSum();
    void timeOut();
    void uNameScreError();
    void getDirectAction();
    void initDirectFlow();
    void initMobileUnicomResult(const std::shared_ptr<MUProxyResult>& result) override;
    void initTeleResult(const std::shared_ptr<TeleProxyResult>& result) override;
    void updateSpot(const fnd::Notification& notification);
    void updateSpot1(const fnd::Notification& notification);
    void updateSpot_fail();
    void showRedSpot(bool show);
    void odRefAction(EdRefreshControl& control);

    // Navigation.
    void msgBtnAction();
    void registerAction();
    void stockFlowAction();
    void exchangeFlowAction();
    void giveFlowAction();
    void flowHistoryAction();
    void lBinHistoryAction();

    // Carousel and table.
    void infiniteScrollView_didSelectItemAtIndex(BcInfiniteScrollView&, int64_t index) override;
    int64_t numberOfSectionsInTableView(ui::TableView&) override;
    int64_t numberOfRowsInSection(ui::TableView&, int64_t) override { return 1; }
    std::shared_ptr<ui::TableViewCell> cellForRowAtIndexPath(ui::TableView&, const ui::IndexPath& path) override;
    std::optional<double> heightForRowAtIndexPath(ui::TableView&, const ui::IndexPath&) override { return 90; }
    std::optional<double> heightForFooterInSection(ui::TableView&, int64_t) override { return 4; }
    void didSelectRowAtIndexPath(ui::TableView&, const ui::IndexPath& path) override;

    const std::shared_ptr<ui::ImageView>& imgView() const { return m_imgView; }
    const std::shared_ptr<ui::ScrollView>& baseScorllView() const { return m_baseScorllView; }
    const std::shared_ptr<BcInfiniteScrollView>& bannerCarousel() const { return m_bannerCarousel; }
    const std::shared_ptr<ui::TableView>& activityTableView() const { return m_activityTableView; }
    const std::shared_ptr<EdRefreshControl>& refreshControl() const { return m_refreshControl; }
    const std::vector<std::shared_ptr<KQBannerImgModel>>& dataArray() const { return m_dataArray; }
    const std::vector<std::shared_ptr<KQActivityTableViewModel>>& activityDataArray() const {
        return m_activityDataArray;
    }
    const std::shared_ptr<RegistrationViewController>& registrationViewController() const {
        return m_registrationViewController;
    }
    const std::shared_ptr<ui::ViewController>& webCtrl() const { return m_webCtrl; }

private:
    void loginGate();
    void presentLogin();
    void observe(const std::string& name,
                 std::function<void(KQHome1ViewController&, const fnd::Notification&)> handler);
    void push(const std::shared_ptr<ui::ViewController>& screen);
    // A screen of another area by class name; a plain titled screen while it is not built.
    std::shared_ptr<ui::ViewController> screenNamed(const std::string& className, const std::string& title);
    void openWebPage(const std::string& title, const std::string& address);
    void showBanners(const std::vector<std::string>& pictures, bool autoScroll);

    std::shared_ptr<ui::ImageView> m_imgView; // the red mark over the message icon
    std::shared_ptr<const ui::Image> m_img;   // the mark's picture
    std::shared_ptr<ui::ScrollView> m_baseScorllView;
    std::shared_ptr<EdRefreshControl> m_refreshControl;
    std::shared_ptr<BcInfiniteScrollView> m_bannerCarousel;
    std::shared_ptr<ui::TableView> m_activityTableView;
    std::shared_ptr<ui::ViewController> m_kqChongzhiViewController;
    std::shared_ptr<ui::ViewController> m_kqDuihuanViewController;
    std::shared_ptr<RegistrationViewController> m_registrationViewController;
    std::shared_ptr<ui::ViewController> m_webCtrl;
    std::vector<std::shared_ptr<KQBannerImgModel>> m_dataArray;
    std::vector<std::shared_ptr<KQActivityTableViewModel>> m_activityDataArray;
    size_t m_nonPackageCount { 0 }; // elements of the last message answer
};
