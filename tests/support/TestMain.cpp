#include "tests/support/HangCatcher.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

// Every test program keeps the application's files in a home of its own, so tests never
// touch a real user's data and can run side by side.
int main(int argc, char** argv) {
    std::filesystem::path home;
    if (!std::getenv("FLOWWALLET_HOME")) {
        // A name of its own, made afresh: one named by the pid took over what a killed
        // program of the same pid had left there (an override of the network's state).
        std::string pattern = (std::filesystem::temp_directory_path() / "fwtest-home-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            std::perror("cannot make the tests' home");
            return 2;
        }
        home = pattern;
        setenv("FLOWWALLET_HOME", home.c_str(), 1);
    }
    // Nor the user's login keyring: secrets go to a file in the test home.
    setenv("FLOWWALLET_SECRET_STORE", "file", 1);
    testing::InitGoogleMock(&argc, argv);
    fwtest::catchHangs();
    int status = RUN_ALL_TESTS();
    if (!home.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(home, ec);
    }
    return status;
}
