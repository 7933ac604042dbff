#include "platform/foundation/Calendar.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace fnd {

namespace {

constexpr double kFirstDate = -62135596800.0; // 0001-01-01 00:00:00 UTC
constexpr double kLastDate = 253402300799.0;  // 9999-12-31 23:59:59 UTC

int64_t daysFromCivil(int64_t year, int month, int day) {
    using namespace std::chrono;
    // Month carried into the year first, then the day as an offset from the 1st, so any
    // day number works.
    int64_t monthIndex = std::clamp<int64_t>(year, -30000, 30000) * 12 + (month - 1);
    int64_t y = std::clamp<int64_t>(floorDiv(monthIndex, 12), -32767, 32767);
    auto m = static_cast<unsigned>(monthIndex - y * 12 + 1);
    sys_days first = std::chrono::year(static_cast<int>(y)) / std::chrono::month(m) / std::chrono::day(1);
    return first.time_since_epoch().count() + (day - 1);
}

} // namespace

Calendar::Calendar(TimeZone zone) : m_zone(std::move(zone)) {}

bool Calendar::isLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int Calendar::daysInMonth(int year, int month) {
    static constexpr int kLengths[] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    if (month < 1 || month > 12) {
        return 0;
    }
    return month == 2 && isLeapYear(year) ? 29 : kLengths[month - 1];
}

DateComponents Calendar::components(double date) const {
    using namespace std::chrono;
    // Years 1 to 9999 are what the fields (and formatted dates) can hold.
    date = std::isnan(date) ? 0.0 : std::clamp(date, kFirstDate, kLastDate);
    // Whole microseconds: a date of this century carries no finer precision in a double,
    // and rounding there keeps 0.123 s from reading as 0.122999906 s.
    auto micros = static_cast<int64_t>(std::llround((date + m_zone.offsetAt(date)) * 1e6));
    int64_t seconds = floorDiv(micros, 1000000);
    int64_t days = floorDiv(seconds, 86400);
    int64_t secondOfDay = seconds - days * 86400;
    year_month_day ymd { sys_days(std::chrono::days(days)) };
    DateComponents c;
    c.year = static_cast<int>(ymd.year());
    c.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
    c.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
    c.hour = static_cast<int>(secondOfDay / 3600);
    c.minute = static_cast<int>(secondOfDay % 3600 / 60);
    c.second = static_cast<int>(secondOfDay % 60);
    c.nanosecond = static_cast<int>(micros - seconds * 1000000) * 1000;
    c.weekday = static_cast<int>(((days + 4) % 7 + 7) % 7) + 1; // 1970-01-01 was a Thursday
    return c;
}

double Calendar::date(const DateComponents& c) const {
    int64_t days = daysFromCivil(c.year, c.month, c.day);
    double local =
        static_cast<double>(days) * 86400.0 + c.hour * 3600.0 + c.minute * 60.0 + c.second + c.nanosecond / 1e9;
    return m_zone.dateForLocalTime(local);
}

double Calendar::adding(double date, int years, int months, int days) const {
    DateComponents c = components(date);
    int64_t monthIndex = static_cast<int64_t>(c.year) * 12 + (c.month - 1) + static_cast<int64_t>(years) * 12 + months;
    c.year = static_cast<int>(floorDiv(monthIndex, 12));
    c.month = static_cast<int>(monthIndex - static_cast<int64_t>(c.year) * 12 + 1);
    c.day = std::min(c.day, daysInMonth(c.year, c.month)) + days;
    return this->date(c);
}

} // namespace fnd
