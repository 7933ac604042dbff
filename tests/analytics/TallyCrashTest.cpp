#include "EngineTestSupport.h"
#include "FileCuts.h"

#include "analytics/TallyUncaughtExceptionHandler.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "tests/support/ChildProgram.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <stdexcept>
#include <thread>
#include <sys/inotify.h>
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

// Kills this process when the file event the setting names happens for the n-th time
// ("envelope:N": an envelope file comes into place; "handover:N": the cache file is
// replaced after an envelope file was begun), from a thread that watches for it.
void killAtFileEvent(const std::string& setting) {
    const size_t colon = setting.find(':');
    if (colon == std::string::npos) {
        return;
    }
    const std::string what = setting.substr(0, colon);
    const int nth = std::atoi(setting.c_str() + colon + 1);
    const int fd = ::inotify_init1(IN_CLOEXEC);
    const int tally = ::inotify_add_watch(fd, TallyUtility::tallyDirectory().c_str(), IN_CREATE | IN_MOVED_TO);
    const int cache = ::inotify_add_watch(fd, TallyUtility::cacheDirectory().c_str(), IN_MOVED_TO);
    const std::string cacheName = std::filesystem::path(TallyUtility::cacheFilePath()).filename();
    std::thread([=] {
        int seen = 0;
        bool begun = false; // an envelope file was begun since the cache file was last replaced
        alignas(inotify_event) char buffer[4096];
        while (true) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                const std::string name = event->len ? event->name : "";
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                const bool envelopeName = name.find("_envelope.log") != std::string::npos;
                bool hit = false;
                if (what == "envelope") {
                    hit = event->wd == tally && envelopeName && name.back() == 'g';
                } else if (event->wd == tally && (event->mask & IN_CREATE)) {
                    begun = begun || envelopeName || name.rfind(".handover-", 0) == 0;
                } else if (event->wd == cache && name == cacheName && begun) {
                    hit = true;
                    begun = false;
                }
                if (hit && ++seen == nth) {
                    ::kill(::getpid(), SIGKILL);
                }
            }
        }
    }).detach();
}

// Run in a child process by TallyCrashTest: records 300 events, saving every fifth and
// packing and uploading every twentieth, says on standard output what it did ("event N",
// "kept N": every event up to N is saved), and waits to be killed at the end ("done"); or
// is killed before by a file event (killAtFileEvent).
TEST(TallyKillChild, RecordsUntilKilled) {
    const char* dir = std::getenv("TALLY_KILL_DIR");
    const char* prefix = std::getenv("TALLY_KILL_EVENTS");
    const char* port = std::getenv("TALLY_KILL_PORT");
    if (!dir || !prefix || !port) {
        GTEST_SKIP() << "run by TallyCrashTest in a child process";
    }
    fnd::LogCapture quiet;
    fnd::UserDefaults store(std::string(dir) + "/defaults.json");
    TallyConfig::setStoreForTesting(&store);
    TallyUtility::setCacheDirectoryForTesting(dir);
    antest::deviceSettings(antest::kTestDevice);
    TallyConfig::setConfigure(fnd::DefaultsValue(std::string("127.0.0.1:") + port), AnWorker::kPrimaryHostKey);
    TallyConfig::setConfigure(fnd::DefaultsValue("127.0.0.1:1"), AnWorker::kFallbackHostKey);
    // Each run of the child is an eight-hour period of its own for the event cap.
    TallyConfig::setConfigure(fnd::DefaultsValue(int64_t { 0 }), "anPeriodEvtCount");
    killAtFileEvent(std::getenv("TALLY_KILL_AT") ? std::getenv("TALLY_KILL_AT") : "");
    auto say = [](const std::string& line) {
        const std::string text = line + "\n";
        (void)!::write(STDOUT_FILENO, text.data(), text.size());
    };
    Tally::setCrashReportEnabled(false);
    Tally::startWithAppkey(antest::kAppKey, 1, std::nullopt);
    fwtest::flushMain();
    auto& engine = TallyInternal::sharedInstance();
    for (int i = 0; i < 300; ++i) {
        Tally::event(prefix + std::to_string(i));
        fwtest::flushMain();
        say("event " + std::to_string(i));
        if (i % 5 == 4) {
            engine.saveAndCleanCache();
            say("kept " + std::to_string(i));
        }
        if (i % 20 == 19) {
            engine.generateEnvelopeFile();
            TallyJob::preparePerformJob(0); // unless an upload is still running
            fwtest::flushMain();
        }
    }
    engine.sendLogQueue().waitUntilAllOperationsAreFinished();
    say("done");
    while (true) {
        ::pause();
    }
}

// Run in a child process by TallyCrashTest: a start of the application on the test's files,
// without a network ("none") or with the collector down ("down"), that ends at the
// terminate notification, says "start done" and ends; or is cut at a step of its files
// before (FileCuts).
TEST(TallyCutChild, StartsUntilCut) {
    const char* dir = std::getenv("TALLY_CUT_DIR");
    const char* defaults = std::getenv("TALLY_CUT_DEFAULTS");
    const char* killed = std::getenv("TALLY_CUT_KILLED");
    const char* keep = std::getenv("TALLY_CUT_KEEP");
    const char* step = std::getenv("TALLY_CUT_STEP");
    const char* network = std::getenv("TALLY_CUT_NETWORK");
    if (!dir || !defaults || !killed || !keep || !step || !network) {
        GTEST_SKIP() << "run by TallyCrashTest in a child process";
    }
    fnd::LogCapture quiet;
    fnd::UserDefaults store(defaults);
    TallyConfig::setStoreForTesting(&store);
    TallyUtility::setCacheDirectoryForTesting(dir);
    antest::deviceSettings(std::string(network) == "none" ? R"("model": "iPhone7,2", "interfaces": [])"
                                                          : antest::kTestDevice);
    TallyConfig::setConfigure(fnd::DefaultsValue("127.0.0.1:1"), AnWorker::kPrimaryHostKey);
    TallyConfig::setConfigure(fnd::DefaultsValue("127.0.0.1:1"), AnWorker::kFallbackHostKey);
    Tally::setCrashReportEnabled(false);
    antest::cutAtStep(dir, std::atoi(step), killed, keep);
    Tally::startWithAppkey(antest::kAppKey, 1, std::nullopt);
    auto settle = [] {
        for (int i = 0; i < 4; ++i) {
            fwtest::flushMain();
        }
        TallyInternal::sharedInstance().sendLogQueue().waitUntilAllOperationsAreFinished();
        for (int i = 0; i < 4; ++i) {
            fwtest::flushMain();
        }
    };
    settle();
    fnd::NotificationCenter::defaultCenter().post(ui::kApplicationWillTerminateNotification);
    settle();
    std::printf("start done\n");
}

class TallyCrashTest : public antest::EngineTest {
protected:
    fwtest::CommandResult crashChild(const std::string& mode, bool recording) {
        const std::string command = "TALLY_CRASH_MODE=" + mode + " TALLY_CRASH_DIR='" + m_dir.path().string() +
                                    "' FLOWWALLET_HOME='" + childHome() + "'" +
                                    (recording ? "" : " TALLY_CRASH_OFF=1") + " env" + unsetTestFrameworkSettings() +
                                    " timeout " + hangBound(1) + " '" + testProgram() +
                                    "' --gtest_filter=TallyCrashChild.CrashesWhenAsked 2>&1";
        return fwtest::runCommand(command);
    }

    // The bound on a child's whole run (`timeout` ends one that hangs), in lengths of the
    // watchdog.
    static std::string hangBound(int lengths) {
        return std::to_string(static_cast<int>(lengths * fwtest::kWatchdogSeconds));
    }

    std::string childHome() {
        const std::string home = m_dir.file("child-home");
        std::filesystem::create_directories(home);
        return home;
    }
    static std::string testProgram() {
        char exe[1024];
        const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
        exe[n > 0 ? n : 0] = '\0';
        return exe;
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
// writing left unfinished is passed over (the file is kept aside for it).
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

// A crash file with one bit flipped in its record's first line, or a letter for a digit in
// its time or its session's start, holds no record the start can read: it is kept aside, and
// the loss is said in one line. Before, it was deleted unsent and unsaid. A flip in the
// record's body that leaves a number still sends the report.
TEST_F(TallyCrashTest, ACrashFileWithNoRecordThatCanBeReadIsKeptAsideAndSaidSo) {
    const auto child = crashChild("segv", true);
    const std::string path = TallyUncaughtExceptionHandler::crashRecordPath();
    const std::string recorded = fwtest::readFile(path);
    ASSERT_EQ(recorded.rfind("TALLYCRASH 1\n", 0), 0u) << child.output;
    const struct {
        size_t byte;
        int bit;
        int64_t sent;
    } cases[] = { { 0, 0, 0 }, { 5, 3, 0 }, { 11, 0, 0 }, { 12, 1, 0 }, { 14, 6, 0 }, { 30, 6, 0 }, { 30, 2, 1 } };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "byte " << c.byte << " bit " << c.bit);
        std::string bytes = recorded;
        bytes[c.byte] = static_cast<char>(bytes[c.byte] ^ (1 << c.bit));
        fwtest::writeFile(path, bytes);
        Tally::resetForTesting();
        const auto before = m_collector->counts();
        fnd::LogCapture log;
        startApp();
        EXPECT_EQ(m_collector->counts().errors, before.errors + c.sent);
        EXPECT_TRUE(TallyUncaughtExceptionHandler::takenCrashFiles().empty());
        std::vector<std::string> aside;
        for (const auto& entry : std::filesystem::directory_iterator(TallyUtility::tallyDirectory())) {
            if (entry.path().extension() == ".corrupt") {
                aside.push_back(entry.path().string());
            }
        }
        const auto lines = log.lines();
        const auto told = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
            return line.find("a crash report is lost") != std::string::npos;
        });
        if (c.sent) {
            EXPECT_TRUE(aside.empty());
            EXPECT_EQ(told, 0);
        } else {
            ASSERT_EQ(aside.size(), 1u);
            EXPECT_EQ(fwtest::readFile(aside[0]), bytes);
            EXPECT_EQ(told, 1) << testing::PrintToString(lines);
            std::filesystem::remove(aside[0]);
        }
    }
}

// A crash file of two records, one of them damaged: the readable one is stored once, and the
// file, with what cannot be read in it, is kept aside and said in one line. Before, the
// damaged record went without a copy or a word; where its first line was changed, its lines
// were taken for more of the record before it. Where the first was cut short in the middle
// of a line and an earlier version wrote the second's first line right after it, the second
// was taken for damage, or for more of the first. A start that stored the record but ended
// before it kept the file aside (the file put back under its taken name here) leaves the
// next start to keep it aside, storing the record no second time.
TEST_F(TallyCrashTest, TheDamagedRestOfACrashFileIsKeptAsideAndTheReadableRecordStoredOnce) {
    const std::string ms = std::to_string(static_cast<long long>(fnd::now() * 1000));
    auto record = [&](const std::string& session) {
        return "TALLYCRASH 1\n" + ms + "\n" + ms + "\nS\nApplication received signal SIGBUS in " + session + "\n---\n" +
               "/opt/app(main+0x10) [0x1]\n/opt/app(run+0x20) [0x2]\n---\n\n\ndSYM UUID: U\nCPU Type: x86_64\n" +
               "Slide Address: 0x0\nBinary Image: app\nBase Address: 0x400000\n";
    };
    const std::string first = record("READABLE");
    const std::string second = record("DAMAGED");
    auto changed = [](std::string text, const std::string& from, const std::string& to) {
        return text.replace(text.find(from), from.size(), to);
    };
    auto cutAfter = [](const std::string& text, const std::string& last) {
        return text.substr(0, text.find(last) + last.size());
    };
    const struct {
        const char* damage;
        std::string file;
    } cases[] = {
        { "the second cut short", first + second.substr(0, second.find("---")) },
        { "the second's --- line changed", first + changed(second, "\n---\n", "\n-+-\n") },
        { "the second's closing --- line changed", first + changed(second, "\n---\n\n", "\n--\n\n") },
        { "the second's first newline lost", first + changed(second, "TALLYCRASH 1\n", "TALLYCRASH 1") },
        { "a bit of the second's first line flipped", first + changed(second, "TALLYCRASH 1", "TALLYCRASH 0") },
        { "a bit of the first's first line flipped",
          changed(record("DAMAGED"), "TALLYCRASH 1", "TALLYCRASI 1") + record("READABLE") },
        { "the first cut after its first line's mark", cutAfter(second, "TALLYCRASH 1") + first },
        { "the first cut in its reason", cutAfter(second, "in DAMA") + first },
        { "the first cut in its stack", cutAfter(second, "/opt/app(run+") + first },
        { "the first cut in its stack's closing line", cutAfter(second, "[0x2]\n--") + first },
    };
    const std::string path = TallyUncaughtExceptionHandler::crashRecordPath();
    auto corruptFiles = [] {
        std::vector<std::string> aside;
        for (const auto& entry : std::filesystem::directory_iterator(TallyUtility::tallyDirectory())) {
            if (entry.path().extension() == ".corrupt") {
                aside.push_back(entry.path().string());
            }
        }
        return aside;
    };
    auto told = [](const fnd::LogCapture& log) {
        const auto lines = log.lines();
        return std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
            return line.find("crash file") != std::string::npos && line.find(".corrupt") != std::string::npos;
        });
    };
    auto sentOnce = [&](int64_t errorsBefore) {
        ASSERT_EQ(m_collector->counts().errors, errorsBefore + 1);
        const std::string context = m_collector->errorContexts().back();
        EXPECT_EQ(context.rfind("Application received signal SIGBUS in READABLE\n", 0), 0u) << context;
        EXPECT_NE(context.find("run+0x20"), std::string::npos) << context;
        EXPECT_EQ(context.find("DAMAGED"), std::string::npos) << context;
        EXPECT_TRUE(TallyUncaughtExceptionHandler::takenCrashFiles().empty());
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.damage);
        fwtest::writeFile(path, c.file);
        const auto before = m_collector->counts();
        fnd::LogCapture log;
        Tally::resetForTesting();
        startApp();
        sentOnce(before.errors);
        const auto aside = corruptFiles();
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(fwtest::readFile(aside[0]), c.file);
        EXPECT_EQ(told(log), 1) << testing::PrintToString(log.lines());
        std::filesystem::remove(aside[0]);
    }

    // Without a network the record goes into the cache file, which names the taken file.
    fwtest::writeFile(path, cases[4].file);
    const auto before = m_collector->counts();
    antest::deviceSettings(R"("model": "iPhone7,2", "interfaces": [])");
    Tally::resetForTesting();
    startApp();
    post(ui::kApplicationWillTerminateNotification);
    settle();
    const auto aside = corruptFiles();
    ASSERT_EQ(aside.size(), 1u);
    const std::string taken = aside[0].substr(0, aside[0].size() - std::strlen(".corrupt"));
    std::filesystem::rename(aside[0], taken);
    antest::deviceSettings(antest::kTestDevice);
    fnd::LogCapture log;
    Tally::resetForTesting();
    startApp();
    sentOnce(before.errors);
    EXPECT_EQ(corruptFiles(), aside);
    EXPECT_EQ(told(log), 1) << testing::PrintToString(log.lines());
}

// A crash after one that a crash while writing cut short in the middle of a line: its record
// starts on a line of its own, and the next start stores it once and keeps the file aside
// for the cut one. Before, its first line followed the cut on the same line.
TEST_F(TallyCrashTest, ARecordAfterOneCutShortStartsOnALineOfItsOwn) {
    const std::string path = TallyUncaughtExceptionHandler::crashRecordPath();
    const std::string ms = std::to_string(static_cast<long long>(fnd::now() * 1000));
    const std::string cut = "TALLYCRASH 1\n" + ms + "\n" + ms + "\nS\nApplication received signal SIGBUS\n---\n/opt/ap";
    fwtest::writeFile(path, cut);
    const auto child = crashChild("segv", true);
    const std::string written = fwtest::readFile(path);
    ASSERT_EQ(written.rfind(cut + "\nTALLYCRASH 1\n", 0), 0u) << child.output;
    fnd::LogCapture quiet;
    startApp();
    ASSERT_EQ(m_collector->counts().errors, 1);
    EXPECT_EQ(m_collector->errorContexts().back().rfind("Application received signal SIGSEGV", 0), 0u);
    std::vector<std::string> aside;
    for (const auto& entry : std::filesystem::directory_iterator(TallyUtility::tallyDirectory())) {
        if (entry.path().extension() == ".corrupt") {
            aside.push_back(fwtest::readFile(entry.path().string()));
        }
    }
    EXPECT_EQ(aside, std::vector<std::string> { written });
}

// The crash file as a link: a crash writes a file of its own in its place, never where the
// link leads (before, the record was appended there); a start reads no record through a link,
// wherever it leads, and says so in one line, keeping the link aside (before, it sent the
// records of a crash file elsewhere, and took a link to itself for no file, without a word).
// Crash files in a folder that a link leads to are neither taken nor read.
TEST_F(TallyCrashTest, ACrashFileThatIsALinkChangesNothingOutsideTheHome) {
    const std::string path = TallyUncaughtExceptionHandler::crashRecordPath();
    const fwtest::TempDir outside;
    const std::string target = outside.file("elsewhere");
    const std::string ms = std::to_string(static_cast<long long>(fnd::now() * 1000));
    const std::string record = "TALLYCRASH 1\n" + ms + "\n" + ms +
                               "\nS\nApplication received signal SIGBUS\n---\n/opt/app(main+0x1) [0x1]\n---\n";
    const struct {
        const char* link;
        std::string leadsTo;
        std::string bytes; // of the file outside
        bool crash;
    } cases[] = {
        { "to a file outside", target, "not the program's\n", true },
        { "to a crash file outside", target, record, false },
        { "in a loop", "loop", "not the program's\n", false },
        { "to itself", "crash.record", "not the program's\n", false },
    };
    std::filesystem::create_symlink("loop-2", TallyUtility::tallyDirectory() + "/loop");
    std::filesystem::create_symlink("loop", TallyUtility::tallyDirectory() + "/loop-2");
    auto toldNotRead = [](const fnd::LogCapture& log) {
        const auto lines = log.lines();
        return std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
            return line.find("the crash file is not read") != std::string::npos &&
                   line.find("a symbolic link") != std::string::npos && line.find(".corrupt") != std::string::npos;
        });
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        fwtest::writeFile(target, c.bytes);
        ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
        std::filesystem::create_symlink(c.leadsTo, path);
        if (c.crash) {
            const auto child = crashChild("segv", true);
            EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(path))) << child.output;
        }
        const auto before = m_collector->counts();
        fnd::LogCapture log;
        Tally::resetForTesting();
        startApp();
        EXPECT_EQ(m_collector->counts().errors, before.errors + (c.crash ? 1 : 0));
        EXPECT_EQ(fwtest::readFile(target), c.bytes);
        EXPECT_EQ(fnd::FileManager::attributes(target)->permissions, 0644u);
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path)));
        EXPECT_EQ(toldNotRead(log), c.crash ? 0 : 1) << testing::PrintToString(log.lines());
        for (const auto& entry : std::filesystem::directory_iterator(TallyUtility::tallyDirectory())) {
            if (entry.path().extension() == ".corrupt") {
                std::filesystem::remove(entry.path());
            }
        }
    }

    std::filesystem::remove_all(TallyUtility::tallyDirectory());
    std::filesystem::create_symlink(outside.path(), TallyUtility::tallyDirectory());
    fwtest::writeFile(outside.file("crash.record"), record);
    fnd::LogCapture log;
    Tally::resetForTesting();
    startApp();
    EXPECT_EQ(m_collector->counts().errors, 1); // the first row's
    EXPECT_EQ(fwtest::readFile(outside.file("crash.record")), record);
    const auto lines = log.lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) {
                                return line.find("the crash file is not taken") != std::string::npos &&
                                       line.find(".tally is a symbolic link") != std::string::npos;
                            }),
              1)
        << testing::PrintToString(lines);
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

// A kill -9 while the program records, saves, packs and uploads, at a random moment or
// where an envelope's records change hands: no event saved before it is missing at the
// collector once a later start has sent everything, and none is there twice. A round of
// each kind; TALLY_KILL_ROUNDS=N runs N rounds of random kills instead.
TEST_F(TallyCrashTest, AKillWhileRecordingNeitherLosesNorDoublesAnEvent) {
    std::vector<std::string> kinds = { "random", "envelope", "handover" };
    if (const char* rounds = std::getenv("TALLY_KILL_ROUNDS")) {
        kinds.assign(static_cast<size_t>(std::atoi(rounds)), "random");
    }
    const unsigned seed = std::random_device()();
    std::mt19937 random(seed);
    int duplicated = 0;
    int missing = 0;
    for (size_t round = 0; round < kinds.size(); ++round) {
        const std::string prefix = "r" + std::to_string(round) + "-";
        // Where the kill comes: after the child said "event N", or at the n-th file event.
        const int killAfter = static_cast<int>(random() % 330);
        const std::string at =
            kinds[round] == "random" ? "none" : kinds[round] + ":" + std::to_string(2 + random() % 5);
        SCOPED_TRACE(testing::Message() << "seed " << seed << ", round " << round << ", " << kinds[round] << " "
                                        << (kinds[round] == "random" ? std::to_string(killAfter) : at));
        Tally::resetForTesting();
        const std::string command = "TALLY_KILL_DIR='" + m_dir.path().string() + "' TALLY_KILL_EVENTS=" + prefix +
                                    " TALLY_KILL_PORT=" + std::to_string(m_collector->port()) + " TALLY_KILL_AT=" + at +
                                    " FLOWWALLET_HOME='" + childHome() + "' exec env" + unsetTestFrameworkSettings() +
                                    " '" + testProgram() + "' --gtest_filter=TallyKillChild.RecordsUntilKilled";
        fwtest::ChildProgram child("/bin/sh", { "-c", command });
        // Every line up to the end of its output: what it had saved when it was killed.
        int kept = -1;
        bool killed = false;
        const std::string killLine =
            kinds[round] == "random" && killAfter < 300 ? "event " + std::to_string(killAfter) : "done";
        for (std::optional<std::string> line = child.readLineOrEnd(); line; line = child.readLineOrEnd()) {
            if (line->rfind("kept ", 0) == 0) {
                kept = std::stoi(line->substr(5));
            }
            if (!killed && (*line == killLine || *line == "done")) {
                killed = true;
                child.signalAndWait(SIGKILL);
            }
        }
        if (!killed) {
            child.wait(); // it killed itself
        }

        // The next start, with the settings the child left, sends everything.
        m_store = std::make_unique<fnd::UserDefaults>(m_dir.file("defaults.json"));
        TallyConfig::setStoreForTesting(m_store.get());
        Tally::resetForTesting();
        startApp(1);
        // Each upload sends what it is given, and the next what is left: one that leaves the
        // files and the records as they were has failed, and so would every one after it.
        auto& engine = TallyInternal::sharedInstance();
        while (!TallyUtility::envelopeFiles().empty() || engine.hasJob()) {
            const auto files = TallyUtility::envelopeFiles();
            const bool records = engine.hasJob();
            engine.beginPerformJob();
            settle();
            if (TallyUtility::envelopeFiles() == files && engine.hasJob() == records) {
                ADD_FAILURE() << "an upload sent nothing of " << files.size() << " envelope files"
                              << (records ? " and the records held" : "");
                break;
            }
        }
        std::map<std::string, int> stored;
        for (const auto& name : m_collector->eventNames()) {
            if (name.rfind(prefix, 0) == 0) {
                ++stored[name];
            }
        }
        int twice = 0;
        int lost = 0;
        for (int i = 0; i < 300; ++i) {
            const int count = stored[prefix + std::to_string(i)];
            twice += count > 1;
            lost += i <= kept && count == 0;
        }
        EXPECT_EQ(twice, 0) << "events stored twice";
        EXPECT_EQ(lost, 0) << "events saved up to " << kept << " and missing";
        duplicated += twice;
        missing += lost;
    }
    if (std::getenv("TALLY_KILL_ROUNDS")) {
        std::printf("%zu rounds: %d events stored twice, %d saved and missing\n", kinds.size(), duplicated, missing);
    }
}

// A crash recorded, an event kept in the cache file; the next start (without a network, or
// with the collector down) is cut right after each of its renames, links, unlinks and
// flushes in turn, as a kill -9 and as a power cut would; honest starts follow. The report
// and the event are stored once after every cut.
TEST_F(TallyCrashTest, ACrashReportIsStoredOnceWhereverTheStartThatTakesItIsCut) {
    antest::deviceSettings(R"("model": "iPhone7,2", "interfaces": [])");
    startApp();
    Tally::event("kept-before-the-crash");
    settle();
    post(ui::kApplicationWillTerminateNotification);
    settle();
    const auto crash = crashChild("segv", true);
    ASSERT_TRUE(fnd::FileManager::fileExists(TallyUncaughtExceptionHandler::crashRecordPath())) << crash.output;
    Tally::resetForTesting();
    const fwtest::TempDir work;
    const fwtest::TempDir childHome;
    namespace fs = std::filesystem;
    auto filesOf = [](const fs::path& directory) {
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(directory)) {
            if (entry.is_regular_file()) {
                files[fs::relative(entry.path(), directory)] = fwtest::readFile(entry.path());
            }
        }
        return files;
    };
    int cuts = 0;
    int tried = 0;
    for (const char* network : { "none", "down" }) {
        bool done = false;
        for (int step = 1; !done; ++step) {
            ASSERT_LT(step, 100) << "the start never ends";
            // Each cut befalls a copy of the same files.
            const auto round = work.path() / (std::string(network) + "-" + std::to_string(step));
            fs::create_directories(round / "keep");
            fs::create_directories(round / "kill");
            fs::create_directories(round / "power");
            fs::copy(m_dir.path(), round / "power" / "cache", fs::copy_options::recursive);
            fs::copy_file(m_dir.file("defaults.json"), round / "defaults.json");
            const auto child = fwtest::runCommand(
                "TALLY_CUT_DIR='" + (round / "power" / "cache").string() + "' TALLY_CUT_KILLED='" +
                (round / "kill" / "cache").string() + "' TALLY_CUT_DEFAULTS='" + (round / "defaults.json").string() +
                "' TALLY_CUT_KEEP='" + (round / "keep").string() + "' TALLY_CUT_STEP=" + std::to_string(step) +
                " TALLY_CUT_NETWORK=" + network + " FLOWWALLET_HOME='" + childHome.path().string() + "' env" +
                unsetTestFrameworkSettings() + " timeout " + hangBound(2) + " '" + testProgram() +
                "' --gtest_filter=TallyCutChild.StartsUntilCut 2>&1");
            done = child.output.find("start done") != std::string::npos;
            ASSERT_TRUE(done || child.status == 128 + SIGKILL) << child.status << "\n" << child.output;
            cuts += !done;
            std::vector<const char*> states = { "power" };
            if (!done && filesOf(round / "kill") != filesOf(round / "power")) {
                states.push_back("kill");
            }
            for (const char* state : states) {
                SCOPED_TRACE(testing::Message()
                             << network << ", " << (done ? "not cut" : state) << " after step " << step);
                ++tried;
                fs::copy_file(round / "defaults.json", round / state / "defaults.json");
                // A collector of its own: the copies share the device and its serial numbers.
                m_collector = std::make_unique<collector::Collector>(antest::patientCollectorConfig());
                ASSERT_TRUE(m_collector->start(0));
                m_store = std::make_unique<fnd::UserDefaults>((round / state / "defaults.json").string());
                TallyConfig::setStoreForTesting(m_store.get());
                TallyUtility::setCacheDirectoryForTesting((round / state / "cache").string());
                pointHostsAt(m_collector->port(), 1);
                antest::deviceSettings(antest::kTestDevice);
                for (int start = 0; start < 2; ++start) {
                    Tally::resetForTesting();
                    startApp(1);
                    post(ui::kApplicationWillTerminateNotification);
                    settle();
                }
                EXPECT_EQ(m_collector->counts().errors, 1);
                const auto names = m_collector->eventNames();
                EXPECT_EQ(std::count(names.begin(), names.end(), "kept-before-the-crash"), 1);
                EXPECT_TRUE(TallyUncaughtExceptionHandler::takenCrashFiles().empty());
                EXPECT_FALSE(fnd::FileManager::fileExists(TallyUncaughtExceptionHandler::crashRecordPath()));
                if (HasFailure()) {
                    return;
                }
            }
        }
    }
    std::printf("%d cuts, %d different states after them: the report and the event were stored once after each\n", cuts,
                tried);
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
