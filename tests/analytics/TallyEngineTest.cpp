#include "EngineTestSupport.h"

#include "analytics/AnUtil.h"
#include "analytics/AnWorkDispatch.h"
#include "analytics/TallyCacheFile.h"
#include "analytics/TallyEnvelope.h"
#include "analytics/TallyHandOver.h"
#include "analytics/TallyWire.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/KeyedArchive.h"

#include <filesystem>
#include <functional>
#include <sys/stat.h>

namespace {

using antest::kAppKey;

class TallyEngineTest : public antest::EngineTest {};

TEST_F(TallyEngineTest, ALaunchWithPagesEventsAndAnErrorReachesTheCollector) {
    startApp();
    // The first start posts the activation at once.
    ASSERT_EQ(m_collector->counts().activations, 1);
    ASSERT_EQ(m_collector->counts().envelopes, 1);

    Tally::beginLogPageView("home");
    advance(5);
    Tally::endLogPageView("home");
    Tally::beginLogPageView("wallet");
    advance(3);
    Tally::endLogPageView("wallet");
    Tally::event("tap");
    Tally::event("pay", "coins");
    Tally::event("gift", TallyAttributes { { "kind", std::string("coin") } });
    auto error = std::make_shared<AnError>();
    error->context = "something broke";
    AnWorkDispatch::sendEvent(error, AnEventType::Error);
    // As a crash records it: errors come back from the cache file for this version only.
    TallyConfig::setConfigure(fnd::DefaultsValue(AnUtil::appVersionString()), "AnAppVersion");
    settle();
    EXPECT_EQ(m_collector->counts().events, 0); // policy "at launch": nothing goes out yet

    post(ui::kApplicationWillResignActiveNotification);
    settle();
    advance(2);
    post(ui::kApplicationDidBecomeActiveNotification);
    settle();

    const auto counts = m_collector->counts();
    EXPECT_EQ(counts.envelopes, 2);
    EXPECT_EQ(counts.sessions, 1);
    EXPECT_EQ(counts.pages, 2);
    EXPECT_EQ(counts.events, 3);
    EXPECT_EQ(counts.errors, 1);
    EXPECT_EQ(counts.activations, 1); // reported once
    EXPECT_EQ(m_collector->eventNames(), (std::vector<std::string> { "tap", "pay", "gift" }));
    EXPECT_EQ(m_collector->errorContexts(), std::vector<std::string> { "something broke" });
    const auto last = m_collector->lastEnvelope();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->appKey, kAppKey);
    EXPECT_NE(last->logEntryDescription.find("page_name:\"wallet\",duration:3000"), std::string::npos);
    EXPECT_NE(last->logEntryDescription.find("duration:8000"), std::string::npos); // the session
    EXPECT_TRUE(TallyUtility::envelopeFiles().empty());
    EXPECT_EQ(TallyConfig::integerWithKey("anSuccessfulRequests"), 2);
}

TEST_F(TallyEngineTest, SessionsFollowBackgroundAndForeground) {
    startApp();
    const std::string first = TallyInternal::sharedInstance().sessionID();
    advance(10);
    post(ui::kApplicationWillResignActiveNotification);
    settle();
    EXPECT_EQ(TallySession::sharedInstance().sessionStatus(), 2);
    EXPECT_TRUE(TallySession::sharedInstance().appInBackGround());
    // A record made in the background waits for the next session, and is not lost.
    Tally::event("background");
    settle();
    advance(2);
    post(ui::kApplicationDidBecomeActiveNotification);
    settle();
    EXPECT_NE(TallyInternal::sharedInstance().sessionID(), first); // no continuation, however short
    EXPECT_EQ(m_collector->eventNames(), std::vector<std::string> { "background" });
    const auto last = m_collector->lastEnvelope();
    ASSERT_TRUE(last);
    EXPECT_NE(last->logEntryDescription.find("id:\"" + first + "\""), std::string::npos);
    EXPECT_NE(last->logEntryDescription.find("duration:10000"), std::string::npos);

    // A session of three hours reports three hours.
    advance(3 * 3600);
    post(ui::kApplicationWillResignActiveNotification);
    settle();
    post(ui::kApplicationDidBecomeActiveNotification);
    settle();
    EXPECT_NE(m_collector->lastEnvelope()->logEntryDescription.find("duration:10800000"), std::string::npos);
}

TEST_F(TallyEngineTest, ASecondActivationClosesTheRunningSession) {
    startApp();
    const std::string first = TallyInternal::sharedInstance().sessionID();
    advance(4);
    post(ui::kApplicationDidBecomeActiveNotification); // without a resign before it
    settle();
    EXPECT_NE(TallyInternal::sharedInstance().sessionID(), first);
    // The new session's start sent the first one's record.
    EXPECT_EQ(m_collector->counts().sessions, 1);
    EXPECT_NE(m_collector->lastEnvelope()->logEntryDescription.find("id:\"" + first + "\""), std::string::npos);
    EXPECT_NE(m_collector->lastEnvelope()->logEntryDescription.find("duration:4000"), std::string::npos);
}

TEST_F(TallyEngineTest, TerminateAfterResignClosesTheSessionOnce) {
    startApp();
    Tally::event("e");
    settle();
    post(ui::kApplicationWillResignActiveNotification);
    settle();
    const std::string cache = TallyUtility::cacheFilePath();
    ASSERT_TRUE(fnd::FileManager::fileExists(cache));
    const auto saved = fwtest::readFile(cache);
    post(ui::kApplicationWillTerminateNotification);
    settle();
    // Nothing new to keep: the file written at the resign stays as it was.
    EXPECT_EQ(fwtest::readFile(cache), saved);
    EXPECT_EQ(TallyInternal::sharedInstance().terminates.size(), 1u);
}

TEST_F(TallyEngineTest, CacheFileCarriesRecordsAcrossARestart) {
    startApp();
    Tally::event("before-restart");
    settle();
    post(ui::kApplicationWillResignActiveNotification);
    settle();
    m_collector->setFailureMode(collector::FailureMode::Status500);
    Tally::resetForTesting(); // the process ends
    startApp();
    EXPECT_TRUE(TallyInternal::sharedInstance().events.empty()); // packed into an envelope file
    ASSERT_EQ(TallyUtility::envelopeFiles().size(), 1u);         // kept: the collector failed
    m_collector->setFailureMode(collector::FailureMode::None);
    post(ui::kApplicationWillResignActiveNotification);
    settle();
    for (int round = 0; round < 2; ++round) { // the sign-in's envelope first, then the rest
        post(ui::kApplicationDidBecomeActiveNotification);
        settle();
        post(ui::kApplicationWillResignActiveNotification);
        settle();
    }
    EXPECT_EQ(m_collector->eventNames(), std::vector<std::string> { "before-restart" });
    EXPECT_TRUE(TallyUtility::envelopeFiles().empty());
}

// Records made in the background after the resign saved the cache file are saved again at
// the terminate: added to the file that no start has read yet, not in its place.
TEST_F(TallyEngineTest, ASecondSaveAddsToTheUnreadCacheFile) {
    startApp();
    Tally::event("before-resign");
    settle();
    post(ui::kApplicationWillResignActiveNotification);
    settle();
    Tally::event("in-background");
    settle();
    post(ui::kApplicationWillTerminateNotification);
    settle();
    Tally::resetForTesting();
    startApp();
    EXPECT_EQ(m_collector->eventNames(), (std::vector<std::string> { "before-resign", "in-background" }));
}

// Offline, every session's end adds its record to the cache file and leaves what the file
// held as it was; a later start sends them all, once.
TEST_F(TallyEngineTest, ASessionsEndAddsToTheCacheFileWithoutWritingItOver) {
    antest::deviceSettings(R"("model": "iPhone7,2", "interfaces": [])");
    startApp();
    const std::string cache = TallyUtility::cacheFilePath();
    std::string before;
    for (int session = 0; session < 3; ++session) {
        Tally::event("offline-" + std::to_string(session));
        settle();
        post(ui::kApplicationWillResignActiveNotification);
        settle();
        const std::string after = fwtest::readFile(cache);
        EXPECT_GT(after.size(), before.size()) << session;
        EXPECT_EQ(after.substr(0, before.size()), before) << session;
        before = after;
        post(ui::kApplicationDidBecomeActiveNotification);
        settle();
    }
    antest::deviceSettings(antest::kTestDevice);
    Tally::resetForTesting();
    startApp();
    EXPECT_EQ(m_collector->eventNames(), (std::vector<std::string> { "offline-0", "offline-1", "offline-2" }));
    EXPECT_EQ(m_collector->counts().sessions, 3);
    EXPECT_FALSE(fnd::FileManager::fileExists(cache));
}

// A save that a kill or a crash cut short, wherever, or damage to the file costs only the
// records it touches: the next start reads every whole record before it, and its own save
// goes where the whole ones end (or writes the file anew).
TEST_F(TallyEngineTest, ASaveCutShortLosesNoEarlierRecord) {
    const std::string cache = TallyUtility::cacheFilePath();
    auto save = [](const std::string& name, const std::string& label = "") {
        auto event = std::make_shared<AnEvent>();
        event->event_id = name;
        event->label = label;
        TallyInternal::sharedInstance().events.push_back(event);
        ASSERT_TRUE(TallyInternal::sharedInstance().archiveCacheToFile());
    };
    save("kept");
    const size_t kept = fnd::FileManager::fileSize(cache).valueOr(0);
    save("last", std::string(600, 'l')); // across the end of the file's first block
    const std::string whole = fwtest::readFile(cache);
    ASSERT_GT(whole.size(), kept);
    struct Case {
        std::string bytes;
        std::vector<std::string> read;
        bool damaged = true; // kept aside for a look
    };
    std::vector<Case> cases;
    // Cut within the last record's length, checksum and kind, within its archive, and
    // before its last byte; and cut with zeros in place of what was not written, from the
    // start of a block of the file on, where a file system leaves them after a power cut.
    // None of it is damage: the last save never finished.
    for (size_t length : { kept, kept + 1, kept + 4, kept + 7, kept + 8, kept + 9, kept + 10, (kept + whole.size()) / 2,
                           whole.size() - 1 }) {
        cases.push_back({ whole.substr(0, length), { "kept" }, false });
    }
    ASSERT_LT(kept + 13, 512u) << "the last record starts in the first block";
    cases.push_back({ whole.substr(0, 512) + std::string(whole.size() - 512, '\0'), { "kept" }, false });
    cases.push_back({ whole.substr(0, 512) + std::string(4096, '\0'), { "kept" }, false });
    auto changed = [&](std::initializer_list<size_t> at) {
        std::string bytes = whole;
        for (size_t i : at) {
            bytes[i] ^= 0x20;
        }
        return bytes;
    };
    cases.push_back({ changed({ whole.size() - 3 }), { "kept" } }); // a byte of the last record's archive
    // A letter of the last record's name: the archive still reads, the checksum does not hold.
    ASSERT_GT(whole.rfind("last"), kept);
    cases.push_back({ changed({ whole.rfind("last") + 1 }), { "kept" } });
    // The zeros some file systems leave after a crash in place of what was being written.
    cases.push_back({ whole + std::string(8, '\0'), { "kept", "last" }, false });
    cases.push_back({ whole + std::string(64, '\0'), { "kept", "last" }, false });
    // Zeros within a block, at the end of the file, are not what a file system leaves.
    ASSERT_EQ((whole.size() - 20) / 512, (whole.size() - 1) / 512);
    cases.push_back({ whole.substr(0, whole.size() - 20) + std::string(20, '\0'), { "kept" } });
    // The file's mark changed: the frames after it carry their own lengths and checksums.
    cases.push_back({ changed({ 0 }), { "kept", "last" } });
    cases.push_back({ changed({ 7 }), { "kept", "last" } });
    // The mark and the first record's checksum changed: the record after them is read.
    cases.push_back({ changed({ 0, 12 }), { "last" } });
    // Nothing readable: the file is kept aside, the one before it replaced.
    cases.push_back({ std::string(whole.size(), 'x'), {} });
    const std::string aside = TallyCacheFile::damagedPath(cache);
    const std::string asideName = std::filesystem::path(aside).filename();
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bytes.size() << " bytes");
        Tally::resetForTesting();
        for (const auto& [name, bytes] : antest::copiesKeptAside(cache)) {
            std::filesystem::remove(std::filesystem::path(cache).parent_path() / name);
        }
        fwtest::writeFile(cache, c.bytes);
        EXPECT_EQ(antest::eventNamesAfterRestart(), c.read);
        if (c.damaged) {
            EXPECT_EQ(antest::copiesKeptAside(cache), (std::map<std::string, std::string> { { asideName, c.bytes } }));
            struct stat info {};
            ASSERT_EQ(::stat(aside.c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 0777, 0600u);
        } else {
            EXPECT_EQ(antest::copiesKeptAside(cache), (std::map<std::string, std::string> {}));
        }
        Tally::resetForTesting(); // this time a save comes before any start folds it back
        save("after");
        auto expected = c.read;
        expected.push_back("after");
        EXPECT_EQ(antest::eventNamesAfterRestart(), expected);
    }
}

// A hundred events wait in the cache file, each from a save of its own; a letter of the
// first one's name changes on disk. The next start sends the other ninety-nine.
TEST_F(TallyEngineTest, ADamagedRecordInTheCacheFileCostsOnlyItself) {
    auto& engine = TallyInternal::sharedInstance();
    for (int i = 0; i < 100; ++i) {
        auto event = std::make_shared<AnEvent>();
        event->event_id = "waiting-" + std::to_string(i);
        engine.events.push_back(event);
        ASSERT_TRUE(engine.archiveCacheToFile());
    }
    const std::string cache = TallyUtility::cacheFilePath();
    std::string bytes = fwtest::readFile(cache);
    const size_t first = bytes.find("waiting-0");
    ASSERT_NE(first, std::string::npos);
    bytes[first] = 'W';
    fwtest::writeFile(cache, bytes);
    Tally::resetForTesting();
    startApp();
    const auto names = m_collector->eventNames();
    ASSERT_EQ(names.size(), 99u);
    EXPECT_EQ(names.front(), "waiting-1");
    EXPECT_EQ(names.back(), "waiting-99");
    EXPECT_FALSE(fnd::FileManager::fileExists(cache));
}

// A cache file of the earlier format (a property list of keyed archives) is read, and
// written over in the journal form at the next save.
TEST_F(TallyEngineTest, ACacheFileOfTheEarlierFormatIsRead) {
    auto writeEarlierFormat = [](const std::map<std::string, std::vector<AnRecord>>& entries) {
        fnd::DefaultsValue::Dictionary body;
        for (const auto& [key, records] : entries) {
            body.insert_or_assign(key, fnd::DefaultsValue(*archiveRecords(records)));
        }
        fnd::DefaultsValue::Dictionary root;
        root.insert_or_assign("body", fnd::DefaultsValue(std::move(body)));
        ASSERT_FALSE(
            fnd::writePropertyListFile(fnd::DefaultsValue(std::move(root)), TallyUtility::cacheFilePath(), 0600));
    };
    auto eventNamed = [](const std::string& name) {
        auto event = std::make_shared<AnEvent>();
        event->event_id = name;
        return event;
    };
    auto session = std::make_shared<AnTerminate>(5);
    session->session_id = "S";
    writeEarlierFormat({ { "event", { eventNamed("earlier") } }, { "terminate", { session } } });
    startApp();
    EXPECT_EQ(m_collector->eventNames(), std::vector<std::string> { "earlier" });
    EXPECT_EQ(m_collector->counts().sessions, 1);

    Tally::resetForTesting();
    writeEarlierFormat({ { "event", { eventNamed("earlier") } } });
    TallyInternal::sharedInstance().loadCache();
    TallyInternal::sharedInstance().events.push_back(eventNamed("later"));
    ASSERT_TRUE(TallyInternal::sharedInstance().archiveCacheToFile());
    EXPECT_EQ(fwtest::readFile(TallyUtility::cacheFilePath()).rfind("TALLYJ1\n", 0), 0u);
    Tally::resetForTesting();
    auto& engine = TallyInternal::sharedInstance();
    engine.loadCache();
    ASSERT_EQ(engine.events.size(), 2u);
    EXPECT_EQ(dynamic_cast<AnEvent&>(*engine.events[0]).event_id, "earlier");
    EXPECT_EQ(dynamic_cast<AnEvent&>(*engine.events[1]).event_id, "later");
}

TEST_F(TallyEngineTest, TimedEventsAndPages) {
    startApp();
    auto& engine = TallyInternal::sharedInstance();
    Tally::beginEvent("load", "a");
    advance(1);
    Tally::beginEvent("load", "a");
    advance(2);
    Tally::endEvent("load", "a"); // the newer begin: 2 s
    Tally::endEvent("load", "a"); // then the older: 3 s
    Tally::beginEvent("slow");
    advance(7200);
    Tally::endEvent("slow"); // two hours: nothing, and the begin is gone
    Tally::beginLogPageView("p");
    advance(0.9);
    Tally::endLogPageView("p"); // under a second: no page view
    Tally::logPageView("q", 0);
    settle();
    ASSERT_EQ(engine.events.size(), 2u);
    EXPECT_EQ(dynamic_cast<AnEvent&>(*engine.events[0]).du, 2000);
    EXPECT_EQ(dynamic_cast<AnEvent&>(*engine.events[1]).du, 3000);
    EXPECT_TRUE(engine.eventBeginTimes.empty());
    EXPECT_TRUE(engine.pageItems.empty());
    EXPECT_TRUE(engine.pageItemsHash.empty());
}

TEST_F(TallyEngineTest, EventCapPerEightHours) {
    startApp();
    TallyConfig::setConfigure(fnd::DefaultsValue(int64_t { 4990 }), "anPeriodEvtCount");
    for (int i = 0; i < 11; ++i) {
        Tally::event("e" + std::to_string(i));
    }
    settle();
    EXPECT_EQ(TallyInternal::sharedInstance().events.size(), 10u); // the eleventh is dropped
    advance(28801);
    Tally::event("after");
    settle();
    EXPECT_EQ(TallyInternal::sharedInstance().events.size(), 11u);
    EXPECT_EQ(TallyConfig::integerWithKey("anPeriodEvtCount"), 0);
}

TEST_F(TallyEngineTest, ErrorsOfTheCacheFileNeedTheCrashedVersion) {
    struct Case {
        std::optional<std::string> crashVersion;
        std::string appVersion;
        size_t restored;
    };
    const Case cases[] = {
        { "v1.2", "v1.2", 1 }, { "V1.2", "v1.2", 1 }, { "v1.3", "v1.2", 0 }, { std::nullopt, "v1.2", 0 }
    };
    for (const auto& c : cases) {
        Tally::resetForTesting();
        Tally::setAppVersion(c.appVersion);
        auto error = std::make_shared<AnError>();
        error->context = "crash";
        TallyInternal::sharedInstance().errors.push_back(error);
        ASSERT_TRUE(TallyInternal::sharedInstance().archiveCacheToFile());
        Tally::resetForTesting(); // the next process
        Tally::setAppVersion(c.appVersion);
        auto& engine = TallyInternal::sharedInstance();
        if (c.crashVersion) {
            TallyConfig::setConfigure(fnd::DefaultsValue(*c.crashVersion), "AnAppVersion");
        } else {
            TallyConfig::removeConfigureWithKey("AnAppVersion");
        }
        engine.loadCache();
        engine.loadCache(); // folded back once
        EXPECT_EQ(engine.errors.size(), c.restored) << c.crashVersion.value_or("none");
        TallyUtility::removeFile(TallyUtility::cacheFilePath());
    }
}

TEST_F(TallyEngineTest, NothingIsClearedThatWasNotSaved) {
    startApp();
    Tally::event("kept");
    settle();
    auto& engine = TallyInternal::sharedInstance();
    // A cache file that cannot be written: the records stay in memory.
    ASSERT_EQ(::mkdir(TallyUtility::cacheFilePath().c_str(), 0700), 0);
    engine.saveAndCleanCache();
    EXPECT_EQ(engine.events.size(), 1u);
    ::rmdir(TallyUtility::cacheFilePath().c_str());

    // An envelope that cannot be encrypted is not written, and the records stay too.
    Tally::setEncryptEnabled(true);
    TallyEnvelope::setCipherForTesting([](const fnd::Data&) { return std::optional<fnd::Data>(); });
    const auto files = TallyUtility::envelopeFiles().size();
    EXPECT_FALSE(engine.generateEnvelopeFile());
    TallyEnvelope::setCipherForTesting(nullptr);
    EXPECT_EQ(engine.events.size(), 1u);
    EXPECT_EQ(TallyUtility::envelopeFiles().size(), files);
    EXPECT_TRUE(engine.generateEnvelopeFile());
    EXPECT_TRUE(engine.events.empty());
}

// Text that is no UTF-8 (here a character cut after its second byte, as a fixed buffer cuts
// Chinese) is repaired where it is recorded: it can neither stop the cache file nor the
// envelopes of every later record.
TEST_F(TallyEngineTest, TextThatIsNotUtf8NeverStallsTheQueue) {
    const std::string cut = "\xff\xe5\x9d\x8f\xe4\xb8";                  // a stray byte, "坏" and a cut character
    const std::string repaired = "\xef\xbf\xbd\xe5\x9d\x8f\xef\xbf\xbd"; // each made U+FFFD
    Tally::setAppVersion("1.0" + cut);
    Tally::setWrapperType(cut, cut);
    struct LocaleScope {
        std::optional<std::string> saved;
        explicit LocaleScope(const std::string& value) {
            if (const char* now = std::getenv("LC_ALL")) {
                saved = now;
            }
            ::setenv("LC_ALL", value.c_str(), 1);
        }
        ~LocaleScope() { saved ? ::setenv("LC_ALL", saved->c_str(), 1) : ::unsetenv("LC_ALL"); }
    } locale(cut + "_CN"); // the environment may hold any bytes
    startApp();
    const std::function<void()> calls[] = {
        [&] { Tally::profileSignInWithPUID(cut, cut); }, // packs what there is: an envelope file
        [&] { Tally::event(cut); },
        [&] { Tally::event("label", cut); },
        [&] {
            Tally::event("kv", TallyAttributes { { cut, cut } });
        },
        [&] {
            Tally::beginEvent("timed", cut, TallyAttributes { { "k", cut } });
            Tally::endEvent_primarykey("timed", cut);
        },
        [&] {
            Tally::beginLogPageView(cut);
            advance(2);
            Tally::endLogPageView(cut);
        },
    };
    for (const auto& call : calls) {
        call();
    }
    Tally::event("after");
    settle();
    fnd::LogCapture log;
    post(ui::kApplicationWillResignActiveNotification);
    settle();
    EXPECT_FALSE(log.contains("cache not written"));
    EXPECT_TRUE(fnd::FileManager::fileExists(TallyUtility::cacheFilePath()));
    for (int round = 0; round < 2; ++round) { // the sign-in's envelope first, then the rest
        post(ui::kApplicationDidBecomeActiveNotification);
        settle();
        post(ui::kApplicationWillResignActiveNotification);
        settle();
    }
    EXPECT_EQ(m_collector->eventNames(), (std::vector<std::string> { repaired, "label", "after", "kv", "timed" }));
    EXPECT_TRUE(TallyUtility::envelopeFiles().empty());
    const std::string entry = m_collector->lastEnvelope()->logEntryDescription;
    EXPECT_NE(entry.find("page_name:\"" + repaired + "\""), std::string::npos);
    EXPECT_NE(entry.find("puid:\"" + repaired + "\""), std::string::npos);
    EXPECT_NE(entry.find("language:\"" + repaired + "\""), std::string::npos);
}

TEST_F(TallyEngineTest, ArchiveOfTheContainersWithAndWithoutItsHeader) {
    auto& engine = TallyInternal::sharedInstance();
    EXPECT_FALSE(engine.archiveObjectsWithHeader(true)); // nothing recorded
    auto event = std::make_shared<AnEvent>();
    event->event_id = "e";
    engine.events.push_back(event);
    auto plain = engine.archiveObjectsWithHeader(false);
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->count("header"));
    const auto* body = plain->at("body").dictionary();
    ASSERT_TRUE(body);
    EXPECT_EQ(body->size(), 1u);
    const auto records = unarchiveRecords(*body->at("event").data());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(dynamic_cast<AnEvent&>(*records[0]).event_id, "e");
    auto withHeader = engine.archiveObjectsWithHeader(true);
    ASSERT_TRUE(withHeader);
    const auto* header = withHeader->at("header").dictionary();
    ASSERT_TRUE(header);
    EXPECT_EQ(*header->at("os").text(), "iOS");
    EXPECT_EQ(*header->at("idfv").text(), "4A1B2C3D-0000-4000-8000-00000000ABCD");
    EXPECT_EQ(*header->at("sdk_version").text(), "3.6.7");
}

TEST_F(TallyEngineTest, ALocationReportedThroughTheFacadeGoesWithTheSession) {
    startApp();
    Tally::setLocation({ { 0, 116.4 } }); // a zero coordinate is refused
    EXPECT_EQ(TallyLocation::sharedInstance().longitude, 0);
    Tally::setLocation({ { 39.9, 116.4 } });
    advance(5);
    post(ui::kApplicationWillResignActiveNotification);
    settle();
    post(ui::kApplicationDidBecomeActiveNotification);
    settle();
    EXPECT_NE(m_collector->lastEnvelope()->logEntryDescription.find("lat:39.900000,lng:116.400000"), std::string::npos);
    EXPECT_EQ(TallyLocation::sharedInstance().latitude, 0); // taken by the session record
}

TEST_F(TallyEngineTest, TwoEnvelopesOfOneMillisecondBothSurvive) {
    TallyHandOver handOver;
    ASSERT_TRUE(handOver.stage(fnd::Data(20, 1), 1767225600123));
    ASSERT_TRUE(handOver.stage(fnd::Data(20, 2), 1767225600123));
    EXPECT_TRUE(TallyUtility::envelopeFiles().empty()); // not in the upload's list before the hand-over
    handOver.complete();
    const auto files = TallyUtility::envelopeFiles();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_NE(fwtest::readFile(files[0]), fwtest::readFile(files[1]));
}

// What a start does with a staged envelope file and a taken crash file, as the cache file
// accounts for them: it names them (a hand-over a kill cut after the cache file was
// written), or not (cut before), whole or damaged. A file it does not name while it reads
// whole holds records it still holds (or never kept): the staged one goes, never into the
// upload's list, and the crash file is read again. A damaged one may have named them: both
// are kept aside, neither sent nor deleted. A save after it that was cut short (a kill or a
// power cut in the middle of an append) is no damage: before, it set the crash file aside
// unsent.
TEST_F(TallyEngineTest, AStartSettlesTheFilesOfAHandOverAsTheCacheFileAccountsForThem) {
    const std::string staged = ".handover-0123456789abcdef-1767225600000";
    const std::string crash = "crash.record-0123456789abcdef";
    enum Fate { Sent, Gone, Stays, Aside };
    struct Case {
        const char* what;
        bool named;
        std::function<void(std::string&)> damage;
        Fate stagedFate;
        Fate crashFate;
    };
    const Case cases[] = {
        { "named", true, [](std::string&) {}, Sent, Gone },
        { "not named", false, [](std::string&) {}, Gone, Stays },
        { "named in a damaged frame", true, [&](std::string& bytes) { bytes[bytes.rfind(staged) + 3] ^= 0x01; }, Aside,
          Aside },
        { "unreadable", false, [](std::string& bytes) { bytes.assign(bytes.size(), 'x'); }, Aside, Aside },
        // A later save cut short (the opening of a frame of records) is no damage: the crash
        // file waits to be read.
        { "not named, a save after cut short", false, [](std::string& bytes) { bytes += bytes.substr(8, 30); }, Gone,
          Stays },
    };
    const std::string tally = TallyUtility::tallyDirectory() + "/";
    const std::string envelope = "staged envelope bytes";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Tally::resetForTesting();
        std::filesystem::remove_all(tally);
        std::filesystem::create_directories(tally);
        for (const auto& [name, kept] : antest::copiesKeptAside(TallyUtility::cacheFilePath())) {
            std::filesystem::remove(std::filesystem::path(TallyUtility::cacheFilePath()).parent_path() / name);
        }
        fwtest::writeFile(tally + staged, envelope);
        fwtest::writeFile(tally + crash, "TALLYCRASH 1\n");
        auto event = std::make_shared<AnEvent>();
        event->event_id = "in-the-cache-file";
        TallyCacheFile::Records records;
        records[TallyCacheFile::kEvent] = { event };
        TallyCacheFile::HandOver names;
        if (c.named) {
            names = { { staged }, {}, { crash } };
        }
        ASSERT_TRUE(TallyCacheFile::write(TallyUtility::cacheFilePath(), records, names));
        std::string bytes = fwtest::readFile(TallyUtility::cacheFilePath());
        c.damage(bytes);
        fwtest::writeFile(TallyUtility::cacheFilePath(), bytes);

        TallyInternal::sharedInstance().loadCache();
        const auto files = TallyUtility::envelopeFiles();
        ASSERT_EQ(files.size(), c.stagedFate == Sent ? 1u : 0u);
        if (c.stagedFate == Sent) {
            EXPECT_EQ(fwtest::readFile(files[0]), envelope);
        }
        EXPECT_FALSE(fnd::FileManager::fileExists(tally + staged));
        EXPECT_EQ(fnd::FileManager::fileExists(tally + staged + ".corrupt"), c.stagedFate == Aside);
        EXPECT_EQ(fnd::FileManager::fileExists(tally + crash), c.crashFate == Stays);
        EXPECT_EQ(fnd::FileManager::fileExists(tally + crash + ".corrupt"), c.crashFate == Aside);
        if (c.stagedFate == Aside) {
            EXPECT_EQ(fwtest::readFile(tally + staged + ".corrupt"), envelope);
            EXPECT_EQ(fwtest::readFile(TallyCacheFile::damagedPath(TallyUtility::cacheFilePath())), bytes);
        }
    }
}

TEST_F(TallyEngineTest, ProfileSignInClosesTheSessionAndStoresTheAccount) {
    startApp();
    const std::string first = TallyInternal::sharedInstance().sessionID();
    Tally::profileSignInWithPUID("u1", "");
    settle();
    EXPECT_EQ(TallyConfig::stringWithKey("AnProfileProvider"), "_adhoc");
    EXPECT_EQ(TallyConfig::stringWithKey("AnProfilePUID"), "u1");
    EXPECT_NE(TallyInternal::sharedInstance().sessionID(), first);
    EXPECT_TRUE(TallyInternal::sharedInstance().terminates.empty()); // packed into an envelope file
    EXPECT_EQ(TallyUtility::envelopeFiles().size(), 1u);
    Tally::profileSignInWithPUID(std::string(65, 'u'));
    Tally::profileSignInWithPUID("u2", std::string(33, 'p'));
    settle();
    EXPECT_EQ(TallyConfig::stringWithKey("AnProfilePUID"), "u1"); // refused: too long
    Tally::profileSignInWithPUID(std::string(64, 'u'), std::string(32, 'p'));
    settle();
    EXPECT_EQ(TallyConfig::stringWithKey("AnProfilePUID"), std::string(64, 'u'));
    Tally::profileSignOff();
    settle();
    EXPECT_FALSE(TallyConfig::configureWithKey("AnProfilePUID"));
}

} // namespace
