#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace fnd {

// A time zone: the offset from UTC and its abbreviation at any moment.
//
// Design notes:
//  1. Zones come from the system's zone database (TZif files under /usr/share/zoneinfo,
//     or TZDIR), read and parsed here, so no code path sets TZ or calls tzset(): several
//     threads may use different zones at once without racing on the C library's global
//     zone state.
//  2. Beyond the last transition a zone file lists, its closing POSIX rule (such as
//     "EST5EDT,M3.2.0,M11.1.0") decides; before the first one, the file's first local
//     time type does.
//  3. The device zone follows TZ as the C library reads it (a zone name, ":name", an
//     absolute file, or a POSIX rule such as "CST-8"), else /etc/localtime, else UTC. It
//     is looked up again whenever TZ changes, so tests can switch it.
//  4. A zone is an immutable value sharing its parsed rules; loaded zones stay cached.
class TimeZone {
public:
    static TimeZone utc(); // named "GMT", abbreviation "GMT"; needs no zone database
    static TimeZone device();
    // A zone of the database ("Asia/Shanghai", "UTC"), or nothing for an unknown name.
    static std::optional<TimeZone> named(std::string_view name);
    // A zone with a constant offset in seconds east of UTC, named like "GMT+0800".
    static TimeZone fixed(int offsetSeconds);

    const std::string& name() const;
    int offsetAt(double date) const; // seconds east of UTC at that moment
    std::string abbreviationAt(double date) const;
    bool isDaylightSavingAt(double date) const;

    // The moment at which the zone's clocks show `localSeconds` (a wall time written as
    // seconds since 1970 as if it were UTC). A wall time that occurs twice gives the
    // earlier moment; one skipped by a change of offset is read with the offset before the
    // change, so it lands that much later.
    double dateForLocalTime(double localSeconds) const;

    bool operator==(const TimeZone& other) const { return name() == other.name(); }

    struct Rules;

private:
    explicit TimeZone(std::shared_ptr<const Rules> rules) : m_rules(std::move(rules)) {}

    std::shared_ptr<const Rules> m_rules;
};

} // namespace fnd
