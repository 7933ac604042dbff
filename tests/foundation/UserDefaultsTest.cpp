#include "platform/foundation/Clock.h"
#include "platform/foundation/FileDescriptor.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/support/TestSupport.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <limits>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>

using fnd::DefaultsValue;
using fnd::UserDefaults;

TEST(UserDefaultsTest, EveryKindOfValueSurvivesARestart) {
    fwtest::TempDir dir;
    std::string path = dir.file("Preferences/defaults.json");
    DefaultsValue::Dictionary nested { { "name", "\xE5\xBC\xA0\xE4\xB8\x89" },
                                       { "list", DefaultsValue::Array { 1, "two", true } },
                                       { "when", DefaultsValue::date(1.5) } };
    {
        UserDefaults defaults(path);
        defaults.setString("text", "\xE6\xB5\x81\xE9\x87\x8F");
        defaults.setString("empty", "");
        defaults.setInteger("integer", -9007199254740993);
        defaults.setDouble("double", 0.1);
        defaults.setDouble("whole", 2.0);
        defaults.setDouble("infinite", -std::numeric_limits<double>::infinity());
        defaults.setBool("flag", true);
        defaults.setDate("date", fnd::kTestEpoch + 0.25);
        defaults.setData("data", fnd::Data { 0, 0xFF, 0x10 });
        defaults.setArray("array", DefaultsValue::Array { "a", 2, 3.5, DefaultsValue::Array {} });
        defaults.setDictionary("dictionary", nested);
        defaults.setString("removed", "x");
        defaults.removeObject("removed");
        ASSERT_TRUE(defaults.synchronize());
    }
    UserDefaults reopened(path);
    EXPECT_EQ(reopened.string("text"), std::optional<std::string>("\xE6\xB5\x81\xE9\x87\x8F"));
    EXPECT_EQ(reopened.string("empty"), std::optional<std::string>(""));
    EXPECT_EQ(reopened.integer("integer"), -9007199254740993);
    EXPECT_EQ(reopened.doubleValue("double"), 0.1);
    EXPECT_EQ(reopened.object("whole"), std::optional<DefaultsValue>(2.0)) << "stays a double";
    EXPECT_EQ(reopened.doubleValue("infinite"), -std::numeric_limits<double>::infinity());
    EXPECT_TRUE(reopened.boolean("flag"));
    EXPECT_EQ(reopened.object("flag")->kind(), DefaultsValue::Kind::Bool);
    EXPECT_EQ(reopened.date("date"), std::optional<double>(fnd::kTestEpoch + 0.25));
    EXPECT_EQ(reopened.data("data"), std::optional<fnd::Data>(fnd::Data { 0, 0xFF, 0x10 }));
    EXPECT_EQ(reopened.array("array"),
              std::optional<DefaultsValue::Array>(DefaultsValue::Array { "a", 2, 3.5, DefaultsValue::Array {} }));
    EXPECT_EQ(reopened.dictionary("dictionary"), std::optional<DefaultsValue::Dictionary>(nested));
    EXPECT_FALSE(reopened.object("removed"));
    EXPECT_EQ(reopened.keys().size(), 11u);
    EXPECT_EQ(fnd::FileManager::attributes(path)->permissions, 0600u);
}

TEST(UserDefaultsTest, ReadingAsTextAndAsNumbers) {
    fwtest::TempDir dir;
    UserDefaults defaults(dir.file("d.json"));
    defaults.setInteger("port", 9099);
    defaults.setDouble("rate", 1.5);
    defaults.setDouble("whole", 2.0);
    defaults.setBool("yes", true);
    defaults.setString("numeric", "42");
    defaults.setString("word", "YES");
    defaults.setDate("date", 10);
    defaults.setData("data", fnd::Data { 1 });
    const std::pair<const char*, std::optional<std::string>> texts[] = {
        { "port", "9099" },  { "rate", "1.5" },        { "whole", "2" },         { "yes", "1" },
        { "numeric", "42" }, { "date", std::nullopt }, { "data", std::nullopt }, { "absent", std::nullopt },
    };
    for (const auto& [key, expected] : texts) {
        EXPECT_EQ(defaults.string(key), expected) << key;
    }
    EXPECT_EQ(defaults.integer("numeric"), 42);
    EXPECT_EQ(defaults.integer("rate"), 1);
    EXPECT_EQ(defaults.integer("word"), 0);
    EXPECT_EQ(defaults.integer("absent"), 0);
    EXPECT_EQ(defaults.doubleValue("numeric"), 42.0);
    EXPECT_TRUE(defaults.boolean("word"));
    EXPECT_TRUE(defaults.boolean("port"));
    EXPECT_FALSE(defaults.boolean("absent"));
    EXPECT_FALSE(defaults.boolean("data"));
    EXPECT_FALSE(defaults.date("port"));
}

TEST(UserDefaultsTest, ACorruptFileIsKeptAsideReportedOnceAndTheStoreStartsEmpty) {
    fwtest::TempDir dir;
    const std::pair<const char*, const char*> cases[] = {
        { "not json", "{\"a\": " },
        { "not an object", "[1, 2]" },
        { "unknown tagged value", "{\"a\": {\"colour\": \"red\"}}" },
        { "broken data", "{\"a\": {\"data\": \"xyz\"}}" },
    };
    for (const auto& [what, contents] : cases) {
        std::string path = dir.file("defaults.json");
        fwtest::writeFile(path, contents);
        fnd::LogCapture capture;
        {
            UserDefaults defaults(path);
            EXPECT_TRUE(defaults.keys().empty()) << what;
            defaults.setString("fresh", "1");
            EXPECT_TRUE(defaults.synchronize());
        }
        EXPECT_EQ(fwtest::readFile(path + ".corrupt"), contents) << what;
        EXPECT_EQ(capture.lines().size(), 1u) << what;
        EXPECT_TRUE(capture.contains(".corrupt")) << what;
        UserDefaults reopened(path);
        EXPECT_EQ(reopened.string("fresh"), std::optional<std::string>("1")) << what;
        EXPECT_EQ(capture.lines().size(), 1u) << "the good file is not reported: " << what;
        std::filesystem::remove(path + ".corrupt");
        std::filesystem::remove(path);
    }
}

// A link in the file's place, to a store kept elsewhere, is not followed: its values are
// neither read nor sent, the link is kept aside in one line like a corrupt file, and what it
// leads to is left as it is. Before, the store it led to was read as the program's own.
TEST(UserDefaultsTest, ALinkInTheFilesPlaceIsNotFollowed) {
    fwtest::TempDir dir;
    const fwtest::TempDir outside;
    const std::string theirs = R"({"ip": "203.0.113.9"})";
    fwtest::writeFile(outside.file("defaults.json"), theirs);
    const std::string path = dir.file("defaults.json");
    std::filesystem::create_symlink(outside.file("defaults.json"), path);
    fnd::LogCapture capture;
    {
        UserDefaults defaults(path);
        EXPECT_EQ(defaults.string("ip"), std::nullopt);
        defaults.setString("ip", "127.0.0.1");
        EXPECT_TRUE(defaults.synchronize());
    }
    ASSERT_EQ(capture.lines().size(), 1u) << testing::PrintToString(capture.lines());
    EXPECT_NE(capture.lines()[0].find(path + ": a symbolic link"), std::string::npos) << capture.lines()[0];
    EXPECT_TRUE(std::filesystem::is_symlink(path + ".corrupt"));
    EXPECT_EQ(fwtest::readFile(outside.file("defaults.json")), theirs);
    EXPECT_EQ(UserDefaults(path).string("ip"), std::optional<std::string>("127.0.0.1"));
}

TEST(UserDefaultsTest, ASecondCorruptFileDoesNotOverwriteTheFirst) {
    fwtest::TempDir dir;
    std::string path = dir.file("defaults.json");
    fnd::LogCapture capture;
    fwtest::writeFile(path, "first");
    { UserDefaults defaults(path); }
    fwtest::writeFile(path, "second");
    { UserDefaults defaults(path); }
    EXPECT_EQ(fwtest::readFile(path + ".corrupt"), "first");
    EXPECT_EQ(fwtest::readFile(path + ".corrupt-2"), "second");
}

TEST(UserDefaultsTest, ConcurrentWritersLoseNothing) {
    fwtest::TempDir dir;
    std::string path = dir.file("defaults.json");
    constexpr int kThreads = 8;
    constexpr int kKeysPerThread = 50;
    {
        UserDefaults defaults(path);
        std::vector<std::thread> writers;
        for (int t = 0; t < kThreads; ++t) {
            writers.emplace_back([&, t] {
                for (int i = 0; i < kKeysPerThread; ++i) {
                    std::string key = "k" + std::to_string(t) + "_" + std::to_string(i);
                    defaults.setString(key, key);
                    defaults.setInteger("shared", i);
                    EXPECT_TRUE(defaults.synchronize());
                    EXPECT_EQ(defaults.string(key), std::optional<std::string>(key));
                }
            });
        }
        for (auto& writer : writers) {
            writer.join();
        }
    }
    UserDefaults reopened(path);
    EXPECT_EQ(reopened.keys().size(), static_cast<size_t>(kThreads * kKeysPerThread + 1));
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kKeysPerThread; ++i) {
            std::string key = "k" + std::to_string(t) + "_" + std::to_string(i);
            ASSERT_EQ(reopened.string(key), std::optional<std::string>(key));
        }
    }
}

TEST(UserDefaultsTest, SynchronizeWritesOnlyWhenSomethingChanged) {
    fwtest::TempDir dir;
    std::string path = dir.file("defaults.json");
    UserDefaults defaults(path);
    EXPECT_TRUE(defaults.synchronize());
    EXPECT_FALSE(fnd::FileManager::fileExists(path)) << "nothing to write yet";
    defaults.setString("a", "1");
    ASSERT_TRUE(defaults.synchronize());
    std::filesystem::remove(path);
    defaults.setString("a", "1");
    EXPECT_TRUE(defaults.synchronize());
    EXPECT_FALSE(fnd::FileManager::fileExists(path)) << "an equal value is no change";
}

TEST(UserDefaultsTest, AFailingDiskIsReportedOnceAndTheValuesStay) {
    fwtest::TempDir dir;
    std::string path = dir.file("blocked/defaults.json");
    fwtest::writeFile(dir.file("blocked"), "a file where the directory should be");
    fnd::LogCapture capture;
    UserDefaults defaults(path);
    defaults.setString("a", "1");
    EXPECT_FALSE(defaults.synchronize());
    defaults.setString("b", "2");
    EXPECT_FALSE(defaults.synchronize());
    EXPECT_EQ(capture.lines().size(), 1u);
    EXPECT_EQ(defaults.string("a"), std::optional<std::string>("1"));
    std::filesystem::remove(dir.file("blocked"));
    EXPECT_TRUE(defaults.synchronize());
    EXPECT_EQ(UserDefaults(path).string("b"), std::optional<std::string>("2"));
}

TEST(UserDefaultsTest, TheStandardStoreLivesInPreferences) {
    UserDefaults& standard = UserDefaults::standard();
    EXPECT_EQ(&standard, &UserDefaults::standard());
    EXPECT_EQ(standard.filePath(), fnd::Paths::preferencesDirectory() + "/defaults.json");
    standard.setString("last_run_version_of_application", "1.0.0");
    ASSERT_TRUE(standard.synchronize());
    auto file = fnd::parseJson(fwtest::readFile(standard.filePath()));
    ASSERT_TRUE(file);
    EXPECT_EQ((*file)["last_run_version_of_application"], "1.0.0");
    standard.removeObject("last_run_version_of_application");
    standard.synchronize();
}

namespace {

// The names in the folder that are temporary files of an atomic write of "defaults.json".
std::vector<std::string> leftovers(const std::string& directory) {
    std::vector<std::string> found;
    for (const auto& name : fnd::FileManager::contentsOfDirectory(directory).valueOr(std::vector<std::string> {})) {
        if (name.rfind(".defaults.json.", 0) == 0) {
            found.push_back(name);
        }
    }
    return found;
}

} // namespace

// A process that ends while another thread keeps writing the store (the program's end
// beside a settings write) waits for the write under way: no half-written temporary file
// is left. Each run ends a child process at a random point of the writing.
TEST(UserDefaultsExitDeathTest, TheEndOfTheProcessWaitsForAWriteUnderWay) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child of a threadsafe death test runs this body again: it writes in the folder
    // that the parent made and looks at, named in the environment.
    constexpr const char* kFolder = "FW_TEST_ENDING_STORE_FOLDER";
    std::optional<fwtest::TempDir> made;
    if (!std::getenv(kFolder)) {
        made.emplace();
        setenv(kFolder, made->path().c_str(), 1);
    }
    const std::string folder = std::getenv(kFolder);
    for (int run = 0; run < 20; ++run) {
        EXPECT_EXIT(
            {
                auto* store = new UserDefaults(folder + "/defaults.json");
                std::atomic<int> writes { 0 };
                std::thread([store, &writes] {
                    for (int64_t n = 0;; ++n) {
                        store->setInteger("n", n);
                        store->synchronize();
                        ++writes;
                    }
                }).detach();
                while (writes.load() < 2) {
                    std::this_thread::yield();
                }
                fnd::FileManager::finishWritesForExit();
                std::_Exit(0);
            },
            testing::ExitedWithCode(0), "");
        EXPECT_EQ(leftovers(folder), std::vector<std::string> {}) << "run " << run;
        EXPECT_TRUE(UserDefaults(folder + "/defaults.json").object("n")) << "run " << run;
    }
    if (made) {
        unsetenv(kFolder);
    }
}

// What a write cut off by a crash left is taken away when the store is next made; the
// file of a write still running (in another process) and other names stay.
TEST(UserDefaultsTest, LeftoversOfACutOffWriteGoAtTheNextStart) {
    fwtest::TempDir dir;
    for (const char* name : { ".defaults.json.a1B2c3", ".defaults.json.Zz9Yy8", ".defaults.json.live00",
                              ".defaults.json.bak", ".other.json.a1B2c3", "defaults.json.a1B2c3" }) {
        fwtest::writeFile(dir.file(name), "{\"half\": ");
    }
    fnd::FileDescriptor live(::open(dir.file(".defaults.json.live00").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::flock(live.get(), LOCK_EX), 0);
    fwtest::writeFile(dir.file("defaults.json"), R"({"kept": "yes"})");

    UserDefaults defaults(dir.file("defaults.json"));
    EXPECT_EQ(defaults.string("kept"), std::optional<std::string>("yes"));
    EXPECT_EQ(leftovers(dir.path().string()),
              (std::vector<std::string> { ".defaults.json.bak", ".defaults.json.live00" }));
    for (const char* name : { ".other.json.a1B2c3", "defaults.json.a1B2c3" }) {
        EXPECT_TRUE(fnd::FileManager::fileExists(dir.file(name))) << name;
    }
}
