/*
 * Drives a three-column year, month and day picker by scroll offsets, taps and setters, then
 * checks the date it reports and what its delegate hears. The fixture shows the picker in a 260 by
 * 190 popup at (50, 200), starting from today's date. Rows are 32 points high and each column has
 * two extra rows at either end that repeat the far end's values, so the value with index i is
 * centred at position i + 2, offset 32 * (i + 2). Setting an offset updates the picker at once,
 * which lets tests scroll without a gesture.
 */
#include "ui/widgets/ColumnDatePicker.h"

#include <gtest/gtest.h>

#include "platform/foundation/Clock.h"
#include "tests/ui_views/UiFixture.h"

namespace {

class Owner : public ColumnDatePickerDelegate {
public:
    std::vector<double> changes;
    std::vector<std::string> valid;
    int cancels = 0;
    // Starts true and drops to false for good once a callback passes a sender. It also stays true
    // when no callback came, so a check of it needs a count beside it.
    bool nullSender = true;
    void flatDatePicker_dateDidChange(ColumnDatePicker&, double date) override { changes.push_back(date); }
    void flatDatePicker_didCancel(ColumnDatePicker&, const std::shared_ptr<ui::View>& sender) override {
        ++cancels;
        nullSender = nullSender && !sender;
    }
    void flatDatePicker_didValid_date(ColumnDatePicker&, const std::shared_ptr<ui::View>& sender,
                                      const std::string& date) override {
        valid.push_back(date);
        nullSender = nullSender && !sender;
    }
};

class ColumnDatePickerTest : public uitest::UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        // The popup's size decides the column and button frames checked below, and its origin is
        // repeated in tapPicker.
        popup = ui::View::make({ 50, 200, 260, 190 });
        root->addSubview(popup);
        picker = ColumnDatePicker::initWithParentView(popup);
        picker->setDelegate(owner);
        picker->show();
        driver.settle();
    }
    // Midnight of a day in the picker's own calendar, so expected dates hold in whatever zone the
    // machine runs. It keeps using that calendar after setTimeZone.
    double day(int year, int month, int dayOfMonth) const {
        return picker->calendar().date({ year, month, dayOfMonth, 0, 0, 0, 0, 1 });
    }
    // Scrolling by 32 * n centres row n, so the offset divided by 32 and rounded gives the row. An
    // offset outside the rows makes at() throw and the test fail instead of reading past the end.
    static std::string centred(const ui::ScrollView& scroll, const std::vector<std::shared_ptr<ui::Label>>& rows) {
        int position = static_cast<int>(std::lround(scroll.contentOffset().y / 32));
        return rows.at(static_cast<size_t>(position))->text();
    }
    // Reads the date from the centred labels, not from getDate, so it catches columns that
    // disagree with the stored date.
    std::string shown() const {
        return centred(*picker->scollViewYears(), picker->labelsYears()) + "-" +
               centred(*picker->scollViewMonths(), picker->labelsMonths()) + "-" +
               centred(*picker->scollViewDays(), picker->labelsDays());
    }
    // A tap in the picker's coordinates.
    bool tapPicker(ui::Point at) { return driver.tapAt({ 50 + at.x, 200 + at.y }); }

    std::shared_ptr<ui::View> popup;
    std::shared_ptr<ColumnDatePicker> picker;
    // The picker does not keep its delegate alive, so the fixture has to hold it for the length of
    // a test.
    std::shared_ptr<Owner> owner = std::make_shared<Owner>();
};

TEST_F(ColumnDatePickerTest, DefaultPopupShowsTodayInItsGeometry) {
    fnd::DateComponents today = picker->calendar().components(fnd::now());
    EXPECT_FALSE(picker->isHidden());
    EXPECT_TRUE(picker->isOpen());
    EXPECT_EQ(picker->years().front(), "1900");
    EXPECT_EQ(picker->years().back(), std::to_string(today.year));
    EXPECT_EQ(picker->months().front(), "01");
    EXPECT_EQ(picker->months().back(), "12");
    EXPECT_EQ(picker->days().size(), size_t(fnd::Calendar::daysInMonth(today.year, today.month)));
    EXPECT_EQ(picker->getDate(), day(today.year, today.month, today.day));

    EXPECT_EQ(picker->scollViewYears()->frame(), (ui::Rect { 26, 50, 43, 97 }));
    EXPECT_EQ(picker->scollViewMonths()->frame(), (ui::Rect { 108, 50, 43, 97 }));
    EXPECT_EQ(picker->scollViewDays()->frame(), (ui::Rect { 190, 50, 43, 97 }));
    EXPECT_EQ(picker->rowHeight(), 32);
    // The buttons share the 260 width, 130 each, and start where the columns end: 50 + 97 = 147,
    // and 147 + 43 fills the height of 190.
    EXPECT_EQ(picker->buttonCancel()->frame(), (ui::Rect { 0, 147, 130, 43 }));
    EXPECT_EQ(picker->buttonValid()->frame(), (ui::Rect { 130, 147, 130, 43 }));
    EXPECT_EQ(picker->buttonValid()->currentTitle(), "确定");
    // The selected row is styled; the row above is plain.
    size_t position = size_t(today.month + 1);
    // January is row 2, below the copies of 11 and 12, so month m is row m + 1. The row above
    // therefore exists for any month.
    EXPECT_EQ(picker->labelsMonths()[position]->textColor(), ui::Color::black());
    EXPECT_NE(picker->labelsMonths()[position - 1]->textColor(), ui::Color::black());
}

TEST_F(ColumnDatePickerTest, RowsRepeatTheEndsAndPositionsFollowTheOffset) {
    const auto& rows = picker->labelsMonths();
    // Twelve months plus two repeated rows at each end.
    ASSERT_EQ(rows.size(), 16u);
    std::vector<std::string> ends { rows[0]->text(), rows[1]->text(), rows[14]->text(), rows[15]->text() };
    EXPECT_EQ(ends, (std::vector<std::string> { "11", "12", "01", "02" }));
    // 32.5 is (97 - 32) / 2, the headroom that puts row c in the middle of the column at offset 32
    // * c; 64 is the two copies above.
    EXPECT_EQ(rows[2]->frame(), (ui::Rect { 0, 32.5 + 64, 43, 32 }));
    EXPECT_EQ(picker->scollViewMonths()->contentSize().height, 16 * 32);
    // Position 1 is the copy of "12", 2 the real "01" and 13 the real "12". Position 0 is left out
    // because the column jumps away from it.
    for (int c : { 1, 2, 7, 13 }) {
        picker->scollViewMonths()->setContentOffset({ 0, 32.0 * c });
        EXPECT_EQ(picker->getIndexForScrollViewPosition(*picker->scollViewMonths()), c);
    }
}

TEST_F(ColumnDatePickerTest, MonthLengthsFollowTheYear) {
    picker->setDate(day(2016, 2, 29), false);
    EXPECT_EQ(picker->days().size(), 29u);
    EXPECT_EQ(shown(), "2016-02-29");
    // One year back: 2015 has no 29 February, so the day moves to the 28th.
    picker->scollViewYears()->setContentOffset({ 0, 32.0 * (2015 - 1900 + 2) });
    EXPECT_EQ(picker->days().size(), 28u);
    EXPECT_EQ(shown(), "2015-02-28");

    picker->setDate(day(2015, 3, 31), false);
    // April has index 3 and so position 5. It has no 31st, so the day falls back to the 30th.
    picker->scollViewMonths()->setContentOffset({ 0, 32.0 * (4 + 1) });
    EXPECT_EQ(shown(), "2015-04-30");
    // The 15th exists in both months, so here the day must stay put.
    picker->setDate(day(2015, 3, 15), false);
    picker->scollViewMonths()->setContentOffset({ 0, 32.0 * (2 + 1) });
    EXPECT_EQ(shown(), "2015-02-15");
}

TEST_F(ColumnDatePickerTest, ColumnAtItsTopJumpsToTheSameValue) {
    picker->setDate(day(2016, 3, 7), false);
    // Drops the reports made so far, so that the last entry below comes from the scroll.
    owner->changes.clear();
    auto months = picker->scollViewMonths();
    months->setContentOffset({ 0, 0 }); // position 0 shows "11"
    // Positions 0 and 12 both show "11", so the jump changes the offset from 0 to 384 but not the
    // visible month.
    EXPECT_EQ(months->contentOffset().y, 32 * 12);
    // Setting the offset is not a drag, so the end of one is reported by hand; false means no
    // deceleration follows.
    picker->scrollViewDidEndDragging(*months, false);
    EXPECT_EQ(shown(), "2016-11-07");
    ASSERT_FALSE(owner->changes.empty());
    EXPECT_EQ(owner->changes.back(), day(2016, 11, 7));
}

TEST_F(ColumnDatePickerTest, TapsStepAndWrapTheMonthAndTheYear) {
    struct Case {
        int month;
        double y; // above the top line (82.5) or below the bottom one (116)
        const char* expected;
    };
    // January is at position 2, so a tap above goes to the copy of "12" at 1; December is at 13,
    // so a tap below goes to "01". Comparing the text accepts either copy of a value.
    for (const Case& c : { Case { 1, 60, "12" }, Case { 12, 130, "01" }, Case { 5, 130, "06" } }) {
        picker->setDate(day(2016, c.month, 7), false);
        ASSERT_TRUE(tapPicker({ 129, c.y })) << driver.lastError();
        // Gives the scroll started by the tap time to finish before the column is read.
        driver.advance(0.5);
        EXPECT_EQ(centred(*picker->scollViewMonths(), picker->labelsMonths()), c.expected) << c.month;
    }
    picker->setDate(day(2016, 5, 7), false);
    ASSERT_TRUE(tapPicker({ 129, 100 })); // between the lines
    driver.advance(0.5);
    EXPECT_EQ(shown(), "2016-05-07");

    // The year column (1900 to this year): from the first year a tap above steps to the copy
    // of the last year at position 1; from the last year it steps up at once.
    const int last = std::stoi(picker->years().back());
    struct YearCase {
        int year;
        double y;
        int position;
        int expected;
    };
    // The last year is at position last - 1900 + 2, so a tap above ends one lower. A tap below it
    // would reach the copy of 1900, yet the column must end on the real 1900 at position 2.
    for (const YearCase& c : { YearCase { 1900, 60, 1, last }, YearCase { last, 60, last - 1900 + 1, last - 1 },
                               YearCase { last, 130, 2, 1900 } }) {
        SCOPED_TRACE(testing::Message() << c.year << " at " << c.y);
        picker->setDate(day(c.year, 5, 7), false);
        ASSERT_TRUE(tapPicker({ 47, c.y })) << driver.lastError();
        driver.advance(0.5);
        EXPECT_EQ(picker->scollViewYears()->contentOffset().y, 32 * c.position);
        EXPECT_EQ(centred(*picker->scollViewYears(), picker->labelsYears()), std::to_string(c.expected));
    }
}

TEST_F(ColumnDatePickerTest, ButtonsReportToTheDelegate) {
    picker->setDate(day(2016, 3, 7), false);
    ASSERT_TRUE(driver.tap(*picker->buttonValid()));
    ASSERT_TRUE(driver.tap(*picker->buttonCancel()));
    EXPECT_EQ(owner->valid, (std::vector<std::string> { "2016-03-07" }));
    EXPECT_EQ(owner->cancels, 1);
    EXPECT_TRUE(owner->nullSender);
    EXPECT_FALSE(picker->isHidden()); // the owner hides it
}

TEST_F(ColumnDatePickerTest, ASetZoneMakesTheDatesUntilTheNextBuild) {
    picker->setDate(day(2016, 3, 7), false);
    EXPECT_FALSE(picker->timeZone()) << "none: the calendar's own";
    // A zone three hours east of the device's: its midnight comes three hours earlier.
    const fnd::TimeZone zone = fnd::TimeZone::fixed(picker->calendar().timeZone().offsetAt(day(2016, 3, 7)) + 3 * 3600);
    picker->setTimeZone(zone);
    ASSERT_TRUE(picker->timeZone());
    EXPECT_EQ(*picker->timeZone(), zone);
    EXPECT_EQ(shown(), "2016-03-07") << "setting it moves no column";
    // Both sides would move together if setTimeZone changed the picker's calendar; the three-hour
    // gap shows that it does not.
    EXPECT_EQ(picker->getDate(), day(2016, 3, 7) - 3 * 3600);
    // The arguments run day, month, year, and the time 10:30:00 is dropped: the result is midnight
    // of 1 February 2016 in the set zone.
    EXPECT_EQ(picker->convertToDateDay(1, 2, 2016, 10, 30, 0), fnd::Calendar(zone).date({ 2016, 2, 1, 0, 0, 0, 0, 1 }));

    picker->setMinimumDate(day(2010, 6, 1)); // a build
    EXPECT_FALSE(picker->timeZone());
    fnd::DateComponents today = picker->calendar().components(fnd::now());
    // The build also returns to today, although 7 March 2016 lies after the new minimum.
    EXPECT_EQ(picker->getDate(), day(today.year, today.month, today.day));
}

TEST_F(ColumnDatePickerTest, MinimumDateBoundsTheYears) {
    picker->setMinimumDate(day(2010, 6, 1));
    EXPECT_EQ(picker->years().front(), "2010");
    picker->setDate(day(2012, 1, 1), false);
    // The list now starts at 2010, so 2012 has index 2 and position 4, offset 128.
    EXPECT_EQ(picker->scollViewYears()->contentOffset().y, 32 * (2012 - 2010 + 2));
    EXPECT_EQ(picker->getDate(), day(2012, 1, 1));
}

TEST_F(ColumnDatePickerTest, SingleYearFillsEveryRow) {
    fnd::DateComponents today = picker->calendar().components(fnd::now());
    picker->setMinimumDate(day(today.year, 1, 1));
    // One year plus the four repeated rows, which can hold nothing but that same year.
    ASSERT_EQ(picker->labelsYears().size(), 5u);
    for (const auto& row : picker->labelsYears()) {
        EXPECT_EQ(row->text(), std::to_string(today.year));
    }
    picker->scollViewYears()->setContentOffset({ 0, 32 }); // settles without looping
    EXPECT_EQ(picker->getDate(), day(today.year, today.month, today.day));
}

TEST_F(ColumnDatePickerTest, HoldsNeitherItsDelegateNorItsParent) {
    std::weak_ptr<Owner> weakOwner = owner;
    owner.reset();
    EXPECT_TRUE(weakOwner.expired());
    // An animated change with the delegate gone must neither crash nor revive it.
    picker->setDate(day(2016, 3, 7), true); // no delegate left to tell
    std::weak_ptr<ColumnDatePicker> weakPicker = picker;
    picker.reset();
    // Takes the popup out of root as well; a strong link from the picker back to its parent would
    // now keep both alive.
    popup->removeFromSuperview();
    popup.reset();
    // Lets the animated setDate run out before the picker is expected to be gone.
    driver.advance(0.5);
    EXPECT_TRUE(weakPicker.expired());
}

} // namespace
