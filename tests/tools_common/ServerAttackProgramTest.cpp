// The abuse bench of the servers' front (bench/ServerAttack.cpp), as a program: its
// arguments, and what it leaves behind. Built only with the benchmarks.
#ifdef FW_SERVER_ATTACK_BINARY

#include "tests/support/ChildProgram.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>

namespace {

const std::string kBinary = FW_SERVER_ATTACK_BINARY;

// The bench's working directories in the directory.
size_t workDirectories(const std::filesystem::path& parent) {
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(parent)) {
        count += entry.path().filename().string().rfind("fw_server_attack.", 0) == 0;
    }
    return count;
}

// Processes of this user whose environment names the directory (the bench gives it to the
// servers it starts as theirs).
size_t processesGivenDirectory(const std::filesystem::path& directory) {
    size_t count = 0;
    const std::string needle = "TMPDIR=" + directory.string() + "/";
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream environment(entry.path() / "environ", std::ios::binary);
        std::string variable;
        while (environment && std::getline(environment, variable, '\0')) {
            count += variable.rfind(needle, 0) == 0;
        }
    }
    return count;
}

} // namespace

TEST(ServerAttackProgramTest, OddArgumentsGetTheUsageAndAKilledRunLeavesNothingBehind) {
    auto help = fwtest::runCommand(kBinary + " --help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.output.find("usage: fw_server_attack"), std::string::npos) << help.output;
    for (const char* odd :
         { "--idle", "--idle x", "--requests -1", "--crowd-from 0", "--fill-from 5", "--bogus 1", "--idle 1 --slow" }) {
        auto refused = fwtest::runCommand(kBinary + " " + odd + " 2>&1");
        EXPECT_EQ(refused.status, 2) << odd;
        EXPECT_NE(refused.output.find("usage: fw_server_attack"), std::string::npos) << odd << ": " << refused.output;
    }
    for (int signal : { SIGTERM, SIGKILL }) {
        SCOPED_TRACE(signal);
        fwtest::TempDir temporary;
        fwtest::ChildProgram attack(
            kBinary, { "--server", "collector", "--idle", "0", "--slow", "0", "--requests", "0", "--seconds", "600" },
            { "TMPDIR=" + temporary.path().string() });
        ASSERT_EQ(attack.readLine(), "collector"); // under way
        EXPECT_EQ(workDirectories(temporary.path()), 1u);
        ASSERT_TRUE(fwtest::waitUntil([&] { return processesGivenDirectory(temporary.path()) == 1; },
                                      attack.helper())); // its server
        attack.signalAndWait(signal);
        EXPECT_TRUE(fwtest::waitUntil([&] { return workDirectories(temporary.path()) == 0; }));
        EXPECT_TRUE(fwtest::waitUntil([&] { return processesGivenDirectory(temporary.path()) == 0; }));
    }
}

TEST(ServerAttackProgramTest, AnAttackMeasuresTheRealRequestsItsOwnOptionAsksFor) {
    // However many requests the holds that follow would make.
    fwtest::TempDir temporary;
    auto run = fwtest::runCommand("TMPDIR=" + temporary.path().string() + " " + kBinary +
                                  " --server collector --readers 2 --samples 3 --idle 0 --slow 0 --requests 0"
                                  " --seconds 0 2>&1");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find(" of 3 over 1 s"), std::string::npos) << run.output;
}

#endif
