#include "EngineTestSupport.h"

#include "analytics/TallyUncaughtExceptionHandler.h"
#include "platform/foundation/FileManager.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace {

// Run in a child process by TallyCrashTest: switches crash capture on and crashes as asked.
TEST(TallyCrashChild, CrashesWhenAsked) {
    const char* modeSetting = std::getenv("TALLY_CRASH_MODE");
    const char* dir = std::getenv("TALLY_CRASH_DIR");
    if (!modeSetting || !dir) {
        GTEST_SKIP() << "run by TallyCrashTest in a child process";
    }
    // "start-<mode>": a start of the application on the test's files comes first.
    std::string mode = modeSetting;
    const bool starts = mode.rfind("start-", 0) == 0;
    if (starts) {
        mode.erase(0, 6);
    }
    // A handler of the program's own that was there first: crash capture runs before it and
    // hands the signal on to it.
    struct sigaction earlier {};
    earlier.sa_handler = [](int sig) {
        const char text[] = "earlier handler ran\n";
        (void)!::write(2, text, sizeof text - 1);
        ::signal(sig, SIG_DFL);
        ::raise(sig);
    };
    sigaction(SIGSEGV, &earlier, nullptr);
    fnd::UserDefaults store(std::string(dir) + (starts ? "/defaults.json" : "/child-defaults.json"));
    TallyConfig::setStoreForTesting(&store);
    TallyUtility::setCacheDirectoryForTesting(dir);
    Tally::setCrashReportEnabled(true);
    if (std::getenv("TALLY_CRASH_OFF")) {
        Tally::setCrashReportEnabled(false);
    }
    TallyUncaughtExceptionHandler::setSessionFacts("CRASHED-SESSION", fnd::now() - 12);
    if (starts) {
        // Without a network: the start folds back what the cache file holds and sends nothing.
        antest::deviceSettings(R"("model": "iPhone7,2", "interfaces": [])");
        Tally::startWithAppkey(antest::kAppKey, 0, std::nullopt);
        for (int i = 0; i < 4; ++i) {
            fwtest::flushMain();
        }
    }
    if (mode == "kill") {
        ::raise(SIGKILL);
    } else if (mode == "segv") {
        // An address no mapping covers, read at run time so the compiler cannot see it.
        auto* bad = reinterpret_cast<volatile int*>(static_cast<uintptr_t>(std::atoi("16")));
        *bad = 1;
    } else if (mode == "chinese") {
        // A reason longer than the handler's buffer, which ends inside a character.
        std::thread([] {
            std::string reason;
            for (int i = 0; i < 200; ++i) {
                reason += "\xe4\xb8\xad";
            }
            throw std::runtime_error(reason);
        }).join();
    } else {
        std::thread([] { throw std::runtime_error("boom"); }).join();
    }
    FAIL() << "still alive";
}

class TallyCrashTest : public antest::EngineTest {
protected:
    fwtest::CommandResult crashChild(const std::string& mode, bool recording) {
        char exe[1024];
        const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
        exe[n > 0 ? n : 0] = '\0';
        const std::string home = m_dir.file("child-home");
        std::filesystem::create_directories(home);
        const std::string command = "TALLY_CRASH_MODE=" + mode + " TALLY_CRASH_DIR='" + m_dir.path().string() +
                                    "' FLOWWALLET_HOME='" + home + "'" + (recording ? "" : " TALLY_CRASH_OFF=1") +
                                    " env" + unsetTestFrameworkSettings() + " timeout 60 '" + exe +
                                    "' --gtest_filter=TallyCrashChild.CrashesWhenAsked 2>&1";
        return fwtest::runCommand(command);
    }

    // The child runs the one test it is given, whole: the shards, the output file and the
    // filter the test framework gave this program (GTEST_* in the environment) are not its.
    static std::string unsetTestFrameworkSettings() {
        std::string options;
        for (char** entry = environ; *entry; ++entry) {
            const std::string_view setting(*entry);
            if (setting.rfind("GTEST_", 0) == 0) {
                options += " -u " + std::string(setting.substr(0, setting.find('=')));
            }
        }
        return options;
    }
};

TEST_F(TallyCrashTest, ACrashLeavesARecordThatTheNextStartUploads) {
    struct Case {
        const char* mode;
        const char* reason;
    };
    std::string chinese = "Uncaught exception: ";
    for (int i = 0; i < 170; ++i) { // as many whole characters as the 511 bytes of the handler hold
        chinese += "\xe4\xb8\xad";
    }
    chinese += "\n";
    const Case cases[] = { { "segv", "Application received signal SIGSEGV" },
                           { "exception", "Uncaught exception: boom" },
                           { "chinese", chinese.c_str() } };
    for (const auto& c : cases) {
        const auto child = crashChild(c.mode, true);
        EXPECT_NE(child.status, 0) << child.output;
        EXPECT_EQ(child.output.find("still alive"), std::string::npos);
        if (std::string(c.mode) == "segv") {
            EXPECT_NE(child.output.find("earlier handler ran"), std::string::npos) << child.output;
        }
        ASSERT_TRUE(fnd::FileManager::fileExists(TallyUncaughtExceptionHandler::crashRecordPath())) << child.output;

        Tally::resetForTesting();
        const auto before = m_collector->counts();
        startApp();
        const auto after = m_collector->counts();
        ASSERT_EQ(after.errors, before.errors + 1) << c.mode << "\n" << child.output;
        EXPECT_FALSE(fnd::FileManager::fileExists(TallyUncaughtExceptionHandler::crashRecordPath()));
        const std::string context = m_collector->errorContexts().back();
        EXPECT_EQ(context.rfind(c.reason, 0), 0u) << context;
        EXPECT_NE(context.find("\n(null)\n(("), std::string::npos) << context;
        EXPECT_NE(context.find("\n\ndSYM UUID: "), std::string::npos) << context;
        EXPECT_NE(context.find("\nCPU Type: "), std::string::npos) << context;
        // The crashed session is closed at the crash, with its length.
        const auto last = m_collector->lastEnvelope();
        ASSERT_TRUE(last);
        EXPECT_NE(last->logEntryDescription.find("id:\"CRASHED-SESSION\""), std::string::npos);
    }
}

// A start that sends nothing keeps the crash record for a later start, however many such
// starts come (each ends as the program ends; one is activated twice, resigns and comes
// back first), and the record then goes out once.
TEST_F(TallyCrashTest, ACrashRecordWaitsThroughStartsWithoutAnUploadUntilItIsDelivered) {
    struct Case {
        const char* what;
        uint32_t policy;
        std::function<void()> hold;
        std::function<void()> release;
    };
    const Case cases[] = {
        { "no network", 1, [] { antest::deviceSettings(R"("model": "iPhone7,2", "interfaces": [])"); },
          [] { antest::deviceSettings(antest::kTestDevice); } },
        { "back-off level 2", 1,
          [] {
              TallyConfig::setConfigure(fnd::DefaultsValue("2"), "anDefcon");
              TallyConfig::setConfigure(fnd::DefaultsValue(fnd::now() - 10), "lastPostInterval");
          },
          [] { TallyConfig::removeConfigureWithKey("anDefcon"); } },
        { "interval of policy 6 not passed", 6,
          [] { TallyConfig::setConfigure(fnd::DefaultsValue(fnd::now() - 10), "lastPostInterval"); },
          [] { TallyConfig::setConfigure(fnd::DefaultsValue(fnd::now() - 100), "lastPostInterval"); } },
    };
    for (const auto& c : cases) {
        const auto child = crashChild("segv", true);
        ASSERT_TRUE(fnd::FileManager::fileExists(TallyUncaughtExceptionHandler::crashRecordPath())) << child.output;
        const auto before = m_collector->counts();
        c.hold();
        for (int start = 0; start < 3; ++start) {
            Tally::resetForTesting();
            startApp(c.policy);
            if (start == 0) {
                post(ui::kApplicationDidBecomeActiveNotification); // a second activation
                settle();
                post(ui::kApplicationWillResignActiveNotification);
                settle();
                post(ui::kApplicationDidBecomeActiveNotification);
                settle();
            }
            post(ui::kApplicationWillTerminateNotification);
            settle();
        }
        EXPECT_EQ(m_collector->counts().envelopes, before.envelopes) << c.what;
        c.release();
        for (int start = 0; start < 2; ++start) {
            Tally::resetForTesting();
            startApp(c.policy);
            post(ui::kApplicationWillTerminateNotification);
            settle();
        }
        ASSERT_EQ(m_collector->counts().errors, before.errors + 1) << c.what;
        EXPECT_EQ(m_collector->errorContexts().back().rfind("Application received signal SIGSEGV", 0), 0u) << c.what;
    }
}

// The start that took in a crash report crashes too before it saved anything: both reports
// wait for the next start that sends.
TEST_F(TallyCrashTest, ASecondCrashBeforeTheFirstReportWasKeptAddsToIt) {
    antest::deviceSettings(R"("model": "iPhone7,2", "interfaces": [])");
    crashChild("segv", true);
    startApp();
    crashChild("exception", true); // this start ends here, its memory lost
    Tally::resetForTesting();
    antest::deviceSettings(antest::kTestDevice);
    startApp();
    EXPECT_EQ(m_collector->counts().errors, 2);
    EXPECT_FALSE(fnd::FileManager::fileExists(TallyUncaughtExceptionHandler::crashRecordPath()));
}

// The start after the one that saved a crash report into the cache file folds it back, and
// ends before it saves or sends anything (it crashes too, or is killed): the report, and
// every record the cache file held, waits for the next start that sends, and goes out once.
TEST_F(TallyCrashTest, RecordsFoldedBackByAStartThatDiesWaitForTheNextStart) {
    struct Case {
        const char* secondStart;
        int64_t reports; // the first crash's, and the second start's own
    };
    const Case cases[] = { { "start-segv", 2 }, { "start-kill", 1 } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.secondStart);
        const auto before = m_collector->counts();
        const std::string event = std::string("held-through-") + c.secondStart;
        const auto crash = crashChild("segv", true);
        ASSERT_TRUE(fnd::FileManager::fileExists(TallyUncaughtExceptionHandler::crashRecordPath())) << crash.output;
        antest::deviceSettings(R"("model": "iPhone7,2", "interfaces": [])");
        Tally::resetForTesting();
        startApp();
        Tally::event(event);
        settle();
        post(ui::kApplicationWillTerminateNotification);
        settle();
        ASSERT_TRUE(fnd::FileManager::fileExists(TallyUtility::cacheFilePath()));

        const auto second = crashChild(c.secondStart, true);
        EXPECT_NE(second.status, 0) << second.output;
        EXPECT_EQ(second.output.find("still alive"), std::string::npos) << second.output;

        antest::deviceSettings(antest::kTestDevice);
        for (int start = 0; start < 2; ++start) { // the second start has nothing left to send
            Tally::resetForTesting();
            startApp();
            post(ui::kApplicationWillTerminateNotification);
            settle();
        }
        EXPECT_EQ(m_collector->counts().errors, before.errors + c.reports);
        const auto names = m_collector->eventNames();
        EXPECT_EQ(std::count(names.begin(), names.end(), event), 1);
    }
}

// The stack lines name files by whatever bytes their paths hold; a record that a crash while
// writing left unfinished is passed over.
TEST_F(TallyCrashTest, ACrashRecordWithBytesThatAreNotUtf8IsRepairedAndSent) {
    const std::string ms = std::to_string(static_cast<long long>(fnd::now() * 1000));
    fwtest::writeFile(TallyUncaughtExceptionHandler::crashRecordPath(),
                      "damaged\nTALLYCRASH 1\n" + ms + "\n" + ms + "\nTALLYCRASH 1\n" + ms + "\n" + ms +
                          "\nS1\nApplication received signal SIGBUS\n---\n" +
                          "/opt/\xff\xfe/app(main+0x10) [0x1]\n---\n");
    startApp();
    ASSERT_EQ(m_collector->counts().errors, 1);
    EXPECT_NE(m_collector->errorContexts().back().find("/opt/\xef\xbf\xbd\xef\xbf\xbd/app"), std::string::npos);
}

// A report handed to the engine (the crash notification's road) is recorded as a crash of
// this version, repaired like every recorded text, and sent by the next start.
TEST_F(TallyCrashTest, AReportHandedToTheEngineIsKeptForTheNextStart) {
    startApp();
    Tally::setCrashReportEnabled(true); // handlers chained in front of the test program's
    TallyInternal::setErrorSupportInfo({ { "binary_uuid", "U" } });
    TallyInternal::sharedInstance().error(std::string("bad \xff reason"));
    ASSERT_TRUE(fnd::FileManager::fileExists(TallyUtility::cacheFilePath())); // the crash saved it
    Tally::resetForTesting();
    startApp();
    ASSERT_EQ(m_collector->counts().errors, 1);
    EXPECT_EQ(m_collector->errorContexts().back().rfind("bad \xef\xbf\xbd reason\n\ndSYM UUID: U", 0), 0u);
}

TEST_F(TallyCrashTest, WithCrashReportingOffNothingIsRecordedAndTheProcessStillEnds) {
    const auto child = crashChild("segv", false);
    EXPECT_NE(child.status, 0);
    EXPECT_FALSE(fnd::FileManager::fileExists(TallyUncaughtExceptionHandler::crashRecordPath()));
}

TEST(TallyImageFactsTest, DescribeTheMainExecutable) {
    const auto facts = TallyUncaughtExceptionHandler::mainImageFacts();
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->at("image_name"), "fw_analytics_tests");
    EXPECT_EQ(facts->at("image_base_address").rfind("0x", 0), 0u);
    EXPECT_EQ(facts->at("slide_address").rfind("0x", 0), 0u);
    EXPECT_NE(facts->at("cpu_arch"), "???");
    // The programs are linked with a 16-byte build id: it reads as a UUID.
    ASSERT_TRUE(facts->count("binary_uuid"));
    const std::string& uuid = facts->at("binary_uuid");
    ASSERT_EQ(uuid.size(), 36u) << uuid;
    EXPECT_EQ(uuid[8], '-');
    EXPECT_EQ(uuid[23], '-');
    EXPECT_EQ(TallyUncaughtExceptionHandler::signals().at(11), "SIGSEGV");
}

TEST(TallyImageFactsTest, BuildIdsOfEveryLength) {
    uint8_t bytes[20];
    for (uint8_t i = 0; i < 20; ++i) {
        bytes[i] = static_cast<uint8_t>(0xA0 + i);
    }
    struct Case {
        size_t length;
        const char* text;
    };
    const Case cases[] = {
        { 16, "A0A1A2A3-A4A5-A6A7-A8A9-AAABACADAEAF" },
        { 8, "A0A1A2A3A4A5A6A7" },
        { 20, "A0A1A2A3A4A5A6A7A8A9AAABACADAEAFB0B1B2B3" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TallyUncaughtExceptionHandler::buildIdText(bytes, c.length), c.text) << c.length;
    }
}

} // namespace
