#include "tests/objectstore/StoreClient.h"
#include "tests/support/ChildProgram.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <regex>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const std::string kBinary = FW_OBJECTSTORE_BINARY;

} // namespace

TEST(ObjectStoreProgramTest, HelpAndADirectoryItCannotUse) {
    auto help = fwtest::runCommand(kBinary + " --help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.output.find("usage: objectstore"), std::string::npos);
    EXPECT_EQ(fwtest::runCommand(kBinary + " --port 70000 --key a:b 2>&1").status, 2);
    fwtest::TempDir dir;
    std::ofstream(dir.file("file")) << "not a directory";
    auto unusable = fwtest::runCommand(kBinary + " --port 0 --key a:b --data " + dir.file("file") + " 2>&1");
    EXPECT_EQ(unusable.status, 1);
    EXPECT_NE(unusable.output.find("cannot use the data directory"), std::string::npos) << unusable.output;
}

TEST(ObjectStoreProgramTest, AnIPv6AddressIsPrintedInBrackets) {
    fwtest::TempDir dir;
    fwtest::ChildProgram program(kBinary, { "--host", "::1", "--port", "0", "--data", dir.file("data") },
                                 { "FW_OBJECTSTORE_KEYS=a:b" });
    std::string line = program.readLine();
    EXPECT_TRUE(std::regex_match(line, std::regex(R"(listening on \[::1\]:\d+)"))) << line;
    EXPECT_EQ(program.signalAndWait(SIGTERM), 0);
}

TEST(ObjectStoreProgramTest, StopsPromptlyOnTermAndRefusesAPortInUse) {
    fwtest::TempDir dir;
    fwtest::ChildProgram program(
        kBinary, { "--port", "0", "--data", dir.file("data"), "--read-timeout", fwtest::kStopTestReadTimeout },
        { "FW_OBJECTSTORE_KEYS=a:b" });
    int port = program.readListeningPort();
    ASSERT_GT(port, 0);
    auto second = fwtest::runCommand(kBinary + " --key a:b --data " + dir.file("other") + " --port " +
                                     std::to_string(port) + " 2>&1");
    EXPECT_EQ(second.status, 1);
    EXPECT_NE(second.output.find("already in use"), std::string::npos) << second.output;
    // Idle connections, one stuck inside its head and one inside its body do not hold
    // the stop up.
    std::vector<int> sockets;
    for (int i = 0; i < 16; ++i) {
        sockets.push_back(fwtest::connectLoopback(port));
    }
    ASSERT_GT(::send(sockets[0], "PUT /k HTTP/1.1\r\n", 17, MSG_NOSIGNAL), 0);
    // Signed: a stranger's upload would be refused from its head.
    std::string date = storetest::httpDateNow();
    std::string body = "PUT /k HTTP/1.1\r\nHost: 127.0.0.1\r\nDate: " + date +
                       "\r\nAuthorization: CS a:" + storetest::signatureOf("b", "PUT\n\n\n" + date + "\n/k") +
                       "\r\nContent-Length: 10000000\r\n\r\n" + std::string(100000, 'x');
    ASSERT_GT(::send(sockets[1], body.data(), body.size(), MSG_NOSIGNAL), 0);
    EXPECT_EQ(program.signalAndWait(SIGTERM), 0);
    for (int fd : sockets) {
        close(fd);
    }
}
