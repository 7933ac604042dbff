#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/SecretStore.h"
#include "tests/support/TestSupport.h"

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sys/stat.h>

using fnd::Paths;

TEST(PathsTest, DirectoriesLiveUnderTheHomeAndAreCreatedOnDemand) {
    fwtest::TempDir dir;
    std::string home = dir.file("home");
    std::string previous = std::getenv("FLOWWALLET_HOME");
    setenv("FLOWWALLET_HOME", home.c_str(), 1);
    const std::pair<std::string, std::string> cases[] = {
        { Paths::documentsDirectory(), home + "/Documents" },
        { Paths::libraryDirectory(), home + "/Library" },
        { Paths::cachesDirectory(), home + "/Library/Caches" },
        { Paths::preferencesDirectory(), home + "/Library/Preferences" },
        { Paths::temporaryDirectory(), home + "/tmp" },
    };
    for (const auto& [actual, expected] : cases) {
        EXPECT_EQ(actual, expected);
        EXPECT_TRUE(fnd::FileManager::isDirectory(expected)) << expected;
    }
    setenv("FLOWWALLET_HOME", previous.c_str(), 1);
}

TEST(PathsTest, TheDefaultHomeIsUnderTheUsersDataDirectory) {
    fwtest::TempDir dir;
    std::string previousHome = std::getenv("FLOWWALLET_HOME");
    const char* userHome = std::getenv("HOME");
    std::string previousUserHome = userHome ? userHome : "";
    unsetenv("FLOWWALLET_HOME");
    setenv("HOME", dir.path().c_str(), 1);
    EXPECT_EQ(Paths::homeDirectory(), dir.file(".local/share/flowwallet"));
    EXPECT_TRUE(fnd::FileManager::isDirectory(dir.file(".local/share/flowwallet")));
    setenv("FLOWWALLET_HOME", previousHome.c_str(), 1);
    if (userHome) {
        setenv("HOME", previousUserHome.c_str(), 1);
    }
}

TEST(BundleTest, FactsComeFromTheResourcesDirectory) {
    const fnd::Bundle& bundle = fnd::Bundle::main();
    EXPECT_EQ(bundle.resourcesDirectory(), Paths::resourcesDirectory());
    EXPECT_EQ(bundle.shortVersion(), std::optional<std::string>("1.0.0"));
    EXPECT_EQ(bundle.buildVersion(), std::optional<std::string>("1"));
    EXPECT_TRUE(bundle.displayName());
    EXPECT_TRUE(bundle.pathForResource("Info.json"));
    EXPECT_FALSE(bundle.pathForResource("no-such-file.png"));
    EXPECT_FALSE(bundle.pathForResource("../CMakeLists.txt"));

    fwtest::TempDir dir;
    fnd::LogCapture capture;
    fwtest::writeFile(dir.file("Info.json"), "{\"shortVersion\": 2, \"displayName\": \"x\"");
    fnd::Bundle broken(dir.path().string());
    EXPECT_FALSE(broken.shortVersion());
    EXPECT_TRUE(capture.contains("holds no JSON object"));
}

// A folder or file of the home that is a link to something outside it: the program uses a
// folder as it is (a file, it does not read through the link), changes nothing there
// through it, and says a linked folder once. Before, the
// folder a linked Documents or Library leads to was narrowed to 0700, and the file a linked
// secrets.json leads to to 0600 (run as root with the link to /dev/zero, the device became
// 0600 for the whole machine); then, with Library a link, the folders and the secrets file
// inside what it leads to were narrowed, each through the link, and nothing was said.
TEST(PathsTest, NothingOutsideTheHomeIsNarrowedThroughALink) {
    namespace fs = std::filesystem;
    fwtest::TempDir dir;
    const std::string outside = dir.file("outside");
    const auto useLibrary = [](const std::string& home) {
        Paths::libraryDirectory();
        Paths::cachesDirectory();
        Paths::preferencesDirectory();
        fnd::SecretStore store(home + "/Library/secrets.json");
        EXPECT_EQ(*store.get("svc", "pwd"), std::optional<std::string>("kept"));
    };
    const struct {
        const char* name; // in the home
        bool folder;
        std::function<void(const std::string& home)> use;
    } cases[] = {
        { "Documents", true, [](const std::string&) { Paths::documentsDirectory(); } },
        { "Library", true, useLibrary },
        // A link in the secrets' own place is not read (SecretStoreTest): it is kept aside.
        { "Library/secrets.json", false,
          [](const std::string& home) {
              fnd::SecretStore store(home + "/Library/secrets.json");
              EXPECT_EQ(*store.get("svc", "pwd"), std::nullopt);
          } },
    };
    const std::string previous = std::getenv("FLOWWALLET_HOME");
    const std::string secrets = R"({"svc": {"pwd": "kept"}})";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string home = dir.file(std::string("home-") + (c.folder ? "" : "file-") + c.name[0]);
        fs::create_directories(home + "/Library");
        fs::remove_all(outside);
        std::vector<std::pair<std::string, unsigned>> modes; // in outside: what is open to others
        if (c.folder) {
            fs::create_directories(outside + "/Caches");
            fs::create_directories(outside + "/Preferences");
            fwtest::writeFile(outside + "/secrets.json", secrets);
            modes = { { "", 0755 }, { "/Caches", 0777 }, { "/Preferences", 0777 }, { "/secrets.json", 0666 } };
            fs::remove(home + "/" + c.name);
        } else {
            fwtest::writeFile(outside, secrets);
            modes = { { "", 0755 } };
        }
        for (const auto& [name, mode] : modes) {
            ASSERT_EQ(::chmod((outside + name).c_str(), mode), 0) << name;
        }
        fs::create_symlink(outside, home + "/" + c.name);
        setenv("FLOWWALLET_HOME", home.c_str(), 1);
        fnd::LogCapture log;
        c.use(home);
        c.use(home);
        for (const auto& [name, mode] : modes) {
            EXPECT_EQ(fnd::FileManager::attributes(outside + name)->permissions, mode) << name;
        }
        EXPECT_EQ(fwtest::readFile(c.folder ? outside + "/secrets.json" : outside), secrets);
        const std::string said = "paths: " + home + "/" + c.name + " is a symbolic link; it is used as it is";
        size_t saying = 0;
        for (const auto& line : log.lines()) {
            saying += line.rfind(said, 0) == 0;
        }
        EXPECT_EQ(saying, c.folder ? 1u : 0u) << ::testing::PrintToString(log.lines());
    }
    setenv("FLOWWALLET_HOME", previous.c_str(), 1);
}
