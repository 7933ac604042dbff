#include "tests/support/TestSupport.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

namespace {

// The watchdog the tests give the waits: the steps they wait for last several times it.
constexpr double kStepsWatchdog = 2;

// Steps of work on a thread of their own, each a tenth of a second of computing (never a
// sleep, which the jitter may hold as long as the watchdog), each told to the main loop as
// well (which runs its condition again only when something reaches it).
class Steps {
public:
    explicit Steps(int count)
        : m_thread([this, count] {
              for (int step = 0; step < count && !m_stop; ++step) {
                  const double until = fnd::monotonicNow() + 0.1;
                  while (fnd::monotonicNow() < until && !m_stop) {
                  }
                  ++m_done;
                  fnd::RunLoop::main().post([] {});
              }
          }) {}
    ~Steps() {
        m_stop = true;
        m_thread.join();
    }
    int done() const { return m_done; }

private:
    std::atomic<int> m_done { 0 };
    std::atomic<bool> m_stop { false };
    std::thread m_thread;
};

using Wait = std::function<bool(const std::function<bool()>&, const std::function<int()>&)>;

const std::pair<const char*, Wait> kWaits[] = {
    { "waitWhileMoving",
      [](const std::function<bool()>& condition, const std::function<int()>& progress) {
          return fwtest::waitWhileMoving(condition, progress, kStepsWatchdog);
      } },
    { "runMainWhileMoving",
      [](const std::function<bool()>& condition, const std::function<int()>& progress) {
          return fwtest::runMainWhileMoving(condition, progress, kStepsWatchdog);
      } },
};

} // namespace

// Work of many steps lasts several watchdogs: the wait goes on while its steps go on.
TEST(ProgressWaitTest, AWaitLastsAsLongAsItsProgressMoves) {
    for (const auto& [name, wait] : kWaits) {
        SCOPED_TRACE(name);
        Steps steps(60);
        EXPECT_TRUE(wait([&] { return steps.done() == 60; }, [&] { return steps.done(); }));
    }
}

// Steps that stop before what the wait waits for: it fails once they have stood still for
// the whole watchdog.
TEST(ProgressWaitTest, AWaitWhoseProgressStandsStillFails) {
    for (const auto& [name, wait] : kWaits) {
        SCOPED_TRACE(name);
        Steps steps(5);
        const double start = fnd::monotonicNow();
        EXPECT_NONFATAL_FAILURE(EXPECT_FALSE(wait([] { return false; }, [&] { return steps.done(); })),
                                "watchdog: the condition did not hold, and its progress stood still for ");
        EXPECT_GE(fnd::monotonicNow() - start, kStepsWatchdog);
    }
}
