#include "tests/support/TestSupport.h"
#include "tests/ui_window/XvfbServer.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <csignal>
#include <future>
#include <memory>

namespace windowtest {
namespace {

// Opens a connection to the server and has it answered: the server has then written its
// answer and goes back to wait. True once the answer has come.
bool connectAndBeAnswered(const std::string& display, int* connection) {
    *connection = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const std::string path = "/tmp/.X11-unix/X" + display.substr(1);
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    if (*connection < 0 || connect(*connection, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        return false;
    }
    // The connection's setup: little-endian, protocol 11.0, no authorisation.
    const unsigned char setup[12] = { 'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0 };
    if (write(*connection, setup, sizeof setup) != static_cast<ssize_t>(sizeof setup)) {
        return false;
    }
    unsigned char answer[8];
    size_t got = 0;
    while (got < sizeof answer) {
        const ssize_t n = read(*connection, answer + got, sizeof answer - got);
        if (n <= 0) {
            return false;
        }
        got += static_cast<size_t>(n);
    }
    return answer[0] == 1; // accepted
}

// The X server ends on SIGTERM by a flag its handler sets and its loop looks at when its
// wait for events returns: a SIGTERM that comes as it goes back to that wait is seen only
// once something else wakes it. With each of its waits held 300 ms as it begins (the
// jitter, preloaded into the server alone), a stop right after it answered a client lands
// there every round; the stop must end it all the same.
TEST(XvfbServerTest, AStopThatComesAsTheServerGoesBackToWaitEndsIt) {
    if (XvfbServer::program().empty()) {
        GTEST_SKIP() << "Xvfb is not installed";
    }
    fwtest::ScopedEnv preload("LD_PRELOAD", FW_JITTER_LIBRARY);
    fwtest::ScopedEnv hold("FW_JITTER_HOLD", "epoll_wait:300");
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        auto server = std::make_unique<XvfbServer>();
        std::string error;
        ASSERT_TRUE(server->start(&error)) << error;
        int connection = -1;
        const bool answered = connectAndBeAnswered(server->display(), &connection);
        const pid_t pid = server->pid();
        auto stopped = std::async(std::launch::async, [&] { server.reset(); });
        const bool ended =
            stopped.wait_for(std::chrono::duration<double>(fwtest::kWatchdogSeconds)) == std::future_status::ready;
        if (!ended) {
            kill(pid, SIGKILL);
        }
        close(connection);
        ASSERT_TRUE(answered) << "the server did not answer a connection";
        ASSERT_TRUE(ended) << "the server outlived its stop";
    }
}

} // namespace
} // namespace windowtest
