#include "tests/support/HangCatcher.h"

#include "tests/support/Watchdog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <pthread.h>
#include <string>
#include <thread>

namespace fwtest {

namespace {

// The test under way, as the listener last saw it.
std::mutex currentLock;
std::string current = "before the first test";

class CurrentTest : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo& test) override {
        const std::lock_guard<std::mutex> hold(currentLock);
        current = std::string(test.test_suite_name()) + "." + test.name();
    }
    void OnTestEnd(const testing::TestInfo& test) override {
        const std::lock_guard<std::mutex> hold(currentLock);
        current = "after " + std::string(test.test_suite_name()) + "." + test.name();
    }
};

double secondsOf(clockid_t clock) {
    timespec now {};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

} // namespace

void catchHangs() {
    testing::UnitTest::GetInstance()->listeners().Append(new CurrentTest);
    clockid_t testThread {};
    if (pthread_getcpuclockid(pthread_self(), &testThread) != 0) {
        return;
    }
    // FW_TEST_HANG_SECONDS shortens the limit for the catcher's own test.
    double limit = kHangSeconds;
    if (const char* given = std::getenv("FW_TEST_HANG_SECONDS"); given != nullptr && std::atof(given) > 0) {
        limit = std::atof(given);
    }
    const auto look = std::chrono::duration<double>(std::min(5.0, limit / 4));
    // The processor time of the tests' thread moves whenever it runs: a test waiting for
    // something looks at it again every few milliseconds, and only a thread blocked for
    // good stands still. The look comes every few seconds, so the real time between two
    // that see the same processor time is what counts, however busy the machine.
    std::thread([testThread, limit, look] {
        double ranAt = secondsOf(CLOCK_MONOTONIC);
        double ran = secondsOf(testThread);
        while (true) {
            std::this_thread::sleep_for(look);
            const double now = secondsOf(CLOCK_MONOTONIC);
            const double time = secondsOf(testThread);
            if (time != ran) {
                ran = time;
                ranAt = now;
            } else if (now - ranAt > limit) {
                const std::lock_guard<std::mutex> hold(currentLock);
                const bool between = current.rfind("after ", 0) == 0 || current.rfind("before ", 0) == 0;
                std::fprintf(stderr, "hang: the thread of the tests has not run for %.0f s, %s%s; the program ends\n",
                             now - ranAt, between ? "" : "in ", current.c_str());
                std::fflush(stderr);
                std::abort();
            }
        }
    }).detach();
}

} // namespace fwtest
