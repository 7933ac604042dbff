/*
 * Checks the check-in screen's calendar arithmetic and the text popup that slides no further than
 * its own frame. The grid tests build a fixed instant, turn it into a month in a given time zone,
 * and feed that month to the cell placement and to the parsing of sign times, so no server or
 * screen is involved. The popup test needs the UI fixture, because it lays the view out in a
 * window and taps it through the driver.
 */
#include "screens/home/KQStayTunedpopView.h"
#include "screens/home/RegistrationViewController.h"

#include "platform/foundation/Calendar.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/TimeZone.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/TextView.h"
#include "tests/screens_home/TestZone.h"
#include "tests/ui_views/UiFixture.h"

namespace {

using Month = RegistrationViewController::Month;

// Goes through a UTC calendar so that the machine's own zone can't shift the instant: utc(2024, 4,
// 1, 2) is 22:00 on 31 March in New York and 10:00 on 1 April in Shanghai.
double utc(int year, int month, int day, int hour) {
    fnd::DateComponents when;
    when.year = year;
    when.month = month;
    when.day = day;
    when.hour = hour;
    return fnd::Calendar(fnd::TimeZone::utc()).date(when);
}

TEST(CheckInGridTest, MonthsAndTheirCells) {
    struct Case {
        double now;
        const char* zone;
        int days;
        // Columns run from 0 for Sunday to 6 for Saturday; rows count from 0 too.
        int firstColumn;
        int lastRow;
        int lastColumn;
    };
    const Case cases[] = {
        // August 2015 begins on a Saturday: 31 days need six rows.
        { utc(2015, 8, 20, 4), "Asia/Shanghai", 31, 6, 5, 1 },
        // February 2015 begins on a Sunday: exactly four rows.
        { utc(2015, 2, 10, 4), "Asia/Shanghai", 28, 0, 3, 6 },
        // March 2024 in New York, days after the clocks went forward (10 March): the 1st
        // is a Friday there, whatever the weekday in Shanghai at that moment.
        { utc(2024, 3, 20, 3), "America/New_York", 31, 5, 5, 0 },
        // Late on 31 March in New York it is already April in Shanghai.
        { utc(2024, 4, 1, 2), "America/New_York", 31, 5, 5, 0 },
    };
    for (const Case& c : cases) {
        auto zone = fnd::TimeZone::named(c.zone);
        ASSERT_TRUE(zone);
        Month month = RegistrationViewController::monthOf(c.now, *zone);
        EXPECT_EQ(month.days, c.days) << c.zone;
        EXPECT_EQ(month.firstColumn, c.firstColumn) << c.zone;
        EXPECT_EQ(RegistrationViewController::cellOf(1, month.firstColumn), std::make_pair(0, c.firstColumn));
        // The last day's cell follows from its offset in the grid: in August 2015, 31 - 1 + 6 =
        // 36, which is row 5 (36 / 7), column 1 (36 % 7).
        EXPECT_EQ(RegistrationViewController::cellOf(month.days, month.firstColumn),
                  std::make_pair(c.lastRow, c.lastColumn));
        // Read back in the same zone, since the month's first moment there can fall on another
        // date elsewhere.
        EXPECT_EQ(fnd::Calendar(*zone).components(month.firstDate).day, 1);
    }
}

TEST(CheckInGridTest, SignTimesOutsideTheMonthOrUnreadableMarkNothing) {
    auto zone = *fnd::TimeZone::named("Asia/Shanghai");
    Month month = RegistrationViewController::monthOf(utc(2024, 12, 30, 2), zone);
    EXPECT_EQ(RegistrationViewController::dayOfSignTime("2024-12-03+08:00:01", month, zone), 3);
    // With no separator after the date, the day must still end after two digits: 30, not 3008.
    EXPECT_EQ(RegistrationViewController::dayOfSignTime("2024-12-3008:00:01", month, zone), 30);
    // The right day number isn't enough: this one has the wrong month, the next the wrong year.
    EXPECT_EQ(RegistrationViewController::dayOfSignTime("2024-11-30+08:00:01", month, zone), std::nullopt);
    EXPECT_EQ(RegistrationViewController::dayOfSignTime("2023-12-03+08:00:01", month, zone), std::nullopt);
    EXPECT_EQ(RegistrationViewController::dayOfSignTime("yesterday", month, zone), std::nullopt);
    EXPECT_EQ(RegistrationViewController::dayOfSignTime("", month, zone), std::nullopt);
}

class TextPopupTest : public uitest::UiFixture {};

TEST_F(TextPopupTest, PanelKeepsItsHeightAndTheButtonOnlyAnnounces) {
    auto popup = KQStayTunedpopView::make({ 0, 0, 375, 667 });
    root->addSubview(popup);
    std::string longText;
    for (int i = 0; i < 40; ++i) {
        longText += RegistrationViewController::rulesText() + "\n";
    }
    popup->TitleOftop("温馨提示", longText, "如有疑惑，可直接咨询客服（关于沐栖）", "取消");
    popup->layoutIfNeeded();
    EXPECT_EQ(popup->panel()->frame(), (ui::Rect { 0, 367, 375, 300 }));
    // Relative to the panel, whose foot it fills: 250 + 50 = 300.
    EXPECT_EQ(popup->button()->frame(), (ui::Rect { 0, 250, 375, 50 }));
    EXPECT_LE(popup->secondLabel()->frame().maxY(), popup->button()->frame().y());
    EXPECT_LE(popup->contentView()->frame().maxY(), popup->secondLabel()->frame().y());
    EXPECT_GT(popup->contentView()->contentSize().height, popup->contentView()->frame().height())
        << "a long text scrolls inside its view";

    int heard = 0;
    auto token = fnd::NotificationCenter::defaultCenter().addObserver("hideView", nullptr,
                                                                      [&](const fnd::Notification&) { ++heard; });
    ASSERT_TRUE(driver.tap(*popup->button()));
    ASSERT_TRUE(driver.tap(*popup->button()));
    EXPECT_EQ(heard, 2);
    EXPECT_EQ(popup->frame(), (ui::Rect { 0, 0, 375, 667 })) << "the popup does not move itself";
    // The observer captures the local counter by reference, so it must be gone before the test
    // returns.
    fnd::NotificationCenter::defaultCenter().removeObserver(token);

    popup->TitleOftop("二", "b", "c", "d");
    size_t panels = 0;
    // Together with the size check, this proves that the one remaining subview is the panel the
    // popup now reports, not a leftover.
    for (const auto& subview : popup->subviews()) {
        panels += subview == popup->panel();
    }
    EXPECT_EQ(popup->subviews().size(), 1u) << "a second call replaces the panel";
    EXPECT_EQ(panels, 1u);
}

} // namespace
