/*
 * Turns dates, held as seconds in a double, into text by a pattern, and reads such text back. The
 * constructor splits the pattern once into a list of fields, and both directions walk that same
 * list, which does not change afterwards. Writing asks the calendar for the date's parts and
 * appends the text of one field after another. Reading moves a cursor through the text, collects
 * parts, and settles whatever depends on several fields (century, AM/PM, zone) only after the last
 * one. The calendar then turns the parts back into seconds.
 */
#include "platform/foundation/DateFormatter.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"

#include <array>
#include <cstdlib>
#include <cstring>

namespace fnd {

namespace {

constexpr std::array<const char*, 12> kMonthNames = { "January",   "February", "March",    "April",
                                                      "May",       "June",     "July",     "August",
                                                      "September", "October",  "November", "December" };
constexpr std::array<const char*, 7> kWeekdayNames = { "Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday" };

// strchr also finds the terminating zero of its string, so without the first test a zero byte in a
// pattern would count as a field letter.
bool isPatternLetter(char c) {
    return c != '\0' && std::strchr("yYMLdEHkhKamsSzZ", c) != nullptr;
}

// Tells date() which fields are read as digits, both for the current field and for the one after
// it. From three letters on, M and L are names.
bool isNumericField(char letter, int count) {
    switch (letter) {
    case 'M':
    case 'L':
        return count <= 2;
    case 'y':
    case 'Y':
    case 'd':
    case 'H':
    case 'k':
    case 'h':
    case 'K':
    case 'm':
    case 's':
    case 'S':
        return true;
    default:
        return false;
    }
}

// The sign does not count towards the width, so -5 at width 2 is "-05". Longer numbers are not
// cut: 2024 at width 1 stays "2024".
std::string padded(long long value, int width) {
    std::string digits = std::to_string(value < 0 ? -value : value);
    if (static_cast<int>(digits.size()) < width) {
        digits.insert(0, static_cast<size_t>(width) - digits.size(), '0');
    }
    return value < 0 ? "-" + digits : digits;
}

// One to three letters give the three-letter form, five give the initial, and four or more than
// five give the full name.
std::string named(const char* name, int count) {
    std::string text(name);
    if (count <= 3) {
        return text.substr(0, 3);
    }
    if (count == 5) {
        return text.substr(0, 1);
    }
    return text;
}

// "+0800", or with a colon "+08:00".
std::string offsetText(int offset, bool colon) {
    // The sign is printed separately, so the divisions work on the magnitude: -12600 gives 3 hours
    // and 1800 / 60 = 30 minutes, "-0330". Odd seconds of an offset are dropped.
    int magnitude = std::abs(offset);
    return stringFormat(colon ? "%c%02d:%02d" : "%c%02d%02d", offset < 0 ? '-' : '+', magnitude / 3600,
                        magnitude % 3600 / 60);
}

std::string gmtText(int offset) {
    return offset == 0 ? std::string("GMT") : "GMT" + offsetText(offset, true);
}

// Year of the week that holds the date, weeks running Sunday to Saturday, week 1 being
// the one with 1 January.
int weekYear(const DateComponents& c) {
    // With weekday 1 for Sunday, 7 - weekday is the number of days to the Saturday that ends the
    // week. Monday 30 December gives 30 + 5 = 35, past 31, so that week holds 1 January and counts
    // for the next year. Days in early January need no such step, since their week already belongs
    // to their own year.
    if (c.month == 12 && c.day + (7 - c.weekday) > 31) {
        return c.year + 1;
    }
    return c.year;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (size_t i = 0; i < prefix.size(); ++i) {
        char a = text[i];
        char b = prefix[i];
        if (a >= 'A' && a <= 'Z') {
            a = static_cast<char>(a - 'A' + 'a');
        }
        if (b >= 'A' && b <= 'Z') {
            b = static_cast<char>(b - 'A' + 'a');
        }
        if (a != b) {
            return false;
        }
    }
    return true;
}

// Index of the name (full or three-letter) the text starts with, and its length.
template <size_t N>
std::optional<std::pair<int, size_t>> matchName(std::string_view text, const std::array<const char*, N>& names) {
    // Full names go first: trying the short form first would match "Mar" in "March" and leave "ch"
    // to break the next field.
    for (size_t i = 0; i < N; ++i) {
        if (startsWithNoCase(text, names[i])) {
            return std::make_pair(static_cast<int>(i), std::strlen(names[i]));
        }
    }
    for (size_t i = 0; i < N; ++i) {
        if (startsWithNoCase(text, std::string_view(names[i], 3))) {
            return std::make_pair(static_cast<int>(i), size_t { 3 });
        }
    }
    return std::nullopt;
}

// A cursor over text it does not own, so the text must outlive the reader. A failed consume()
// leaves the position alone, but digits() and signedOffset() may already have moved on when they
// return nothing.
class TextReader {
public:
    explicit TextReader(std::string_view text) : m_text(text) {}
    bool atEnd() const { return m_pos >= m_text.size(); }
    std::string_view rest() const { return m_text.substr(m_pos); }
    void advance(size_t n) { m_pos += n; }
    bool consume(std::string_view literal) {
        if (rest().substr(0, literal.size()) != literal) {
            return false;
        }
        m_pos += literal.size();
        return true;
    }
    bool peekDigit() const { return !atEnd() && m_text[m_pos] >= '0' && m_text[m_pos] <= '9'; }
    // Between minDigits and maxDigits digits; the value and how many were read.
    std::optional<std::pair<long long, int>> digits(int minDigits, int maxDigits) {
        long long value = 0;
        int n = 0;
        while (n < maxDigits && peekDigit()) {
            value = value * 10 + (m_text[m_pos] - '0');
            ++m_pos;
            ++n;
        }
        if (n < minDigits) {
            return std::nullopt;
        }
        return std::make_pair(value, n);
    }

    // [+-]hh[[:]mm] in seconds east of UTC.
    std::optional<int> signedOffset() {
        if (atEnd() || (m_text[m_pos] != '+' && m_text[m_pos] != '-')) {
            return std::nullopt;
        }
        int sign = m_text[m_pos] == '-' ? -1 : 1;
        ++m_pos;
        // "+0530" reads 5 hours and 30 minutes, 19800 seconds; "+8" has no minutes and gives
        // 28800. Hours take two digits where they can, so "+800" is read as hour 80 and fails.
        // Once a colon or another digit follows, two minute digits are required.
        auto hours = digits(1, 2);
        if (!hours || hours->first > 23) {
            return std::nullopt;
        }
        long long minutes = 0;
        bool colon = consume(":");
        if (colon || peekDigit()) {
            auto m = digits(2, 2);
            if (!m || m->first > 59) {
                return std::nullopt;
            }
            minutes = m->first;
        }
        return sign * static_cast<int>(hours->first * 3600 + minutes * 60);
    }

private:
    std::string_view m_text;
    size_t m_pos { 0 };
};

// What date() gathers before it can decide. The 12-hour value and the zone wait here because the
// AM/PM marker may come before or after the hour, and the zone matters only once all parts are
// known. An hour12 of -1 means none was read, and an empty abbreviation means the same.
struct Parsed {
    DateComponents components;
    int hour12 { -1 }; // from h or K, combined with the AM/PM marker
    bool pm { false };
    std::optional<int> zoneOffset;
    std::string zoneAbbreviation;
};

} // namespace

DateFormatter::DateFormatter(std::string pattern, TimeZone zone) : m_pattern(std::move(pattern)), m_calendar(zone) {
    auto appendLiteral = [this](std::string_view text) {
        // Neighbouring pieces of literal text join into one field, so a new one starts only at the
        // beginning or after a letter field.
        if (m_fields.empty() || m_fields.back().letter != 0) {
            m_fields.push_back(Field {});
        }
        m_fields.back().literal.append(text);
    };
    const std::string& p = m_pattern;
    for (size_t i = 0; i < p.size();) {
        char c = p[i];
        if (c == '\'') {
            // A doubled quote means one quote both outside and inside quoted text: "h 'o''clock'"
            // becomes the field h and the literal " o'clock". A quote that is not closed runs to
            // the end of the pattern.
            if (i + 1 < p.size() && p[i + 1] == '\'') {
                appendLiteral("'");
                i += 2;
                continue;
            }
            ++i;
            std::string quoted;
            while (i < p.size()) {
                if (p[i] == '\'') {
                    if (i + 1 < p.size() && p[i + 1] == '\'') {
                        quoted += '\'';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                quoted += p[i++];
            }
            appendLiteral(quoted);
        } else if (isPatternLetter(c)) {
            size_t run = i;
            while (run < p.size() && p[run] == c) {
                ++run;
            }
            // The run length becomes the field's count, so "yyyy-MM" yields y with 4, the literal
            // "-" and M with 2.
            m_fields.push_back(Field { c, static_cast<int>(run - i), {} });
            i = run;
        } else {
            // Goes byte by byte. The bytes of a multi-byte UTF-8 character are not field letters,
            // so they land one after another in the same literal and stay whole.
            appendLiteral(std::string_view(&p[i], 1));
            ++i;
        }
    }
}

DateFormatter DateFormatter::rfc1123() {
    return DateFormatter("EEE, dd MMM yyyy HH:mm:ss z", TimeZone::utc());
}

std::string DateFormatter::string(double date) const {
    // The parts are worked out once for all fields. The zone fields below go back to the date
    // itself, because a zone's offset and abbreviation can differ between summer and winter.
    DateComponents c = m_calendar.components(date);
    std::string text;
    for (const Field& field : m_fields) {
        int n = field.count;
        switch (field.letter) {
        case 0:
            text += field.literal;
            break;
        case 'y':
            // Two letters keep the last two digits, so 2005 is "05"; any other count is a minimum
            // width.
            text += n == 2 ? padded(c.year % 100, 2) : padded(c.year, n);
            break;
        case 'Y':
            text += n == 2 ? padded(weekYear(c) % 100, 2) : padded(weekYear(c), n);
            break;
        case 'M':
        case 'L':
            text += n <= 2 ? padded(c.month, n) : named(kMonthNames[static_cast<size_t>(c.month - 1)], n);
            break;
        case 'd':
            text += padded(c.day, n);
            break;
        case 'E':
            text += named(kWeekdayNames[static_cast<size_t>(c.weekday - 1)], n);
            break;
        case 'H':
            text += padded(c.hour, n);
            break;
        case 'k':
            text += padded(c.hour == 0 ? 24 : c.hour, n);
            break;
        case 'h':
            // Hours 0 and 12 both show as 12, and 13 shows as 1.
            text += padded(c.hour % 12 == 0 ? 12 : c.hour % 12, n);
            break;
        case 'K':
            text += padded(c.hour % 12, n);
            break;
        case 'a':
            text += c.hour < 12 ? "AM" : "PM";
            break;
        case 'm':
            text += padded(c.minute, n);
            break;
        case 's':
            text += padded(c.second, n);
            break;
        case 'S': {
            // Padding to nine digits first keeps the leading zeros: 45000000 ns is "045000000",
            // and SSS takes "045". The fraction is cut, not rounded; counts above nine get zeros
            // at the end.
            std::string fraction = padded(c.nanosecond, 9);
            text += n <= 9 ? fraction.substr(0, static_cast<size_t>(n)) : fraction + std::string(n - 9, '0');
            break;
        }
        case 'z':
            text += n >= 4 ? gmtText(timeZone().offsetAt(date)) : timeZone().abbreviationAt(date);
            break;
        case 'Z': {
            int offset = timeZone().offsetAt(date);
            if (n <= 3) {
                text += offsetText(offset, false);
            } else if (n == 4) {
                text += gmtText(offset);
            } else {
                // With five or more letters a zero offset is written "Z", not "+00:00".
                text += offset == 0 ? std::string("Z") : offsetText(offset, true);
            }
            break;
        }
        default:
            break;
        }
    }
    return text;
}

// Takes the fields in pattern order and returns nothing at the first one the text does not fit.
// Parts the pattern lacks keep the defaults of DateComponents.
std::optional<double> DateFormatter::date(std::string_view text) const {
    TextReader reader(text);
    Parsed parsed;
    DateComponents& c = parsed.components;
    bool hourSeen = false;
    bool twoDigitYear = false;
    for (size_t i = 0; i < m_fields.size(); ++i) {
        const Field& field = m_fields[i];
        if (field.letter == 0) {
            if (!reader.consume(field.literal)) {
                return std::nullopt;
            }
            continue;
        }
        if (isNumericField(field.letter, field.count)) {
            // Without a separator only the letter count shows where a number ends. With "yyyyMMdd"
            // and "20240315", y takes exactly four digits and M two; d has no number after it and
            // reads "15" freely. Without this limit y would swallow all eight digits.
            bool adjacent = i + 1 < m_fields.size() && m_fields[i + 1].letter != 0 &&
                            isNumericField(m_fields[i + 1].letter, m_fields[i + 1].count);
            int minDigits = adjacent ? field.count : 1;
            // Nine digits at most, 999999999, still fit an int when the field stands alone.
            int maxDigits = adjacent ? field.count : 9;
            if ((field.letter == 'y' || field.letter == 'Y') && field.count == 2 && !adjacent) {
                minDigits = 2;
            }
            auto number = reader.digits(minDigits, maxDigits);
            if (!number) {
                return std::nullopt;
            }
            auto value = static_cast<int>(number->first);
            switch (field.letter) {
            case 'y':
            case 'Y':
                c.year = value;
                // A "yy" field that stands alone may also read a longer year. "1994" counts four
                // digits and is taken as it is; only exactly two digits get a century below.
                twoDigitYear = field.count == 2 && number->second == 2;
                break;
            case 'M':
            case 'L':
                c.month = value;
                break;
            case 'd':
                c.day = value;
                break;
            case 'H':
                if (value > 23) {
                    return std::nullopt;
                }
                c.hour = value;
                hourSeen = true;
                break;
            case 'k':
                if (value < 1 || value > 24) {
                    return std::nullopt;
                }
                // Hour 24 of the 1-24 clock is midnight, hour 0.
                c.hour = value % 24;
                hourSeen = true;
                break;
            case 'h':
                if (value < 1 || value > 12) {
                    return std::nullopt;
                }
                // 12 becomes 0, so that adding 12 for PM later gives 0 for 12 AM and 12 for 12 PM.
                parsed.hour12 = value % 12;
                break;
            case 'K':
                if (value > 11) {
                    return std::nullopt;
                }
                parsed.hour12 = value;
                break;
            case 'm':
                if (value > 59) {
                    return std::nullopt;
                }
                c.minute = value;
                break;
            case 's':
                if (value > 59) {
                    return std::nullopt;
                }
                c.second = value;
                break;
            case 'S': {
                int nanos = value;
                // The digits are a fraction, so their number sets the scale: "25" is multiplied by
                // ten seven times and becomes 250000000 ns.
                for (int d = number->second; d < 9; ++d) {
                    nanos *= 10;
                }
                c.nanosecond = nanos;
                break;
            }
            default:
                break;
            }
            continue;
        }
        switch (field.letter) {
        case 'M':
        case 'L': {
            auto match = matchName(reader.rest(), kMonthNames);
            if (!match) {
                return std::nullopt;
            }
            c.month = match->first + 1;
            reader.advance(match->second);
            break;
        }
        case 'E': {
            // The name must be a weekday but is only read past; it is not compared with the day of
            // the month.
            auto match = matchName(reader.rest(), kWeekdayNames);
            if (!match) {
                return std::nullopt;
            }
            reader.advance(match->second);
            break;
        }
        case 'a':
            if (startsWithNoCase(reader.rest(), "AM")) {
                parsed.pm = false;
            } else if (startsWithNoCase(reader.rest(), "PM")) {
                parsed.pm = true;
            } else {
                return std::nullopt;
            }
            reader.advance(2);
            break;
        case 'z':
        case 'Z': {
            std::string_view rest = reader.rest();
            // These come before "UT", which would otherwise match the start of "UTC" and leave a
            // "C" behind. "GMT+08:00" goes on to read the offset, 28800; a bare "GMT" means 0.
            if (startsWithNoCase(rest, "GMT") || startsWithNoCase(rest, "UTC")) {
                reader.advance(3);
                parsed.zoneOffset = reader.signedOffset().value_or(0);
            } else if (startsWithNoCase(rest, "UT")) {
                reader.advance(2);
                parsed.zoneOffset = 0;
            } else if (auto offset = reader.signedOffset()) {
                parsed.zoneOffset = *offset;
            } else if (!rest.empty() && rest[0] == 'Z') {
                reader.advance(1);
                parsed.zoneOffset = 0;
            } else {
                size_t length = 0;
                while (length < rest.size() &&
                       ((rest[length] >= 'A' && rest[length] <= 'Z') || (rest[length] >= 'a' && rest[length] <= 'z'))) {
                    ++length;
                }
                if (length == 0) {
                    return std::nullopt;
                }
                // An abbreviation alone does not give an offset, so it is kept and compared once
                // the instant is known.
                parsed.zoneAbbreviation = std::string(rest.substr(0, length));
                reader.advance(length);
            }
            break;
        }
        default:
            break;
        }
    }
    // Text left over after the last field means no match.
    if (!reader.atEnd()) {
        return std::nullopt;
    }
    if (twoDigitYear) {
        // Two digits name the year within 80 years before and 20 after the current one.
        int start = m_calendar.components(now()).year - 80;
        // With 2025 as the current year, start is 1945 and its century 1900. A 94 gives 1994 and
        // stays, while 30 gives 1930, before start, and moves to 2030. The window is thus 1945 to
        // 2044.
        int year = start - start % 100 + c.year;
        c.year = year < start ? year + 100 : year;
    }
    // An hour from H or k wins over one from h or K. Without a 12-hour value the AM/PM marker
    // changes nothing.
    if (parsed.hour12 >= 0 && !hourSeen) {
        c.hour = parsed.hour12 + (parsed.pm ? 12 : 0);
    }
    // Must come after the century is settled, because whether 29 February exists depends on the
    // full year. The check on the month also guards the call to daysInMonth.
    if (c.month < 1 || c.month > 12 || c.day < 1 || c.day > Calendar::daysInMonth(c.year, c.month)) {
        return std::nullopt;
    }
    // The parts are local time at the offset in the text, so "08:00 +0800" is midnight UTC
    // whatever the formatter's own zone.
    if (parsed.zoneOffset) {
        return Calendar(TimeZone::fixed(*parsed.zoneOffset)).date(c);
    }
    double result = m_calendar.date(c);
    // The abbreviation in use depends on the instant, so the date is computed first in the
    // formatter's zone. A text naming another zone, or the summer name for a winter date, is
    // refused.
    if (!parsed.zoneAbbreviation.empty() && parsed.zoneAbbreviation != timeZone().abbreviationAt(result)) {
        return std::nullopt;
    }
    return result;
}

} // namespace fnd
