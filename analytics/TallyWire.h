#pragma once

#include "analytics/wire/AtEntryCaps.h"
#include "analytics/wire/AtSchema.h"
#include "platform/foundation/Data.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

// Builds the log entry from the engine's records, serialises and compresses it, and keeps
// what travels inside every entry across launches: the imprint the collector sends back,
// the identity tracking and the experiment groups.
class TallyWire {
public:
    static TallyWire& sharedInstance();
    static void resetSharedInstance(); // tests

    static constexpr size_t kMaxEntryBytes = kAtMaxEntryBytes;
    static constexpr size_t kMaxEntityBytes = 209920;

    // The serialised entry; none when it is more than one envelope may carry (the engine's
    // records stay: it packs fewer of them into each envelope).
    std::optional<fnd::Data> toData();
    // toData() compressed; none when there was nothing, compression failed or it is too large.
    std::optional<fnd::Data> entityData();
    // Whether the last entry built was refused for its size, its records or its elements,
    // rather than for a failure that fewer records would not mend.
    bool entryTooLarge() const { return m_entryTooLarge; }
    std::optional<AtUALogEntry> fromData(const fnd::Data& bytes);
    // What the collector's reply says of an envelope: taken (resp_code 1), read and refused
    // (another code), or nothing, when the bytes are not a whole reply with a code.
    enum class Reply { Taken, Refused, NotAnAnswer };
    // Reads the collector's reply and applies the imprint of one that took the envelope.
    Reply verifyResponseData(const fnd::Data& bytes);
    void saveIdTracking();
    void setActivateMsgFlag();

    static std::optional<std::string> imprintPropertyValueWithKey(const std::string& key);
    static bool validateImprintChecksum(const std::optional<AtImprint>& imprint);
    static std::string generateImprintChecksum(const AtImprint& imprint);
    void updateImprint(const AtImprint& received);
    void configureExperimentWithString(const std::string& text);
    double calcProbWithSigIndex(size_t index) const;

    const AtUALogEntry& UALogEntry() const { return m_entry; }

    static constexpr const char* kDomains[] = { "mc", "idfv", "oid" };
    // The values of a domain the version numbers count, at most; later values are still
    // followed, under the last number.
    static constexpr int32_t kMaxIdentityVersions = 20;
    static std::string currentIdentity(const std::string& domain);

private:
    TallyWire();
    void buildIdTracking();
    std::vector<AtSession> buildSessions() const;
    std::vector<AtInstantMsg> buildInstantMessages() const;
    static std::optional<AtImprint> storedImprint();

    AtUALogEntry m_entry;
    AtIdTracking m_idTracking;
    bool m_entryTooLarge { false };
    mutable std::mutex m_mutex; // the worker's reply check and the main thread's builds
};
