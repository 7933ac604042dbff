#include "platform/foundation/Calendar.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/TimeZone.h"
#include "tests/support/TestSupport.h"

#include <cstdlib>
#include <ctime>

using fnd::Calendar;
using fnd::DateComponents;
using fnd::TimeZone;

namespace {

double utcDate(int year, int month, int day, int hour = 0, int minute = 0) {
    return Calendar(TimeZone::utc()).date(DateComponents { year, month, day, hour, minute, 0, 0, 0 });
}

TimeZone zone(const char* name) {
    auto found = TimeZone::named(name);
    EXPECT_TRUE(found) << name;
    return found ? *found : TimeZone::utc();
}

// Sets TZ for the scope and restores the previous value.
class TzScope {
public:
    explicit TzScope(const char* value) {
        if (const char* old = std::getenv("TZ")) {
            m_old = old;
        }
        if (value) {
            setenv("TZ", value, 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    ~TzScope() {
        if (m_old) {
            setenv("TZ", m_old->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    std::optional<std::string> m_old;
};

} // namespace

TEST(TimeZoneTest, OffsetsAndAbbreviationsOfDatabaseZones) {
    struct Case {
        const char* zone;
        double date;
        int offset;
        const char* abbreviation;
        bool dst;
    };
    const Case cases[] = {
        { "Asia/Shanghai", utcDate(2026, 1, 1), 8 * 3600, "CST", false },
        { "Asia/Shanghai", utcDate(2026, 7, 1), 8 * 3600, "CST", false },
        { "Asia/Shanghai", utcDate(1988, 7, 1), 9 * 3600, "CDT", true }, // China kept summer time 1986-1991
        { "America/New_York", utcDate(2026, 1, 15), -5 * 3600, "EST", false },
        { "America/New_York", utcDate(2026, 7, 15), -4 * 3600, "EDT", true },
        { "America/New_York", utcDate(2090, 7, 15), -4 * 3600, "EDT", true }, // from the closing rule
        { "Australia/Sydney", utcDate(2026, 1, 15), 11 * 3600, "AEDT", true },
        { "Australia/Sydney", utcDate(2026, 7, 15), 10 * 3600, "AEST", false },
        { "UTC", utcDate(2026, 7, 15), 0, "UTC", false },
    };
    for (const auto& c : cases) {
        TimeZone z = zone(c.zone);
        EXPECT_EQ(z.name(), c.zone);
        EXPECT_EQ(z.offsetAt(c.date), c.offset) << c.zone << " " << c.date;
        EXPECT_EQ(z.abbreviationAt(c.date), c.abbreviation) << c.zone << " " << c.date;
        EXPECT_EQ(z.isDaylightSavingAt(c.date), c.dst) << c.zone << " " << c.date;
    }
    EXPECT_EQ(TimeZone::utc().abbreviationAt(0), "GMT");
    EXPECT_EQ(TimeZone::fixed(8 * 3600).name(), "GMT+0800");
    EXPECT_EQ(TimeZone::fixed(-(3 * 3600 + 1800)).offsetAt(0), -(3 * 3600 + 1800));
}

TEST(TimeZoneTest, AgreesWithTheCLibraryAcrossDecades) {
    for (const char* name :
         { "America/New_York", "Europe/London", "Australia/Sydney", "Asia/Shanghai", "America/Sao_Paulo" }) {
        TimeZone z = zone(name);
        TzScope tz(name);
        for (double t = utcDate(1970, 1, 1); t < utcDate(2060, 1, 1); t += 86400 * 6 + 3599) {
            auto whole = static_cast<time_t>(t);
            std::tm local {};
            ASSERT_TRUE(localtime_r(&whole, &local));
            ASSERT_EQ(z.offsetAt(t), local.tm_gmtoff) << name << " at " << t;
            ASSERT_EQ(z.abbreviationAt(t), local.tm_zone) << name << " at " << t;
        }
    }
}

TEST(TimeZoneTest, LocalTimesSkippedOrRepeatedByAChangeOfOffset) {
    TimeZone newYork = zone("America/New_York");
    Calendar calendar(newYork);
    // 2026-03-08 02:30 does not exist in New York: it is read with the offset before the
    // change and lands at 03:30 summer time.
    double skipped = calendar.date(DateComponents { 2026, 3, 8, 2, 30, 0, 0, 0 });
    EXPECT_EQ(skipped, utcDate(2026, 3, 8, 7, 30));
    EXPECT_EQ(calendar.components(skipped).hour, 3);
    // 2026-11-01 01:30 happens twice; the earlier one (summer time) is taken.
    EXPECT_EQ(calendar.date(DateComponents { 2026, 11, 1, 1, 30, 0, 0, 0 }), utcDate(2026, 11, 1, 5, 30));
}

TEST(TimeZoneTest, DeviceZoneFollowsTz) {
    {
        TzScope tz("Asia/Shanghai");
        EXPECT_EQ(TimeZone::device().name(), "Asia/Shanghai");
    }
    {
        TzScope tz(":Asia/Shanghai");
        EXPECT_EQ(TimeZone::device().offsetAt(0), 8 * 3600);
    }
    {
        TzScope tz("CST-8");
        EXPECT_EQ(TimeZone::device().offsetAt(utcDate(2026, 7, 1)), 8 * 3600);
        EXPECT_EQ(TimeZone::device().abbreviationAt(0), "CST");
    }
    {
        TzScope tz("EST5EDT,M3.2.0,M11.1.0");
        EXPECT_EQ(TimeZone::device().offsetAt(utcDate(2026, 7, 1)), -4 * 3600);
        EXPECT_EQ(TimeZone::device().offsetAt(utcDate(2026, 12, 1)), -5 * 3600);
    }
    {
        TzScope tz("<+0330>-3:30");
        EXPECT_EQ(TimeZone::device().offsetAt(0), 3 * 3600 + 1800);
    }
    {
        TzScope tz("");
        EXPECT_EQ(TimeZone::device().offsetAt(utcDate(2026, 7, 1)), 0);
    }
    {
        fnd::LogCapture capture;
        TzScope tz("no zone at all 123");
        EXPECT_EQ(TimeZone::device().offsetAt(0), 0);
        EXPECT_TRUE(capture.contains("TZ=no zone at all 123"));
    }
}

TEST(TimeZoneTest, UnknownOrUnsafeNamesFindNothing) {
    for (const char* name :
         { "No/Such_Zone", "../../etc/passwd", "/usr/share/zoneinfo/UTC", "Asia/../UTC", "", "Asia/Shanghai\n" }) {
        EXPECT_FALSE(TimeZone::named(name)) << name;
    }
}

TEST(TimeZoneTest, BrokenZoneFilesAreRefused) {
    fwtest::TempDir dir;
    setenv("TZDIR", dir.path().c_str(), 1);
    fwtest::writeFile(dir.file("Empty"), "");
    fwtest::writeFile(dir.file("Short"), "TZif2");
    std::string header = "TZif2" + std::string(15, '\0');
    // Counts claiming far more transitions than the file holds.
    fwtest::writeFile(dir.file("Lying"),
                      header + std::string("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x10\0\0\0\0\x01\0\0\0\x04", 24));
    for (const char* name : { "Empty", "Short", "Lying" }) {
        EXPECT_FALSE(TimeZone::named(name)) << name;
    }
    unsetenv("TZDIR");
}
