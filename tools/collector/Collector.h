#pragma once

#include "tools/common/HttpFront.h"

#include "analytics/wire/AtEntryCaps.h"
#include "platform/foundation/Data.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace collector {

// How the collector answers an upload, so tests can play every failure the application
// must survive.
enum class FailureMode {
    None,        // read, store, answer resp_code 1
    Status500,   // status 500 with the tagged-binary type
    WrongType,   // status 200 of type text/html
    EmptyBody,   // status 200 with no body
    RefusedCode, // status 200, tagged binary, resp_code 0
};

// What one log entry may carry: by default what the client packs into one envelope at most;
// an entry beyond these is refused. The element cap counts while the entry is read, skipped
// elements included, so an entry of millions of empty records is refused before it is built.
using EnvelopeCaps = AtEntryCaps;

// The collector's own HTTP limits: an upload is one envelope file (below 256 KiB).
tools::HttpLimits collectorHttpLimits();

struct CollectorConfig {
    std::string databasePath;       // empty: a private in-memory database
    int64_t maxDatabaseBytes { 0 }; // 0: no cap; beyond it uploads are answered 500 and kept by the client
    EnvelopeCaps caps;
    tools::HttpLimits http { collectorHttpLimits() };
    FailureMode failure { FailureMode::None };
    // Imprint properties sent back with every successful answer (key -> value; an empty
    // value removes the key on the device).
    std::map<std::string, std::string> imprint;
    int32_t imprintVersion { 1 };
};

struct CollectorCounts {
    int64_t envelopes { 0 };
    int64_t sessions { 0 };
    int64_t pages { 0 };
    int64_t events { 0 };
    int64_t errors { 0 }; // crash records
    int64_t activations { 0 };
    int64_t refused { 0 }; // uploads that failed a check (counted per client, not kept one by one)
};

// What one upload held, after every check: for tests and the summary.
struct StoredEnvelope {
    std::string appKey;
    int32_t serial { 0 };
    int32_t codex { 0 };
    std::string logEntryDescription;
};

// The reading of one envelope: checksum, decryption, inflation, the log entry within the
// caps, and the GUID. `failure` is a fixed text naming the check that failed; no exception
// leaves it.
struct EnvelopeReading {
    bool ok { false };
    std::string failure;
    bool tooLarge { false }; // the failure is a cap: the records would be taken in smaller envelopes
    std::string appKey;
    int32_t serial { 0 };
    int32_t codex { 0 };
    std::string guid; // the envelope's identity: its GUID in lower-case hexadecimal
    AtUALogEntry entry;
};
EnvelopeReading readEnvelope(const fnd::Data& body, const EnvelopeCaps& caps);

// The stand-in analytics collector: "/app_logs" on the tools' HTTP front, its findings in
// SQLite.
class Collector {
public:
    explicit Collector(CollectorConfig config);
    ~Collector();
    Collector(const Collector&) = delete;
    Collector& operator=(const Collector&) = delete;

    // Opens the database and listens on 127.0.0.1 (port 0 picks a free one); false, with
    // the reason in `problem`, when it cannot do either.
    bool start(int port, std::string* problem = nullptr);
    void stop();
    int port() const;

    void setFailureMode(FailureMode mode);
    void setImprint(std::map<std::string, std::string> imprint, int32_t version);

    CollectorCounts counts() const;
    std::optional<StoredEnvelope> lastEnvelope() const;
    // Event names in the order received, and error contexts.
    std::vector<std::string> eventNames() const;
    std::vector<std::string> errorContexts() const;
    int64_t requestCount() const;
    // The database's findings (opening it when the collector was not started); nothing,
    // with the reason in `problem`, when it cannot be opened or is refused as it would be at
    // a start.
    std::optional<std::string> summary(std::string* problem = nullptr) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace collector
