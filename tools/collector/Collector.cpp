#include "tools/collector/Collector.h"

#include "analytics/AnEnvelope.h"
#include "analytics/TallyEnvelope.h"
#include "analytics/wire/AtBinaryProtocol.h"
#include "analytics/wire/AtException.h"
#include "analytics/wire/AtMemoryBuffer.h"
#include "analytics/wire/AtSchema.h"
#include "platform/crypto/Crypto.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Data.h"
#include "platform/foundation/Log.h"
#include "tools/common/BodyCoding.h"
#include "tools/common/DatabaseCheck.h"
#include "tools/common/Text.h"
#include "tools/common/WorkerPool.h"

#include <sqlite3.h>
#include <zlib.h>

#include <atomic>
#include <limits>
#include <mutex>

// Design notes.
//  1. An upload is read in full before anything is stored, with no lock held: envelope,
//     checksum, decryption under codex 1, inflation bounded by the stated length, the log
//     entry, read with a cap on the container elements it may take in all, so that an
//     entry of millions of empty records is refused before it is built, its record caps,
//     and the whole GUID, as the client's envelope rule builds it: the entity's digest in
//     its even bytes, the signature's own bytes at both ends, all mixed with the time, and
//     in its odd bytes an identity digest, either the one the signature recorded at the
//     installation's first envelope or the one the identifiers named in the entry give (a
//     backup restored on another phone brings a new vendor identifier and keeps the old
//     signature). Its rows are made next, still without the lock.
//  2. Only then, under the store's lock, are the rows written in one transaction. An
//     upload is acknowledged (resp_code 1) only after its COMMIT; when anything fails the
//     transaction is rolled back and the answer is HTTP 500, so the client keeps its file.
//     An envelope is stored once: its GUID is its identity, unique in the envelopes table
//     (an index, so two uploads of it at once cannot both pass). A client sends it again
//     when it did not get the answer to a stored envelope (a cut connection, a time-out);
//     such a repeat adds nothing and is acknowledged as the first was. Envelopes stored
//     before the GUID was kept have none, and stay.
//  3. Refused uploads are counted per client in memory and written as one row per client
//     at most every 10 s; a client's refusals give one log line a minute.
//  4. The answer is an AtResponse of type "application/x-tagged-binary", or the failure a
//     test asked for. A refusal is status 200 (the client drops the envelope), or 413 when
//     the envelope is beyond a cap (the client sends its records in smaller ones).

namespace collector {

namespace {

constexpr size_t kMaxBodyBytes = 512 * 1024;
constexpr size_t kMaxRefusingClients = 4096; // beyond them, refusals are counted under "other"
constexpr double kRefusalFlushSeconds = 10;
constexpr double kLogIntervalSeconds = 60;

std::string md5Hex(std::string_view text) {
    const auto digest = pcrypto::md5(pcrypto::bytesOf(text));
    return fnd::hexString(digest.data(), digest.size());
}

template <typename T>
fnd::Data serialize(const T& object) {
    auto buffer = std::make_shared<AtMemoryBuffer>();
    AtBinaryProtocol protocol(buffer);
    object.write(protocol);
    return buffer->getBuffer();
}

// The imprint checksum: properties by key without regard to case, then the version.
std::string imprintChecksum(const AtImprint& imprint) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : *imprint.property()) {
        keys.push_back(key);
    }
    std::stable_sort(keys.begin(), keys.end(), [](const std::string& a, const std::string& b) {
        return std::lexicographical_compare(
            a.begin(), a.end(), b.begin(), b.end(),
            [](unsigned char x, unsigned char y) { return std::tolower(x) < std::tolower(y); });
    });
    std::string text;
    for (const auto& key : keys) {
        const auto& value = imprint.property()->at(key);
        text += key + (value.value() ? *value.value() : std::string()) + std::to_string(value.ts()) +
                value.guid().value_or("");
    }
    return md5Hex(text + std::to_string(imprint.version()));
}

// The installation's identity digest as its signature holds it: the signature is the GUID of
// the installation's first envelope, built without a signature, so its bytes 0, 1, 30 and 31
// are that envelope's time, and its odd bytes between hold the digest mixed with that time.
// (Digest bytes 0 and 15 are not kept; a GUID holds signature bytes in their place.)
TallyEnvelope::Digest recordedIdentity(const TallyEnvelope::Bytes32& signature) {
    const uint32_t firstTs = uint32_t(signature[0]) | uint32_t(signature[1]) << 8 | uint32_t(signature[30]) << 16 |
                             uint32_t(signature[31]) << 24;
    TallyEnvelope::Digest identity {};
    for (size_t k = 0; k < identity.size(); ++k) {
        identity[k] = static_cast<uint8_t>(signature[2 * k + 1] ^ (firstTs >> (8 * ((2 * k + 1) % 4))));
    }
    return identity;
}

// The identity digests the identifiers named in the entry give: its shared identifier with
// the vendor identifier its identity tracking follows, or with none (the device gave none,
// or the all-zero one, which the tracking does not follow).
std::vector<TallyEnvelope::Digest> namedIdentities(const AtUALogEntry& entry) {
    const std::string shared = entry.device_info() ? entry.device_info()->device_id().value_or("") : "";
    std::vector<std::string> vendors = { "", "00000000-0000-0000-0000-000000000000" };
    if (entry.id_tracking() && entry.id_tracking()->snapshots()) {
        const auto& snapshots = *entry.id_tracking()->snapshots();
        if (auto found = snapshots.find("idfv"); found != snapshots.end() && found->second.identity()) {
            vendors.push_back(*found->second.identity());
        }
    }
    std::vector<TallyEnvelope::Digest> identities;
    for (const auto& vendor : vendors) {
        identities.push_back(TallyEnvelope::identityDigest(vendor, shared));
    }
    return identities;
}

// The elements of an optional list, none when it is absent.
template <typename T>
const std::vector<T>& elementsOf(const std::optional<std::vector<T>>& list) {
    static const std::vector<T> none;
    return list ? *list : none;
}

// What an upload stores, made before the store's lock is taken.
struct Rows {
    struct Session {
        std::string id;
        int64_t start, end, duration;
    };
    struct Page {
        std::string session, name;
        int64_t duration;
    };
    struct Event {
        std::string session, name, properties;
        int64_t duration, acc, ts;
    };
    struct Error {
        std::string session;
        int64_t ts;
        std::string context;
    };
    StoredEnvelope envelope;
    std::string guid;
    std::vector<Session> sessions;
    std::vector<Page> pages;
    std::vector<Event> events;
    std::vector<Error> errors;
    std::optional<int64_t> activation;
};

Rows rowsOf(const EnvelopeReading& reading) {
    const AtUALogEntry& entry = reading.entry;
    Rows rows;
    rows.envelope = StoredEnvelope { reading.appKey, reading.serial, reading.codex, entry.description() };
    rows.guid = reading.guid;
    for (const auto& session : elementsOf(entry.sessions())) {
        const std::string sessionId = session.id().value_or("");
        rows.sessions.push_back({ sessionId, session.start_time(), session.end_time(), session.duration() });
        for (const auto& page : elementsOf(session.pages())) {
            rows.pages.push_back({ sessionId, page.page_name().value_or(""), page.duration() });
        }
    }
    for (const auto& message : elementsOf(entry.instant_msgs())) {
        const std::string sessionId = message.id().value_or("");
        for (const auto& event : elementsOf(message.events())) {
            std::string properties;
            if (event.properties()) {
                for (const auto& [key, value] : *event.properties()) {
                    properties += key + "=" +
                                  (value.string_valueIsSet() ? value.string_value().value_or("")
                                                             : std::to_string(value.long_value())) +
                                  ";";
                }
            }
            rows.events.push_back({ sessionId, event.name().value_or(""), properties, event.duration(),
                                    int64_t { event.acc() }, event.ts() });
        }
        for (const auto& error : elementsOf(message.errors())) {
            rows.errors.push_back({ sessionId, error.ts(), error.context().value_or("") });
        }
    }
    if (entry.activate_msg()) {
        rows.activation = entry.activate_msg()->ts();
    }
    return rows;
}

// One prepared statement, bound and stepped row after row; false from the first failure.
class Statement {
public:
    // The text of a failure goes to `error` (when it holds none yet).
    Statement(sqlite3* db, const char* sql, std::string& error) : m_db(db), m_error(error) {
        m_ok = sqlite3_prepare_v2(db, sql, -1, &m_statement, nullptr) == SQLITE_OK;
        noteFailure();
    }
    ~Statement() { sqlite3_finalize(m_statement); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool run(std::initializer_list<std::variant<int64_t, std::string>> args) {
        if (!m_ok) {
            return false;
        }
        sqlite3_reset(m_statement);
        int index = 1;
        for (const auto& arg : args) {
            if (const auto* number = std::get_if<int64_t>(&arg)) {
                sqlite3_bind_int64(m_statement, index++, *number);
            } else {
                const auto& text = std::get<std::string>(arg);
                sqlite3_bind_text(m_statement, index++, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
            }
        }
        m_ok = sqlite3_step(m_statement) == SQLITE_DONE;
        noteFailure();
        return m_ok;
    }

private:
    void noteFailure() {
        if (!m_ok && m_error.empty()) {
            m_error = sqlite3_errmsg(m_db);
        }
    }

    sqlite3* m_db;
    std::string& m_error;
    sqlite3_stmt* m_statement { nullptr };
    bool m_ok { false };
};

} // namespace

tools::HttpLimits collectorHttpLimits() {
    tools::HttpLimits limits;
    limits.maxBodyBytes = kMaxBodyBytes;
    limits.maxHeadBytes = 8 * 1024;
    limits.maxHeaderCount = 32;
    limits.keepAliveMaxRequests = 100;
    limits.workers = tools::WorkerPool::threadsForCores(2, 4, 32);
    return limits;
}

EnvelopeReading readEnvelope(const fnd::Data& body, const EnvelopeCaps& caps) {
    EnvelopeReading reading;
    AnEnvelope envelope;
    try {
        auto buffer = std::make_shared<AtMemoryBuffer>(body);
        AtBinaryProtocol protocol(buffer);
        envelope.read(protocol);
        envelope.validate();
    } catch (const AtException&) {
        reading.failure = "not an envelope";
        return reading;
    }
    reading.appKey = *envelope.address();
    reading.serial = envelope.serial_num();
    reading.codex = envelope.codexIsSet() ? envelope.codex() : 0;
    const std::string expected =
        md5Hex(*envelope.signature() + std::to_string(envelope.serial_num()) + std::to_string(envelope.ts_secs()) +
               std::to_string(envelope.length()) + *envelope.guid());
    if (expected != *envelope.checksum()) {
        reading.failure = "checksum mismatch";
        return reading;
    }
    const auto signature = fnd::dataFromHex(*envelope.signature());
    const auto guid = fnd::dataFromHex(*envelope.guid());
    if (!signature || signature->size() != 32 || !guid || guid->size() != 32) {
        reading.failure = "signature or GUID is not 32 bytes";
        return reading;
    }
    const fnd::Data& entity = *envelope.entity();
    TallyEnvelope::Bytes32 signatureBytes {};
    std::copy(signature->begin(), signature->end(), signatureBytes.begin());
    const auto entityDigest = pcrypto::md5(entity);
    auto guidHolds = [&](const TallyEnvelope::Digest& identity) {
        const auto wanted =
            TallyEnvelope::buildGUID(entityDigest, identity, signatureBytes, static_cast<int32_t>(envelope.ts_secs()));
        return std::equal(wanted.begin(), wanted.end(), guid->begin());
    };
    // An envelope of another identity than the signature's is checked once its entry is read.
    const bool recorded = guidHolds(recordedIdentity(signatureBytes));
    fnd::Data compressed = entity;
    if (reading.codex == 1) {
        auto plain = TallyEnvelope::AES128DecryptData(entity, signatureBytes);
        if (!plain) {
            reading.failure = "entity does not decrypt";
            return reading;
        }
        compressed = std::move(*plain);
    }
    if (envelope.length() <= 0 || static_cast<size_t>(envelope.length()) >= kAtMaxEntryBytes) {
        reading.failure = "stated length out of range";
        reading.tooLarge = envelope.length() > 0;
        return reading;
    }
    fnd::Data inflated(static_cast<size_t>(envelope.length()));
    uLongf inflatedLength = static_cast<uLongf>(inflated.size());
    if (uncompress(inflated.data(), &inflatedLength, compressed.data(), static_cast<uLong>(compressed.size())) !=
            Z_OK ||
        inflatedLength != inflated.size()) {
        reading.failure = "entity does not inflate to its stated length";
        return reading;
    }
    try {
        AtBinaryProtocol protocol(std::make_shared<AtMemoryBuffer>(inflated));
        protocol.setElementLimit(static_cast<int64_t>(caps.elements));
        reading.entry.read(protocol);
        reading.entry.validate();
    } catch (const AtException& e) {
        reading.tooLarge = std::string(e.what()).find("More than") != std::string::npos;
        reading.failure = reading.tooLarge ? "too many records" : "log entry unreadable";
        return reading;
    }
    if (auto exceeded = atExceededRecordCap(reading.entry, caps)) {
        reading.failure = *exceeded;
        reading.tooLarge = true;
        return reading;
    }
    if (!recorded) {
        const auto named = namedIdentities(reading.entry);
        if (std::none_of(named.begin(), named.end(), guidHolds)) {
            reading.failure = "GUID does not match the entity and the installation";
            return reading;
        }
    }
    reading.guid = fnd::hexString(*guid);
    reading.ok = true;
    return reading;
}

struct Collector::Impl {
    CollectorConfig config;
    std::unique_ptr<tools::HttpFront> front;
    std::atomic<int> port { 0 };
    std::atomic<int64_t> requests { 0 };
    std::atomic<FailureMode> failureMode { FailureMode::None };

    mutable std::mutex storeMutex; // guards the database and the fields below
    sqlite3* db { nullptr };
    std::optional<StoredEnvelope> last;
    struct Tally {
        int64_t unsaved { 0 };  // refusals not yet in the database
        int64_t unlogged { 0 }; // refusals since the client's last log line
        double lastLogged { -1e300 };
        std::string lastReason;
    };
    std::map<std::string, Tally> refusals; // by client address
    double lastRefusalFlush { 0 };
    double lastStoreFailureLogged { -1e300 };
    int64_t storeFailuresUnlogged { 0 };

    bool openStore(std::string* problem);
    bool migrateLocked();
    bool exec(const char* sql) const;
    int64_t count(const char* sql) const;
    // True when the envelope is stored, now or by an earlier upload of it.
    bool store(const Rows& rows);
    void refuse(const std::string& client, const std::string& reason);
    void flushRefusalsLocked();
    void handle(const httplib::Request& request, httplib::Response& response);
    fnd::Data answer(int32_t code, const std::string& message) const;
};

bool Collector::Impl::openStore(std::string* problem) {
    const std::string path = config.databasePath.empty() ? ":memory:" : config.databasePath;
    auto fail = [&](const std::string& what) {
        if (problem) {
            *problem = "cannot " + what + " " + path + ": " + (db ? sqlite3_errmsg(db) : "out of memory");
        }
        sqlite3_close(db);
        db = nullptr;
        return false;
    };
    // Before anything opens the files for writing: a damaged database is refused as it lies,
    // and no upload is acknowledged into it.
    if (auto refused = config.databasePath.empty() ? std::nullopt : tools::checkDatabase(path)) {
        if (problem) {
            *problem = refused->localizedDescription;
        }
        return false;
    }
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        return fail("open the database");
    }
    sqlite3_busy_timeout(db, 2000);
    if (!exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;") || !migrateLocked() ||
        !exec("CREATE TABLE IF NOT EXISTS envelopes(id INTEGER PRIMARY KEY, app_key TEXT, serial INTEGER,"
              " codex INTEGER, received REAL, guid TEXT);"
              "CREATE UNIQUE INDEX IF NOT EXISTS envelopes_by_guid ON envelopes(guid);"
              "CREATE TABLE IF NOT EXISTS sessions(envelope INTEGER, session_id TEXT, start_ms INTEGER,"
              " end_ms INTEGER, duration_ms INTEGER);"
              "CREATE TABLE IF NOT EXISTS pages(envelope INTEGER, session_id TEXT, name TEXT, duration_ms INTEGER);"
              "CREATE TABLE IF NOT EXISTS events(envelope INTEGER, session_id TEXT, name TEXT, properties TEXT,"
              " duration_ms INTEGER, acc INTEGER, ts INTEGER);"
              "CREATE TABLE IF NOT EXISTS errors(envelope INTEGER, session_id TEXT, ts INTEGER, context TEXT);"
              "CREATE TABLE IF NOT EXISTS activations(envelope INTEGER, ts INTEGER);"
              "CREATE TABLE IF NOT EXISTS refused(received REAL, reason TEXT);"
              "CREATE TABLE IF NOT EXISTS refusals(client TEXT PRIMARY KEY, count INTEGER, last_reason TEXT,"
              " last_seen REAL);")) {
        return fail("use the database");
    }
    if (config.maxDatabaseBytes > 0) {
        const int64_t pageSize = count("PRAGMA page_size");
        const int64_t pages = std::max<int64_t>(1, config.maxDatabaseBytes / std::max<int64_t>(pageSize, 512));
        if (!exec(("PRAGMA max_page_count=" + std::to_string(pages)).c_str())) {
            return fail("limit the database");
        }
    }
    return true;
}

// A database of an older collector keeps its rows: its envelopes table gains the GUID
// column (empty for the envelopes it holds) before the index over it is made.
// Nothing is written to a database that needs no change (a summary may read one it cannot
// write).
bool Collector::Impl::migrateLocked() {
    auto older = [&] {
        return count("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'envelopes'") > 0 &&
               count("SELECT COUNT(*) FROM pragma_table_info('envelopes') WHERE name = 'guid'") == 0;
    };
    if (!older()) {
        return true;
    }
    if (!exec("BEGIN IMMEDIATE")) {
        return false;
    }
    if ((older() && !exec("ALTER TABLE envelopes ADD COLUMN guid TEXT")) || !exec("COMMIT")) {
        exec("ROLLBACK");
        return false;
    }
    return true;
}

bool Collector::Impl::exec(const char* sql) const {
    char* message = nullptr;
    const bool ok = sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK;
    sqlite3_free(message);
    return ok;
}

int64_t Collector::Impl::count(const char* sql) const {
    sqlite3_stmt* statement = nullptr;
    int64_t n = 0;
    if (db && sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
        n = sqlite3_column_int64(statement, 0);
    }
    sqlite3_finalize(statement);
    return n;
}

bool Collector::Impl::store(const Rows& rows) {
    std::lock_guard lock(storeMutex);
    std::string failure;
    if (!db || !exec("BEGIN IMMEDIATE")) {
        return false;
    }
    bool ok = Statement(db,
                        "INSERT INTO envelopes(app_key, serial, codex, received, guid) VALUES(?,?,?,?,?)"
                        " ON CONFLICT(guid) DO NOTHING",
                        failure)
                  .run({ rows.envelope.appKey, int64_t { rows.envelope.serial }, int64_t { rows.envelope.codex },
                         static_cast<int64_t>(fnd::now()), rows.guid });
    if (ok && sqlite3_changes(db) == 0) {
        // Stored by an earlier upload of the same envelope: nothing more to write.
        exec("ROLLBACK");
        return true;
    }
    const int64_t id = sqlite3_last_insert_rowid(db);
    {
        Statement session(db, "INSERT INTO sessions VALUES(?,?,?,?,?)", failure);
        for (size_t i = 0; ok && i < rows.sessions.size(); ++i) {
            const auto& row = rows.sessions[i];
            ok = session.run({ id, row.id, row.start, row.end, row.duration });
        }
        Statement page(db, "INSERT INTO pages VALUES(?,?,?,?)", failure);
        for (size_t i = 0; ok && i < rows.pages.size(); ++i) {
            const auto& row = rows.pages[i];
            ok = page.run({ id, row.session, row.name, row.duration });
        }
        Statement event(db, "INSERT INTO events VALUES(?,?,?,?,?,?,?)", failure);
        for (size_t i = 0; ok && i < rows.events.size(); ++i) {
            const auto& row = rows.events[i];
            ok = event.run({ id, row.session, row.name, row.properties, row.duration, row.acc, row.ts });
        }
        Statement error(db, "INSERT INTO errors VALUES(?,?,?,?)", failure);
        for (size_t i = 0; ok && i < rows.errors.size(); ++i) {
            const auto& row = rows.errors[i];
            ok = error.run({ id, row.session, row.ts, row.context });
        }
        if (ok && rows.activation) {
            ok = Statement(db, "INSERT INTO activations VALUES(?,?)", failure).run({ id, *rows.activation });
        }
    }
    if (ok && !exec("COMMIT")) {
        ok = false;
        failure = sqlite3_errmsg(db);
    }
    if (!ok) {
        exec("ROLLBACK");
        const double now = fnd::monotonicNow();
        ++storeFailuresUnlogged;
        if (now - lastStoreFailureLogged >= kLogIntervalSeconds) {
            fnd::log("collector: " + std::to_string(storeFailuresUnlogged) +
                     " upload(s) not stored, answered 500: " + failure);
            lastStoreFailureLogged = now;
            storeFailuresUnlogged = 0;
        }
        return false;
    }
    last = rows.envelope;
    return true;
}

void Collector::Impl::refuse(const std::string& client, const std::string& reason) {
    std::lock_guard lock(storeMutex);
    auto found = refusals.find(client);
    if (found == refusals.end()) {
        found = refusals.size() < kMaxRefusingClients ? refusals.try_emplace(client).first
                                                      : refusals.try_emplace("other").first;
    }
    Tally& tally = found->second;
    ++tally.unsaved;
    ++tally.unlogged;
    tally.lastReason = reason;
    const double now = fnd::monotonicNow();
    if (now - tally.lastLogged >= kLogIntervalSeconds) {
        fnd::log("collector: refused " + std::to_string(tally.unlogged) + " upload(s) from " +
                 tools::printable(found->first) + ", the last: " + reason);
        tally.lastLogged = now;
        tally.unlogged = 0;
    }
    if (now - lastRefusalFlush >= kRefusalFlushSeconds) {
        flushRefusalsLocked();
    }
}

void Collector::Impl::flushRefusalsLocked() {
    lastRefusalFlush = fnd::monotonicNow();
    if (!db || !exec("BEGIN IMMEDIATE")) {
        return;
    }
    bool ok = true;
    std::string failure;
    {
        Statement upsert(db,
                         "INSERT INTO refusals VALUES(?,?,?,?) ON CONFLICT(client) DO UPDATE SET"
                         " count = count + excluded.count, last_reason = excluded.last_reason,"
                         " last_seen = excluded.last_seen",
                         failure);
        for (const auto& [client, tally] : refusals) {
            if (ok && tally.unsaved > 0) {
                ok = upsert.run({ client, tally.unsaved, tally.lastReason, static_cast<int64_t>(fnd::now()) });
            }
        }
    }
    if (ok && exec("COMMIT")) {
        for (auto& [client, tally] : refusals) {
            tally.unsaved = 0;
        }
    } else {
        exec("ROLLBACK");
    }
}

fnd::Data Collector::Impl::answer(int32_t code, const std::string& message) const {
    AtResponse response;
    response.setResp_code(code);
    response.setMsg(message);
    if (code == 1) {
        std::lock_guard lock(storeMutex);
        if (!config.imprint.empty()) {
            AtImprint imprintValue;
            std::map<std::string, AtImprintValue> property;
            const auto ts = static_cast<int64_t>(fnd::now() * 1000);
            for (const auto& [key, value] : config.imprint) {
                AtImprintValue item;
                if (!value.empty()) {
                    item.setValue(value);
                }
                item.setTs(ts);
                item.setGuid("collector");
                property[key] = item;
            }
            imprintValue.setProperty(property);
            imprintValue.setVersion(config.imprintVersion);
            imprintValue.setChecksum(imprintChecksum(imprintValue));
            response.setImprint(imprintValue);
        }
    }
    return serialize(response);
}

void Collector::Impl::handle(const httplib::Request& request, httplib::Response& response) {
    ++requests;
    auto reply = [&](int status, const fnd::Data& body, const char* type) {
        response.status = status;
        response.set_content(std::string(body.begin(), body.end()), type);
    };
    switch (failureMode.load()) {
    case FailureMode::Status500:
        reply(500, answer(1, "failing on purpose"), "application/x-tagged-binary");
        return;
    case FailureMode::WrongType:
        reply(200, fnd::dataFromString("<html>busy</html>"), "text/html");
        return;
    case FailureMode::EmptyBody:
        reply(200, {}, "application/x-tagged-binary");
        return;
    case FailureMode::RefusedCode:
        reply(200, answer(0, "refused on purpose"), "application/x-tagged-binary");
        return;
    case FailureMode::None:
        break;
    }
    const std::string& client = request.remote_addr;
    if (request.get_header_value("Content-Type") != "envelope" || request.get_header_value("Msg-Type") != "envelope") {
        refuse(client, "not an envelope upload");
        reply(400, answer(0, "not an envelope"), "application/x-tagged-binary");
        return;
    }
    // A coded body is inflated within the body cap, never beyond: a few kilobytes of
    // zeros would otherwise become gigabytes.
    const tools::DecodedBody body = tools::decodeBody(tools::sentContentEncoding(request), request.body, kMaxBodyBytes);
    if (body.status != 200) {
        const char* why = body.status == 413   ? "body too large once inflated"
                          : body.status == 415 ? "body in an unknown coding"
                                               : "body not in its coding";
        refuse(client, why);
        reply(body.status, answer(0, why), "application/x-tagged-binary");
        return;
    }
    const EnvelopeReading reading = readEnvelope(fnd::Data(body.bytes.begin(), body.bytes.end()), config.caps);
    if (!reading.ok) {
        refuse(client, reading.failure);
        reply(reading.tooLarge ? 413 : 200, answer(0, reading.failure), "application/x-tagged-binary");
        return;
    }
    if (!store(rowsOf(reading))) {
        reply(500, answer(0, "not stored"), "application/x-tagged-binary");
        return;
    }
    reply(200, answer(1, "ok"), "application/x-tagged-binary");
}

Collector::Collector(CollectorConfig config) : m_impl(std::make_unique<Impl>()) {
    m_impl->config = std::move(config);
    m_impl->failureMode = m_impl->config.failure;
}

Collector::~Collector() {
    stop();
    if (m_impl->db) {
        sqlite3_close(m_impl->db);
    }
}

bool Collector::start(int port, std::string* problem) {
    Impl* impl = m_impl.get();
    if (impl->front) {
        return true;
    }
    {
        std::lock_guard lock(impl->storeMutex);
        if (!impl->db && !impl->openStore(problem)) {
            return false;
        }
    }
    auto front = std::make_unique<tools::HttpFront>(impl->config.http);
    front->routes().Post("/app_logs", [impl](const httplib::Request& request, httplib::Response& response) {
        impl->handle(request, response);
    });
    // Anything but an upload is refused from its head, its body unread.
    front->setHeadCheck([](const tools::HttpHead& head) -> std::optional<tools::HttpReply> {
        if (head.path != "/app_logs") {
            return tools::HttpReply { 404, {}, {} };
        }
        if (head.method != "POST") {
            return tools::HttpReply { 405, {}, {} };
        }
        return std::nullopt;
    });
    if (auto failed = front->start("127.0.0.1", port)) {
        if (problem) {
            *problem = *failed;
        }
        return false;
    }
    impl->port = front->port();
    impl->front = std::move(front);
    return true;
}

void Collector::stop() {
    if (m_impl->front) {
        m_impl->front->stop();
        m_impl->front.reset();
    }
    std::lock_guard lock(m_impl->storeMutex);
    m_impl->flushRefusalsLocked();
}

int Collector::port() const {
    return m_impl->port;
}

void Collector::setFailureMode(FailureMode mode) {
    m_impl->failureMode = mode;
}

void Collector::setImprint(std::map<std::string, std::string> imprint, int32_t version) {
    std::lock_guard lock(m_impl->storeMutex);
    m_impl->config.imprint = std::move(imprint);
    m_impl->config.imprintVersion = version;
}

CollectorCounts Collector::counts() const {
    std::lock_guard lock(m_impl->storeMutex);
    CollectorCounts counts;
    const Impl& impl = *m_impl;
    counts.envelopes = impl.count("SELECT COUNT(*) FROM envelopes");
    counts.sessions = impl.count("SELECT COUNT(*) FROM sessions");
    counts.pages = impl.count("SELECT COUNT(*) FROM pages");
    counts.events = impl.count("SELECT COUNT(*) FROM events");
    counts.errors = impl.count("SELECT COUNT(*) FROM errors");
    counts.activations = impl.count("SELECT COUNT(*) FROM activations");
    // Refusals of older versions of the collector were kept one row each.
    counts.refused =
        impl.count("SELECT COALESCE(SUM(count), 0) FROM refusals") + impl.count("SELECT COUNT(*) FROM refused");
    for (const auto& [client, tally] : impl.refusals) {
        counts.refused += tally.unsaved;
    }
    return counts;
}

std::optional<StoredEnvelope> Collector::lastEnvelope() const {
    std::lock_guard lock(m_impl->storeMutex);
    return m_impl->last;
}

namespace {
std::vector<std::string> column(sqlite3* db, const char* sql) {
    std::vector<std::string> out;
    sqlite3_stmt* statement = nullptr;
    if (db && sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK) {
        while (sqlite3_step(statement) == SQLITE_ROW) {
            const auto* text = sqlite3_column_text(statement, 0);
            out.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
        }
    }
    sqlite3_finalize(statement);
    return out;
}
} // namespace

std::vector<std::string> Collector::eventNames() const {
    std::lock_guard lock(m_impl->storeMutex);
    return column(m_impl->db, "SELECT name FROM events ORDER BY rowid");
}

std::vector<std::string> Collector::errorContexts() const {
    std::lock_guard lock(m_impl->storeMutex);
    return column(m_impl->db, "SELECT context FROM errors ORDER BY rowid");
}

int64_t Collector::requestCount() const {
    return m_impl->requests.load();
}

std::optional<std::string> Collector::summary(std::string* problem) const {
    {
        std::lock_guard lock(m_impl->storeMutex);
        if (!m_impl->db && !m_impl->openStore(problem)) {
            return std::nullopt;
        }
    }
    const auto c = counts();
    std::string text = fnd::stringFormat("envelopes: %lld\nsessions: %lld\npages: %lld\nevents: %lld\n"
                                         "crash records: %lld\nactivations: %lld\nrefused uploads: %lld\n",
                                         static_cast<long long>(c.envelopes), static_cast<long long>(c.sessions),
                                         static_cast<long long>(c.pages), static_cast<long long>(c.events),
                                         static_cast<long long>(c.errors), static_cast<long long>(c.activations),
                                         static_cast<long long>(c.refused));
    std::lock_guard lock(m_impl->storeMutex);
    for (const auto& line : column(m_impl->db, "SELECT name || ' x' || COUNT(*) FROM events GROUP BY name ORDER BY "
                                               "COUNT(*) DESC, name LIMIT 20")) {
        text += "  event " + line + "\n";
    }
    return text;
}

} // namespace collector
