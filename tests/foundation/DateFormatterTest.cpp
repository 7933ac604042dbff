/*
 * Checks DateFormatter in both directions, from a moment to text and from text back to a moment,
 * along with the Calendar arithmetic that supplies its dates. Moments are doubles counting seconds
 * since 1970 UTC, and dateIn builds them from calendar fields in a given zone. Most cases use
 * Shanghai, eight hours ahead of UTC, so that a formatter or parser that ignored its zone would
 * give a wrong hour or day. Text that does not fit its pattern must give an empty optional.
 */
#include "platform/foundation/Calendar.h"
#include "platform/foundation/DateFormatter.h"
#include "tests/support/TestSupport.h"

using fnd::Calendar;
using fnd::DateComponents;
using fnd::DateFormatter;
using fnd::TimeZone;

namespace {

TimeZone shanghai() {
    // The lookup is dereferenced unchecked, so the zone has to be known on the machine that runs
    // the tests.
    return *TimeZone::named("Asia/Shanghai");
}

// Goes through Calendar and not through a formatter, so that a parsing mistake cannot also shift
// the expected value. Time fields left out mean midnight in the zone.
double dateIn(const TimeZone& zone, int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
              int nanosecond = 0) {
    return Calendar(zone).date(DateComponents { year, month, day, hour, minute, second, nanosecond, 0 });
}

} // namespace

TEST(DateFormatterTest, FormatsThePatternsTheScreensUse) {
    // 2016-03-05 08:05:09.123 UTC, a Saturday: 16:05 in Shanghai.
    double date = dateIn(TimeZone::utc(), 2016, 3, 5, 8, 5, 9, 123000000);
    // Letters in quotes are copied as they are, and two quotes in a row give one. The row with K,
    // k, h and H cannot tell K from h or k from H, since at 16:05 they give 4 and 16 in pairs;
    // midnight, after the loop, is where such letters part.
    const std::pair<const char*, const char*> cases[] = {
        { "yyyy-MM-dd HH:mm:ss", "2016-03-05 16:05:09" },
        { "yyyy-MM-dd", "2016-03-05" },
        { "MM-dd HH:mm", "03-05 16:05" },
        { "yyyy-MM-dd HH:mm", "2016-03-05 16:05" },
        { "\xE4\xBB\x8A\xE5\xA4\xA9 HH:mm", "\xE4\xBB\x8A\xE5\xA4\xA9 16:05" }, // 今天 HH:mm
        { "yyyy\xE5\xB9\xB4MM\xE6\x9C\x88", "2016\xE5\xB9\xB4"
                                            "03\xE6\x9C\x88" }, // yyyy年MM月
        { "MM\xE6\x9C\x88"
          "dd\xE6\x97\xA5",
          "03\xE6\x9C\x88"
          "05\xE6\x97\xA5" }, // MM月dd日
        { "HH:mm:ss.SSS", "16:05:09.123" },
        { "yyyy-MM-dd'T'HH:mm:ssZ", "2016-03-05T16:05:09+0800" },
        { "EEE, d MMM yy h:mm a", "Sat, 5 Mar 16 4:05 PM" },
        { "EEEE MMMM", "Saturday March" },
        { "z|zzzz|ZZZZ|ZZZZZ", "CST|GMT+08:00|GMT+08:00|+08:00" },
        { "'quoted ''x''' yyyy", "quoted 'x' 2016" },
        { "K k h H", "4 16 4 16" },
        { "y M d", "2016 3 5" },
    };
    for (const auto& [pattern, expected] : cases) {
        EXPECT_EQ(DateFormatter(pattern, shanghai()).string(date), expected) << pattern;
    }
    // At midnight h gives 12 and k gives 24, where a count from zero would give 0.
    EXPECT_EQ(DateFormatter("h a k", TimeZone::utc()).string(dateIn(TimeZone::utc(), 2016, 3, 5)), "12 AM 24");
}

TEST(DateFormatterTest, TheSameMomentIsAnotherDayInShanghaiThanInUtc) {
    // 23:00 UTC is 07:00 of the next day in Shanghai, which here changes the month and the year
    // too.
    double lateEvening = dateIn(TimeZone::utc(), 2025, 12, 31, 23, 0);
    EXPECT_EQ(DateFormatter("yyyy-MM-dd", TimeZone::utc()).string(lateEvening), "2025-12-31");
    EXPECT_EQ(DateFormatter("yyyy-MM-dd", shanghai()).string(lateEvening), "2026-01-01");
}

TEST(DateFormatterTest, WeekYearDiffersAroundNewYear) {
    TimeZone utc = TimeZone::utc();
    // YYYY is the year the week belongs to. 29 December 2025 is a Monday in the week of Thursday 1
    // January 2026, so the year reads 2026 while month and day stay. Saturday the 27th lies before
    // that week whether weeks begin on Sunday or on Monday.
    EXPECT_EQ(DateFormatter("YYYY-MM-dd", utc).string(dateIn(utc, 2025, 12, 29)), "2026-12-29");
    EXPECT_EQ(DateFormatter("YYYY-MM-dd", utc).string(dateIn(utc, 2025, 12, 27)), "2025-12-27");
    EXPECT_EQ(DateFormatter("yyyy-MM-dd", utc).string(dateIn(utc, 2025, 12, 29)), "2025-12-29");
}

TEST(DateFormatterTest, Rfc1123DatesInEnglishAndGmt) {
    DateFormatter rfc = DateFormatter::rfc1123();
    EXPECT_EQ(rfc.string(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(rfc.date("Sun, 06 Nov 1994 08:49:37 GMT"), std::optional<double>(784111777));
    // Day, month and zone names are matched without regard to case.
    EXPECT_EQ(rfc.date("sun, 06 nov 1994 08:49:37 gmt"), std::optional<double>(784111777));
    // The zone in the text decides, whatever the formatter's own zone.
    DateFormatter inShanghai("EEE, dd MMM yyyy HH:mm:ss z", shanghai());
    EXPECT_EQ(inShanghai.date("Sun, 06 Nov 1994 08:49:37 GMT"), std::optional<double>(784111777));
    // CST is read as the formatter's own zone, eight hours ahead: 16:49:37 less 8 hours is
    // 08:49:37 GMT, the same moment as above.
    EXPECT_EQ(inShanghai.date("Sun, 06 Nov 1994 16:49:37 CST"), std::optional<double>(784111777));
    EXPECT_EQ(inShanghai.date("Sun, 06 Nov 1994 16:49:37 GMT+08:00"), std::optional<double>(784111777));
    // The pattern ends in a zone, so a text without one is refused and not read in the formatter's
    // zone.
    EXPECT_FALSE(rfc.date("Sun, 06 Nov 1994 08:49:37"));
    EXPECT_FALSE(rfc.date("Sun, 06 Foo 1994 08:49:37 GMT"));
    EXPECT_FALSE(inShanghai.date("Sun, 06 Nov 1994 16:49:37 EST")) << "not an abbreviation of the zone";
}

TEST(DateFormatterTest, ReadsTextsStrictly) {
    TimeZone zone = shanghai();
    struct Case {
        const char* pattern;
        const char* text;
        std::optional<double> expected;
    };
    // Fields the pattern lacks come from 1 January 1970, and a fraction counts as a decimal, so
    // ".5" is 500 milliseconds. An offset in the text wins over the zone: 03:05:09-05:00 is
    // 08:05:09 UTC, thus 16:05:09 in Shanghai. Where dd runs straight into HH it takes two digits:
    // "1510" splits into 15 and 10, while "510:20:30" is refused and not read as day 5.
    const Case cases[] = {
        { "yyyy-MM-dd HH:mm:ss", "2016-03-15 10:20:30", dateIn(zone, 2016, 3, 15, 10, 20, 30) },
        { "yyyy-MM-ddHH:mm:ss", "2016-03-1510:20:30", dateIn(zone, 2016, 3, 15, 10, 20, 30) },
        { "yyyy-MM-dd", "2016-3-5", dateIn(zone, 2016, 3, 5) },
        { "yyyy-MM-dd", "2016-02-29", dateIn(zone, 2016, 2, 29) },
        { "yyyyMMdd", "20160305", dateIn(zone, 2016, 3, 5) },
        { "yyyy-MM-dd'T'HH:mm:ssZ", "2016-03-05T16:05:09+0800", dateIn(zone, 2016, 3, 5, 16, 5, 9) },
        { "yyyy-MM-dd'T'HH:mm:ssZ", "2016-03-05T08:05:09Z", dateIn(zone, 2016, 3, 5, 16, 5, 9) },
        { "yyyy-MM-dd'T'HH:mm:ssZ", "2016-03-05T03:05:09-05:00", dateIn(zone, 2016, 3, 5, 16, 5, 9) },
        { "HH:mm:ss.SSS", "16:05:09.5", dateIn(zone, 1970, 1, 1, 16, 5, 9, 500000000) },
        { "MM-dd HH:mm", "03-05 16:05", dateIn(zone, 1970, 3, 5, 16, 5) },
        { "h:mm a", "12:30 PM", dateIn(zone, 1970, 1, 1, 12, 30) },
        { "h:mm a", "12:30 am", dateIn(zone, 1970, 1, 1, 0, 30) },
        { "yyyy\xE5\xB9\xB4MM\xE6\x9C\x88",
          "2016\xE5\xB9\xB4"
          "03\xE6\x9C\x88",
          dateIn(zone, 2016, 3, 1) },
        { "yyyy-MM-dd", "2015-02-29", std::nullopt },
        { "yyyy-MM-dd", "2016-13-01", std::nullopt },
        { "yyyy-MM-dd", "2016-00-10", std::nullopt },
        { "yyyy-MM-dd", "2016-03-15x", std::nullopt },
        { "yyyy-MM-dd", "2016-03", std::nullopt },
        { "yyyy-MM-dd", "", std::nullopt },
        { "yyyy-MM-dd HH:mm:ss", "2016-03-15 24:00:00", std::nullopt },
        { "yyyy-MM-dd HH:mm:ss", "2016-03-15 10:60:00", std::nullopt },
        { "yyyy-MM-ddHH:mm:ss", "2016-03-510:20:30", std::nullopt },
        { "yyyy-MM-dd HH:mm:ss.zzz", "2016-03-15 10:20:30.123", std::nullopt },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DateFormatter(c.pattern, zone).date(c.text), c.expected) << c.pattern << " / " << c.text;
    }
}

TEST(DateFormatterTest, FormattedTextsReadBack) {
    TimeZone zone = shanghai();
    // A whole second, because none of these patterns writes a fraction and one would be lost on
    // the way back.
    double date = dateIn(zone, 2024, 2, 29, 23, 59, 58);
    for (const char* pattern :
         { "yyyy-MM-dd HH:mm:ss", "yyyy-MM-dd'T'HH:mm:ssZ", "EEE, dd MMM yyyy HH:mm:ss z", "dd/MM/yyyy hh:mm:ss a" }) {
        DateFormatter formatter(pattern, zone);
        EXPECT_EQ(formatter.date(formatter.string(date)), std::optional<double>(date)) << pattern;
    }
}

TEST(DateFormatterTest, TwelveMonthsBeforeALeapDay) {
    // What the record screens send as the start of their window.
    Calendar calendar(shanghai());
    double now = dateIn(shanghai(), 2024, 2, 29, 10, 0);
    // February 2023 has no 29th, so the day drops to the 28th and does not spill into March; the
    // time of day stays.
    double start = calendar.adding(now, 0, -12, 0);
    EXPECT_EQ(DateFormatter("yyyy-MM-dd HH:mm:ss", shanghai()).string(start), "2023-02-28 10:00:00");
}
