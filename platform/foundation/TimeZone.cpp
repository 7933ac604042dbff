/*
 * Tells which UTC offset, abbreviation and daylight flag hold at an instant, and turns local wall
 * time back into an instant. A zone is a set of rules built from a TZif file, a POSIX rule text or
 * a fixed offset, then shared read-only between TimeZone values. Lookups search the table of
 * transitions and, from the last transition on, evaluate the POSIX rule if there is one. Rules
 * loaded by name and those of the device are cached under one mutex, which is not held while files
 * are read. An unknown name yields no zone, while an unusable device setting falls back to UTC.
 */
#include "platform/foundation/TimeZone.h"

#include "platform/foundation/Calendar.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

namespace fnd {

namespace {

// The offset is added to UTC to get local time: with 3600, noon UTC reads 13:00.
struct LocalType {
    int offset { 0 }; // seconds east of UTC
    bool isDst { false };
    std::string abbreviation;
};

// When a POSIX rule switches: the day of the year it names, at `time` seconds after local
// midnight of the time in force before the switch.
struct RuleDay {
    // Decides which fields below count: day for the two Julian kinds; month, week and weekday for
    // MonthWeekDay; time for all three.
    enum class Kind { JulianNoLeap, JulianZero, MonthWeekDay } kind { Kind::MonthWeekDay };
    int day { 0 };   // Jn: 1..365; n: 0..365
    int month { 0 }; // Mm.w.d
    // 1..5, where 5 means the last such weekday of the month, even when there are four.
    int week { 0 };
    int weekday { 0 }; // 0 Sunday
    // 02:00 by default. It may be negative or exceed a day, since it is parsed as a signed offset
    // of up to 167 hours.
    int time { 7200 };
};

// Without daylight, standard holds all year and start and end are not looked at.
struct PosixRule {
    LocalType standard;
    std::optional<LocalType> daylight;
    RuleDay start;
    RuleDay end;
};

// Day 0 is 1970-01-01, so 1970-02-01 gives 31 and earlier dates are negative.
int64_t daysFromCivil(int year, int month, int day) {
    using namespace std::chrono;
    return sys_days(std::chrono::year(year) / std::chrono::month(static_cast<unsigned>(month)) /
                    std::chrono::day(static_cast<unsigned>(day)))
        .time_since_epoch()
        .count();
}

int civilYear(int64_t days) {
    using namespace std::chrono;
    return static_cast<int>(year_month_day(sys_days(std::chrono::days(days))).year());
}

// Local seconds since 1970 (as if UTC) of the rule's switch in `year`.
int64_t ruleLocalSeconds(const RuleDay& rule, int year) {
    int64_t days = 0;
    switch (rule.kind) {
    case RuleDay::Kind::JulianNoLeap:
        // Jn skips February 29, so J60 is March 1 in every year: 59 days after January 1 in a
        // common year, 60 in a leap year.
        days = daysFromCivil(year, 1, 1) + rule.day - 1 + ((Calendar::isLeapYear(year) && rule.day >= 60) ? 1 : 0);
        break;
    case RuleDay::Kind::JulianZero:
        // Zero-based and counting February 29: day 59 is March 1 in a common year but February 29
        // in a leap year.
        days = daysFromCivil(year, 1, 1) + rule.day;
        break;
    case RuleDay::Kind::MonthWeekDay: {
        int64_t first = daysFromCivil(year, rule.month, 1);
        // Adding 4 makes day 0 a Thursday (4, with Sunday 0); the second +7 and % 7 keep days
        // before 1970 from giving a negative weekday.
        int firstWeekday = static_cast<int>(((first + 4) % 7 + 7) % 7); // 1970-01-01 was a Thursday
        // For the second Sunday of March 2024, the 1st is a Friday (5): 1 + (0 - 5 + 7) % 7 + 7 =
        // 10, so March 10.
        int day = 1 + (rule.weekday - firstWeekday + 7) % 7 + (rule.week - 1) * 7;
        // Week 5 can overshoot the month. The last Sunday of October 2024 first comes out as 1 + 5
        // + 28 = 34 and steps back to 27.
        while (day > Calendar::daysInMonth(year, rule.month)) {
            day -= 7;
        }
        days = first + day - 1;
        break;
    }
    }
    return days * 86400 + rule.time;
}

// Places t, in UTC seconds, against the two switches of its year; the result refers into `rule`
// and lives no longer than it.
const LocalType& evaluate(const PosixRule& rule, int64_t t) {
    if (!rule.daylight) {
        return rule.standard;
    }
    // The year is that of standard local time, not of UTC: at offset -18000, midnight UTC on
    // January 1 still belongs to the old year, whose switches apply.
    int year = civilYear(floorDiv(t + rule.standard.offset, 86400));
    // Each switch is written in the time in force before it, so start subtracts the standard
    // offset and end the daylight one. With -18000 and -14400, 02:00 becomes 07:00 UTC for start
    // and 06:00 UTC for end.
    int64_t start = ruleLocalSeconds(rule.start, year) - rule.standard.offset;
    int64_t end = ruleLocalSeconds(rule.end, year) - rule.daylight->offset;
    // In the southern hemisphere daylight time spans New Year, so start comes after end and
    // daylight holds outside [end, start). The instant of a switch already belongs to the new
    // time. Equal switches give daylight time all year.
    bool inDst = start < end ? (t >= start && t < end) : !(t >= end && t < start);
    return inDst ? *rule.daylight : rule.standard;
}

// ---- POSIX TZ rule text ----

class RuleParser {
public:
    // Holds a view, so the text must outlive the parser. One parser serves one parse(): the
    // position only moves forward and is not restored after a failure.
    explicit RuleParser(std::string_view text) : m_text(text) {}

    // Accepts the whole text or nothing, for example EST5EDT,M3.2.0,M11.1.0; characters left over
    // make it fail.
    std::optional<PosixRule> parse() {
        PosixRule rule;
        if (!name(rule.standard.abbreviation)) {
            return std::nullopt;
        }
        auto standardOffset = offset();
        if (!standardOffset) {
            return std::nullopt;
        }
        // POSIX counts offsets west of UTC as positive, the reverse of LocalType: EST5 reads as
        // 18000 and is stored as -18000.
        rule.standard.offset = -*standardOffset;
        if (atEnd()) {
            return rule;
        }
        LocalType daylight;
        daylight.isDst = true;
        if (!name(daylight.abbreviation)) {
            return std::nullopt;
        }
        // Daylight time is one hour ahead of standard unless the text gives its own offset:
        // EST5EDT yields -14400.
        daylight.offset = rule.standard.offset + 3600;
        if (!atEnd() && peek() != ',') {
            auto daylightOffset = offset();
            if (!daylightOffset) {
                return std::nullopt;
            }
            daylight.offset = -*daylightOffset;
        }
        rule.daylight = daylight;
        if (atEnd()) {
            // No switching rule: the customary United States one.
            rule.start = RuleDay { RuleDay::Kind::MonthWeekDay, 0, 3, 2, 0, 7200 };
            // The first Sunday of November at 02:00 daylight time; the values follow the field
            // order kind, day, month, week, weekday, time.
            rule.end = RuleDay { RuleDay::Kind::MonthWeekDay, 0, 11, 1, 0, 7200 };
            return rule;
        }
        // The order matters, as each call moves the position for the next and the first failure
        // ends the chain.
        if (!consume(',') || !ruleDay(rule.start) || !consume(',') || !ruleDay(rule.end) || !atEnd()) {
            return std::nullopt;
        }
        return rule;
    }

private:
    bool atEnd() const { return m_pos >= m_text.size(); }
    // The '\0' at the end lets callers compare without testing for the end first.
    char peek() const { return atEnd() ? '\0' : m_text[m_pos]; }
    bool consume(char c) {
        if (peek() != c) {
            return false;
        }
        ++m_pos;
        return true;
    }

    // The bracketed form admits digits and signs and drops the brackets: <+03>-3 is named "+03"
    // and lies three hours east. Both forms need at least three characters.
    bool name(std::string& out) {
        if (consume('<')) {
            size_t close = m_text.find('>', m_pos);
            if (close == std::string_view::npos || close - m_pos < 3) {
                return false;
            }
            out = std::string(m_text.substr(m_pos, close - m_pos));
            m_pos = close + 1;
            return true;
        }
        size_t begin = m_pos;
        while (!atEnd() && ((peek() >= 'a' && peek() <= 'z') || (peek() >= 'A' && peek() <= 'Z'))) {
            ++m_pos;
        }
        out = std::string(m_text.substr(begin, m_pos - begin));
        return out.size() >= 3;
    }

    // Stops after three digits, so the value cannot overflow; a fourth digit stays in the text for
    // the caller to trip over. No digits at all is a failure, not zero.
    std::optional<int> number(int maxValue) {
        size_t begin = m_pos;
        int value = 0;
        while (!atEnd() && peek() >= '0' && peek() <= '9' && m_pos - begin < 3) {
            value = value * 10 + (peek() - '0');
            ++m_pos;
        }
        if (m_pos == begin || value > maxValue) {
            return std::nullopt;
        }
        return value;
    }

    // [+|-]hh[:mm[:ss]], in seconds; hours up to 167 as zone files allow.
    std::optional<int> offset() {
        int sign = 1;
        if (consume('-')) {
            sign = -1;
        } else {
            // A plus sign is optional, so the result does not matter.
            consume('+');
        }
        auto hours = number(167);
        if (!hours) {
            return std::nullopt;
        }
        int seconds = *hours * 3600;
        if (consume(':')) {
            auto minutes = number(59);
            if (!minutes) {
                return std::nullopt;
            }
            seconds += *minutes * 60;
            if (consume(':')) {
                auto secs = number(59);
                if (!secs) {
                    return std::nullopt;
                }
                seconds += *secs;
            }
        }
        // The sign covers minutes and seconds too: -3:30 gives -(10800 + 1800) = -12600.
        return sign * seconds;
    }

    // Reads Jn, Mm.w.d or a bare n, each with an optional /time; on failure `day` may be partly
    // filled, and parse() then drops the whole rule.
    bool ruleDay(RuleDay& day) {
        if (consume('J')) {
            auto n = number(365);
            if (!n || *n < 1) {
                return false;
            }
            day.kind = RuleDay::Kind::JulianNoLeap;
            day.day = *n;
        } else if (consume('M')) {
            auto month = number(12);
            if (!month || *month < 1 || !consume('.')) {
                return false;
            }
            auto week = number(5);
            if (!week || *week < 1 || !consume('.')) {
                return false;
            }
            auto weekday = number(6);
            if (!weekday) {
                return false;
            }
            day.kind = RuleDay::Kind::MonthWeekDay;
            day.month = *month;
            day.week = *week;
            day.weekday = *weekday;
        } else {
            auto n = number(365);
            if (!n) {
                return false;
            }
            day.kind = RuleDay::Kind::JulianZero;
            day.day = *n;
        }
        day.time = 7200;
        if (consume('/')) {
            // Takes a sign and more than 24 hours: /-1 is 23:00 on the day before, /26 is 02:00 on
            // the day after.
            auto time = offset();
            if (!time) {
                return false;
            }
            day.time = *time;
        }
        return true;
    }

    std::string_view m_text;
    size_t m_pos { 0 };
};

// ---- TZif files (RFC 8536) ----

class ByteReader {
public:
    // Keeps a pointer to the data, which must outlive the reader. The read methods do not test for
    // the end themselves: has() must cover the bytes beforehand.
    ByteReader(const Data& data, size_t pos) : m_data(&data), m_pos(pos) {}
    // Subtracts instead of adding so that a huge n cannot wrap around; the first test keeps the
    // subtraction from going below zero.
    bool has(size_t n) const { return m_pos <= m_data->size() && m_data->size() - m_pos >= n; }
    size_t pos() const { return m_pos; }
    void skip(size_t n) { m_pos += n; }
    uint8_t u8() { return (*m_data)[m_pos++]; }
    // Big-endian, assembled unsigned and then cast to restore the sign: FF FF B9 B0 is -18000.
    int64_t s32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            v = (v << 8) | (*m_data)[m_pos++];
        }
        return static_cast<int32_t>(v);
    }
    int64_t s64() {
        uint64_t v = 0;
        for (int i = 0; i < 8; ++i) {
            v = (v << 8) | (*m_data)[m_pos++];
        }
        return static_cast<int64_t>(v);
    }

private:
    const Data* m_data;
    size_t m_pos;
};

} // namespace

// transitionType[i] names the type in force from transitions[i] until the next transition, so both
// vectors must have the same length.
struct TimeZone::Rules {
    std::string name;
    std::vector<int64_t> transitions;    // UTC seconds, ascending
    std::vector<uint8_t> transitionType; // index into types, one per transition
    std::vector<LocalType> types;        // at least one
    std::optional<PosixRule> footer;     // after the last transition

    // The reference points into this object, so the rules must stay alive while it is used.
    const LocalType& at(double date) const {
        if (!std::isfinite(date)) {
            return types[0];
        }
        // Rounding down puts -0.5 in second -1. The clamp keeps the cast within int64_t and leaves
        // room to add offsets.
        auto t = static_cast<int64_t>(std::floor(std::clamp(date, -1e17, 1e17)));
        // From the last transition on, the footer takes precedence over the table. Rules without
        // transitions answer from the footer, or from their first type, for all finite dates.
        if (transitions.empty() || t >= transitions.back()) {
            if (footer) {
                return evaluate(*footer, t);
            }
            return transitions.empty() ? types[0] : types[transitionType.back()];
        }
        if (t < transitions.front()) {
            return types[0];
        }
        // Finds the first transition after t and steps back one: with 100, 200, 300 and t = 200
        // that is index 2 - 1 = 1. The test above guarantees there is one to step back to.
        size_t index =
            static_cast<size_t>(std::upper_bound(transitions.begin(), transitions.end(), t) - transitions.begin()) - 1;
        return types[transitionType[index]];
    }
};

namespace {

using RulesPtr = std::shared_ptr<const TimeZone::Rules>;

// Leaves the transitions empty so that at() goes straight to the footer; the one type serves dates
// that are not finite.
std::shared_ptr<TimeZone::Rules> rulesFromPosix(std::string name, const PosixRule& rule) {
    auto rules = std::make_shared<TimeZone::Rules>();
    rules->name = std::move(name);
    rules->types.push_back(rule.standard);
    rules->footer = rule;
    return rules;
}

// Returns null for malformed data, except that an unreadable footer merely leaves the rules
// without one. Each block's size is checked once before its fields are read.
std::shared_ptr<TimeZone::Rules> parseTzif(const Data& data, std::string name) {
    ByteReader header(data, 0);
    if (!header.has(44) || data[0] != 'T' || data[1] != 'Z' || data[2] != 'i' || data[3] != 'f') {
        return nullptr;
    }
    uint8_t version = data[4];
    auto readCounts = [](ByteReader& reader, int64_t counts[6]) {
        // Passes magic, version and reserved bytes; with the six 4-byte counts this consumes the
        // 44-byte header exactly.
        reader.skip(20);
        for (int i = 0; i < 6; ++i) {
            counts[i] = reader.s32();
        }
    };
    int64_t counts[6];
    readCounts(header, counts);
    auto blockSize = [](const int64_t c[6], size_t timeSize) -> std::optional<size_t> {
        // isutcnt, isstdcnt, leapcnt, timecnt, typecnt, charcnt
        for (int i = 0; i < 6; ++i) {
            // Bounds each count before multiplying, so a damaged header can neither turn negative
            // into huge nor overflow the sum.
            if (c[i] < 0 || c[i] > 100000) {
                return std::nullopt;
            }
        }
        // A transition takes its time plus one index byte, a type six bytes. With 8-byte times, 2
        // transitions, 2 types and 8 characters: 16 + 2 + 12 + 8 = 38.
        return static_cast<size_t>(c[3]) * timeSize + static_cast<size_t>(c[3]) + static_cast<size_t>(c[4]) * 6 +
               static_cast<size_t>(c[5]) + static_cast<size_t>(c[2]) * (timeSize + 4) + static_cast<size_t>(c[1]) +
               static_cast<size_t>(c[0]);
    };
    auto firstSize = blockSize(counts, 4);
    if (!firstSize || !header.has(*firstSize)) {
        return nullptr;
    }
    size_t timeSize = 4;
    ByteReader reader(data, 44);
    if (version >= '2') {
        // Skip the 32-bit block; the 64-bit one after its own header is what counts.
        ByteReader second(data, 44 + *firstSize);
        if (!second.has(44) || data[second.pos()] != 'T') {
            return nullptr;
        }
        readCounts(second, counts);
        auto secondSize = blockSize(counts, 8);
        if (!secondSize || !second.has(*secondSize)) {
            return nullptr;
        }
        // `second` already stands past its header, and `counts` now holds that header's values, so
        // everything below reads the 64-bit block.
        reader = second;
        timeSize = 8;
    }
    const int64_t timeCount = counts[3];
    const int64_t typeCount = counts[4];
    const int64_t charCount = counts[5];
    // at() relies on types[0], and a one-byte index cannot reach beyond 256 types.
    if (typeCount < 1 || typeCount > 256) {
        return nullptr;
    }
    auto rules = std::make_shared<TimeZone::Rules>();
    rules->name = std::move(name);
    // The loops follow the order of the file: times, type indexes, types, then designations.
    // Changing it would misread everything after.
    for (int64_t i = 0; i < timeCount; ++i) {
        rules->transitions.push_back(timeSize == 8 ? reader.s64() : reader.s32());
    }
    for (int64_t i = 0; i < timeCount; ++i) {
        uint8_t type = reader.u8();
        // Checked here so that at() can index types without a test.
        if (type >= typeCount) {
            return nullptr;
        }
        rules->transitionType.push_back(type);
    }
    // Kept aside because the text the indexes point into comes after the types.
    std::vector<uint8_t> designationIndex;
    for (int64_t i = 0; i < typeCount; ++i) {
        LocalType type;
        type.offset = static_cast<int>(reader.s32());
        type.isDst = reader.u8() != 0;
        designationIndex.push_back(reader.u8());
        rules->types.push_back(type);
    }
    std::string designations;
    for (int64_t i = 0; i < charCount; ++i) {
        designations += static_cast<char>(reader.u8());
    }
    for (size_t i = 0; i < rules->types.size(); ++i) {
        if (designationIndex[i] >= designations.size()) {
            return nullptr;
        }
        // Copies up to the next NUL: in "LMT\0EST\0", index 4 gives "EST". Types may share one
        // designation.
        rules->types[i].abbreviation = designations.c_str() + designationIndex[i];
    }
    // The binary search in at() needs ascending times.
    if (!std::is_sorted(rules->transitions.begin(), rules->transitions.end())) {
        return nullptr;
    }
    reader.skip(static_cast<size_t>(counts[2]) * (timeSize + 4) + static_cast<size_t>(counts[1]) +
                static_cast<size_t>(counts[0]));
    // The footer sits between two newlines. When it is empty or does not parse, the last
    // transition's type goes on holding.
    if (version >= '2' && reader.has(1) && data[reader.pos()] == '\n') {
        size_t begin = reader.pos() + 1;
        size_t end = begin;
        while (end < data.size() && data[end] != '\n') {
            ++end;
        }
        std::string footer(data.begin() + static_cast<std::ptrdiff_t>(begin),
                           data.begin() + static_cast<std::ptrdiff_t>(end));
        if (!footer.empty()) {
            rules->footer = RuleParser(footer).parse();
        }
    }
    return rules;
}

std::string zoneDirectory() {
    if (const char* dir = std::getenv("TZDIR"); dir && *dir) {
        return dir;
    }
    return "/usr/share/zoneinfo";
}

bool isSafeZoneName(std::string_view name) {
    if (name.empty() || name.front() == '/' || name.size() > 255) {
        return false;
    }
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '_' ||
                  c == '-' || c == '+' || c == '.';
        if (!ok) {
            return false;
        }
    }
    // No "." or ".." segment, so a name cannot leave the zone directory.
    size_t pos = 0;
    // The `<=` lets the empty segment after a trailing slash be seen, so "Europe/" is refused, as
    // is "Europe//Rome".
    while (pos <= name.size()) {
        size_t slash = name.find('/', pos);
        std::string_view segment =
            name.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
        if (segment.empty() || segment == "." || segment == "..") {
            return false;
        }
        if (slash == std::string_view::npos) {
            break;
        }
        pos = slash + 1;
    }
    return true;
}

RulesPtr utcRules() {
    static const RulesPtr rules = [] {
        auto r = std::make_shared<TimeZone::Rules>();
        r->name = "GMT";
        r->types.push_back(LocalType { 0, false, "GMT" });
        return r;
    }();
    return rules;
}

std::mutex s_cacheMutex;
// Keyed by name alone and never emptied, so a later change of TZDIR does not affect zones already
// loaded. Failures are not kept and are tried again. std::less<> allows lookup by string_view.
std::map<std::string, RulesPtr, std::less<>> s_named; // guarded by s_cacheMutex
std::string s_deviceKey;                              // guarded by s_cacheMutex
RulesPtr s_device;                                    // guarded by s_cacheMutex

// Null both when the file cannot be read and when it is not valid TZif.
RulesPtr loadFile(const std::string& path, std::string name) {
    auto contents = FileManager::readFile(path);
    if (!contents) {
        return nullptr;
    }
    return parseTzif(*contents, std::move(name));
}

RulesPtr loadNamed(std::string_view name) {
    {
        std::lock_guard lock(s_cacheMutex);
        if (auto it = s_named.find(name); it != s_named.end()) {
            return it->second;
        }
    }
    if (!isSafeZoneName(name)) {
        return nullptr;
    }
    RulesPtr rules = loadFile(zoneDirectory() + "/" + std::string(name), std::string(name));
    if (!rules && (name == "UTC" || name == "GMT" || name == "Etc/UTC" || name == "Etc/GMT")) {
        // Without a zone database these still mean UTC.
        auto r = std::make_shared<TimeZone::Rules>();
        r->name = std::string(name);
        r->types.push_back(LocalType { 0, false, name == "GMT" || name == "Etc/GMT" ? "GMT" : "UTC" });
        rules = r;
    }
    if (rules) {
        std::lock_guard lock(s_cacheMutex);
        // If another thread stored the name meanwhile, its entry stays and this caller uses its
        // own copy.
        s_named.emplace(std::string(name), rules);
    }
    return rules;
}

// The name of the zone /etc/localtime stands for, when it links into the database.
std::string localtimeName() {
    std::error_code ec;
    auto target = std::filesystem::read_symlink("/etc/localtime", ec);
    if (!ec) {
        std::string text = target.string();
        if (size_t at = text.find("zoneinfo/"); at != std::string::npos) {
            // Skips the 9 characters of "zoneinfo/": /usr/share/zoneinfo/Europe/Rome gives
            // Europe/Rome.
            return text.substr(at + 9);
        }
    }
    if (auto name = FileManager::readTextFile("/etc/timezone")) {
        std::string text = *name;
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
            text.pop_back();
        }
        if (!text.empty()) {
            return text;
        }
    }
    // Just a label: the rules themselves still come from /etc/localtime.
    return "Local";
}

// Never returns null. An unset TZ means the system's zone, whereas an empty one means UTC.
RulesPtr loadDevice(const char* tz) {
    if (!tz) {
        RulesPtr rules = loadFile("/etc/localtime", localtimeName());
        return rules ? rules : utcRules();
    }
    std::string_view value(tz);
    if (!value.empty() && value.front() == ':') {
        value.remove_prefix(1);
    }
    if (value.empty()) {
        return utcRules();
    }
    if (value.front() == '/') {
        RulesPtr rules = loadFile(std::string(value), std::string(value));
        return rules ? rules : utcRules();
    }
    // A zone file wins over a rule of the same spelling, as with EST5EDT. A text with commas fails
    // the name check and goes on to the parser without touching a file.
    if (RulesPtr rules = loadNamed(value)) {
        return rules;
    }
    if (auto rule = RuleParser(value).parse()) {
        return rulesFromPosix(std::string(value), *rule);
    }
    logf("time zone: TZ=%s is neither a known zone nor a rule; using UTC", tz);
    return utcRules();
}

} // namespace

TimeZone TimeZone::utc() {
    return TimeZone(utcRules());
}

TimeZone TimeZone::device() {
    // NOTE: getenv() races only with a concurrent setenv(); nothing in this program sets
    // TZ except tests, and they do so on the main thread between uses.
    const char* tz = std::getenv("TZ");
    // The "=" keeps a TZ whose value is "unset" apart from no TZ at all.
    std::string key = tz ? std::string("=") + tz : std::string("unset");
    {
        std::lock_guard lock(s_cacheMutex);
        // While TZ stays the same, a change of /etc/localtime goes unnoticed.
        if (s_device && s_deviceKey == key) {
            return TimeZone(s_device);
        }
    }
    RulesPtr rules = loadDevice(tz);
    std::lock_guard lock(s_cacheMutex);
    s_deviceKey = key;
    s_device = rules;
    return TimeZone(rules);
}

std::optional<TimeZone> TimeZone::named(std::string_view name) {
    RulesPtr rules = loadNamed(name);
    if (!rules) {
        return std::nullopt;
    }
    return TimeZone(rules);
}

TimeZone TimeZone::fixed(int offsetSeconds) {
    if (offsetSeconds == 0) {
        return utc();
    }
    int magnitude = std::abs(offsetSeconds);
    // Positive is east here, unlike in POSIX text: -12600 gives "GMT-0330". Odd seconds are
    // missing from the name but kept in the offset.
    std::string name =
        stringFormat("GMT%c%02d%02d", offsetSeconds < 0 ? '-' : '+', magnitude / 3600, magnitude % 3600 / 60);
    auto rules = std::make_shared<Rules>();
    rules->name = name;
    rules->types.push_back(LocalType { offsetSeconds, false, name });
    return TimeZone(rules);
}

const std::string& TimeZone::name() const {
    return m_rules->name;
}

int TimeZone::offsetAt(double date) const {
    return m_rules->at(date).offset;
}

std::string TimeZone::abbreviationAt(double date) const {
    return m_rules->at(date).abbreviation;
}

bool TimeZone::isDaylightSavingAt(double date) const {
    return m_rules->at(date).isDst;
}

// Takes wall time as seconds since 1970 counted as if it were UTC, tries both candidate offsets
// and keeps the one that really holds at the resulting instant.
double TimeZone::dateForLocalTime(double localSeconds) const {
    // The offsets in force a day before and a day after cover any single change.
    int before = offsetAt(localSeconds - 86400);
    int after = offsetAt(localSeconds + 86400);
    double earlier = localSeconds - std::max(before, after);
    double later = localSeconds - std::min(before, after);
    // For a wall time that occurs twice, the first occurrence wins: 01:30 as -14400 gives way to
    // -18000 becomes 05:30 UTC, not 06:30.
    if (offsetAt(earlier) == std::max(before, after)) {
        return earlier;
    }
    if (offsetAt(later) == std::min(before, after)) {
        return later;
    }
    // Using the offset before the gap moves the time forward by its length: 02:30, skipped between
    // -18000 and -14400, becomes 07:30 UTC, which reads 03:30.
    return localSeconds - before; // skipped wall time
}

} // namespace fnd
