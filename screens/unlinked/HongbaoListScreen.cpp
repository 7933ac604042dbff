/*
 * Shows the history of one configured type as a table that grows page by page, under a header with
 * a portrait and the totals. loadData asks for page 1 and loadMoreData, run by the table's footer,
 * for the next; both go through ask, and the answer comes back as a notification to
 * historyFromNotification. That method appends the entries to m_accumulated, and reFlash copies
 * them to m_dataArray, which the table reads. Timers end a wait that gets no answer. The view has
 * to be loaded before an answer arrives, because the answer writes to labels that createUI makes.
 */
#include "screens/unlinked/HongbaoListScreen.h"

#include "screens/account/KQProfileViewController.h"
#include "screens/home/KQProgressView.h"
#include "screens/unlinked/KQHongbaoTableViewCell.h"
#include "screens/unlinked/UnlinkedViews.h"
#include "screens/wallet/WalletFormats.h"

#include "core/KQDataStorage.h"
#include "core/KQServerInterface.h"
#include "platform/foundation/Calendar.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Json.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/NavigationItem.h"
#include "ui/layout/LayViewAdditions.h"
#include "ui/refresh/RfRefreshBackNormalFooter.h"
#include "ui/refresh/RfScrollViewAdditions.h"
#include "ui/widgets/Palette.h"

using namespace unlinked;

namespace {

// Shared by the header's frame, the table's top and the overlay's centre, so these move together
// when it changes.
constexpr double kHeaderHeight = 200;

} // namespace

HongbaoListScreen::HongbaoListScreen(Config config) : m_config(config) {}

// The pending timer holds the screen only weakly and so cannot hide the overlay once the screen is
// gone; it is hidden here instead.
HongbaoListScreen::~HongbaoListScreen() {
    if (m_proView) {
        m_proView->hideView();
    }
}

// Holds the entries of the latest answer alone, not of all pages. Before the first answer it
// refers to a static empty array, so the reference is valid then too. The next answer replaces the
// array, so a caller should not keep the reference across answers.
const fnd::Json& HongbaoListScreen::array() const {
    static const fnd::Json empty = fnd::Json::array();
    return m_array ? *m_array : empty;
}

std::string HongbaoListScreen::getStartTime(double now) {
    fnd::Calendar calendar = fnd::Calendar::device();
    return fnd::DateFormatter("yyyy-MM-dd HH:mm:ss").string(calendar.adding(now, 0, -12, 0));
}

std::string HongbaoListScreen::getEndTime(double now) {
    // The calendar year: the week-based year ("YYYY") is off by one around New Year.
    return fnd::DateFormatter("yyyy-MM-dd").string(now);
}

// Positions are counted in characters, not bytes, as a Chinese character takes several bytes in
// UTF-8. With a prefix of 4 characters and the count "12", the highlight starts at 4 and covers 2
// + 1 = 3 characters.
ui::AttributedString HongbaoListScreen::countText(const std::string& prefix, const std::string& count) {
    ui::AttributedString text(prefix + count + "个流量红包");
    ui::TextAttributes highlight;
    highlight.foregroundColor = colorFromHexString("#ff5100");
    highlight.font = ui::Font::systemFont(18);
    // The number and "个", whatever the number's length.
    text.addAttributes(highlight, { wallet::characterCount(prefix), wallet::characterCount(count) + 1 });
    return text;
}

double HongbaoListScreen::emptyPictureHeight(double screenHeight) {
    // The picture heights of the listed screens; another screen takes the nearest one.
    struct Listed {
        double screen;
        double picture;
    };
    static constexpr Listed kListed[] = { { 480, 150.4375 }, { 568, 176.375 }, { 667, 199.2 }, { 736, 199.2 } };
    const Listed* best = &kListed[0];
    for (const Listed& listed : kListed) {
        // The strict comparison keeps the earlier, shorter screen on a tie: a height of 524 is 44
        // away from both 480 and 568 and gets 150.4375. A height of 812 is nearest to 736 and gets
        // 199.2.
        if (std::abs(listed.screen - screenHeight) < std::abs(best->screen - screenHeight)) {
            best = &listed;
        }
    }
    return best->picture;
}

// Builds the header only. No page is asked for here; that waits for loadData, and the table waits
// for the first entries.
void HongbaoListScreen::viewDidLoad() {
    ui::ViewController::viewDidLoad();
    view()->setBackgroundColor(colorFromHexString("#F0F0F0"));
    m_hasAnswer = false;
    m_numOfPage = 1;
    createUI();
    // Shown only when the list stands on a navigation stack of its own (design note 4).
    setTitle(m_config.title);
    auto back = makeBackButton();
    auto self = std::static_pointer_cast<HongbaoListScreen>(sharedController());
    onTap<HongbaoListScreen>(back, self, [](HongbaoListScreen& screen, ui::Control&) { popScreen(screen); });
    navigationItem().setLeftBarButtonItem(ui::BarButtonItem::makeWithCustomView(back));
}

void HongbaoListScreen::viewWillAppear(bool animated) {
    ui::ViewController::viewWillAppear(animated);
    // Directly inside a navigation controller the content starts below the bars; inside any other
    // parent it starts at the view's top. The parent may differ between appearances, so the frames
    // are set again each time.
    m_top = dynamic_cast<ui::NavigationController*>(parentViewController()) ? topBarsLength() : 0;
    place();
}

// Sets the frames of whatever exists so far, as the table and the empty picture are made later and
// call this themselves. It reads the members, not the accessors, which would create the views.
// With m_top 64 and a view 667 high, the header ends at 264, the table runs from 274 with a height
// of 393, and the picture starts at 284.
void HongbaoListScreen::place() {
    const double w = screenWidth();
    if (m_header) {
        m_header->setFrame({ 0, m_top, w, kHeaderHeight });
    }
    if (m_tableView) {
        // To the view's foot, so that the last rows scroll whole into view.
        const double y = m_top + kHeaderHeight + 10;
        m_tableView->setFrame({ 0, y, w, view()->frame().height() - y });
    }
    if (m_emptyPicture) {
        m_emptyPicture->setFrame({ 0, m_top + 220, w, m_emptyPicture->frame().height() });
    }
}

// A screen that leaves takes its overlay along, even while the request is still open.
void HongbaoListScreen::viewWillDisappear(bool animated) {
    ui::ViewController::viewWillDisappear(animated);
    if (m_proView) {
        m_proView->hideView();
    }
}

void HongbaoListScreen::createUI() {
    double w = screenWidth();
    m_header = ui::View::make({ 0, 0, w, kHeaderHeight });
    const auto& header = m_header;
    header->setBackgroundColor(ui::Color::whiteColor());
    view()->addSubview(header);

    std::string uname = KQDataStorage::readInfo("uname").value_or("");
    std::shared_ptr<ui::Image> avatar;
    // The avatar file is named by the login number; a name that leaves the directory is no avatar.
    if (!uname.empty() && uname.find('/') == std::string::npos && uname != "..") {
        avatar = ui::Image::fromFile(KQProfileViewController::downHeadImgPath() + uname + ".png");
    }
    // The stock portrait stands in when there is no usable login number or no image could be read
    // from the file.
    auto portrait = ui::ImageView::make(avatar ? avatar : ui::Image::named("hongbao_portrait_normal"));
    portrait->setClipsToBounds(true);
    // Half of the 76-point side, which makes the clipped portrait a circle.
    portrait->layer().setCornerRadius(38);
    header->addSubview(portrait);
    lay_makeConstraints(portrait, [&](LayConstraintMaker& make) {
        make.top().equalTo(header).offset(20);
        make.centerX().equalTo(header);
        make.size().equalTo(ui::Size { 76, 76 });
    });

    auto caption = makeLabel({}, m_config.caption, 17, colorFromHexString("#090909"), ui::TextAlignment::Center);
    header->addSubview(caption);
    lay_makeConstraints(caption, [&](LayConstraintMaker& make) {
        make.top().equalTo(header).offset(100);
        make.centerX().equalTo(header);
        make.size().equalTo(ui::Size { 60, 30 });
    });

    // Placeholder totals, shown until an answer of the configured type with entries brings the
    // sum.
    m_receiveNum = makeLabel({}, "0.00M", 29, colorFromHexString("#1C1C1C"), ui::TextAlignment::Center);
    header->addSubview(m_receiveNum);
    lay_makeConstraints(m_receiveNum, [&](LayConstraintMaker& make) {
        make.top().equalTo(header).offset(130);
        make.centerX().equalTo(header);
        make.size().equalTo(ui::Size { 200, 30 });
    });

    m_receiveMuch = makeLabel({}, "", 17, colorFromHexString("#C7C8C8"), ui::TextAlignment::Center);
    m_receiveMuch->setAttributedText(countText(m_config.countPrefix, "0"));
    header->addSubview(m_receiveMuch);
    lay_makeConstraints(m_receiveMuch, [&](LayConstraintMaker& make) {
        make.top().equalTo(header).offset(158);
        make.centerX().equalTo(header);
        make.size().equalTo(ui::Size { 250, 40 });
    });

    auto rule = ui::View::make({ 0, 199, w, 1 });
    rule->setBackgroundColor(colorFromHexString("#e3e3e3"));
    header->addSubview(rule);
}

// The first call creates the table and adds it to the view, so calling this is not a plain read.
// Data source and delegate are weak pointers to the screen, which owns the table.
const std::shared_ptr<ui::TableView>& HongbaoListScreen::tableView() {
    if (!m_tableView) {
        m_tableView = ui::TableView::make();
        auto self = std::static_pointer_cast<HongbaoListScreen>(sharedController());
        m_tableView->setDataSource(std::weak_ptr<ui::TableViewDataSource>(self));
        m_tableView->setDelegate(std::weak_ptr<ui::TableViewDelegate>(self));
        m_tableView->setBackgroundColor(colorFromHexString("#F0F0F0"));
        m_tableView->setSeparatorStyle(ui::TableViewCellSeparatorStyle::None);
        m_tableView->registerCellClass<KQHongbaoTableViewCell>(KQHongbaoTableViewCell::kReuseIdentifier);
        setRf_footer(*m_tableView,
                     RfRefreshBackNormalFooter::footerWithRefreshingTarget(self, &HongbaoListScreen::loadMoreData));
        view()->addSubview(m_tableView);
        place();
    }
    return m_tableView;
}

// Creates the picture without adding it to the view; showEmptyPicture does that. Its height is
// chosen once here, and place() keeps it.
const std::shared_ptr<ui::ImageView>& HongbaoListScreen::emptyPicture() {
    if (!m_emptyPicture) {
        double w = screenWidth();
        m_emptyPicture = ui::ImageView::make(ui::Rect { 0, 220, w, emptyPictureHeight(screenHeight()) });
        m_emptyPicture->setImage(ui::Image::named(m_config.emptyPicture));
        place();
    }
    return m_emptyPicture;
}

// Can be called repeatedly: the picture is added only while it has no superview, and otherwise
// just shown again.
void HongbaoListScreen::showEmptyPicture() {
    emptyPicture()->setHidden(false);
    if (!m_emptyPicture->superview()) {
        view()->addSubview(m_emptyPicture);
    }
}

void HongbaoListScreen::ask(int32_t page) {
    // Kept because historyFromNotification takes the page number from here, not from the answer.
    m_askedPage = page;
    // One clock reading serves both ends of the range, so that a request around midnight does not
    // take them from different days.
    double now = fnd::now();
    KQServerInterface::getOperationHistoryList(m_config.type, getStartTime(now), getEndTime(now), std::to_string(page),
                                               kPageSize);
}

void HongbaoListScreen::loadData() {
    auto self = std::static_pointer_cast<HongbaoListScreen>(sharedController());
    // Registered before the request goes out, so that its answer cannot be missed. The type at the
    // end of the name separates the lists of different types.
    m_observers.observeOnce(self, std::string("notification_login_success_200100_") + m_config.type,
                            [](HongbaoListScreen& screen, const fnd::Notification& notification) {
                                if (const auto* answer = notification.objectAs<fnd::Json>()) {
                                    screen.historyFromNotification(*answer);
                                }
                            });
    m_numOfPage = 1;
    ask(1);

    double w = screenWidth();
    double h = screenHeight();
    // An overlay from an earlier call is hidden before the member is overwritten, as the screen
    // would have no way to reach it afterwards.
    if (m_proView) {
        m_proView->hideView();
    }
    m_proView = KQProgressView::make();
    // With a screen 667 high the centre lies at (667 - 200) / 2 + 264 = 497.5.
    m_proView->setCenter({ w / 2, (h - kHeaderHeight) / 2 + 264 });
    m_proView->userImage("load_cont_icon", "加载中...");
    m_proView->show();
    std::weak_ptr<HongbaoListScreen> weak = self;
    fnd::DispatchQueue::main()->after(kLoadingSeconds, [weak] {
        auto screen = weak.lock();
        // Once an answer has come, the timer has nothing to do. An answer later than the timer
        // still counts: its entries hide the empty picture again.
        if (!screen || screen->m_hasAnswer) {
            return;
        }
        screen->m_proView->hideView();
        screen->showEmptyPicture();
    });
}

void HongbaoListScreen::loadMoreData() {
    // A page given back (design note 2) is asked for again; else the next one.
    int32_t page = m_numOfPage + 1;
    m_numOfPage = page;
    m_pageWaiting = true;
    // Numbers this wait, so that an old timer cannot end a newer one. If round 1 was answered and
    // round 2 is waiting, the timer of round 1 sees a different number and returns.
    uint64_t round = ++m_pageRound;
    ask(page);
    std::weak_ptr<HongbaoListScreen> weak = std::static_pointer_cast<HongbaoListScreen>(sharedController());
    fnd::DispatchQueue::main()->after(kPageSeconds, [weak, round, page] {
        auto screen = weak.lock();
        if (!screen || !screen->m_pageWaiting || screen->m_pageRound != round) {
            return;
        }
        screen->m_pageWaiting = false;
        // Gives the page back: after page 1, a request for page 2 that stays unanswered sets the
        // count to 1 again, and the next pull asks for page 2 once more.
        screen->m_numOfPage = page - 1;
        if (auto footer = rf_footer(*screen->tableView())) {
            footer->endRefreshing();
        }
    });
}

void HongbaoListScreen::historyFromNotification(const fnd::Json& answer) {
    m_hasAnswer = true;
    if (m_proView) {
        m_proView->hideView();
    }
    // The answer is for the page asked last, even one that came after its give-back.
    m_pageWaiting = false;
    // If page 3 was given back, the count fell to 2; its late answer sets it to 3, so the next
    // pull asks for page 4 and not for page 3 twice. The count does not go below 1.
    m_numOfPage = std::max(m_askedPage, 1);
    // The key is checked first because operator[] on a const object requires it to exist. A
    // missing "his", or one that is no array, counts as an empty page.
    const fnd::Json* his = answer.is_object() && answer.contains("his") ? &answer["his"] : nullptr;
    m_array = std::make_shared<fnd::Json>(his && his->is_array() ? *his : fnd::Json::array());
    // Types are compared as integers, not as text. An answer of another type changes neither the
    // totals nor the rows.
    if (integerValue(jsonText(answer, "type")) != integerValue(m_config.type)) {
        return;
    }
    m_receiveMuch->setAttributedText(countText(m_config.countPrefix, jsonText(answer, "count")));
    // Pages add up: 10 entries from page 1 and 5 from page 2 make 15 sections.
    for (const auto& entry : *m_array) {
        m_accumulated.push_back(KQMyGiftBoxItem::ItemWithDictionary(entry));
    }
    // Tests all entries so far, not this page's: an empty later page still reaches reFlash, which
    // ends the footer's refreshing, and the empty picture stays away.
    if (!m_accumulated.empty()) {
        m_receiveNum->setText(jsonText(answer, "sum") + "M");
        if (m_emptyPicture) {
            m_emptyPicture->setHidden(true);
        }
        reFlash();
    } else {
        showEmptyPicture();
    }
}

// The rows are copied before reloadData, so that the section count and the cells come from the
// same list. With the first entries, the tableView() call here also creates the table.
void HongbaoListScreen::reFlash() {
    m_dataArray = m_accumulated;
    if (auto footer = rf_footer(*tableView())) {
        footer->endRefreshing();
    }
    tableView()->reloadData();
}

// Each entry is a section of its own, so cells find their entry by section, not by row.
int64_t HongbaoListScreen::numberOfSectionsInTableView(ui::TableView&) {
    return static_cast<int64_t>(m_dataArray.size());
}

std::shared_ptr<ui::TableViewCell> HongbaoListScreen::cellForRowAtIndexPath(ui::TableView& table,
                                                                            const ui::IndexPath& indexPath) {
    auto cell = std::dynamic_pointer_cast<KQHongbaoTableViewCell>(
        table.dequeueReusableCell(KQHongbaoTableViewCell::kReuseIdentifier));
    if (!cell) {
        cell = std::make_shared<KQHongbaoTableViewCell>(ui::TableViewCellStyle::Default,
                                                        KQHongbaoTableViewCell::kReuseIdentifier);
    }
    cell->setOwntype(m_config.Owntype);
    // The sign is checked before the cast, as a negative section would turn into a huge unsigned
    // index.
    if (indexPath.section >= 0 && static_cast<size_t>(indexPath.section) < m_dataArray.size()) {
        cell->setItem(m_dataArray[static_cast<size_t>(indexPath.section)]);
    }
    cell->setSelectionStyle(ui::TableViewCellSelectionStyle::None);
    cell->setBackgroundColor(colorFromHexString("F0f0f0"));
    return cell;
}
