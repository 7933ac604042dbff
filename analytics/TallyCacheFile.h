#pragma once

#include "analytics/AnRecords.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The cache file's format: the records that wait for an envelope across restarts, kept as a
// journal that a save adds to, so that a save costs what it adds, not what the file holds.
//
// The file is the 8 bytes "TALLYJ1\n" and then frames, each one save's records of one kind:
//   length of the body (4 bytes, little-endian), CRC-32 of the body (4 bytes), the body:
//   the kind (1 byte: 0 sessions, 1 events, 2 crash records, 3 events with attributes),
//   then the keyed archive of the records in order.
// A frame counts only whole, with its CRC holding: reading stops at the first that is not
// (a write that a kill or a crash cut short, or damage), and everything before it is read
// as written. The next append goes where the whole frames end, over whatever follows them.
// A file whose first 8 bytes changed is read by its frames all the same, and written anew.
// The earlier format, a property list {"body": {"terminate" | "event" | "error" | "ekv":
// keyed archive}}, is still read; it is written over in the journal form.
class TallyCacheFile {
public:
    enum Kind : uint8_t { kTerminate, kEvent, kError, kEkv, kKinds };
    using Records = std::array<std::vector<AnRecord>, kKinds>;

    struct Contents {
        Records records;
        // Where the whole frames end; 0 for a file of the earlier format.
        uint64_t end { 0 };
        // Appending to it keeps it whole: the journal form. An earlier format is written
        // over instead.
        bool appendable { false };
    };

    // The records of the file at the path. None when there is no file or it is neither a
    // journal (by its mark or by a whole frame after it) nor a property list of the earlier
    // format.
    static std::optional<Contents> read(const std::string& path);

    // Writes the records as frames at `end` of the journal at the path (cutting off what
    // follows it first) and flushes them to disk. The new end, or none when they could not
    // be written (what was written of them is then cut off again where that is possible).
    static std::optional<uint64_t> append(const std::string& path, uint64_t end, const Records& records);

    // Puts a journal of the records in place of the file at the path, atomically. Its end,
    // or none when it could not be written (the file is then as it was).
    static std::optional<uint64_t> write(const std::string& path, const Records& records);

    // Where a file that cannot be read at all is kept for a look instead of being deleted:
    // one, the owner's alone, replaced by the next.
    static std::string damagedPath(const std::string& path) { return path + ".corrupt"; }
    // Moves the file at the path there (logged).
    static void keepAside(const std::string& path);

    static constexpr const char* kKeys[kKinds] = { "terminate", "event", "error", "ekv" };
};
