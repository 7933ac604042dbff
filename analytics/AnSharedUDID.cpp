/*
 * Finds or creates a 40-character identifier that is shared through a set of named pasteboards,
 * the slots, and kept in the local configuration. The first request combines the local record with
 * what the slots hold, claims a slot if the application has none, stores the changes and caches
 * the answer in memory. Later requests return the cached text until it is cleared. setOptOut()
 * edits the stored record and the slot's copy, then clears the cache so that the next request
 * evaluates both again.
 */
#include "analytics/AnSharedUDID.h"

#include "analytics/AnProtocolData.h"
#include "analytics/TallyConfig.h"
#include "platform/crypto/Crypto.h"
#include "platform/device/Pasteboard.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/Log.h"

#include <map>
#include <mutex>
#include <optional>
#include <vector>

// Design notes.
//  1. The local record (defaults key "SharedUDID") wins over the slots; the slots only
//     supply an identifier when there is no local one, and show a discrepancy otherwise.
//  2. Slots are written by other programs: their data is read as a keyed archive of plain
//     values only (texts and dates under the record's keys); no object is ever made from
//     what a slot holds, and anything else in it is ignored.
//  3. The installation's own UUID is kept in the store, so each launch finds its own slot
//     again instead of taking a new free one.

namespace {

using Dictionary = fnd::DefaultsValue::Dictionary;

// Guards s_cached and is held for the whole of the first evaluation, so concurrent callers wait
// and get the same identifier. It is not recursive: code running under it must not call value() or
// clearCacheForTesting().
std::mutex s_cacheMutex;
std::optional<std::string> s_cached;

// This name serves twice: as the configuration key of the whole record and, inside the record, as
// the key of the identifier. kKeyAppUid is likewise both a configuration entry of its own and a
// field of the record.
constexpr const char* kKeyId = "SharedUDID";
constexpr const char* kKeyAppUid = "SharedUDID_appUID";
constexpr const char* kKeyCreated = "SharedUDID_createdTS";
constexpr const char* kKeySlot = "SharedUDID_slot";
constexpr const char* kKeyOptOut = "SharedUDID_optOutTS";

// The result points into `d` and is valid only while that entry exists; null means missing or not
// a text.
const std::string* textIn(const Dictionary& d, const char* key) {
    auto it = d.find(key);
    return it == d.end() ? nullptr : it->second.text();
}

std::optional<double> dateIn(const Dictionary& d, const char* key) {
    auto it = d.find(key);
    if (it == d.end()) {
        return std::nullopt;
    }
    return it->second.dateValue();
}

// No data, data that does not unarchive within the limits and a root that is not a dictionary all
// give an empty record. The scan in valueWithError() then sees a slot without an identifier and
// counts it as free.
Dictionary readSlot(dev::Pasteboard& board) {
    auto data = board.dataForType(AnSharedUDID::kPasteboardType);
    if (!data) {
        return {};
    }
    fnd::ArchiveLimits limits;
    // 65536 bytes, so that a huge entry left by another program is not unpacked.
    limits.maxBytes = 64 * 1024;
    auto root = fnd::unarchiveValue(*data, limits);
    if (!root || !root->dictionary()) {
        return {};
    }
    Dictionary record;
    for (const auto& [key, value] : *root->dictionary()) {
        if (const auto* text = value.text()) {
            record.insert_or_assign(key, fnd::DefaultsValue(*text));
        } else if (auto date = value.dateValue()) {
            record.insert_or_assign(key, fnd::DefaultsValue::date(*date));
        }
    }
    return record;
}

// Counterpart of readSlot(): only texts and dates are carried over. If archiving fails, the slot
// is left as it was.
void writeSlot(dev::Pasteboard& board, const Dictionary& record) {
    fnd::ArchiveValue::Dictionary archived;
    for (const auto& [key, value] : record) {
        if (const auto* text = value.text()) {
            archived[key] = fnd::ArchiveValue(*text);
        } else if (auto date = value.dateValue()) {
            archived[key] = fnd::ArchiveValue::date(*date);
        }
    }
    if (auto data = fnd::archivedData(fnd::ArchiveValue(std::move(archived)))) {
        board.setData(*data, AnSharedUDID::kPasteboardType);
    }
}

// The MD5 digest gives 32 hex digits and the random number 8 more, 40 in all. If no random bytes
// are available the tail is "00000000", and the identifier then rests on the UUID alone.
std::string freshIdentifier() {
    const std::string uuid = AnProtocolData::UUIDString();
    const auto digest = pcrypto::md5(pcrypto::bytesOf(uuid));
    uint32_t random = 0;
    if (auto bytes = pcrypto::randomBytes(4)) {
        // Each byte is widened to 32 unsigned bits before the shift, as shifting a promoted int by
        // 24 could reach its sign bit. Bytes 1, 2, 3, 4 give "01020304".
        random = (uint32_t { (*bytes)[0] } << 24) | (uint32_t { (*bytes)[1] } << 16) | (uint32_t { (*bytes)[2] } << 8) |
                 (*bytes)[3];
    }
    return fnd::hexString(digest.data(), digest.size()) + fnd::stringFormat("%08x", random);
}

// Success is reported through an Error too: code 0 is a normal result, 1 an opt-out and 2 a
// discrepancy. Callers must look at the code and not at the mere presence of an error.
fnd::Error outcome(int64_t code, std::string description) {
    return fnd::Error::make(AnSharedUDID::kErrorDomain, code, description).withInfo("description", description);
}

} // namespace

std::string AnSharedUDID::value() {
    return valueWithError(nullptr);
}

// Forgets only the text in memory. The stored record and the slots stay, so the next request
// evaluates them again; setOptOut() depends on this.
void AnSharedUDID::clearCacheForTesting() {
    std::lock_guard lock(s_cacheMutex);
    s_cached.reset();
}

std::string AnSharedUDID::valueWithError(fnd::Error* error) {
    std::lock_guard lock(s_cacheMutex);
    if (s_cached) {
        if (error) {
            *error = outcome(0, "SharedUDID in cache from first call");
        }
        return *s_cached;
    }

    std::string appUid;
    // An empty stored text counts as missing. A new value is stored at once, before the slots are
    // examined, because it is what marks a slot as this application's own.
    if (auto stored = TallyConfig::stringWithKey(kKeyAppUid); stored && !stored->empty()) {
        appUid = *stored;
    } else {
        appUid = AnProtocolData::UUIDString();
        TallyConfig::setConfigure(fnd::DefaultsValue(appUid), kKeyAppUid);
    }

    std::optional<Dictionary> local;
    if (auto value = TallyConfig::configureWithKey(kKeyId); value && value->dictionary()) {
        local = *value->dictionary();
    }
    std::optional<std::string> localId;
    std::optional<std::string> ownSlot;
    std::optional<double> optOutDate;
    if (local) {
        if (const auto* id = textIn(*local, kKeyId)) {
            localId = *id;
        }
        if (const auto* slot = textIn(*local, kKeySlot)) {
            ownSlot = *slot;
        }
        optOutDate = dateIn(*local, kKeyOptOut);
    }
    // Starts from the local record; the scan below can take the opt-out back but cannot introduce
    // one.
    bool optedOut = optOutDate.has_value();

    std::optional<std::string> firstFree;
    std::map<std::string, int> frequency;
    for (int slot = 0; slot < kSlotCount; ++slot) {
        const std::string name = kSlotPrefix + std::to_string(slot);
        auto board = dev::Pasteboard::withName(name, false);
        // A slot is free when no board exists under its name or when its board holds no
        // identifier. The lowest-numbered free one is remembered.
        if (!board) {
            if (!firstFree) {
                firstFree = name;
            }
            continue;
        }
        const Dictionary record = readSlot(*board);
        if (const auto* id = textIn(record, kKeyId)) {
            ++frequency[*id];
        } else if (!firstFree) {
            firstFree = name;
        }
        if (const auto* uid = textIn(record, kKeyAppUid); uid && *uid == appUid) {
            // The slot found by the application's own id replaces the one named in the local
            // record; if several match, the last one counts.
            ownSlot = name;
            const auto date = dateIn(record, kKeyOptOut);
            // The opt-out stands only if the own slot carries a date as well. This is why
            // setOptOut() has to update both copies.
            optedOut = optedOut && date.has_value();
            if (date) {
                optOutDate = date;
            }
        }
    }

    std::optional<std::string> mostReliable;
    int best = 0;
    for (const auto& [id, count] : frequency) {
        // Because of >=, a tie goes to the identifier that sorts last: counts of aa 2, bb 2 and cc
        // 1 select bb. The outcome does not depend on which slots hold the copies.
        if (count >= best) {
            best = count;
            mostReliable = id;
        }
    }

    std::string identifier;
    bool discrepancy = false;
    bool save = false;
    if (!localId) {
        // The identifier found in most slots is adopted; a new one is used only when the slots
        // hold none. freshIdentifier() runs in either case, since value_or() evaluates its
        // argument first.
        identifier = mostReliable.value_or(freshIdentifier());
        if (!local) {
            local = Dictionary {};
            local->insert_or_assign(kKeyId, fnd::DefaultsValue(identifier));
            local->insert_or_assign(kKeyAppUid, fnd::DefaultsValue(appUid));
            local->insert_or_assign(kKeyCreated, fnd::DefaultsValue::date(fnd::now()));
            if (optedOut && optOutDate) {
                local->insert_or_assign(kKeyOptOut, fnd::DefaultsValue::date(*optOutDate));
            }
            save = true;
        }
    } else {
        identifier = *localId;
        // Compared with the most frequent identifier only, so a few differing slots raise nothing
        // while the local one prevails. No identifiers in the slots means no discrepancy.
        discrepancy = mostReliable && *mostReliable != *localId;
    }

    // A slot is claimed when the application has none, or filled again when its own slot turns out
    // to be the first free one. An application whose slot is still occupied does not take a
    // second.
    if (firstFree && (!ownSlot || *ownSlot == *firstFree)) {
        auto board = dev::Pasteboard::withName(*firstFree, true);
        if (board) {
            board->setPersistent(true);
            if (local) {
                // The slot's name enters the record before writeSlot(), so the slot and the local
                // record carry the same fields, and setOptOut() can find the slot later.
                local->insert_or_assign(kKeySlot, fnd::DefaultsValue(*firstFree));
                if (!identifier.empty()) {
                    writeSlot(*board, *local);
                }
                save = true;
            }
        }
    }
    // One write covers both reasons for saving, a newly made record and a newly claimed slot.
    if (local && save) {
        TallyConfig::setConfigure(fnd::DefaultsValue(*local), kKeyId);
    }

    std::string result;
    if (optedOut) {
        // Forty zeros, the same length as an ordinary identifier, so callers get the usual format
        // but nothing that tells devices apart.
        result = std::string(40, '0');
        if (error) {
            *error = outcome(1, "Application with unique id " + appUid + " is opted-out from SharedUDID as of " +
                                    fnd::stringFormat("%.0f", optOutDate.value_or(0)));
        }
    } else {
        result = identifier;
        if (error) {
            *error = discrepancy ? outcome(2, "Found a discrepancy between stored SharedUDID (reliable) and redundant "
                                              "copies; one of the apps on the device is most likely corrupting the "
                                              "SharedUDID protocol")
                                 : outcome(0, "SharedUDID succesfully retrieved");
        }
    }
    s_cached = result;
    return result;
}

void AnSharedUDID::setOptOut(bool optOut) {
    // Run first for its effect: it creates the record and claims a slot if needed, so that there
    // is something to edit below. It releases the mutex before returning.
    value();
    Dictionary local;
    if (auto stored = TallyConfig::configureWithKey(kKeyId); stored && stored->dictionary()) {
        local = *stored->dictionary();
    }
    if (optOut) {
        local.insert_or_assign(kKeyOptOut, fnd::DefaultsValue::date(fnd::now()));
    } else {
        // Opting back in removes the date altogether, because its mere presence is what counts as
        // an opt-out.
        local.erase(kKeyOptOut);
    }
    TallyConfig::setConfigure(fnd::DefaultsValue(local), kKeyId);
    // The own slot carries the same record: reading it must not undo the choice.
    if (const auto* slot = textIn(local, kKeySlot)) {
        if (auto board = dev::Pasteboard::withName(*slot, false)) {
            writeSlot(*board, local);
        }
    }
    // Has to come last: value() above filled the cache with the answer from before the change, and
    // the next request must read the records just written.
    clearCacheForTesting();
}
