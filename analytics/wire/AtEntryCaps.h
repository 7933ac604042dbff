#pragma once

#include "analytics/wire/AtSchema.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// What one log entry may carry: the client packs its records into as many entries as these
// need, and the collector refuses an entry beyond them, so that every entry the client
// sends is one the collector takes. The records are counted over the whole entry.
struct AtEntryCaps {
    std::size_t sessions { 1000 };
    std::size_t pages { 10000 };     // over all sessions
    std::size_t events { 5000 };     // over all instant messages, game events included
    std::size_t errors { 1000 };     // crash records
    std::size_t elements { 100000 }; // list, set and map elements, as the binary protocol counts them
};

// A serialised entry is shorter than this.
inline constexpr std::size_t kAtMaxEntryBytes = 4194304;

// The name of the first record cap the entry exceeds ("too many sessions", ...), or none.
// The element cap is the protocol's to count, while the entry is written or read.
std::optional<std::string> atExceededRecordCap(const AtUALogEntry& entry, const AtEntryCaps& caps);
