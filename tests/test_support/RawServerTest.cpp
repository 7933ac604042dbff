#include "tests/test_support/TestToolsSupport.h"

#include "tests/support/RawClient.h"
#include "tests/support/RawServer.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>

namespace {

// Each condition wait held 300 ms as it begins: the server is stopped while its
// connection, having seen it running, is on its way to sleep in a pause.
TEST(RawServerChild, StoppingWakesAPauseAtAnyMoment) {
    if (!fwtest::inChildTest()) {
        GTEST_SKIP() << "run by RawServerTest";
    }
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        std::atomic<bool> pausing { false };
        auto server = std::make_unique<fwtest::RawServer>([&](fwtest::RawServer::Connection& c) {
            pausing = true;
            c.pause(2 * fwtest::kWatchdogSeconds);
        });
        fwtest::RawClient client(server->port());
        ASSERT_TRUE(client.connected());
        ASSERT_TRUE(fwtest::waitUntil([&] { return pausing.load(); }));
        auto stopped = std::async(std::launch::async, [&] { server.reset(); });
        // A stop that missed the pause would end only with the pause's own time.
        if (stopped.wait_for(std::chrono::duration<double>(fwtest::kWatchdogSeconds)) != std::future_status::ready) {
            ADD_FAILURE() << "the stop did not wake the pause";
            return;
        }
    }
}

TEST(RawServerTest, StoppingWakesAPauseAtAnyMoment) {
    EXPECT_EQ(fwtest::runChildTest("RawServerChild.StoppingWakesAPauseAtAnyMoment",
                                   { "FW_JITTER_HOLD=pthread_cond_clockwait:300" }, true)
                  .status,
              0);
}

} // namespace
