/*
 * Declares static entry points, without state of their own, for counted, timed, attribute and page
 * events. Timed calls come in pairs: an end must repeat the id and label, or the id and primary
 * key, of its begin, or no event is recorded for it. The event and page calls return nothing, so a
 * caller that must know whether an id is accepted asks validEventID.
 */
#pragma once

#include "analytics/AnRecords.h"

#include <cstdint>
#include <optional>
#include <string>

// Durations an event may carry stay under this (two hours, in milliseconds).
inline constexpr int64_t kTallyMaxDurationMs = 7200000;

// Turns the facade's event calls into records, with their limits on ids, attributes and
// durations, and sends them to the engine.
class TallyEvent {
public:
    static bool validEventID(const std::string& eventId);

    static void event(const std::string& eventId);
    static void event(const std::string& eventId, const std::string& label);
    static void event(const std::string& eventId, int64_t acc);
    static void event(const std::string& eventId, const std::string& label, int64_t acc);
    static void event_durations(const std::string& eventId, int32_t milliseconds);
    static void event_label_durations(const std::string& eventId, const std::string& label, int32_t milliseconds);
    // The plain event calls meet here: acc is 1 where the caller gives no count, du is 0 where it
    // gives no duration.
    static void eventJob(const std::string& eventId, const std::optional<std::string>& label, int64_t acc, int64_t du);

    static void beginEvent(const std::string& eventId);
    static void endEvent(const std::string& eventId);
    static void beginEvent(const std::string& eventId, const std::optional<std::string>& label);
    static void endEvent(const std::string& eventId, const std::optional<std::string>& label);
    static void beginEvent(const std::string& eventId, const std::string& primaryKey,
                           const TallyAttributes& attributes);
    static void endEvent_primarykey(const std::string& eventId, const std::string& primaryKey);

    static void event(const std::string& eventId, const TallyAttributes& attributes);
    static void event(const std::string& eventId, const TallyAttributes& attributes, int32_t milliseconds);
    // Unlike event, grants "__ct__" no place beyond the ten attributes.
    static void gameEvent(const std::string& eventId, const TallyAttributes& attributes, int32_t milliseconds = 0);

    static void logPageView(const std::string& pageName, int32_t seconds);
    static void beginLogPageView(const std::string& pageName);
    // Needs an earlier beginLogPageView with the same name. The time between is cut to whole
    // seconds: 2.9 s counts as 2, and less than 1 s records no view.
    static void endLogPageView(const std::string& pageName);

private:
    static void attributeEvent(const std::string& eventId, const TallyAttributes& attributes, int32_t milliseconds,
                               bool isGKV);
};
