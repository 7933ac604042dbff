/*
 * Totals a log entry's pages, events and crash records across its sessions and instant messages,
 * then names the first cap exceeded in a fixed order.
 */
#include "analytics/wire/AtEntryCaps.h"

namespace {

// An absent list counts as empty.
template <typename T>
std::size_t sizeOf(const std::optional<std::vector<T>>& list) {
    return list ? list->size() : 0;
}

} // namespace

std::optional<std::string> atExceededRecordCap(const AtUALogEntry& entry, const AtEntryCaps& caps) {
    std::size_t pages = 0;
    std::size_t events = 0;
    std::size_t errors = 0;
    if (entry.sessions()) {
        for (const auto& session : *entry.sessions()) {
            pages += sizeOf(session.pages());
        }
    }
    if (entry.instant_msgs()) {
        for (const auto& message : *entry.instant_msgs()) {
            events += sizeOf(message.events()) + sizeOf(message.game_events());
            errors += sizeOf(message.errors());
        }
    }
    // A total equal to its cap is accepted: 1000 sessions pass by default, 1001 do not.
    if (sizeOf(entry.sessions()) > caps.sessions) {
        return "too many sessions";
    }
    if (pages > caps.pages) {
        return "too many pages";
    }
    if (events > caps.events) {
        return "too many events";
    }
    if (errors > caps.errors) {
        return "too many crash records";
    }
    return std::nullopt;
}
