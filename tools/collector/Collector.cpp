#include "tools/collector/Collector.h"

#include "analytics/AnEnvelope.h"
#include "analytics/wire/AtBinaryProtocol.h"
#include "analytics/wire/AtException.h"
#include "analytics/wire/AtMemoryBuffer.h"
#include "analytics/wire/AtSchema.h"
#include "platform/crypto/Crypto.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Data.h"
#include "platform/foundation/Log.h"

#include <httplib.h>
#include <sqlite3.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

// Design notes.
//  1. An upload is read in full before anything is stored: envelope, checksum, GUID digest
//     of the entity, decryption under codex 1, inflation bounded by the stated length, and
//     the log entry. Only then, under the store's lock, are its rows written in one
//     transaction; the lock is never held while reading a request.
//  2. Every limit is fixed: body size, inflated size, read and write time-outs.
//  3. The answer is an AtResponse of type "application/x-tagged-binary", or the failure a
//     test asked for.

namespace collector {

namespace {

constexpr size_t kMaxBodyBytes = 512 * 1024;
constexpr int32_t kMaxEntryBytes = 4194304;
constexpr uint8_t kIv[16] = { 0x3c, 0x07, 0xe2, 0x19, 0x0a, 0x6d, 0x4b, 0x58,
                              0xf1, 0xc0, 0x93, 0x2e, 0x7a, 0x15, 0x4d, 0x86 };

std::string md5Hex(std::string_view text) {
    const auto digest = pcrypto::md5(pcrypto::bytesOf(text));
    return fnd::hexString(digest.data(), digest.size());
}

std::optional<fnd::Data> fromHex(const std::string& text) {
    if (text.size() % 2 != 0) {
        return std::nullopt;
    }
    fnd::Data out;
    for (size_t i = 0; i < text.size(); i += 2) {
        const int high = fnd::hexDigitValue(text[i]);
        const int low = fnd::hexDigitValue(text[i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        out.push_back(static_cast<uint8_t>(high * 16 + low));
    }
    return out;
}

template <typename T>
fnd::Data serialize(const T& object) {
    auto buffer = std::make_shared<AtMemoryBuffer>();
    AtBinaryProtocol protocol(buffer);
    object.write(protocol);
    return buffer->getBuffer();
}

template <typename T>
T parse(const fnd::Data& bytes) {
    auto buffer = std::make_shared<AtMemoryBuffer>(bytes);
    AtBinaryProtocol protocol(buffer);
    T object;
    object.read(protocol);
    return object;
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

} // namespace

EnvelopeReading readEnvelope(const fnd::Data& body) {
    EnvelopeReading reading;
    AnEnvelope envelope;
    try {
        envelope = parse<AnEnvelope>(body);
        envelope.validate();
    } catch (const AtException& e) {
        reading.failure = std::string("not an envelope: ") + e.what();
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
    const auto signature = fromHex(*envelope.signature());
    const auto guid = fromHex(*envelope.guid());
    if (!signature || signature->size() != 32 || !guid || guid->size() != 32) {
        reading.failure = "signature or GUID is not 32 bytes";
        return reading;
    }
    const fnd::Data& entity = *envelope.entity();
    // The GUID carries the entity's digest in its even bytes, mixed with the time.
    const auto digest = pcrypto::md5(entity);
    const auto ts = static_cast<uint32_t>(envelope.ts_secs());
    for (size_t k = 1; k < 15; ++k) {
        const auto mixed = static_cast<uint8_t>((*guid)[2 * k] ^ static_cast<uint8_t>(ts >> (8 * ((2 * k) % 4))));
        if (mixed != digest[k]) {
            reading.failure = "GUID does not match the entity";
            return reading;
        }
    }
    fnd::Data compressed = entity;
    if (reading.codex == 1) {
        auto plain =
            pcrypto::aes128CbcDecrypt(pcrypto::Bytes(signature->data() + 1, 16), pcrypto::Bytes(kIv, 16), entity);
        if (!plain) {
            reading.failure = "entity does not decrypt";
            return reading;
        }
        compressed = std::move(*plain);
    }
    if (envelope.length() <= 0 || envelope.length() > kMaxEntryBytes) {
        reading.failure = "stated length out of range";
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
    reading.logEntry = std::move(inflated);
    reading.ok = true;
    return reading;
}

struct Collector::Impl {
    CollectorConfig config;
    httplib::Server server;
    std::thread thread;
    std::atomic<int> port { 0 };
    std::atomic<int64_t> requests { 0 };

    mutable std::mutex storeMutex; // guards the database and the fields below
    sqlite3* db { nullptr };
    std::optional<StoredEnvelope> last;

    bool openStore();
    void exec(const char* sql) const;
    void insert(const char* sql, const std::vector<std::variant<int64_t, std::string>>& args) const;
    int64_t count(const char* table) const;
    void store(const EnvelopeReading& reading, const AtUALogEntry& entry);
    void refuse(const std::string& reason);
    void handle(const httplib::Request& request, httplib::Response& response);
    fnd::Data answer(int32_t code, const std::string& message) const;
};

bool Collector::Impl::openStore() {
    const std::string path = config.databasePath.empty() ? ":memory:" : config.databasePath;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        fnd::log("collector: cannot open " + path);
        return false;
    }
    exec("PRAGMA journal_mode=WAL;"
         "CREATE TABLE IF NOT EXISTS envelopes(id INTEGER PRIMARY KEY, app_key TEXT, serial INTEGER, codex INTEGER,"
         " received REAL);"
         "CREATE TABLE IF NOT EXISTS sessions(envelope INTEGER, session_id TEXT, start_ms INTEGER, end_ms INTEGER,"
         " duration_ms INTEGER);"
         "CREATE TABLE IF NOT EXISTS pages(envelope INTEGER, session_id TEXT, name TEXT, duration_ms INTEGER);"
         "CREATE TABLE IF NOT EXISTS events(envelope INTEGER, session_id TEXT, name TEXT, properties TEXT,"
         " duration_ms INTEGER, acc INTEGER, ts INTEGER);"
         "CREATE TABLE IF NOT EXISTS errors(envelope INTEGER, session_id TEXT, ts INTEGER, context TEXT);"
         "CREATE TABLE IF NOT EXISTS activations(envelope INTEGER, ts INTEGER);"
         "CREATE TABLE IF NOT EXISTS refused(received REAL, reason TEXT);");
    return true;
}

void Collector::Impl::exec(const char* sql) const {
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        fnd::log(std::string("collector: ") + (message ? message : "statement failed"));
    }
    sqlite3_free(message);
}

void Collector::Impl::insert(const char* sql, const std::vector<std::variant<int64_t, std::string>>& args) const {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) {
        fnd::log(std::string("collector: ") + sqlite3_errmsg(db));
        return;
    }
    for (size_t i = 0; i < args.size(); ++i) {
        const int index = static_cast<int>(i + 1);
        if (const auto* number = std::get_if<int64_t>(&args[i])) {
            sqlite3_bind_int64(statement, index, *number);
        } else {
            const auto& text = std::get<std::string>(args[i]);
            sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        }
    }
    if (sqlite3_step(statement) != SQLITE_DONE) {
        fnd::log(std::string("collector: ") + sqlite3_errmsg(db));
    }
    sqlite3_finalize(statement);
}

int64_t Collector::Impl::count(const char* table) const {
    const std::string sql = std::string("SELECT COUNT(*) FROM ") + table;
    sqlite3_stmt* statement = nullptr;
    int64_t n = 0;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
        n = sqlite3_column_int64(statement, 0);
    }
    sqlite3_finalize(statement);
    return n;
}

void Collector::Impl::store(const EnvelopeReading& reading, const AtUALogEntry& entry) {
    std::lock_guard lock(storeMutex);
    exec("BEGIN");
    insert("INSERT INTO envelopes(app_key, serial, codex, received) VALUES(?,?,?,?)",
           { reading.appKey, int64_t { reading.serial }, int64_t { reading.codex }, static_cast<int64_t>(fnd::now()) });
    const int64_t id = sqlite3_last_insert_rowid(db);
    if (entry.sessions()) {
        for (const auto& session : *entry.sessions()) {
            const std::string sessionId = session.id().value_or("");
            insert("INSERT INTO sessions VALUES(?,?,?,?,?)",
                   { id, sessionId, session.start_time(), session.end_time(), session.duration() });
            if (session.pages()) {
                for (const auto& page : *session.pages()) {
                    insert("INSERT INTO pages VALUES(?,?,?,?)",
                           { id, sessionId, page.page_name().value_or(""), page.duration() });
                }
            }
        }
    }
    if (entry.instant_msgs()) {
        for (const auto& message : *entry.instant_msgs()) {
            const std::string sessionId = message.id().value_or("");
            if (message.events()) {
                for (const auto& event : *message.events()) {
                    std::string properties;
                    if (event.properties()) {
                        for (const auto& [key, value] : *event.properties()) {
                            properties += key + "=" +
                                          (value.string_valueIsSet() ? value.string_value().value_or("")
                                                                     : std::to_string(value.long_value())) +
                                          ";";
                        }
                    }
                    insert("INSERT INTO events VALUES(?,?,?,?,?,?,?)",
                           { id, sessionId, event.name().value_or(""), properties, event.duration(),
                             int64_t { event.acc() }, event.ts() });
                }
            }
            if (message.errors()) {
                for (const auto& error : *message.errors()) {
                    insert("INSERT INTO errors VALUES(?,?,?,?)",
                           { id, sessionId, error.ts(), error.context().value_or("") });
                }
            }
        }
    }
    if (entry.activate_msg()) {
        insert("INSERT INTO activations VALUES(?,?)", { id, entry.activate_msg()->ts() });
    }
    exec("COMMIT");
    last = StoredEnvelope { reading.appKey, reading.serial, reading.codex, entry.description() };
}

void Collector::Impl::refuse(const std::string& reason) {
    fnd::log("collector: refused an upload: " + reason);
    std::lock_guard lock(storeMutex);
    insert("INSERT INTO refused VALUES(?,?)", { static_cast<int64_t>(fnd::now()), reason });
}

fnd::Data Collector::Impl::answer(int32_t code, const std::string& message) const {
    AtResponse response;
    response.setResp_code(code);
    response.setMsg(message);
    if (code == 1 && !config.imprint.empty()) {
        AtImprint imprint;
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
        imprint.setProperty(property);
        imprint.setVersion(config.imprintVersion);
        imprint.setChecksum(imprintChecksum(imprint));
        response.setImprint(imprint);
    }
    return serialize(response);
}

void Collector::Impl::handle(const httplib::Request& request, httplib::Response& response) {
    ++requests;
    auto reply = [&](int status, const fnd::Data& body, const char* type) {
        response.status = status;
        response.set_content(std::string(body.begin(), body.end()), type);
    };
    FailureMode mode;
    {
        std::lock_guard lock(storeMutex);
        mode = config.failure;
    }
    switch (mode) {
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
    if (request.get_header_value("Content-Type") != "envelope" || request.get_header_value("Msg-Type") != "envelope") {
        refuse("not an envelope upload");
        reply(400, answer(0, "not an envelope"), "application/x-tagged-binary");
        return;
    }
    const fnd::Data body(request.body.begin(), request.body.end());
    const EnvelopeReading reading = readEnvelope(body);
    if (!reading.ok) {
        refuse(reading.failure);
        reply(200, answer(0, reading.failure), "application/x-tagged-binary");
        return;
    }
    AtUALogEntry entry;
    try {
        entry = parse<AtUALogEntry>(reading.logEntry);
        entry.validate();
    } catch (const AtException& e) {
        refuse(std::string("log entry unreadable: ") + e.what());
        reply(200, answer(0, "log entry unreadable"), "application/x-tagged-binary");
        return;
    }
    store(reading, entry);
    reply(200, answer(1, "ok"), "application/x-tagged-binary");
}

Collector::Collector(CollectorConfig config) : m_impl(std::make_unique<Impl>()) {
    m_impl->config = std::move(config);
    m_impl->openStore();
}

Collector::~Collector() {
    stop();
    if (m_impl->db) {
        sqlite3_close(m_impl->db);
    }
}

bool Collector::start(int port) {
    Impl* impl = m_impl.get();
    impl->server.set_payload_max_length(kMaxBodyBytes);
    impl->server.set_read_timeout(5, 0);
    impl->server.set_write_timeout(5, 0);
    impl->server.set_keep_alive_max_count(10);
    impl->server.Post("/app_logs", [impl](const httplib::Request& request, httplib::Response& response) {
        impl->handle(request, response);
    });
    const int bound = port == 0 ? impl->server.bind_to_any_port("127.0.0.1")
                                : (impl->server.bind_to_port("127.0.0.1", port) ? port : -1);
    if (bound <= 0) {
        return false;
    }
    impl->port = bound;
    impl->thread = std::thread([impl] { impl->server.listen_after_bind(); });
    // The socket already listens; wait (bounded) until the loop runs, so stop() finds it.
    for (int i = 0; i < 2000 && !impl->server.is_running(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void Collector::stop() {
    if (m_impl->thread.joinable()) {
        m_impl->server.stop();
        m_impl->thread.join();
    }
}

int Collector::port() const {
    return m_impl->port;
}

void Collector::setFailureMode(FailureMode mode) {
    std::lock_guard lock(m_impl->storeMutex);
    m_impl->config.failure = mode;
}

void Collector::setImprint(std::map<std::string, std::string> imprint, int32_t version) {
    std::lock_guard lock(m_impl->storeMutex);
    m_impl->config.imprint = std::move(imprint);
    m_impl->config.imprintVersion = version;
}

CollectorCounts Collector::counts() const {
    std::lock_guard lock(m_impl->storeMutex);
    CollectorCounts counts;
    counts.envelopes = m_impl->count("envelopes");
    counts.sessions = m_impl->count("sessions");
    counts.pages = m_impl->count("pages");
    counts.events = m_impl->count("events");
    counts.errors = m_impl->count("errors");
    counts.activations = m_impl->count("activations");
    counts.refused = m_impl->count("refused");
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
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK) {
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

std::string Collector::summary() const {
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
