/*
 * Builds the check-in screen in code and keeps it in step with the server through notifications.
 * viewDidLoad fixes the month first, since the grid, the heading and the history request are
 * derived from it, then lays out the views and subscribes before asking for the history. Server
 * calls return nothing here: their answers arrive in registrationHistorySuccess and
 * registrationSuccess, which repaint cells through two arrays indexed by day minus one. Taps,
 * timers and observers hold the controller weakly. The rules popup is built on first use and
 * afterwards slides in and out.
 */
#include "screens/home/RegistrationViewController.h"

#include "screens/home/KQRecordModels.h"
#include "screens/home/KQStayTunedpopView.h"

#include "core/KQServerInterface.h"
#include "platform/foundation/Calendar.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Log.h"
#include "platform/ui/Application.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Screen.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/TapGestureRecognizer.h"
#include "platform/ui/ViewAnimation.h"
#include "platform/ui/Window.h"
#include "ui/widgets/Palette.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kRearmSeconds = 2;
constexpr double kPopupSeconds = 0.5;

ui::Size screenSize() {
    return ui::Screen::main().bounds().size;
}

// Used for the line over the calendar; the overlay after a check-in words its count differently.
std::string countText(int64_t count) {
    return "当月已签到" + std::to_string(count) + "次";
}

} // namespace

// Splits the moment into date parts in the given zone, then sets the day to 1 to find where the
// month starts. For Friday 15 March 2024 this gives 31 days and a firstColumn of 5, because 1
// March was a Friday too.
RegistrationViewController::Month RegistrationViewController::monthOf(double now, const fnd::TimeZone& zone) {
    fnd::Calendar calendar(zone);
    fnd::DateComponents today = calendar.components(now);
    Month month;
    month.year = today.year;
    month.month = today.month;
    month.today = today.day;
    month.days = fnd::Calendar::daysInMonth(today.year, today.month);
    // The 1st from the calendar, not "now minus whole days": a change of the clocks in
    // between would land on the wrong day.
    fnd::DateComponents first = today;
    first.day = 1;
    month.firstDate = calendar.date(first);
    // The calendar's weekday counts from Sunday as 1, so one is taken off to get a column from 0
    // to 6.
    month.firstColumn = calendar.components(month.firstDate).weekday - 1;
    return month;
}

// Counts cells from the top left, with firstColumn blanks before day 1. With firstColumn 5, day 15
// has index 19, so row 2 and column 5. The largest index is 6 + 31 - 1 = 36, in row 5, so six rows
// hold any month.
std::pair<int, int> RegistrationViewController::cellOf(int day, int firstColumn) {
    const int index = firstColumn + day - 1;
    return { index / 7, index % 7 };
}

std::optional<int> RegistrationViewController::dayOfSignTime(const std::string& signTime, const Month& month,
                                                             const fnd::TimeZone& zone) {
    // With the plus taken out, day and hour stand side by side, "2024-12-3008:00:01", which is why
    // the pattern has no separator between dd and HH.
    auto date = fnd::DateFormatter("yyyy-MM-ddHH:mm:ss", zone).date(kqrecord::replaceAll(signTime, "+", ""));
    if (!date) {
        return std::nullopt;
    }
    fnd::DateComponents when = fnd::Calendar(zone).components(*date);
    // Callers use the result as an index into the day arrays, so a moment outside the month is
    // refused here and not clamped.
    if (when.year != month.year || when.month != month.month || when.day < 1 || when.day > month.days) {
        return std::nullopt;
    }
    return when.day;
}

RegistrationViewController::~RegistrationViewController() {
    fnd::NotificationCenter::defaultCenter().removeObserver(this);
}

void RegistrationViewController::viewDidLoad() {
    KQBaseViewController::viewDidLoad();
    setTitle("签到");
    view()->setBackgroundColor(ui::Color::whiteColor());
    m_isIndex = false;
    m_isFirstRegistion = true;
    // Must come before addCalendar and getRegistrationHistory, which read m_month. Nothing else
    // assigns it, so the cells and the day numbers keep matching.
    m_month = monthOf(fnd::now(), fnd::TimeZone::device());
    // The scroll view has to exist first: the next three calls add their views to it, and addBtn
    // also measures from its content height.
    initScrollView();
    addHeadImag();
    addCalendar();
    addBtn();

    // The observer blocks outlive this call, so they hold the controller weakly and do nothing
    // once it is gone.
    std::weak_ptr<RegistrationViewController> weak =
        std::static_pointer_cast<RegistrationViewController>(sharedController());
    auto& center = fnd::NotificationCenter::defaultCenter();
    center.addObserver(weak, "notification_login_success_100080", nullptr, [weak](const fnd::Notification& n) {
        if (auto self = weak.lock()) {
            self->registrationSuccess(n);
        }
    });
    center.addObserver(weak, "notification_login_success_100090", nullptr, [weak](const fnd::Notification& n) {
        if (auto self = weak.lock()) {
            self->registrationHistorySuccess(n);
        }
    });
    center.addObserver(weak, "hideView", nullptr, [weak](const fnd::Notification&) {
        if (auto self = weak.lock()) {
            self->hideview();
        }
    });
    // Asked for last, when the observers are registered and the labels and cells that the answer
    // changes exist.
    getRegistrationHistory();
}

// Makes a plain view tappable and routes the tap to a member function. The view belongs to the
// controller, so a strong reference in the block would close a cycle and keep both alive.
void RegistrationViewController::addTap(const std::shared_ptr<ui::View>& view,
                                        void (RegistrationViewController::*action)()) {
    std::weak_ptr<RegistrationViewController> weak =
        std::static_pointer_cast<RegistrationViewController>(sharedController());
    // Labels and image views commonly ignore touches by default, so interaction is switched on for
    // whatever view is passed.
    view->setUserInteractionEnabled(true);
    auto tap = ui::TapGestureRecognizer::make();
    tap->addTarget(weak, [weak, action](ui::GestureRecognizer&) {
        if (auto self = weak.lock()) {
            ((*self).*action)();
        }
    });
    view->addGestureRecognizer(tap);
}

void RegistrationViewController::initScrollView() {
    const auto [W, H] = screenSize();
    m_baseScorllView = ui::ScrollView::make({ 0, 64, W, H - 64 });
    // On a screen 480 high the content is taller than the frame: at width 320 it is 508 against
    // 416, so it scrolls. Elsewhere content and frame are equal. The 508 puts the rules line at
    // 426, below the calendar's foot at 115 + 296 = 411.
    m_baseScorllView->setContentSize(H == 480 ? ui::Size { W, W + 188 } : ui::Size { W, H - 64 });
    view()->addSubview(m_baseScorllView);
}

void RegistrationViewController::addHeadImag() {
    const auto [W, H] = screenSize();
    // Exact matches on the screen height; any other height gets 100. addCalendar makes the same
    // choice, so the calendar starts 15 points below the banner in all three cases. Change the two
    // together.
    const double height = H == 736 ? 150 : H == 667 ? 130 : 100;
    m_imgView = ui::ImageView::make(ui::Rect { 0, 0, W, height });
    m_imgView->setBackgroundColor(ui::Color::rgb(1, 1, 0));
    m_imgView->setImage(ui::Image::named("registration_banner"));
    m_baseScorllView->addSubview(m_imgView);
}

void RegistrationViewController::addCalendar() {
    const auto [W, H] = screenSize();
    // The calendar picture is a square with 12 points of margin left and right.
    const double S = W - 24;
    double backgroundY = 115;
    ui::Point heading { 47, 127 };
    double countX = W - 155;
    if (H == 736) {
        backgroundY = 165;
        heading = { 55, 184 };
        countX = W - 161;
    } else if (H == 667) {
        backgroundY = 145;
        heading = { 52, 161 };
        countX = W - 158;
    }
    m_calendarBackground = ui::ImageView::make(ui::Rect { 12, backgroundY, S, S });
    m_calendarBackground->setImage(ui::Image::named("qiandao_bg"));
    m_baseScorllView->addSubview(m_calendarBackground);

    m_showDateLabel = ui::Label::make({ heading.x, heading.y, 100, 20 });
    m_showDateLabel->setTextAlignment(ui::TextAlignment::Left);
    m_showDateLabel->setTextColor(colorFromHexString("#ae5942"));
    m_showDateLabel->setText(std::to_string(m_month.year) + "年" + std::to_string(m_month.month) + "月");
    m_baseScorllView->addSubview(m_showDateLabel);

    // No figure until the history answers: a count the screen does not know is not shown.
    m_showRegistrationLabel = ui::Label::make({ countX, heading.y, 130, 20 });
    m_showRegistrationLabel->setTextAlignment(ui::TextAlignment::Right);
    m_showRegistrationLabel->setTextColor(colorFromHexString("#ffffff"));
    m_showRegistrationLabel->setFont(ui::Font::systemFont(15));
    m_baseScorllView->addSubview(m_showRegistrationLabel);

    // The grid starts a quarter of the inner width down, leaving the top of the picture for the
    // heading. At width 375, S is 351, so the grid runs from 90.75 for 248.25 points and ends at
    // 339, which is 12 above the picture's foot.
    auto grid = addCalendarDetails(10, (S - 20) / 4 + 8, S - 20, 0.75 * (S - 20));
    m_calendarBackground->addSubview(grid);
}

// Makes one cell for each day of m_month and fills the label and stamp arrays in day order, so day
// d is at d - 1. The arrays are emptied first, so a second call would not shift that index. The
// caller adds the returned grid to a parent.
std::shared_ptr<ui::View> RegistrationViewController::addCalendarDetails(double x, double y, double width,
                                                                         double height) {
    auto grid = ui::View::make({ x, y, width, height });
    m_labelArray.clear();
    m_imgViewArray.clear();
    // Six rows share the height and seven columns the width. The caller's height is 0.75 of the
    // width, so a cell is narrower than its column (41.4 against 47.3 at screen width 375) and is
    // centred in it.
    const double side = height / 6;
    const double pitch = width / 7;
    // A signed-in day's ring is the cell less 3 points each side; its tick takes the lower
    // right of it. The number keeps to the ring's inside above the tick: at most 0.46 of
    // the ring high (17 points where that is more), standing a little above the ring's
    // middle. On a narrow screen a number of the usual 17 points filled the ring and its
    // foot sat on the tick.
    const double ring = side - 6;
    // At screen width 320 the ring is 28.5 and the font 13 points; at 414 the ring is 40.25 and
    // the 17 point limit applies.
    const ui::Font font = ui::Font::systemFont(std::min(17.0, std::floor(0.46 * ring)));
    const double digitsMiddle = font.ascender() - font.capHeight() / 2; // below the line's top
    // Places the middle of the digits, not of the line box, at 45 percent of the ring, so the
    // label's top is moved up by digitsMiddle.
    const ui::Rect number { 3, 3 + 0.45 * ring - digitsMiddle, ring, font.lineHeight() };
    for (int day = 1; day <= m_month.days; ++day) {
        auto [row, column] = cellOf(day, m_month.firstColumn);
        auto cell = ui::View::make({ (pitch - side) / 2 + pitch * column, side * row, side, side });
        auto label = ui::Label::make(number);
        label->setFont(font);
        label->setTextAlignment(ui::TextAlignment::Center);
        label->setText(std::to_string(day));
        // Days before today are pale, today is orange and later days are dark grey. The history
        // answer later turns checked-in days orange as well.
        label->setTextColor(colorFromHexString(day < m_month.today    ? "#cccccc"
                                               : day == m_month.today ? "#ff673f"
                                                                      : "#666666"));
        // Stays without an image until the day is known to be checked in. It is added after the
        // number and so lies over it.
        auto stamp = ui::ImageView::make(ui::Rect { 3, 3, side - 6, side - 6 });
        cell->addSubview(label);
        cell->addSubview(stamp);
        grid->addSubview(cell);
        m_labelArray.push_back(label);
        m_imgViewArray.push_back(stamp);
    }
    return grid;
}

void RegistrationViewController::addBtn() {
    const double W = screenSize().width;
    // Positions count up from the foot of the content, not of the screen, so on a 480 high screen
    // the button is reached by scrolling.
    const double B = m_baseScorllView->contentSize().height;
    m_registrationLabel = ui::Label::make({ 0, B - 49, W, 49 });
    m_registrationLabel->setBackgroundColor(colorFromHexString("#ff673f"));
    m_registrationLabel->setTextAlignment(ui::TextAlignment::Center);
    m_registrationLabel->setText("签到");
    m_registrationLabel->setTextColor(colorFromHexString("#ffffff"));
    addTap(m_registrationLabel, &RegistrationViewController::registrationAction);
    m_baseScorllView->addSubview(m_registrationLabel);

    m_ruleLabel = ui::Label::make({ (W - 80) / 2 - 12, B - 82, 80, 33 });
    m_ruleLabel->setTextAlignment(ui::TextAlignment::Center);
    m_ruleLabel->setText("活动规则");
    m_ruleLabel->setTextColor(colorFromHexString("#ff673f"));
    m_ruleLabel->setFont(ui::Font::systemFont(15));
    addTap(m_ruleLabel, &RegistrationViewController::ruleAction);
    m_baseScorllView->addSubview(m_ruleLabel);

    // The icon overlaps the last 7 points of the rules label and opens the same panel, so a tap on
    // either works alike.
    auto icon = ui::ImageView::make(ui::Rect { (W - 80) / 2 + 61, B - 74, 18, 18 });
    icon->setImage(ui::Image::named("change_tips_icon"));
    icon->setContentMode(ui::ContentMode::ScaleToFill);
    addTap(icon, &RegistrationViewController::ruleAction);
    m_baseScorllView->addSubview(icon);
}

double RegistrationViewController::getBeginDate() {
    return m_month.firstDate;
}

// The weekday as one digit, from "0" for Sunday to "6" for Saturday, the same count as
// firstColumn.
std::string RegistrationViewController::getWeek(double date) const {
    return std::to_string(fnd::Calendar::device().components(date).weekday - 1);
}

// Asks for the days from the 1st of the month fixed at load up to the current date, read from the
// clock at the time of the call.
void RegistrationViewController::getRegistrationHistory() {
    fnd::DateFormatter day("yyyy-MM-dd");
    KQServerInterface::userRegistrationHistory(day.string(getBeginDate()), day.string(fnd::now()));
}

// Shared by both answers. The button still takes taps afterwards; it is m_isIndex that makes
// registrationAction send nothing.
void RegistrationViewController::markDone() {
    m_registrationLabel->setText("今日已签，明日继续");
    m_registrationLabel->setBackgroundColor(ui::Color::gray());
    m_isIndex = true;
}

void RegistrationViewController::registrationHistorySuccess(const fnd::Notification& notification) {
    const fnd::Json* records = notification.objectAs<fnd::Json>();
    // A payload that is no array leaves the count and the cells as they were.
    if (!records || !records->is_array()) {
        return;
    }
    // Counts every record in the answer, including those the loop below skips because their time
    // is missing, unreadable or in another month.
    m_registrationCount = static_cast<int64_t>(records->size());
    m_showRegistrationLabel->setText(countText(m_registrationCount));
    const fnd::TimeZone zone = fnd::TimeZone::device();
    for (const fnd::Json& record : *records) {
        if (!record.is_object() || !record.contains("signTime") || !record["signTime"].is_string()) {
            continue;
        }
        auto day = dayOfSignTime(record["signTime"].get<std::string>(), m_month, zone);
        if (!day) {
            continue; // no cell of this month to mark
        }
        if (*day == m_month.today) {
            markDone();
        }
        // The day is between 1 and the month's length and the arrays hold one entry per day, so
        // the index is in range. Two records for one day just paint the same cell twice.
        m_labelArray[static_cast<size_t>(*day - 1)]->setTextColor(colorFromHexString("#ff673f"));
        m_imgViewArray[static_cast<size_t>(*day - 1)]->setImage(ui::Image::named("Registration_alredy"));
    }
}

// Sends the check-in and does not wait for it; the screen changes when registrationSuccess runs.
// The flag falls on the first tap, so an immediate second tap sends nothing.
void RegistrationViewController::registrationAction() {
    if (m_isFirstRegistion) {
        if (!m_isIndex) {
            KQServerInterface::userRegistration("", "");
        }
        m_isFirstRegistion = false;
    }
    std::weak_ptr<RegistrationViewController> weak =
        std::static_pointer_cast<RegistrationViewController>(sharedController());
    fnd::DispatchQueue::main()->after(kRearmSeconds, [weak] {
        if (auto self = weak.lock()) {
            self->m_isFirstRegistion = true;
        }
    });
}

// Marks today at once, without asking for the history again, and then shows the reward overlay.
void RegistrationViewController::registrationSuccess(const fnd::Notification& notification) {
    const auto [W, H] = screenSize();
    markDone();
    m_imgViewArray[static_cast<size_t>(m_month.today - 1)]->setImage(ui::Image::named("Registration_alredy"));
    // The stored count is left alone and one is added for display: after a history of 4 both texts
    // say 5, and a repeated answer would not count up further.
    m_showRegistrationLabel->setText(countText(m_registrationCount + 1));

    std::string reward;
    if (const fnd::Json* answer = notification.objectAs<fnd::Json>()) {
        // The reward is taken when it is a string. With any other payload it stays empty and the
        // overlay still appears.
        if (answer->is_object() && answer->contains("signLbCount") && (*answer)["signLbCount"].is_string()) {
            reward = (*answer)["signLbCount"].get<std::string>();
        }
    }
    // Takes away an overlay from an earlier answer, so that two never lie on top of each other.
    if (m_registrationSucView) {
        m_registrationSucView->removeFromSuperview();
    }
    m_registrationSucView = ui::View::make({ 0, 0, W, H });
    m_registrationSucView->setBackgroundColor(ui::Color::gray().withAlpha(0.5));
    addTap(m_registrationSucView, &RegistrationViewController::viewAction);
    auto picture = ui::ImageView::make(ui::Rect { (W - 257) / 2, (H - 227) / 2, 257, 227 });
    picture->setImage(ui::Image::named("Registration_suc"));
    // Coordinates are within the picture: (257 - 130) / 2 = 63.5 centres the label.
    auto count = ui::Label::make({ 63.5, 149.2, 130, 25 });
    count->setTextAlignment(ui::TextAlignment::Center);
    count->setTextColor(colorFromHexString("#323232"));
    count->setFont(ui::Font::systemFont(16));
    count->setText("本月已签到" + std::to_string(m_registrationCount + 1) + "次");
    // On the picture's pill, which keeps 12 points of the card below it (placed 1.8 points
    // above the picture's foot, as low as it goes, the pill sat on the card's bottom edge).
    auto gained = ui::Label::make({ 63.5, 182, 130, 33 });
    gained->setTextAlignment(ui::TextAlignment::Center);
    gained->setTextColor(colorFromHexString("#ffffff"));
    gained->setFont(ui::Font::systemFont(18));
    gained->setText("获得" + reward + "岚币");
    picture->addSubview(count);
    picture->addSubview(gained);
    m_registrationSucView->addSubview(picture);
    // Over the whole screen, navigation bar included.
    if (auto window = ui::Application::shared().keyWindow()) {
        window->addSubview(m_registrationSucView);
    } else {
        view()->addSubview(m_registrationSucView);
    }
    fnd::NotificationCenter::defaultCenter().post("notification_flow_changed");
}

// A tap anywhere on the overlay ends here. The pointer is kept, and the next successful check-in
// builds a new view in its place.
void RegistrationViewController::viewAction() {
    if (m_registrationSucView) {
        m_registrationSucView->removeFromSuperview();
    }
}

std::string RegistrationViewController::rulesText() {
    return "免费领取岚币的方法：岚币通过连续登陆并点亮签到的形式获得\n"
           "1、每日签到可领取指定奖励 0.1岚币（支持跨月）；\n"
           "2、连续签到7天可以多获得0.5个岚币；连续签到15天则可多获得1.5个岚币；连续签到一个月则可多获得5个岚币；\n"
           "3、岚币发放时间：当天签到即存储到账户；\n"
           "4、在连签过程中，即使中断，用户仍然可以获得前期的奖励；\n"
           "5、此活动解释权归岚枢科技所有。";
}

// Builds the backdrop and the popup together on first use, both one screen height below the
// visible area so the first move slides them up. Closing code tests m_popView instead of calling
// this, which would build them.
const std::shared_ptr<KQStayTunedpopView>& RegistrationViewController::popView() {
    if (!m_popView) {
        const auto [W, H] = screenSize();
        m_bgView = ui::View::make({ 0, H, W, H });
        m_bgView->setBackgroundColor(ui::Color::clear());
        view()->addSubview(m_bgView);
        m_popView = KQStayTunedpopView::make({ 0, H, W, H });
        m_popView->setBackgroundColor(ui::Color::clear());
        view()->addSubview(m_popView);
        // A clear area over all but the lowest 200 points that closes the popup when tapped. It is
        // a child of the popup and so moves with it.
        auto above = ui::View::make({ 0, 0, W, H - 200 });
        above->setBackgroundColor(ui::Color::clear());
        addTap(above, &RegistrationViewController::viewTapone);
        m_popView->addSubview(above);
    }
    return m_popView;
}

// Moves popup and backdrop as one. Both must exist: ruleAction builds them first and the other
// callers check m_popView, which is set together with m_bgView. The block keeps its own references
// to the two views.
void RegistrationViewController::movePopup(ui::Rect frame) {
    auto popup = m_popView;
    auto backdrop = m_bgView;
    ui::ViewAnimation::animate(kPopupSeconds, [popup, backdrop, frame] {
        popup->setFrame(frame);
        backdrop->setFrame(frame);
    });
}

void RegistrationViewController::ruleAction() {
    const auto [W, H] = screenSize();
    fnd::debugLog("hello world");
    // The texts are set on every opening, before the slide, so the panel is complete when it comes
    // into view.
    popView()->TitleOftop("温馨提示", rulesText(), "如有疑惑，可直接咨询客服（关于沐栖）", "取消");
    movePopup({ 0, 0, W, H });
}

void RegistrationViewController::viewTapone() {
    const auto [W, H] = screenSize();
    if (m_popView) {
        movePopup({ 0, H, W, H });
    }
}

// Answers the "hideView" that the panel's button posts. The frame is 44 points shorter than in
// viewTapone but also starts below the screen; ruleAction sets the full height again.
void RegistrationViewController::hideview() {
    const auto [W, H] = screenSize();
    if (m_popView) {
        movePopup({ 0, H, W, H - 44 });
    }
}
