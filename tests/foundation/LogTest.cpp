/*
 * Captures stderr around small pieces of logging to check which lines reach the console. The
 * result depends on a switch shared by the whole process and on whether a LogCapture is alive, so
 * the order of the steps matters.
 */
#include "platform/foundation/Log.h"

#include <gtest/gtest.h>

namespace {

// What reaches stderr while `body` runs.
template <typename Body>
std::string stderrOf(Body body) {
    testing::internal::CaptureStderr();
    body();
    return testing::internal::GetCapturedStderr();
}

class LogTest : public ::testing::Test {
protected:
    // Runs even when an assertion has ended the test early, so detail logging never leaks into the
    // tests that follow.
    void TearDown() override { fnd::setDebugLogging(false); }
};

} // namespace

// Detail lines stay off the console unless detail is switched on; notable lines always
// reach it; captures keep both either way.
TEST_F(LogTest, DetailReachesTheConsoleOnlyWhenSwitchedOn) {
    EXPECT_FALSE(fnd::debugLogging()) << "off by default, with no capture listening";
    EXPECT_EQ(stderrOf([] {
                  fnd::debugLog("reply body");
                  fnd::debugLogf("reply %d", 2);
                  fnd::log("request failed");
              }),
              "request failed\n");

    fnd::setDebugLogging(true);
    EXPECT_TRUE(fnd::debugLogging());
    EXPECT_EQ(stderrOf([] {
                  fnd::debugLog("reply body");
                  fnd::debugLogf("reply %d", 2);
              }),
              "reply body\nreply 2\n");

    fnd::setDebugLogging(false);
    // Created only now, since a live capture makes debugLogging() true and would have upset the
    // first check.
    fnd::LogCapture capture(fnd::LogCapture::Echo::On);
    EXPECT_TRUE(fnd::debugLogging()) << "a listening capture wants detail lines built";
    EXPECT_EQ(stderrOf([] {
                  fnd::debugLogf("reply %d", 3);
                  fnd::log("request failed");
              }),
              "request failed\n");
    EXPECT_EQ(capture.lines(), (std::vector<std::string> { "reply 3", "request failed" }));
}
