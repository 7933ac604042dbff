#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Paths.h"
#include "tests/support/TestSupport.h"

#include <cstdlib>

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
