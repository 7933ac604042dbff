#include "tools/collector/Collector.h"

#include "analytics/AnEnvelope.h"
#include "analytics/wire/AtBinaryProtocol.h"
#include "analytics/wire/AtMemoryBuffer.h"
#include "analytics/wire/AtSchema.h"
#include "platform/crypto/Crypto.h"
#include "platform/foundation/Log.h"
#include "tests/support/Compression.h"
#include "tests/support/DatabaseDamage.h"
#include "tests/support/RawClient.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <array>
#include <filesystem>
#include <functional>
#include <thread>

using fwtest::RawClient;

namespace {

constexpr uint32_t kFirstTs = 0x01020304; // of the installation's first envelope
constexpr uint32_t kTs = 1700000000;      // of the envelopes sent here
constexpr uint8_t kIv[16] = { 0x3c, 0x07, 0xe2, 0x19, 0x0a, 0x6d, 0x4b, 0x58,
                              0xf1, 0xc0, 0x93, 0x2e, 0x7a, 0x15, 0x4d, 0x86 };

std::string md5Hex(const std::string& text) {
    auto digest = pcrypto::md5(pcrypto::bytesOf(text));
    return fnd::hexString(digest.data(), digest.size());
}

// A log entry with what every entry must carry.
AtUALogEntry baseEntry() {
    AtUALogEntry entry;
    entry.setClient_stats(AtClientStats());
    AtAppInfo app;
    app.setKey("app-key");
    app.setSdk_type(1);
    app.setSdk_version("3.6.7");
    app.setChannel("App Store");
    entry.setApp_info(app);
    entry.setDevice_info(AtDeviceInfo());
    entry.setMisc_info(AtMiscInfo());
    return entry;
}

AtUALogEntry entryWith(int sessions, int pagesEach, int events, int errors = 0) {
    AtUALogEntry entry = baseEntry();
    std::vector<AtSession> sessionList;
    for (int s = 0; s < sessions; ++s) {
        AtSession session;
        session.setId("s" + std::to_string(s));
        session.setStart_time(1000);
        session.setEnd_time(2000);
        session.setDuration(1000);
        std::vector<AtPage> pages;
        for (int p = 0; p < pagesEach; ++p) {
            AtPage page;
            page.setPage_name("page" + std::to_string(p));
            page.setDuration(1000);
            pages.push_back(page);
        }
        session.setPages(pages);
        sessionList.push_back(session);
    }
    entry.setSessions(sessionList);
    AtInstantMsg message;
    message.setId("s0");
    std::vector<AtEvent> eventList;
    for (int e = 0; e < events; ++e) {
        AtEvent event;
        event.setName("tap" + std::to_string(e));
        AtPropertyValue label;
        label.setString_value("label");
        event.setProperties(std::map<std::string, AtPropertyValue> { { "tap", label } });
        event.setTs(1700000000000);
        eventList.push_back(event);
    }
    message.setEvents(eventList);
    std::vector<AtError> errorList;
    for (int e = 0; e < errors; ++e) {
        AtError error;
        error.setTs(1700000000000);
        error.setContext("crash " + std::to_string(e));
        errorList.push_back(error);
    }
    message.setErrors(errorList);
    entry.setInstant_msgs(std::vector<AtInstantMsg> { message });
    return entry;
}

fnd::Data serialised(const AtUALogEntry& entry) {
    auto buffer = std::make_shared<AtMemoryBuffer>();
    AtBinaryProtocol protocol(buffer);
    entry.write(protocol);
    return buffer->getBuffer();
}

// An installation as the envelope rules build it: its identity digest, and its signature,
// the GUID of its first envelope made without a signature.
struct Installation {
    std::array<uint8_t, 16> identity {};
    std::array<uint8_t, 32> signature {};

    Installation() {
        for (size_t k = 0; k < 16; ++k) {
            identity[k] = static_cast<uint8_t>(0xa0 + k);
        }
        std::array<uint8_t, 16> firstEntity {};
        firstEntity.fill(0x5c);
        signature = guid(firstEntity, std::nullopt, kFirstTs);
    }

    std::array<uint8_t, 32> guid(const std::array<uint8_t, 16>& entityDigest,
                                 const std::optional<std::array<uint8_t, 32>>& withSignature, uint32_t ts) const {
        std::array<uint8_t, 32> bytes {};
        for (size_t k = 0; k < 16; ++k) {
            bytes[2 * k] = entityDigest[k];
            bytes[2 * k + 1] = identity[k];
        }
        for (size_t i : { 0, 1, 30, 31 }) {
            bytes[i] = withSignature ? (*withSignature)[i] : 0;
        }
        for (size_t i = 0; i < 32; ++i) {
            bytes[i] ^= static_cast<uint8_t>(ts >> (8 * (i % 4)));
        }
        return bytes;
    }
};

// The parts of one envelope, to be tampered with before it is serialised.
struct Envelope {
    std::string signature;
    int32_t serial { 1 };
    int32_t length { 0 };
    fnd::Data entity;
    std::array<uint8_t, 32> guid {};
    std::string checksum;
    int32_t codex { 0 };

    std::string guidText() const { return fnd::hexString(guid.data(), guid.size()); }
    void recomputeChecksum() {
        checksum =
            md5Hex(signature + std::to_string(serial) + std::to_string(kTs) + std::to_string(length) + guidText());
    }
    std::string bytes() const {
        AnEnvelope envelope;
        envelope.setVersion("V1.0");
        envelope.setAddress("app-key");
        envelope.setSignature(signature);
        envelope.setSerial_num(serial);
        envelope.setTs_secs(static_cast<int32_t>(kTs));
        envelope.setLength(length);
        envelope.setEntity(entity);
        envelope.setGuid(guidText());
        envelope.setChecksum(checksum);
        envelope.setCodex(codex);
        auto buffer = std::make_shared<AtMemoryBuffer>();
        AtBinaryProtocol protocol(buffer);
        envelope.write(protocol);
        fnd::Data data = buffer->getBuffer();
        return std::string(data.begin(), data.end());
    }
};

// With an identity digest, the GUID carries it in place of the one the signature recorded.
Envelope envelopeOf(const fnd::Data& entry, bool encrypt = false,
                    const std::optional<std::array<uint8_t, 16>>& identity = std::nullopt) {
    Installation installation;
    Envelope envelope;
    envelope.signature = fnd::hexString(installation.signature.data(), installation.signature.size());
    envelope.length = static_cast<int32_t>(entry.size());
    uLongf size = compressBound(static_cast<uLong>(entry.size()));
    envelope.entity.resize(size);
    compress(envelope.entity.data(), &size, entry.data(), static_cast<uLong>(entry.size()));
    envelope.entity.resize(size);
    if (encrypt) {
        envelope.entity = *pcrypto::aes128CbcEncrypt(pcrypto::Bytes(installation.signature.data() + 1, 16),
                                                     pcrypto::Bytes(kIv, 16), envelope.entity);
        envelope.codex = 1;
    }
    auto digest = pcrypto::md5(envelope.entity);
    std::array<uint8_t, 16> entityDigest {};
    std::copy(digest.begin(), digest.end(), entityDigest.begin());
    if (identity) {
        installation.identity = *identity;
    }
    envelope.guid = installation.guid(entityDigest, installation.signature, kTs);
    envelope.recomputeChecksum();
    return envelope;
}

struct Answer {
    int status { 0 };
    int32_t code { -1 };
    std::string message;
};

class CollectorTest : public ::testing::Test {
protected:
    void start(collector::CollectorConfig config = {}) {
        m_collector = std::make_unique<collector::Collector>(std::move(config));
        std::string problem;
        ASSERT_TRUE(m_collector->start(0, &problem)) << problem;
    }

    Answer upload(const std::string& body, const std::string& moreHeaders = {}) {
        RawClient client(m_collector->port());
        client.send(fwtest::httpRequest("POST", "/app_logs", body,
                                        "Msg-Type: envelope\r\nContent-Type: envelope\r\n" + moreHeaders));
        RawClient::Response response = client.readResponse();
        Answer answer { response.status, -1, {} };
        if (response.header("Content-Type") == "application/x-tagged-binary" && !response.body.empty()) {
            auto buffer = std::make_shared<AtMemoryBuffer>(fnd::Data(response.body.begin(), response.body.end()));
            AtBinaryProtocol protocol(buffer);
            AtResponse reply;
            reply.read(protocol);
            answer.code = reply.resp_code();
            answer.message = reply.msg().value_or("");
        }
        return answer;
    }

    fwtest::TempDir m_dir;
    std::unique_ptr<collector::Collector> m_collector;
};

} // namespace

TEST_F(CollectorTest, OnlyWholeAndUntamperedEnvelopesAreStored) {
    start();
    const fnd::Data entry = serialised(entryWith(1, 2, 3));
    struct Case {
        const char* name;
        bool encrypt;
        std::function<void(Envelope&)> tamper;
        bool stored;
    };
    const std::vector<Case> cases = {
        { "as built", false, [](Envelope&) {}, true },
        { "encrypted as built", true, [](Envelope&) {}, true },
        { "a checksum of other text", false, [](Envelope& e) { e.checksum = md5Hex("other"); }, false },
        { "an entity byte of the GUID, checksum recomputed", false,
          [](Envelope& e) {
              e.guid[6] ^= 1;
              e.recomputeChecksum();
          },
          false },
        { "an identity byte of the GUID, checksum recomputed", false,
          [](Envelope& e) {
              e.guid[7] ^= 1;
              e.recomputeChecksum();
          },
          false },
        { "a signature byte of the GUID, checksum recomputed", false,
          [](Envelope& e) {
              e.guid[31] ^= 1;
              e.recomputeChecksum();
          },
          false },
        { "the entity", false, [](Envelope& e) { e.entity[e.entity.size() / 2] ^= 1; }, false },
    };
    int64_t stored = 0;
    int64_t refused = 0;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        Envelope envelope = envelopeOf(entry, test.encrypt);
        test.tamper(envelope);
        Answer answer = upload(envelope.bytes());
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.code, test.stored ? 1 : 0) << answer.message;
        stored += test.stored;
        refused += !test.stored;
        collector::CollectorCounts counts = m_collector->counts();
        EXPECT_EQ(counts.envelopes, stored);
        EXPECT_EQ(counts.events, 3 * stored);
        EXPECT_EQ(counts.refused, refused);
    }
}

TEST_F(CollectorTest, ACodedUploadIsInflatedOnlyWithinTheBodyCap) {
    start();
    Answer stored =
        upload(fwtest::compressed(envelopeOf(serialised(entryWith(1, 1, 1))).bytes()), "Content-Encoding: gzip\r\n");
    EXPECT_EQ(stored.status, 200);
    EXPECT_EQ(stored.code, 1) << stored.message;
    // Eight megabytes of zeros in eight kilobytes, far past the body cap once inflated: the
    // inflating stops at the cap.
    Answer bomb = upload(fwtest::compressed(std::string(8 << 20, '\0')), "Content-Encoding: gzip\r\n");
    EXPECT_EQ(bomb.status, 413);
    EXPECT_EQ(bomb.code, 0);
    EXPECT_EQ(upload("abc", "Content-Encoding: br\r\n").status, 415);
    EXPECT_EQ(m_collector->counts().envelopes, 1);
}

// A backup restored on another phone keeps the installation's signature under a new vendor
// identifier: the GUID then carries the identity digest of the identifiers its entry names.
TEST_F(CollectorTest, AnotherIdentityIsTakenOnlyWhenTheEntryNamesIt) {
    start();
    AtUALogEntry entry = entryWith(1, 0, 1);
    AtDeviceInfo device;
    device.setDevice_id("shared-id");
    entry.setDevice_info(device);
    AtIdTracking tracking;
    tracking.setSnapshots(
        std::map<std::string, AtIdSnapshot> { { "idfv", AtIdSnapshot::initWithIdentity("NEW-VENDOR", 1, 2) } });
    entry.setId_tracking(tracking);
    auto identityOf = [](const std::string& text) {
        const auto digest = pcrypto::md5(pcrypto::bytesOf(text));
        std::array<uint8_t, 16> identity {};
        std::copy(digest.begin(), digest.end(), identity.begin());
        return identity;
    };
    struct Case {
        const char* name;
        std::string identityText; // vendor identifier, then shared identifier
        bool stored;
    };
    const Case cases[] = {
        { "the vendor identifier the entry names",
          "NEW-VENDOR"
          "shared-id",
          true },
        { "no vendor identifier", "shared-id", true },
        { "the all-zero vendor identifier",
          "00000000-0000-0000-0000-000000000000"
          "shared-id",
          true },
        { "a vendor identifier the entry does not name",
          "OLD-VENDOR"
          "shared-id",
          false },
        { "another shared identifier",
          "NEW-VENDOR"
          "other-id",
          false },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        for (bool encrypt : { false, true }) {
            Answer answer = upload(envelopeOf(serialised(entry), encrypt, identityOf(test.identityText)).bytes());
            EXPECT_EQ(answer.code, test.stored ? 1 : 0) << answer.message;
        }
    }
}

// A structure nested in an envelope, or in its entry, as deep as the caps let it (the body's
// 512 KiB; the entry's 4 MiB once inflated, a million levels) is refused unread, each level
// never a call deeper, and the collector goes on storing what comes next.
TEST_F(CollectorTest, NestingOfAnyDepthIsRefusedAndTheNextEnvelopeStored) {
    start();
    // Levels of a structure in a field that no schema reads, then their ends.
    auto nested = [](size_t depth) {
        std::string bytes;
        for (size_t i = 0; i < depth; ++i) {
            bytes += std::string("\x0C\x00\x63", 3);
        }
        return bytes + std::string(depth + 1, '\0');
    };
    const std::string entry = nested(1000000);
    const struct {
        const char* name;
        std::string body;
    } cases[] = {
        { "the envelope", nested(131000) },
        { "the entry", envelopeOf(fnd::Data(entry.begin(), entry.end())).bytes() },
    };
    int64_t refused = 0;
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        Answer answer = upload(test.body);
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.code, 0) << answer.message;
        EXPECT_EQ(m_collector->counts().refused, ++refused);
    }
    EXPECT_EQ(upload(envelopeOf(serialised(entryWith(1, 1, 1))).bytes()).code, 1);
    EXPECT_EQ(m_collector->counts().envelopes, 1);
}

TEST_F(CollectorTest, EntriesBeyondTheRecordCapsAreRefusedUnstored) {
    collector::CollectorConfig config;
    config.caps.sessions = 3;
    config.caps.pages = 6;
    config.caps.events = 5;
    config.caps.errors = 2;
    config.caps.elements = 200;
    start(config);
    // An entry with many more records than a client sends: 200,000 events with nothing
    // in them, a few hundred bytes compressed.
    auto emptyEvents = [](int32_t count) {
        auto buffer = std::make_shared<AtMemoryBuffer>();
        AtBinaryProtocol protocol(buffer);
        fnd::Data base = serialised(baseEntry());
        base.pop_back(); // the entry's STOP: more fields follow
        protocol.writeFieldBegin("instant_msgs", AtType::List, 6);
        protocol.writeListBegin(AtType::Struct, 1);
        protocol.writeFieldBegin("id", AtType::String, 1);
        protocol.writeString("s");
        protocol.writeFieldBegin("events", AtType::List, 3);
        protocol.writeListBegin(AtType::Struct, count);
        for (int32_t i = 0; i < count; ++i) {
            protocol.writeFieldStop();
        }
        protocol.writeFieldStop();
        protocol.writeFieldStop();
        fnd::Data tail = buffer->getBuffer();
        base.insert(base.end(), tail.begin(), tail.end());
        return base;
    };
    // A container no record cap looks at: identity journals.
    auto journals = [](int count) {
        AtUALogEntry entry = baseEntry();
        AtIdTracking tracking;
        tracking.setSnapshots(std::map<std::string, AtIdSnapshot> {});
        std::vector<AtIdJournal> list(static_cast<size_t>(count));
        for (auto& journal : list) {
            journal.setDomain("idfv");
            journal.setNew_id("x");
            journal.setTs(1);
        }
        tracking.setJournals(list);
        entry.setId_tracking(tracking);
        return serialised(entry);
    };
    struct Case {
        const char* name;
        fnd::Data entry;
        bool stored;
    };
    const std::vector<Case> cases = {
        { "every cap reached at once", serialised(entryWith(3, 2, 5, 2)), true },
        { "sessions at their cap", serialised(entryWith(3, 0, 0)), true },
        { "one session too many", serialised(entryWith(4, 0, 0)), false },
        { "pages at their cap", serialised(entryWith(1, 6, 0)), true },
        { "one page too many", serialised(entryWith(1, 7, 0)), false },
        { "events at their cap", serialised(entryWith(1, 0, 5)), true },
        { "one event too many", serialised(entryWith(1, 0, 6)), false },
        { "crash records at their cap", serialised(entryWith(1, 0, 0, 2)), true },
        { "one crash record too many", serialised(entryWith(1, 0, 0, 3)), false },
        { "200,000 empty events", emptyEvents(200000), false },
        { "journals at the element cap", journals(200), true },
        { "journals beyond the element cap", journals(201), false },
    };
    int64_t stored = 0;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        Answer answer = upload(envelopeOf(test.entry).bytes());
        EXPECT_EQ(answer.code, test.stored ? 1 : 0) << answer.message;
        EXPECT_EQ(answer.status, test.stored ? 200 : 413); // beyond a cap: to be sent in smaller envelopes
        stored += test.stored;
        EXPECT_EQ(m_collector->counts().envelopes, stored);
    }
    const collector::CollectorCounts counts = m_collector->counts();
    EXPECT_EQ(counts.sessions, 3 + 3 + 1 + 1 + 1);
    EXPECT_EQ(counts.pages, 6 + 6);
    EXPECT_EQ(counts.events, 5 + 5);
    EXPECT_EQ(counts.errors, 2 + 2);
}

TEST_F(CollectorTest, AnUploadThatCannotBeStoredIsAnswered500AndNothingOfItStays) {
    collector::CollectorConfig config;
    config.databasePath = m_dir.file("collector.db");
    config.maxDatabaseBytes = 256 * 1024;
    start(config);
    // Each upload holds a long event label; the database fills after a few.
    AtUALogEntry entry = entryWith(1, 1, 1);
    AtPropertyValue label;
    label.setString_value(std::string(60000, 'x'));
    (*entry.instant_msgs())[0].events()->at(0).setProperties(
        std::map<std::string, AtPropertyValue> { { "tap", label } });
    int acknowledged = 0;
    Answer answer;
    for (int i = 0; i < 20; ++i) {
        (*entry.instant_msgs())[0].events()->at(0).setName("tap" + std::to_string(i)); // an envelope of its own
        answer = upload(envelopeOf(serialised(entry)).bytes());
        if (answer.status != 200) {
            break;
        }
        EXPECT_EQ(answer.code, 1);
        ++acknowledged;
    }
    EXPECT_EQ(answer.status, 500);
    EXPECT_EQ(answer.code, 0);
    EXPECT_GT(acknowledged, 0);
    collector::CollectorCounts counts = m_collector->counts();
    EXPECT_EQ(counts.envelopes, acknowledged);
    EXPECT_EQ(counts.events, acknowledged);
    EXPECT_EQ(counts.sessions, acknowledged);
}

// A client sends an envelope again when the answer to it was lost after it was stored (a
// cut connection, a time-out): every upload of it is acknowledged, and it is stored once,
// however many arrive at once.
TEST_F(CollectorTest, AnEnvelopeSentAgainIsAcknowledgedAndStoredOnce) {
    start();
    const std::string first = envelopeOf(serialised(entryWith(1, 2, 3))).bytes();
    const std::string second = envelopeOf(serialised(entryWith(1, 2, 3)), true).bytes();
    for (const std::string* body : { &first, &first }) {
        Answer answer = upload(*body);
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.code, 1) << answer.message;
    }
    std::vector<Answer> answers(8);
    {
        std::vector<std::thread> senders;
        for (Answer& answer : answers) {
            senders.emplace_back([&] { answer = upload(second); });
        }
        for (std::thread& sender : senders) {
            sender.join();
        }
    }
    for (const Answer& answer : answers) {
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.code, 1) << answer.message;
    }
    const collector::CollectorCounts counts = m_collector->counts();
    EXPECT_EQ(counts.envelopes, 2);
    EXPECT_EQ(counts.sessions, 2);
    EXPECT_EQ(counts.pages, 2 * 2);
    EXPECT_EQ(counts.events, 2 * 3);
    EXPECT_EQ(counts.refused, 0);
}

// The database of an older collector, whose envelopes had no identity kept, is taken over
// with what it holds.
TEST_F(CollectorTest, AnOlderDatabaseKeepsItsRowsAndStoresEachEnvelopeOnce) {
    collector::CollectorConfig config;
    config.databasePath = m_dir.file("collector.db");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(config.databasePath.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TABLE envelopes(id INTEGER PRIMARY KEY, app_key TEXT, serial INTEGER,"
                           " codex INTEGER, received REAL);"
                           "CREATE TABLE events(envelope INTEGER, session_id TEXT, name TEXT, properties TEXT,"
                           " duration_ms INTEGER, acc INTEGER, ts INTEGER);"
                           "INSERT INTO envelopes VALUES(1, 'app-key', 1, 0, 0), (2, 'app-key', 2, 0, 0);"
                           "INSERT INTO events VALUES(1, 's0', 'older', '{}', 0, 0, 0);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    start(config);
    EXPECT_EQ(m_collector->counts().envelopes, 2);
    const std::string body = envelopeOf(serialised(entryWith(1, 0, 1))).bytes();
    EXPECT_EQ(upload(body).code, 1);
    EXPECT_EQ(upload(body).code, 1);
    EXPECT_EQ(m_collector->counts().envelopes, 3);
    EXPECT_EQ(m_collector->eventNames(), (std::vector<std::string> { "older", "tap0" }));
}

// So does a FIFO (or anything else but a regular file) in the place of the database or of one
// of SQLite's files beside it, at once and named. Before, a FIFO journal held the start for
// ever (SQLite's look for a leftover journal opens it and waits for a writer).
TEST_F(CollectorTest, ADatabaseThatCannotBeOpenedKeepsItFromStarting) {
    std::vector<std::pair<std::string, std::string>> cases = { { "missing/collector.db", "collector.db" } };
    for (const char* suffix : { "", "-journal", "-wal", "-shm" }) {
        cases.emplace_back(std::string("fifo") + suffix + "/collector.db", std::string("collector.db") + suffix);
    }
    for (const auto& [database, named] : cases) {
        SCOPED_TRACE(database);
        const std::filesystem::path path = m_dir.file(database);
        if (database.rfind("fifo", 0) == 0) {
            // A database with rows, whose journal SQLite looks into.
            std::filesystem::create_directory(path.parent_path());
            sqlite3* db = nullptr;
            ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
            ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t(x); INSERT INTO t VALUES(1)", nullptr, nullptr, nullptr),
                      SQLITE_OK);
            sqlite3_close(db);
            std::filesystem::remove(path.parent_path() / named);
            fwtest::makeNotAFile((path.parent_path() / named).string(), fwtest::NotAFile::Fifo);
        }
        collector::CollectorConfig config;
        config.databasePath = path.string();
        auto server = std::make_shared<collector::Collector>(config);
        auto problem = std::make_shared<std::string>();
        ASSERT_TRUE(fwtest::endsWithinWatchdog([server, problem] { EXPECT_FALSE(server->start(0, problem.get())); }));
        EXPECT_NE(problem->find((path.parent_path() / named).string()), std::string::npos) << *problem;
        EXPECT_EQ(server->port(), 0);
    }
}

// A damaged database keeps the collector from starting (and --summary from counting), in one
// line naming the file, and is left as it is, with nothing made beside it (the refusals once
// made a -wal and a -shm beside most of these). Before, each of these but the page size
// started on it without a word (the one cut to a byte made anew), and the summary counted 0
// envelopes where their index was damaged.
TEST_F(CollectorTest, ADamagedDatabaseIsRefusedAndLeftAsItIs) {
    collector::CollectorConfig config;
    config.databasePath = m_dir.file("whole.db");
    start(config);
    for (int i = 0; i < 40; ++i) {
        ASSERT_EQ(upload(envelopeOf(serialised(entryWith(1, 1, i + 1))).bytes()).code, 1);
    }
    m_collector.reset(); // closed: everything is in the file
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(config.databasePath.c_str(), &db), SQLITE_OK);
    auto numberOf = [&](const char* sql) {
        sqlite3_stmt* statement = nullptr;
        uint32_t number = 0;
        if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW) {
            number = static_cast<uint32_t>(sqlite3_column_int64(statement, 0));
        }
        sqlite3_finalize(statement);
        return number;
    };
    const uint32_t envelopes = numberOf("SELECT rootpage FROM sqlite_master WHERE name = 'envelopes'");
    const uint32_t events = numberOf("SELECT rootpage FROM sqlite_master WHERE name = 'events'");
    // A leaf of the index: its root when it has one page, else one beyond it.
    const uint32_t guidLeaf =
        numberOf("SELECT pageno FROM dbstat WHERE name = 'envelopes_by_guid' AND pagetype = 'leaf' LIMIT 1");
    sqlite3_close(db);
    ASSERT_GT(envelopes * events * guidLeaf, 0u);
    const auto kinds = fwtest::damageToRefuse({ { "the envelopes", envelopes }, { "the events", events } },
                                              { { "the envelopes' index", guidLeaf } }, 97);
    for (const auto& [name, damage] : kinds) {
        SCOPED_TRACE(name);
        fwtest::TempDir caseDir;
        config.databasePath = caseDir.file("collector.db");
        std::filesystem::copy_file(m_dir.file("whole.db"), config.databasePath);
        damage(config.databasePath);
        const std::string damaged = fwtest::readFile(config.databasePath);

        collector::Collector server(config);
        std::string problem, summaryProblem;
        EXPECT_FALSE(server.start(0, &problem));
        EXPECT_FALSE(collector::Collector(config).summary(&summaryProblem));
        for (const std::string& line : { problem, summaryProblem }) {
            EXPECT_NE(line.find(config.databasePath + " is damaged"), std::string::npos) << line;
            EXPECT_EQ(line.find('\n'), std::string::npos) << line;
        }
        server.stop();
        EXPECT_TRUE(fwtest::readFile(config.databasePath) == damaged) << "written to";
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(caseDir.path()), {}), 1) << "a file made beside it";
    }
}

// A kill -9 leaves the last uploads in the -wal beside the database file: the next start
// takes them up, it does not refuse them, and an envelope among them sent again is stored
// once.
TEST_F(CollectorTest, AStartAfterACrashTakesUpWhatTheWalHolds) {
    collector::CollectorConfig config;
    config.databasePath = m_dir.file("collector.db");
    start(config);
    const std::string last = envelopeOf(serialised(entryWith(1, 1, 3))).bytes();
    for (const std::string& body : { envelopeOf(serialised(entryWith(1, 1, 1))).bytes(),
                                     envelopeOf(serialised(entryWith(1, 1, 2))).bytes(), last }) {
        ASSERT_EQ(upload(body).code, 1);
    }
    // The files as they are while it runs are what a kill -9 leaves.
    fwtest::TempDir crashed;
    for (const char* suffix : { "", "-wal", "-shm" }) {
        std::filesystem::copy_file(config.databasePath + suffix, crashed.file("collector.db") + suffix);
    }
    ASSERT_GT(std::filesystem::file_size(crashed.file("collector.db-wal")), 0u);
    m_collector.reset();

    config.databasePath = crashed.file("collector.db");
    start(config);
    EXPECT_EQ(m_collector->counts().envelopes, 3);
    EXPECT_EQ(upload(last).code, 1);
    EXPECT_EQ(m_collector->counts().envelopes, 3);
    EXPECT_EQ(m_collector->counts().events, 1 + 2 + 3);
}

// Over many seeds, damage over the files a kill -9 left (uploads in the file, the last ones in
// the -wal): each start takes up every row SQLite reads from them, or refuses with every file
// as it was and none made. Before, a file cut to 0 or 1 byte lost its -wal (at 0 the collector
// started on an empty database), and refusals made a -wal and a -shm or rewrote the -shm.
TEST_F(CollectorTest, ADamagedDatabaseACrashLeftIsTakenUpWholeOrLeftAsItIs) {
    collector::CollectorConfig config;
    config.databasePath = m_dir.file("crashed.db");
    config.http.workers = 1; // enough for the uploads here, and each of the many starts is quicker
    config.http.loops = 1;
    start(config);
    for (int i = 0; i < 30; ++i) {
        ASSERT_EQ(upload(envelopeOf(serialised(entryWith(1, 2, i + 1))).bytes()).code, 1);
    }
    m_collector.reset(); // closed: everything is in the file
    start(config);
    for (int i = 30; i < 33; ++i) {
        ASSERT_EQ(upload(envelopeOf(serialised(entryWith(1, 2, i + 1))).bytes()).code, 1);
    }
    const fwtest::DatabaseFiles crashLeft = fwtest::readDatabaseFiles(config.databasePath); // as a kill -9 leaves them
    m_collector.reset();

    fwtest::expectEveryDamagedStartWholeOrUntouched(crashLeft, 150, [&](const std::string& path) {
        config.databasePath = path;
        collector::Collector server(config);
        std::string problem;
        const bool started = server.start(0, &problem);
        server.stop();
        return started ? std::nullopt : std::optional<std::string>(problem);
    });
}

TEST_F(CollectorTest, RefusalsAreCountedPerClientNotKeptOneByOne) {
    collector::CollectorConfig config;
    config.databasePath = m_dir.file("collector.db");
    start(config);
    fnd::LogCapture log;
    Envelope tampered = envelopeOf(serialised(entryWith(1, 1, 1)));
    tampered.checksum = md5Hex("other");
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(upload(tampered.bytes()).code, 0);
    }
    EXPECT_EQ(m_collector->counts().refused, 40);
    m_collector->stop();
    EXPECT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(log.contains("refused 1 upload(s) from 127.0.0.1, the last: checksum mismatch"));

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(config.databasePath.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT client, count FROM refusals", -1, &statement, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)), "127.0.0.1");
    EXPECT_EQ(sqlite3_column_int64(statement, 1), 40);
    EXPECT_EQ(sqlite3_step(statement), SQLITE_DONE);
    sqlite3_finalize(statement);
    sqlite3_close(db);

    // The count outlives the collector.
    collector::Collector again(config);
    EXPECT_EQ(again.counts().refused, 0); // not opened yet
    ASSERT_TRUE(again.summary());
    EXPECT_NE(again.summary()->find("refused uploads: 40"), std::string::npos) << *again.summary();
}
