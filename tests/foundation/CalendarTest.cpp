/*
 * Checks the conversion between instants, held as seconds in a double, and calendar fields in a
 * time zone, and the date arithmetic built on it. Most cases go from fields to an instant with
 * date(), perhaps through adding(), and back with components(), so a fault in either direction
 * shows. Zones with a fixed offset and one with summer time are used.
 */
#include "platform/foundation/Calendar.h"
#include "platform/foundation/Clock.h"
#include "tests/support/TestSupport.h"

using fnd::Calendar;
using fnd::DateComponents;
using fnd::TimeZone;

namespace {

TimeZone shanghaiZone() {
    return *TimeZone::named("Asia/Shanghai");
}

// Leaves nanosecond and weekday, the last two fields, at 0; components() fills the weekday in,
// counting from Sunday as 1.
DateComponents at(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
    return DateComponents { year, month, day, hour, minute, second, 0, 0 };
}

} // namespace

TEST(CalendarTest, ComponentsDependOnTheZone) {
    Calendar utc(TimeZone::utc());
    Calendar china(shanghaiZone());
    DateComponents inUtc = utc.components(fnd::kTestEpoch - 3600);
    EXPECT_EQ(inUtc, (DateComponents { 2025, 12, 31, 23, 0, 0, 0, 4 })) << "a Wednesday";
    DateComponents inChina = china.components(fnd::kTestEpoch - 3600);
    EXPECT_EQ(inChina, (DateComponents { 2026, 1, 1, 7, 0, 0, 0, 5 })) << "a Thursday";
    // Midnight comes eight hours earlier in Shanghai than in UTC, so the UTC instant is the larger
    // one.
    EXPECT_EQ(utc.date(at(2026, 1, 1)) - china.date(at(2026, 1, 1)), 8 * 3600);

    DateComponents fraction = utc.components(fnd::kTestEpoch + 0.25);
    EXPECT_EQ(fraction.nanosecond, 250000000);
    // Rounds down, not towards zero: -0.5 is second -1 plus 500000000 ns, which keeps the
    // nanoseconds from being negative.
    DateComponents beforeEpoch = utc.components(-0.5);
    EXPECT_EQ(beforeEpoch, (DateComponents { 1969, 12, 31, 23, 59, 59, 500000000, 4 }));
}

TEST(CalendarTest, DaysInMonthFollowTheLeapYearRule) {
    // Months outside 1 to 12 give 0 days here, whereas date() carries them into the next or
    // previous year.
    const int cases[][3] = {
        { 2024, 2, 29 },  { 2023, 2, 28 }, { 1900, 2, 28 }, { 2000, 2, 29 }, { 2025, 4, 30 },
        { 2025, 12, 31 }, { 2025, 1, 31 }, { 2025, 13, 0 }, { 2025, 0, 0 },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Calendar::daysInMonth(c[0], c[1]), c[2]) << c[0] << "-" << c[1];
    }
}

TEST(CalendarTest, AddingMonthsClampsTheDayAndKeepsTheTime) {
    struct Case {
        DateComponents from;
        int years, months, days;
        DateComponents to;
    };
    // The day is clamped to the target month's length before days are added: January 31 plus one
    // month and one day is February 29, then March 1. Without the clamp it would run on to March
    // 3.
    const Case cases[] = {
        { at(2024, 1, 31, 10, 20, 30), 0, 1, 0, at(2024, 2, 29, 10, 20, 30) },
        { at(2023, 1, 31), 0, 1, 0, at(2023, 2, 28) },
        { at(2024, 2, 29), 1, 0, 0, at(2025, 2, 28) },
        { at(2024, 3, 31), 0, -1, 0, at(2024, 2, 29) },
        { at(2026, 5, 31, 9), 0, -12, 0, at(2025, 5, 31, 9) },
        { at(2024, 2, 29, 23, 59, 59), 0, -12, 0, at(2023, 2, 28, 23, 59, 59) },
        { at(2024, 12, 31), 0, 2, 0, at(2025, 2, 28) },
        { at(2025, 3, 31), 0, -13, 0, at(2024, 2, 29) },
        { at(2024, 2, 28), 0, 0, 1, at(2024, 2, 29) },
        { at(2023, 2, 28), 0, 0, 1, at(2023, 3, 1) },
        { at(2024, 12, 31), 0, 0, 1, at(2025, 1, 1) },
        { at(2025, 1, 1), 0, 0, -1, at(2024, 12, 31) },
        { at(2024, 1, 31), 0, 1, 1, at(2024, 3, 1) },
    };
    for (TimeZone zone : { TimeZone::utc(), shanghaiZone() }) {
        Calendar calendar(zone);
        for (const auto& c : cases) {
            double result = calendar.adding(calendar.date(c.from), c.years, c.months, c.days);
            DateComponents got = calendar.components(result);
            // The expected values from at() have weekday 0, so the computed one is cleared before
            // comparing.
            got.weekday = 0;
            EXPECT_EQ(got, c.to) << zone.name() << " " << c.from.year << "-" << c.from.month << "-" << c.from.day
                                 << " + " << c.years << "y " << c.months << "m " << c.days << "d";
        }
    }
}

TEST(CalendarTest, FieldsBeyondTheirRangeCarryOver) {
    Calendar calendar(shanghaiZone());
    EXPECT_EQ(calendar.date(at(2025, 13, 1)), calendar.date(at(2026, 1, 1)));
    EXPECT_EQ(calendar.date(at(2026, 3, 0)), calendar.date(at(2026, 2, 28)));
    EXPECT_EQ(calendar.date(at(2026, 0, 1)), calendar.date(at(2025, 12, 1)));
    EXPECT_EQ(calendar.date(at(2026, 1, 1, 24)), calendar.date(at(2026, 1, 2)));
}

TEST(CalendarTest, AddingAcrossASummerTimeChangeKeepsTheWallClock) {
    Calendar newYork(*TimeZone::named("America/New_York"));
    double winterNoon = newYork.date(at(2026, 2, 15, 12));
    double springNoon = newYork.adding(winterNoon, 0, 1, 0);
    EXPECT_EQ(newYork.components(springNoon).hour, 12);
    // Summer time starts between the two noons, so the 28 days are an hour short; adding 28 *
    // 86400 seconds would land on 13:00.
    EXPECT_EQ(springNoon - winterNoon, 28 * 86400 - 3600);
}
