/*
 * Converts between values and the texts the server exchanges: local times, amounts in hundredths,
 * counts, phone numbers and host names. Times are written and read in the process's local time
 * zone, so a text gives back its moment only under the same zone setting. Parsers return nothing
 * for malformed input instead of a partial value. The digit helpers check the text first, and the
 * conversion relies on that check.
 */
#include "tools/appserver/Formats.h"

#include "platform/foundation/Log.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <ctime>
#include <regex>

namespace appsrv::format {

namespace {

// Floor rather than a plain cast, so that times before 1970 round down too: -0.5 becomes -1, not
// 0.
std::tm localParts(double epochSeconds) {
    auto seconds = static_cast<std::time_t>(std::floor(epochSeconds));
    std::tm parts {};
    localtime_r(&seconds, &parts);
    return parts;
}

bool allDigits(std::string_view text) {
    if (text.empty()) {
        return false;
    }
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

// Expects digits only and does not guard against overflow; its callers pass two or four characters
// already tested by allDigits.
int number(std::string_view digits) {
    int value = 0;
    for (char c : digits) {
        value = value * 10 + (c - '0');
    }
    return value;
}

bool matches(std::string_view text, const std::regex& pattern) {
    return std::regex_match(text.begin(), text.end(), pattern);
}

} // namespace

// Looks like "2026-03-05+14:07:09.0"; the fraction is fixed text, since the whole second is all
// that is kept.
std::string stampText(double epochSeconds) {
    return signTimeText(epochSeconds) + ".0";
}

std::string signTimeText(double epochSeconds) {
    std::tm p = localParts(epochSeconds);
    return fnd::stringFormat("%04d-%02d-%02d+%02d:%02d:%02d", p.tm_year + 1900, p.tm_mon + 1, p.tm_mday, p.tm_hour,
                             p.tm_min, p.tm_sec);
}

std::string dayText(double epochSeconds) {
    std::tm p = localParts(epochSeconds);
    return fnd::stringFormat("%04d-%02d-%02d", p.tm_year + 1900, p.tm_mon + 1, p.tm_mday);
}

// Takes a day alone, or a day and time joined by a blank or '+', so it reads what dayText,
// signTimeText and stampText write. Whatever follows a '.' after the seconds is ignored unchecked.
std::optional<double> parseTimeText(std::string_view text) {
    if (text.size() < 10 || text[4] != '-' || text[7] != '-' || !allDigits(text.substr(0, 4)) ||
        !allDigits(text.substr(5, 2)) || !allDigits(text.substr(8, 2))) {
        return std::nullopt;
    }
    std::tm parts {};
    parts.tm_year = number(text.substr(0, 4)) - 1900;
    parts.tm_mon = number(text.substr(5, 2)) - 1;
    parts.tm_mday = number(text.substr(8, 2));
    if (text.size() > 10) {
        std::string_view time = text.substr(11);
        if ((text[10] != ' ' && text[10] != '+') || time.size() < 8 || time[2] != ':' || time[5] != ':' ||
            !allDigits(time.substr(0, 2)) || !allDigits(time.substr(3, 2)) || !allDigits(time.substr(6, 2)) ||
            (time.size() > 8 && time[8] != '.')) {
            return std::nullopt;
        }
        parts.tm_hour = number(time.substr(0, 2));
        parts.tm_min = number(time.substr(3, 2));
        parts.tm_sec = number(time.substr(6, 2));
    }
    if (parts.tm_mon < 0 || parts.tm_mon > 11 || parts.tm_mday < 1 || parts.tm_mday > 31 || parts.tm_hour > 23 ||
        parts.tm_min > 59 || parts.tm_sec > 60) {
        return std::nullopt;
    }
    // -1 lets mktime work out whether daylight saving time applies on that date.
    parts.tm_isdst = -1;
    // mktime normalises its argument in place, so the day asked for is kept here: 2026-02-30 comes
    // back as March 2, and 2 differs from 30.
    std::tm check = parts;
    std::time_t seconds = mktime(&parts);
    if (seconds == static_cast<std::time_t>(-1) || parts.tm_mday != check.tm_mday) {
        return std::nullopt; // 2026-02-30 and the like roll over; refuse them
    }
    return static_cast<double>(seconds);
}

// Steps by calendar day rather than by 86400 seconds, which stays right on days of 23 or 25 hours.
// mktime carries an overflowing day: January 32 becomes February 1. Exactly at midnight the result
// is the following midnight.
double startOfNextDay(double epochSeconds) {
    std::tm parts = localParts(epochSeconds);
    parts.tm_mday += 1;
    parts.tm_hour = 0;
    parts.tm_min = 0;
    parts.tm_sec = 0;
    parts.tm_isdst = -1;
    return static_cast<double>(mktime(&parts));
}

// Drops trailing zeros: 2000 gives "20", 1020 "10.2", 1005 "10.05". The sign is taken off first,
// because -50 / 100 is 0 and would lose its minus; the result is "-0.5".
std::string coinsText(int64_t hundredths) {
    const char* sign = hundredths < 0 ? "-" : "";
    int64_t value = hundredths < 0 ? -hundredths : hundredths;
    long long whole = value / 100;
    long long fraction = value % 100;
    if (fraction == 0) {
        return fnd::stringFormat("%s%lld", sign, whole);
    }
    if (fraction % 10 == 0) {
        return fnd::stringFormat("%s%lld.%lld", sign, whole, fraction / 10);
    }
    return fnd::stringFormat("%s%lld.%02lld", sign, whole, fraction);
}

std::optional<int64_t> parseCount(std::string_view text, int64_t maximum) {
    // Twelve digits fit easily in 64 bits, so the loop below can't overflow. Signs and blanks are
    // refused; leading zeros pass but count towards the twelve.
    if (!allDigits(text) || text.size() > 12) {
        return std::nullopt;
    }
    int64_t value = 0;
    for (char c : text) {
        value = value * 10 + (c - '0');
    }
    if (value > maximum) {
        return std::nullopt;
    }
    return value;
}

// Gives "1" for China Mobile, "2" for China Telecom and "3" for China Unicom. The mainland pattern
// alone decides validity; a number that passes it but fits no carrier's prefixes, such as one
// starting with 179, counts as "1". The patterns are compiled once, on first use.
std::optional<std::string> carrierOfNumber(std::string_view phone) {
    static const std::regex mainland(R"(^1(3[0-9]|5[0-9]|8[0-9]|7[0-35-9])\d{8}$)");
    static const std::regex mobile(R"(^1(34[0-8]|70[356]|(3[4-9]|47|5[01247-9]|78|8[23478])\d)\d{7}$)");
    static const std::regex unicom(R"(^1(70[789]|71[89]|(3[0-2]|5[56]|8[56]|45|7[56])\d)\d{7}$)");
    static const std::regex telecom(R"(^1(70[0-2]|(33|53|8[019]|7[377])\d)\d{7}$)");
    if (!matches(phone, mainland)) {
        return std::nullopt;
    }
    if (matches(phone, mobile)) {
        return "1";
    }
    if (matches(phone, telecom)) {
        return "2";
    }
    if (matches(phone, unicom)) {
        return "3";
    }
    return "1";
}

bool isMobileNumber(std::string_view phone) {
    return carrierOfNumber(phone).has_value();
}

// Checks characters and length, not structure. Names, ports and bracketed IPv6 hosts pass; blanks,
// slashes, quotes and braces don't, so an accepted host can't itself contain the "{host}" mark.
// The cast is needed because isalnum is undefined for negative values.
bool isHostHeader(std::string_view host) {
    return !host.empty() && host.size() <= 255 && std::all_of(host.begin(), host.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == ':' || c == '[' || c == ']';
    });
}

// "13800138000" becomes "138****8000". Below seven characters the first three and last four would
// overlap, so such a text is replaced whole, and an empty one by "-".
std::string maskPhone(std::string_view phone) {
    if (phone.size() < 7) {
        return std::string(phone.empty() ? "-" : "***");
    }
    return std::string(phone.substr(0, 3)) + "****" + std::string(phone.substr(phone.size() - 4));
}

} // namespace appsrv::format
