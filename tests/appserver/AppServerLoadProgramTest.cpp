// The application server's load bench (bench/AppServerLoad.cpp), as a program: its
// arguments, and the server it starts. Built only with the benchmarks.
#ifdef FW_APPSERVER_LOAD_BINARY

#include "tests/support/ChildProgram.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

const std::string kBinary = FW_APPSERVER_LOAD_BINARY;

// A process's state letter and parent from its stat; none when it is gone.
std::optional<std::pair<char, pid_t>> statOf(const std::filesystem::path& process) {
    std::ifstream file(process / "stat");
    // Read as a line: a process that ends between the opening and the read fails the read,
    // which a line's read takes for an end, where an istreambuf_iterator throws it.
    std::string text;
    std::getline(file, text);
    size_t name = text.rfind(')'); // the command name may hold anything
    if (name == std::string::npos) {
        return std::nullopt;
    }
    std::istringstream rest(text.substr(name + 1));
    char state = 0;
    pid_t parent = 0;
    if (!(rest >> state >> parent)) {
        return std::nullopt;
    }
    return std::pair(state, parent);
}

pid_t firstChildOf(pid_t parent) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue; // not a process
        }
        auto stat = statOf(entry.path());
        if (stat && stat->second == parent) {
            return static_cast<pid_t>(std::stol(name));
        }
    }
    return 0;
}

// Running, not a zombie left for whoever took it over to reap.
bool running(pid_t pid) {
    auto stat = statOf("/proc/" + std::to_string(pid));
    return stat && stat->first != 'Z';
}

} // namespace

TEST(AppServerLoadProgramTest, OddArgumentsGetTheUsageAndAKilledRunLeavesNoServer) {
    auto help = fwtest::runCommand(kBinary + " --help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.output.find("usage: fw_appserver_load"), std::string::npos) << help.output;
    for (const char* odd : { "--seconds x", "--bogus 1", "--attacks --port" }) {
        auto refused = fwtest::runCommand(kBinary + " " + odd + " 2>&1");
        EXPECT_EQ(refused.status, 2) << odd;
        EXPECT_NE(refused.output.find("usage: fw_appserver_load"), std::string::npos) << odd << ": " << refused.output;
    }

    // Killed once its server is under way (the server program, not the bench's copy of
    // itself before it).
    fwtest::ChildProgram load(kBinary, { "--seconds", "600", "--clients", "1" });
    pid_t server = 0;
    ASSERT_TRUE(fwtest::waitUntil(
        [&] {
            server = firstChildOf(load.helper().pid);
            std::error_code error;
            return server != 0 &&
                   std::filesystem::read_symlink("/proc/" + std::to_string(server) + "/exe", error).filename() ==
                       "appserver";
        },
        load.helper()));
    load.signalAndWait(SIGKILL);
    EXPECT_TRUE(fwtest::waitUntil([&] { return !running(server); })) << "the server it started runs on";
}

#endif
