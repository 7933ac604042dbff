#pragma once

#include "platform/foundation/Calendar.h"
#include "platform/foundation/TimeZone.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fnd {

// Formats and reads dates by a pattern of field letters, in one zone of the Gregorian
// calendar, with English month and weekday names.
//
// Pattern letters (a run of the same letter is one field; its length chooses the form):
//   y  year (yy: two digits; yyyy: at least four)   Y  year of the week (weeks start on
//   M  month: M, MM numeric; MMM "Jan"; MMMM "January"  Sunday; week 1 holds 1 January)
//   L  as M                d  day of the month       E  weekday: "Sun"; EEEE "Sunday"
//   H  hour 0-23           k  hour 1-24              h  hour 1-12    K  hour 0-11
//   a  "AM" or "PM"        m  minute                 s  second       S  fraction of a second
//   z  zone abbreviation ("GMT", "CST"); zzzz "GMT+08:00"
//   Z  "+0800"; ZZZZ "GMT+08:00"; ZZZZZ "+08:00"
// Text in single quotes is literal ('' is one quote); any other character, Chinese text
// included, stands for itself. Letters not listed are literal too.
//
// Reading is strict: the whole text must match, numbers must lie in their range (a day
// that the month does not have fails) and a numeric field followed directly by another
// takes exactly as many digits as its pattern letters. Fields the pattern lacks default to
// 1970-01-01 00:00:00. A zone field in the text decides over the formatter's zone.
class DateFormatter {
public:
    explicit DateFormatter(std::string pattern, TimeZone zone = TimeZone::device());

    // "Sun, 06 Nov 1994 08:49:37 GMT": "EEE, dd MMM yyyy HH:mm:ss z" in UTC.
    static DateFormatter rfc1123();

    std::string string(double date) const;
    std::optional<double> date(std::string_view text) const;

    const std::string& pattern() const { return m_pattern; }
    const TimeZone& timeZone() const { return m_calendar.timeZone(); }

private:
    struct Field {
        char letter { 0 }; // 0 for literal text
        int count { 0 };
        std::string literal;
    };

    std::string m_pattern;
    Calendar m_calendar;
    std::vector<Field> m_fields;
};

} // namespace fnd
