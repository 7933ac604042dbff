/*
 * Drives a date picker with simulated drags and taps, then checks the text it shows, the date it
 * holds and how many change events it sends. The fixture sets the picker to UTC, the same zone
 * day() computes in, so a date set in code reads back as the same calendar day whatever the local
 * zone.
 */
#include "platform/ui/DatePicker.h"

#include "platform/foundation/TimeZone.h"
#include "tests/ui_views/UiFixture.h"

using namespace ui;

namespace {

class DatePickerTest : public uitest::UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        picker = DatePicker::make({ 0, 50, 375, 200 });
        picker->setTimeZone(fnd::TimeZone::utc());
        picker->setDatePickerMode(DatePickerMode::Date);
        // Counts changes made by touch: the first test calls setDate, spins three times and
        // expects 3, so setDate must send nothing.
        picker->addTarget(kControlEventValueChanged, [this](Control&) { ++changes; });
        root->addSubview(picker);
    }
    double day(int y, int m, int d) const {
        fnd::DateComponents c;
        c.year = y;
        c.month = m;
        c.day = d;
        return fnd::Calendar(fnd::TimeZone::utc()).date(c);
    }
    // Drags a column (0 year, 1 month, 2 day) by whole rows; negative is up.
    void spin(int column, int rows) {
        // The picker is 375 wide, so column 2 is centred on 125 * 2.5 = 312.5; y 150 is the middle
        // of its frame (50 + 200 / 2). This holds only while three equal columns show.
        double x = 375.0 / 3 * (column + 0.5);
        driver.drag({ x, 150 }, { x, 150 + rows * DatePicker::kRowHeight });
    }

    std::shared_ptr<DatePicker> picker;
    int changes = 0;
};

} // namespace

TEST_F(DatePickerTest, DraggingAColumnChangesItsValue) {
    picker->setDate(day(1990, 3, 5));
    EXPECT_EQ(picker->visibleText(), "1990-03-05");
    EXPECT_EQ(picker->columnValues(2, 1), (std::vector<std::string> { "04", "05", "06" }));

    spin(2, -1);
    EXPECT_EQ(picker->visibleText(), "1990-03-06") << "dragging up brings the next day";
    spin(0, 2);
    EXPECT_EQ(picker->visibleText(), "1988-03-06");
    spin(1, -10);
    EXPECT_EQ(picker->visibleText(), "1988-01-06") << "months wrap round without changing the year";
    EXPECT_EQ(changes, 3);

    // A tap below the middle row steps once.
    driver.tapAt({ 375.0 / 3 * 2.5, 50 + 100 + DatePicker::kRowHeight });
    EXPECT_EQ(picker->visibleText(), "1988-01-07");
    EXPECT_EQ(changes, 4);

    // A day past the end of the new month settles on its last day.
    picker->setDate(day(2023, 1, 31));
    spin(1, -1);
    EXPECT_EQ(picker->visibleText(), "2023-02-28");
}

TEST_F(DatePickerTest, StaysWithinItsRange) {
    double built = day(2024, 12, 30);
    picker->setDate(built);
    picker->setMaximumDate(built);
    spin(2, -1);
    EXPECT_EQ(picker->date(), built) << "the day after the maximum cannot be chosen";
    EXPECT_EQ(changes, 0) << "nothing changed, nothing sent";
    spin(2, 1);
    EXPECT_EQ(picker->visibleText(), "2024-12-29");
    picker->setDate(built + 86400 * 10);
    EXPECT_EQ(picker->date(), built);
    picker->setMinimumDate(day(2024, 12, 1));
    // One row down asks for 2023-12-30, which is before the minimum, so the picker lands on the
    // minimum itself.
    spin(0, 1);
    EXPECT_EQ(picker->visibleText(), "2024-12-01");
}

TEST_F(DatePickerTest, OtherModes) {
    picker->setDate(day(2016, 3, 5) + 13 * 3600 + 7 * 60);
    picker->setDatePickerMode(DatePickerMode::Time);
    EXPECT_EQ(picker->columnCount(), 2u);
    EXPECT_EQ(picker->visibleText(), "13:07");
    picker->setDatePickerMode(DatePickerMode::DateAndTime);
    EXPECT_EQ(picker->visibleText(), "2016-03-05 13:07");
    picker->setDatePickerMode(DatePickerMode::CountDownTimer);
    // 3725 s is 1 h 2 min 5 s; the odd seconds are not shown and only the minutes are padded.
    picker->setCountDownDuration(3725);
    EXPECT_EQ(picker->visibleText(), "1:02");
    std::string drawn = picker->drawingDescription();
    EXPECT_NE(drawn.find("text \"02\""), std::string::npos) << drawn;
}
