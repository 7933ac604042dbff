#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

std::optional<std::string> valueOf(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

// Every way a test program changes its environment, at random, while other threads read
// it as the program's own threads do: a variable nobody changes must always be found with
// its value, one nobody sets never, and each change must be what getenv() then tells.
// Run in a process of its own: a reader that reads freed memory ends it.
void changeWhileOthersRead(unsigned seed) {
    constexpr int kNames = 48;
    constexpr int kChanges = 60000;
    auto name = [](int index) { return "FW_ENVIRONMENT_TEST_" + std::to_string(index); };
    std::map<std::string, std::string> expected;
    auto expectedOf = [&](const std::string& which) {
        auto it = expected.find(which);
        return it == expected.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    // Half the changing names stand before the steady one, so that a removal moves it.
    for (int index = 0; index < kNames / 2; ++index) {
        setenv(name(index).c_str(), "first", 1);
        expected[name(index)] = "first";
    }
    setenv("FW_ENVIRONMENT_TEST_STEADY", "steady", 1);
    std::atomic<bool> stop { false };
    std::atomic<long> misreadings { 0 };
    std::vector<std::thread> readers;
    for (int reader = 0; reader < 3; ++reader) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                const char* steady = std::getenv("FW_ENVIRONMENT_TEST_STEADY");
                if (steady == nullptr || std::strcmp(steady, "steady") != 0 ||
                    std::getenv("FW_ENVIRONMENT_TEST_NEVER") != nullptr) {
                    ++misreadings;
                }
            }
        });
    }
    std::mt19937 random(seed);
    std::vector<std::string> putStrings; // putenv() keeps the string itself
    putStrings.reserve(kChanges);
    int wrong = 0;
    for (int change = 0; change < kChanges; ++change) {
        const std::string which = name(int(random() % kNames));
        const std::string value = "v" + std::to_string(change);
        switch (random() % 5) {
        case 0:
            setenv(which.c_str(), value.c_str(), 1);
            expected[which] = value;
            break;
        case 1:
            setenv(which.c_str(), value.c_str(), 0);
            expected.emplace(which, value);
            break;
        case 2:
            unsetenv(which.c_str());
            expected.erase(which);
            break;
        case 3:
            putStrings.push_back(which + "=" + value);
            putenv(putStrings.back().data());
            expected[which] = value;
            break;
        default:
            putStrings.push_back(which);
            putenv(putStrings.back().data());
            expected.erase(which);
            break;
        }
        if (valueOf(which.c_str()) != expectedOf(which)) {
            ++wrong;
        }
    }
    stop = true;
    for (auto& reader : readers) {
        reader.join();
    }
    for (int index = 0; index < kNames; ++index) {
        if (valueOf(name(index).c_str()) != expectedOf(name(index))) {
            ++wrong;
        }
    }
    if (wrong != 0 || misreadings.load() != 0) {
        std::fprintf(stderr, "seed %u: %d changes not told as made, %ld misreadings\n", seed, wrong,
                     misreadings.load());
        std::_Exit(1);
    }
    std::_Exit(0);
}

TEST(EnvironmentTest, ChangesWhileOtherThreadsReadLoseNothingAndCrashNothing) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (unsigned seed : { 1u, 2u, 3u }) {
        EXPECT_EXIT(changeWhileOthersRead(seed), testing::ExitedWithCode(0), "") << "seed " << seed;
    }
}

TEST(EnvironmentTest, ANameThatCannotBeAVariableIsRefusedAndChangesNothing) {
    setenv("FW_ENVIRONMENT_TEST_KEPT", "kept", 1);
    char** before = environ;
    struct Case {
        const char* what;
        int (*change)();
    } cases[] = {
        { "setenv of no name", [] { return setenv(nullptr, "x", 1); } },
        { "setenv of an empty name", [] { return setenv("", "x", 1); } },
        { "setenv of a name with =", [] { return setenv("FW_ENVIRONMENT_TEST_KEPT=x", "y", 1); } },
        { "unsetenv of an empty name", [] { return unsetenv(""); } },
        { "unsetenv of a name with =", [] { return unsetenv("FW_ENVIRONMENT_TEST_KEPT=kept"); } },
    };
    for (const auto& item : cases) {
        errno = 0;
        EXPECT_EQ(item.change(), -1) << item.what;
        EXPECT_EQ(errno, EINVAL) << item.what;
        EXPECT_EQ(environ, before) << item.what;
    }
    EXPECT_EQ(valueOf("FW_ENVIRONMENT_TEST_KEPT"), "kept");
    unsetenv("FW_ENVIRONMENT_TEST_KEPT");
}

// putenv() makes the caller's string the variable, so a later change of the string is a
// change of the variable; clearenv() leaves nothing, and a variable can be set after it.
TEST(EnvironmentTest, PutenvKeepsTheStringAndClearenvEmpties) {
    EXPECT_EXIT(
        {
            static char entry[] = "FW_ENVIRONMENT_TEST_PUT=one";
            putenv(entry);
            std::memcpy(entry + std::strlen(entry) - 3, "two", 3);
            const bool followed = valueOf("FW_ENVIRONMENT_TEST_PUT") == "two";
            clearenv();
            const bool cleared = std::getenv("FW_ENVIRONMENT_TEST_PUT") == nullptr && std::getenv("HOME") == nullptr;
            setenv("FW_ENVIRONMENT_TEST_AFTER", "set", 1);
            const bool setAfter = valueOf("FW_ENVIRONMENT_TEST_AFTER") == "set" && environ[1] == nullptr;
            std::_Exit(followed && cleared && setAfter ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

} // namespace
