/*
 * Runs the built collector as a separate process and judges it from outside, by exit status and
 * printed text: 0 for help, 2 for a malformed port, 1 when it cannot start.
 */
#include "tests/support/ChildProgram.h"
#include "tests/support/RawClient.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const std::string kBinary = FW_COLLECTOR_BINARY;

} // namespace

TEST(CollectorProgramTest, HelpOptionsAndADatabaseItCannotOpen) {
    auto help = fwtest::runCommand(kBinary + " --help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.output.find("usage: collector"), std::string::npos);
    EXPECT_EQ(fwtest::runCommand(kBinary + " --port x 2>&1").status, 2);
    fwtest::TempDir dir;
    // Nothing here creates the directory "none", and SQLite creates a missing file but not its
    // missing parent.
    auto missing = fwtest::runCommand(kBinary + " --port 0 --db " + dir.file("none/c.db") + " 2>&1");
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.output.find("cannot open the database"), std::string::npos) << missing.output;
}

TEST(CollectorProgramTest, StopsPromptlyOnTermAndRefusesAPortInUse) {
    fwtest::ChildProgram program(kBinary, { "--port", "0", "--read-timeout", fwtest::kStopTestReadTimeout });
    // Port 0 lets the system choose, so the real port must be read back before a second run can
    // collide with it.
    int port = program.readListeningPort();
    ASSERT_GT(port, 0);
    auto second = fwtest::runCommand(kBinary + " --port " + std::to_string(port) + " 2>&1");
    EXPECT_EQ(second.status, 1);
    EXPECT_NE(second.output.find("already in use"), std::string::npos) << second.output;
    // Idle connections and one stuck inside its head do not hold the stop up.
    std::vector<int> sockets;
    for (int i = 0; i < 16; ++i) {
        sockets.push_back(fwtest::connectLoopback(port));
    }
    // The 25 bytes are the request line with its CRLF; without a blank line the head stays
    // unfinished.
    ASSERT_GT(::send(sockets[0], "POST /app_logs HTTP/1.1\r\n", 25, MSG_NOSIGNAL), 0);
    EXPECT_EQ(program.signalAndWait(SIGTERM), 0);
    // Closed only after the wait, so the test still holds all 16 open when SIGTERM arrives.
    for (int fd : sockets) {
        close(fd);
    }
}
