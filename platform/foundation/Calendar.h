#pragma once

#include "platform/foundation/TimeZone.h"

#include <cstdint>

namespace fnd {

// a / b rounded towards negative infinity (b not zero).
inline int64_t floorDiv(int64_t a, int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// A moment broken into the fields of the Gregorian calendar in some zone.
struct DateComponents {
    int year { 1970 };
    int month { 1 }; // 1 January .. 12 December
    int day { 1 };   // 1 .. 31
    int hour { 0 };
    int minute { 0 };
    int second { 0 };
    int nanosecond { 0 };
    int weekday { 5 }; // 1 Sunday .. 7 Saturday; output only

    bool operator==(const DateComponents& other) const = default;
};

// The proleptic Gregorian calendar in one time zone. Dates are seconds since
// 1970-01-01 00:00 UTC (fnd::now()). A value type; safe to use from any thread.
class Calendar {
public:
    explicit Calendar(TimeZone zone);
    static Calendar device() { return Calendar(TimeZone::device()); }

    const TimeZone& timeZone() const { return m_zone; }

    DateComponents components(double date) const;
    // The moment the fields name in this zone. Fields beyond their range carry over:
    // month 13 is January of the next year, day 0 the last day of the month before,
    // hour 24 midnight of the next day. The weekday is ignored.
    double date(const DateComponents& components) const;

    // Adds years and months first, keeping the day of the month unless the new month is
    // shorter (January 31 plus one month is the last day of February), then days; the
    // wall-clock time of day stays the same.
    double adding(double date, int years, int months, int days) const;

    static bool isLeapYear(int year);
    static int daysInMonth(int year, int month);

private:
    TimeZone m_zone;
};

} // namespace fnd
