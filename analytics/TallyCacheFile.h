#pragma once

#include "analytics/AnRecords.h"
#include "platform/foundation/Result.h"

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
//   the kind (1 byte: 0 sessions, 1 events, 2 crash records, 3 events with attributes,
//   4 files handed over), then a keyed archive: the records in order, or for kind 4 a
//   dictionary {"staged": names, "replaced": names, "crashes": names} of the files (the
//   last only when there are any).
// A frame counts only whole, with its CRC holding. One that is not (a write that a kill or a
// crash cut short, or damage) costs only itself: the reader looks for the next whole frame
// after it (each opens with its length and CRC and, 9 bytes in, the archive's magic) and
// reads on from there. A file whose first 8 bytes changed is read by its frames all the same.
// Bytes that no whole frame covers, zeros aside, are kept in a damaged file of their own (a
// hard link to the file as it was) before anything is written over them, and the file is
// written anew at the next save instead of being added to. A frame of records cut short at
// the end of the file is not damage but the last append, which a kill or a power cut ended in
// its middle (appends write only such frames): the records before it are read, and the next
// append writes over it.
// The earlier format, a property list {"body": {"terminate" | "event" | "error" | "ekv":
// keyed archive}}, is still read; it is written over in the journal form.
class TallyCacheFile {
public:
    enum Kind : uint8_t { kTerminate, kEvent, kError, kEkv, kKinds };
    using Records = std::array<std::vector<AnRecord>, kKinds>;

    // The files (names in the envelope directory) a write of the journal hands records over
    // with: the staged envelope files it hands its records to, to be moved into place if they
    // still wait, and the ones they take the place of, to be removed; and the taken crash
    // files whose records it took (into itself or into the staged files), to be removed.
    struct HandOver {
        std::vector<std::string> staged;
        std::vector<std::string> replaced;
        std::vector<std::string> crashes;
        bool empty() const { return staged.empty() && replaced.empty() && crashes.empty(); }
    };

    struct Contents {
        Records records;
        HandOver handedOver;
        // Where the last whole frame ends; 0 for a file of the earlier format.
        uint64_t end { 0 };
        // Appending to it keeps it whole: the journal form, undamaged. Any other is written
        // over instead.
        bool appendable { false };
        // Bytes that could not be read (zeros aside), kept in the damaged file.
        bool damaged { false };
    };

    // The records of journal bytes; none when they are neither a journal (by its mark or by a
    // whole frame after it) nor a property list of the earlier format. Changes nothing.
    static std::optional<Contents> parse(const fnd::Data& bytes);

    // The records of the file at the path (parse). Fails with ENOENT when there is no file,
    // and with what stands in the way when it cannot be read at all (nothing said; the
    // caller keeps it aside): one that is not a regular file (a link, which is not followed,
    // a FIFO), is larger than kMaxBytes, or holds no record that can be read; or one in a
    // folder that a link leads to (TallyUtility::readOwnFile), which the caller leaves as it
    // is. A damaged one is kept under the first free damagedPath() as it is before this
    // returns. A frame cut short at the end of the file (the last append, which a kill or a
    // power cut ended in its middle) is no damage: the records before it are read.
    static fnd::Result<Contents> read(const std::string& path);
    // The most of the file that is read: far more than the records of the longest time
    // without a network take.
    static constexpr size_t kMaxBytes = 64 * 1024 * 1024;

    // Writes the records as frames at `end` of the journal at the path (cutting off what
    // follows it first) and flushes them to disk. The new end, or none when they could not
    // be written (what was written of them is then cut off again where that is possible), or
    // when what is there is not the journal's own (a link, no regular file, a file with
    // another name), which nothing is written to.
    static std::optional<uint64_t> append(const std::string& path, uint64_t end, const Records& records);

    // The bytes of a journal of the records and the envelope files it hands records over to;
    // none when one cannot be archived (logged).
    static std::optional<fnd::Data> journalOf(const Records& records, const HandOver& handedOver = {});
    // Puts journalOf() in place of the file at the path, atomically. Its end, or none when it
    // could not be written (the file is then as it was).
    static std::optional<uint64_t> write(const std::string& path, const Records& records,
                                         const HandOver& handedOver = {});

    // Where a file with bytes that cannot be read is kept for a look instead of being
    // deleted, the owner's alone: the first free one of path.corrupt (n 1), path.corrupt-2,
    // ..., so that each damaged file keeps a copy of its own.
    static std::string damagedPath(const std::string& path, int n = 1) {
        return n == 1 ? path + ".corrupt" : path + ".corrupt-" + std::to_string(n);
    }
    // Moves the file at the path to the first free one of them, saying in one line why
    // (read()'s failure).
    static void keepAside(const std::string& path, const fnd::Error& why);

    static constexpr const char* kKeys[kKinds] = { "terminate", "event", "error", "ekv" };
    static constexpr uint8_t kHandOverKind = kKinds; // the frame of the handed-over files
};
