// Design notes: the me tab.
//
// 1. Built once, when the tab first loads; lives for the process with its observers.
// 2. Avatar download flag (process-wide): 0 -> the next appearance starts one download and
//    sets 1; the settings log-out and a failed download with retries left set 0 again. A
//    screen retries a failed download at most 3 times.
// 3. The avatar transfer reports on the main thread; the handlers only touch the avatar
//    files and the avatar view.

#include "screens/account/KQProfileViewController.h"

#include "core/KQBaseViewController.h"
#include "core/KQDataStorage.h"
#include "core/KQServerInterface.h"
#include "core/Categories.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Paths.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Screen.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/ViewControllerRegistry.h"
#include "screens/account/AccountUi.h"
#include "screens/account/KQMECell.h"
#include "ui/layout/LayViewAdditions.h"
#include "ui/refresh/RfRefreshNormalHeader.h"
#include "ui/refresh/RfScrollViewAdditions.h"
#include "ui/widgets/Palette.h"

#include <cstdio>
#include <filesystem>

namespace {

// Plain integer with no lock, read and written from view callbacks and the avatar notification
// handlers, so it has to stay on the main thread. Code outside this class reaches it through
// setOnceTime and onceTime.
int32_t s_downloadFlag = 0;

struct MenuRow {
    const char* icon;
    const char* title;
    int64_t index;
    // The class name must match what ViewControllerRegistry knows, because pushByName ignores a
    // name that yields no screen.
    const char* screen; // class name of what a tap pushes
};

// Indexed as [section][row] with no bounds check by both cellForRowAtIndexPath and
// didSelectRowAtIndexPath, so the table may not report more than two sections of two rows.
// Reordering entries here moves the row and its tap target together.
const MenuRow kMenu[2][2] = {
    { { "shouye_hongbao01", "我的红包", 5, "KQRedgiftViewController" },
      { "my_detail_icon", "充值记录", 10, "KQRechargehistoryViewController" } },
    { { "changjianwenti", "常见问题", 5, "KQQuestionScrollViewController" },
      { "guanyuzorvel", "关于沐栖", 10, "KQAboutViewController" } },
};

// The text with its last character in the smaller font.
ui::AttributedString smallUnit(const std::string& text, const ui::Font& font) {
    // Covers the whole text with the caller's font first; the unit then overrides it for one
    // character. For "12.50个" the number keeps the large font and only 个 drops to size 13.
    ui::TextAttributes base;
    base.font = font;
    ui::AttributedString out(text, base);
    // An empty text has no last character, and length() - 1 would give an invalid start for the
    // range.
    if (out.length() > 0) {
        ui::TextAttributes unit;
        unit.font = ui::Font::systemFont(13);
        // The range counts in the attributed string's own length, not in bytes of the std::string,
        // where 个 takes three in UTF-8. With six characters in "12.50个" the range is { 5, 1 }.
        out.addAttributes(unit, { out.length() - 1, 1 });
    }
    return out;
}

} // namespace

// The result ends in a slash, so callers append a bare file name. Both the shown avatar and the
// uploaded picture waiting to replace it live here.
std::string KQProfileViewController::downHeadImgPath() {
    return fnd::Paths::homeDirectory() + "/Documents/";
}

// Called from viewDidAppear on each appearance and from the failure handler for a retry; the flag
// decides whether the call does anything.
void KQProfileViewController::downloadHeadImage() {
    fnd::debugLogf("avatar download flag: %d", s_downloadFlag);
    if (s_downloadFlag == 0) {
        // Set before the request goes out, so another appearance while the transfer is still
        // running does not start a second one.
        s_downloadFlag = 1;
        KQServerInterface::downHeadImg(KQDataStorage::readInfo("headImg").value_or(""));
    }
}

// Passing 0 lets the next viewDidAppear fetch the avatar again; any other value holds the download
// back.
void KQProfileViewController::setOnceTime(int32_t value) {
    s_downloadFlag = value;
}

int32_t KQProfileViewController::onceTime() {
    return s_downloadFlag;
}

// The offset is set on the class rather than on one item, so it reaches back buttons beyond this
// screen. Moving the title 60 points up takes it out of the bar and leaves the arrow.
void KQProfileViewController::load() {
    ui::BarButtonItem::setBackButtonTitlePositionAdjustment({ 0, -60 });
}

// Missing or empty input gives a bare "0" without the unit. Otherwise the text is parsed as a
// float and shown with two decimals: "12.5" becomes "12.50个", and text that does not start with a
// number parses as 0 and becomes "0.00个".
std::string KQProfileViewController::balanceText(const std::optional<std::string>& stored) {
    if (!stored || stored->empty()) {
        return "0";
    }
    // Large enough for any float: the biggest has 39 digits before the point, and the sign,
    // decimals, three-byte unit and terminator still fit.
    char text[64];
    std::snprintf(text, sizeof text, "%.2f个", static_cast<double>(std::strtof(stored->c_str(), nullptr)));
    return text;
}

// Takes the amount in M and changes to G from 10000 on, not from 1024: "9999" gives "9999M",
// "10000" gives "9.77G" and "10240" gives "10.00G". A missing value counts as 0 and gives "0M".
std::string KQProfileViewController::dataSumText(const std::optional<std::string>& stored) {
    const float f = stored ? std::strtof(stored->c_str(), nullptr) : 0.0f;
    char text[64];
    if (f < 10000) {
        std::snprintf(text, sizeof text, "%.0fM", static_cast<double>(f));
    } else {
        std::snprintf(text, sizeof text, "%.2fG", static_cast<double>(f * (1.0f / 1024.0f)));
    }
    return text;
}

void KQProfileViewController::viewDidLoad() {
    ui::ViewController::viewDidLoad();
    if (ui::NavigationController* stack = navigationController()) {
        const double W = ui::Screen::main().bounds().width();
        // The line spans 43.5 to 44, the bottom edge of a 44 point bar, and stands in for the
        // system hairline hidden just below.
        stack->navigationBar().insertSubview(account::makeLine({ 0, 43.5, W, 0.5 }, "#E3E3E3"), 1);
        if (ui::ImageView* hairline = KQBaseViewController::findHairlineImageViewUnder(stack->navigationBar())) {
            hairline->setHidden(true);
        }
    }
    // Has to run before the login observer is added, since GetshuaxinData uses the scroll view and
    // both figure labels that initUI creates.
    initUI();
    // The observer holds the screen weakly, so the registration does not keep it alive and a late
    // notification does nothing.
    std::weak_ptr<KQProfileViewController> weak = std::static_pointer_cast<KQProfileViewController>(sharedController());
    fnd::NotificationCenter::defaultCenter().addObserver(weak, "notification_login_success_300210", nullptr,
                                                         [weak](const fnd::Notification&) {
                                                             if (auto strong = weak.lock()) {
                                                                 strong->GetshuaxinData();
                                                             }
                                                         });
}

void KQProfileViewController::initUI() {
    // Gives the screen its full budget of avatar retries; downloadHeadImageFailFromNotification
    // counts up from here.
    m_downErrNum = 0;
    setTitle("我的");
    auto self = std::static_pointer_cast<KQProfileViewController>(sharedController());
    std::weak_ptr<KQProfileViewController> weak = self;
    auto& center = fnd::NotificationCenter::defaultCenter();
    // Each avatar notification is paired with its handler, so a single loop registers them all
    // with the same weak guard.
    const std::pair<const char*, void (KQProfileViewController::*)()> observed[] = {
        { "head_down_success", &KQProfileViewController::downloadHeadImageOkFromNotification },
        { "head_down_fail", &KQProfileViewController::downloadHeadImageFailFromNotification },
        { "head_UPLOAD_success", &KQProfileViewController::uploadHeadImgOkFromNotification },
        { "head_UPLOAD_fail", &KQProfileViewController::uploadHeadImgFailFromNotification },
    };
    for (auto [name, handler] : observed) {
        // The init-capture copies the member pointer into the closure; before C++20 a lambda
        // cannot capture a structured binding directly.
        center.addObserver(weak, name, nullptr, [weak, handler = handler](const fnd::Notification&) {
            if (auto strong = weak.lock()) {
                ((*strong).*handler)();
            }
        });
    }
    if (ui::NavigationController* stack = navigationController()) {
        // The bar belongs to the navigation controller, so these colours and the title font also
        // affect other screens on the same stack.
        auto& bar = stack->navigationBar();
        bar.setBarTintColor(colorFromHexString("#ffffff"));
        ui::TextAttributes title;
        title.font = ui::Font::systemFont(19);
        title.foregroundColor = colorFromHexString("#323232");
        bar.setTitleTextAttributes(title);
        bar.setTintColor(ui::Color::redColor());
    }
    const ui::Rect screen = ui::Screen::main().bounds();
    const double W = screen.width();
    auto root = view();
    root->setBackgroundColor(colorFromHexString("#f5f5f5"));

    // Covers the full screen, including the area under the navigation bar; viewWillAppear adds the
    // inset that moves the content below it.
    m_scrollView = ui::ScrollView::make({ 0, 0, W, screen.height() });
    setRf_header(*m_scrollView,
                 RfRefreshNormalHeader::headerWithRefreshingTarget(self, &KQProfileViewController::refreshUp));
    root->addSubview(m_scrollView);
    m_viewContent = ui::View::make();
    m_scrollView->addSubview(m_viewContent);
    const double contentHeight = root->frame().height();
    // Pinning the edges defines the scrollable area, while the explicit width and height give it a
    // size. Width equal to the scroll view's rules out sideways scrolling.
    lay_makeConstraints(m_viewContent, [&](LayConstraintMaker& make) {
        make.edges().equalTo(m_scrollView);
        make.width().equalTo(m_scrollView);
        make.height().equalTo(contentHeight);
    });

    m_imageViewBack = ui::ImageView::make();
    m_imageViewBack->setBackgroundColor(ui::Color::whiteColor());
    m_viewContent->addSubview(m_imageViewBack);
    lay_makeConstraints(m_imageViewBack, [&](LayConstraintMaker& make) {
        make.top().left().right().equalTo(m_viewContent);
        make.height().equalTo(76);
    });
    account::onTap(*m_imageViewBack, weak, [weak] { weak.lock()->enterToSet(); });
    m_imageViewTitle = ui::ImageView::make();
    m_imageViewTitle->setClipsToBounds(true);
    m_imageViewTitle->layer().setBorderWidth(1);
    // Half of the 55 point side, which makes the picture a circle; the clipping set above cuts the
    // image to that shape.
    m_imageViewTitle->layer().setCornerRadius(27.5);
    m_imageViewTitle->layer().setBorderColor(ui::Color::whiteColor());
    m_imageViewBack->addSubview(m_imageViewTitle);
    lay_makeConstraints(m_imageViewTitle, [&](LayConstraintMaker& make) {
        make.width().height().equalTo(55);
        make.left().equalTo(m_viewContent).offset(25);
        make.centerY().equalTo(m_imageViewBack);
    });
    m_labelTitle = ui::Label::make();
    m_labelTitle->setFont(ui::Font::systemFont(18));
    m_labelTitle->setTextColor(colorFromHexString("#323232"));
    m_imageViewBack->addSubview(m_labelTitle);
    lay_makeConstraints(m_labelTitle, [&](LayConstraintMaker& make) {
        make.left().equalTo(lay_right(m_imageViewTitle)).offset(12);
        make.centerY().equalTo(m_imageViewBack);
    });
    auto arrow = ui::ImageView::make(ui::Image::named("my_right_arrow_gray_icon"));
    m_imageViewBack->addSubview(arrow);
    lay_makeConstraints(arrow, [&](LayConstraintMaker& make) {
        make.right().equalTo(m_imageViewBack).offset(-15);
        make.centerY().equalTo(m_imageViewBack);
    });
    // Occupies the last point of the 76 point strip, from 75 to 76.
    m_imageViewBack->addSubview(account::makeLine({ 0, 75, W, 1 }));

    auto figures = ui::View::make();
    figures->setBackgroundColor(ui::Color::whiteColor());
    m_viewContent->addSubview(figures);
    lay_makeConstraints(figures, [&](LayConstraintMaker& make) {
        make.top().equalTo(lay_bottom(m_imageViewBack));
        make.left().right().equalTo(m_viewContent);
        make.height().equalTo(60);
    });
    // Each figure gets half the screen, with its labels centred by hand. On a 320 point width w is
    // 160, so the 80 point caption starts at x = 40 and the 140 point number at x = 10.
    const double w = W / 2;
    const ui::Color captionInk = colorFromHexString("#808080");
    auto left = ui::View::make({ 0, 0, w, 60 });
    left->addSubview(account::makeLabel({ (w - 80) / 2, 5, 80, 25 }, "已存流量", ui::Font::systemFont(14), captionInk,
                                        ui::TextAlignment::Center));
    // Placeholder until refreshFigures sets the stored value on the first appearance.
    m_liuNum = account::makeLabel({ (w - 140) / 2, 30, 140, 25 }, "0M", ui::Font::systemFont(19),
                                  colorFromHexString("#00AAEE"), ui::TextAlignment::Center);
    left->addSubview(m_liuNum);
    account::onTap(*left, weak, [weak] { weak.lock()->bbtapOne(); });
    figures->addSubview(left);
    figures->addSubview(account::makeLine({ w, 10, 1, 40 }));
    auto right = ui::View::make({ w, 0, w, 60 });
    right->addSubview(account::makeLabel({ (w - 80) / 2, 5, 80, 25 }, "岚币余额", ui::Font::systemFont(15), captionInk,
                                         ui::TextAlignment::Center));
    m_lanbiNum = account::makeLabel({ (w - 140) / 2, 30, 140, 25 }, "0个", ui::Font::systemFont(22),
                                    colorFromHexString("#ff5100"), ui::TextAlignment::Center);
    right->addSubview(m_lanbiNum);
    figures->addSubview(right);
    // The right half has no tap handler of its own; the balance screen is opened from the
    // container, while the left half carries its own handler.
    account::onTap(*figures, weak, [weak] { weak.lock()->bbtapTwo(); });

    // Leaves a one point gap between the figures and the table, in which the separator line
    // created at the end is drawn.
    auto spacer = ui::View::make();
    m_viewContent->addSubview(spacer);
    lay_makeConstraints(spacer, [&](LayConstraintMaker& make) {
        make.top().equalTo(lay_bottom(figures));
        make.left().right().equalTo(m_viewContent);
        make.height().equalTo(1);
    });

    m_tableView = account::makeFixedTable(self, self);
    m_tableView->setRowHeight(44);
    m_tableView->setBackgroundColor(colorFromHexString("#f5f5f5"));
    m_viewContent->addSubview(m_tableView);
    lay_makeConstraints(m_tableView, [&](LayConstraintMaker& make) {
        make.top().equalTo(lay_bottom(spacer));
        make.left().right().equalTo(m_viewContent);
        // Fixed height: the four 44 point rows take 176, which leaves 24 for the section headers.
        // Adding a row to kMenu means raising this too.
        make.height().equalTo(200);
    });
    // Shares its top with the spacer and is half a point high, so it stays clear of the table. It
    // is added to the scroll view after the content view and so is drawn over it.
    auto line = account::makeLine({});
    m_scrollView->addSubview(line);
    lay_makeConstraints(line, [&](LayConstraintMaker& make) {
        make.top().equalTo(lay_bottom(figures));
        make.left().right().equalTo(m_tableView);
        make.height().equalTo(0.5);
    });
}

std::shared_ptr<ui::TableViewCell> KQProfileViewController::cellForRowAtIndexPath(ui::TableView& tableView,
                                                                                  const ui::IndexPath& indexPath) {
    // The cast also yields null when nothing can be reused, so one check covers both cases.
    // Everything row-specific is set again below, so a reused cell shows nothing of its former
    // row.
    auto cell = std::dynamic_pointer_cast<KQMECell>(tableView.dequeueReusableCell("CellID"));
    if (!cell) {
        cell = KQMECell::make("CellID");
    }
    cell->setSelectionStyle(ui::TableViewCellSelectionStyle::None);
    cell->setAccessoryType(ui::TableViewCellAccessoryType::DisclosureIndicator);
    const MenuRow& row = kMenu[indexPath.section][indexPath.row];
    cell->setIconName(row.icon);
    cell->setTitleName(row.title);
    cell->setIndex(row.index);
    return cell;
}

std::shared_ptr<ui::View> KQProfileViewController::viewForHeaderInSection(ui::TableView&, int64_t) {
    const double W = ui::Screen::main().bounds().width();
    auto header = ui::View::make({ 0, 0, W, 8 });
    header->setBackgroundColor(colorFromHexString("#f5f5f5"));
    // Lies along the bottom edge of the 8 point header, directly above the section's first row.
    header->addSubview(account::makeLine({ 0, 7.5, W, 0.5 }));
    return header;
}

void KQProfileViewController::didSelectRowAtIndexPath(ui::TableView&, const ui::IndexPath& indexPath) {
    pushByName(kMenu[indexPath.section][indexPath.row].screen);
}

// Common route for menu rows, the avatar strip and the two figures. Without a navigation
// controller the tap has no effect.
void KQProfileViewController::pushByName(const std::string& className) {
    // Screens of other areas come by class name; one not built yet opens nothing.
    auto screen = ui::ViewControllerRegistry::make(className);
    ui::NavigationController* stack = navigationController();
    if (screen && stack) {
        stack->pushViewController(screen, true);
    }
}

void KQProfileViewController::enterToSet() {
    pushByName("KQProfileSetViewController");
}

void KQProfileViewController::bbtapOne() {
    pushByName("KQFlowBalanceViewController");
}

void KQProfileViewController::bbtapTwo() {
    pushByName("KQLBBlalanceViewController");
}

// Reads avatar, figures and name again from disk and store each time, so changes made on a pushed
// screen show on return without a notification.
void KQProfileViewController::viewWillAppear(bool animated) {
    ui::ViewController::viewWillAppear(animated);
    account::insetBelowNavigationBar(*m_scrollView, *this);
    setHeadPhoto();
    refreshFigures();
    m_labelTitle->setText(KQDataStorage::readInfo("uname").value_or(""));
}

// The picture already on disk is shown by viewWillAppear, so the network request waits until the
// screen is visible.
void KQProfileViewController::viewDidAppear(bool animated) {
    ui::ViewController::viewDidAppear(animated);
    downloadHeadImage();
}

void KQProfileViewController::viewWillDisappear(bool animated) {
    ui::ViewController::viewWillDisappear(animated);
    // Back at the top (under the bar) when the tab shows again.
    m_scrollView->setContentOffset({ m_scrollView->contentOffset().x, -m_scrollView->contentInset().top });
}

void KQProfileViewController::refreshFigures() {
    const std::string balance = balanceText(KQDataStorage::readLBinBalanceInfo());
    const std::string sum = dataSumText(KQDataStorage::readIspStateFlow("0", "2"));
    // The label's current font is passed as the base, so only the unit character changes size.
    m_lanbiNum->setAttributedText(smallUnit(balance, m_lanbiNum->font()));
    m_liuNum->setAttributedText(smallUnit(sum, m_liuNum->font()));
}

// Runs on the login notification: it closes a pull-to-refresh still in progress and redraws both
// figures from the store.
void KQProfileViewController::GetshuaxinData() {
    if (auto header = rf_header(*m_scrollView)) {
        header->endRefreshing();
    }
    refreshFigures();
}

// The refresh header closes when GetshuaxinData runs or after three seconds, whichever comes
// first, so an unanswered request does not leave it spinning.
void KQProfileViewController::refreshUp() {
    KQServerInterface::getLbinFlowNonList();
    std::weak_ptr<KQProfileViewController> weak = std::static_pointer_cast<KQProfileViewController>(sharedController());
    fnd::DispatchQueue::main()->after(3, [weak] {
        if (auto strong = weak.lock()) {
            if (auto header = rf_header(*strong->m_scrollView)) {
                header->endRefreshing();
            }
        }
    });
}

// The file is named after the stored user name, so each account on the device has its own picture:
// "anna" gives anna.png in the documents directory.
std::string KQProfileViewController::avatarPath() const {
    return downHeadImgPath() + KQDataStorage::readInfo("uname").value_or("") + ".png";
}

// Falls back to the default icon when the file is missing or unreadable, so the view does not keep
// a previous account's picture.
void KQProfileViewController::setHeadPhoto() {
    auto image = ui::Image::fromFile(avatarPath());
    m_imageViewTitle->setImage(image ? image : ui::Image::named("personal_head_icon"));
}

// Unlike setHeadPhoto, it leaves the current picture in place when the file cannot be read.
void KQProfileViewController::downloadHeadImageOkFromNotification() {
    if (auto image = ui::Image::fromFile(avatarPath())) {
        m_imageViewTitle->setImage(image);
    }
}

void KQProfileViewController::downloadHeadImageFailFromNotification() {
    // The first three failures each start another download, so one start leads to at most four
    // attempts. The fourth failure leaves the flag at 1, and later appearances start nothing until
    // it is set to 0 again.
    if (m_downErrNum < 3) {
        // downloadHeadImage returns without a request unless the flag is 0; it sets it back to 1
        // itself.
        s_downloadFlag = 0;
        ++m_downErrNum;
        downloadHeadImage();
    }
}

// The picked picture waits as headImgUpload.png until the server accepts it and only then takes
// the place of the account's avatar file.
void KQProfileViewController::uploadHeadImgOkFromNotification() {
    const std::string shown = avatarPath();
    const std::string picked = downHeadImgPath() + "headImgUpload.png";
    // With an error code passed in, the filesystem calls do not throw, and a missing old avatar is
    // simply passed over.
    std::error_code ignored;
    std::filesystem::remove(shown, ignored);
    if (std::filesystem::exists(picked, ignored)) {
        std::filesystem::rename(picked, shown, ignored);
    }
    fnd::debugLogf("avatar moved from %s to %s", picked.c_str(), shown.c_str());
    std::weak_ptr<KQProfileViewController> weak = std::static_pointer_cast<KQProfileViewController>(sharedController());
    // The view is updated from the renamed file a tenth of a second later; if that file cannot be
    // read, the picture on screen stays.
    fnd::DispatchQueue::main()->after(0.1, [weak] {
        if (auto strong = weak.lock()) {
            strong->downloadHeadImageOkFromNotification();
        }
    });
}

// Drops the rejected picture, which a later upload success would otherwise find and rename into
// place. The account's current avatar file is not touched.
void KQProfileViewController::uploadHeadImgFailFromNotification() {
    std::error_code ignored;
    std::filesystem::remove(downHeadImgPath() + "headImgUpload.png", ignored);
}
