#include "tests/core_road/RoadServer.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace fwtest {
namespace {

// A stopped server's address is where a test meets a server that is gone. Let go, its
// port was free for a server of another test program running beside it, which then
// answered the application's request; held, no other socket can be bound to it, and a
// connection to it is refused.
TEST(RoadServerTest, AStoppedServersAddressRefusesAndNoOtherServerTakesIt) {
    RoadServer server;
    server.stop();
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(server.port()));

    const int other = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(other, 0);
    EXPECT_NE(bind(other, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << "another took the port";
    EXPECT_EQ(errno, EADDRINUSE);
    close(other);

    const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(client, 0);
    EXPECT_NE(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(errno, ECONNREFUSED);
    close(client);
}

} // namespace
} // namespace fwtest
