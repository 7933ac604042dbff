#include "tests/support/HangCatcher.h"

#include "tests/support/Watchdog.h"

#include "platform/foundation/Clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

// The catcher is a process of its own, forked before any test runs: a thread in the test
// program would make every fork a test makes one of a program with threads, after which
// the thread sanitizer refuses to start threads in the child. It reads how long the tests'
// thread has run from /proc, and the test under way and how often it has moved on from a
// page it shares with the program.
//
// It ends the program in two cases, each named with the test under way:
//  1. hang: the tests' thread has not run at all for kHangSeconds (blocked in a join, a
//     lock or a read that nothing bounds);
//  2. stuck: the thread runs, but the test has not moved on for kStuckSeconds: no test has
//     begun or ended and nothing has called movedOn() (a loop that never ends, a wait that
//     looks for ever at a condition that never comes). Waits call movedOn() when what they
//     wait for comes about or what they watch moves, and long work calls it at each of its
//     steps, so however slow the machine a test that moves is never taken to be stuck.

namespace fwtest {

namespace {

// The page the program and its catcher share: the test under way, written between two
// steps of a counter (odd while it is written) so that the catcher never reads half of it.
struct Shared {
    std::atomic<unsigned> version;
    std::atomic<unsigned long> moves; // one more each time the test under way moves on
    char current[1000];
};
Shared* shared = nullptr;

void tell(const std::string& text) {
    if (shared == nullptr) {
        return;
    }
    shared->version.fetch_add(1);
    const size_t length = std::min(text.size(), sizeof(shared->current) - 1);
    std::memcpy(shared->current, text.data(), length);
    shared->current[length] = '\0';
    shared->version.fetch_add(1);
}

class CurrentTest : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo& test) override {
        tell("in " + std::string(test.test_suite_name()) + "." + test.name());
    }
    void OnTestEnd(const testing::TestInfo& test) override {
        tell("after " + std::string(test.test_suite_name()) + "." + test.name());
    }
};

// How long the thread has run, as the kernel counts it: the first field of its schedstat
// (nanoseconds), or where a kernel keeps none the user and system times of its stat
// (ticks); "" when it is gone.
std::string ranFor(const std::string& task) {
    for (const char* file : { "/schedstat", "/stat" }) {
        const int fd = open((task + file).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        char text[1024] {};
        const ssize_t length = read(fd, text, sizeof(text) - 1);
        close(fd);
        if (length <= 0) {
            return {};
        }
        std::string line(text, static_cast<size_t>(length));
        if (file[1] == 's' && file[2] == 'c') {
            return line.substr(0, line.find(' '));
        }
        // After the name in parentheses: state, then 10 fields before utime and stime.
        size_t at = line.rfind(')');
        for (int field = 0; at != std::string::npos && field < 12; ++field) {
            at = line.find(' ', at + 1);
        }
        return at == std::string::npos ? std::string()
                                       : line.substr(at + 1, line.find(' ', line.find(' ', at + 1) + 1) - at - 1);
    }
    return {};
}

// The test under way as the program last told it.
std::string currentTest() {
    char current[sizeof(shared->current)];
    unsigned before = 0;
    do {
        before = shared->version.load();
        std::memcpy(current, shared->current, sizeof(current));
    } while ((before & 1) != 0 || before != shared->version.load());
    current[sizeof(current) - 1] = '\0';
    return current;
}

[[noreturn]] void end(pid_t program, const std::string& told) {
    (void)write(STDERR_FILENO, told.data(), told.size());
    kill(program, SIGABRT);
    _exit(0);
}

// A limit from the environment (the catcher's own tests shorten them), or `otherwise`.
double limitFrom(const char* name, double otherwise) {
    const char* given = std::getenv(name);
    return given != nullptr && std::atof(given) > 0 ? std::atof(given) : otherwise;
}

[[noreturn]] void watch(pid_t program, double limit, double stuckLimit) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != program) {
        _exit(0);
    }
    // Nothing of the program's is kept open but its standard error, where the catcher
    // speaks: a reader of its output sees the end as the program ends.
    for (int fd = 0; fd < 1024; ++fd) {
        if (fd != STDERR_FILENO) {
            close(fd);
        }
    }
    const std::string task = "/proc/" + std::to_string(program) + "/task/" + std::to_string(program);
    const auto look = std::min(5.0, std::min(limit, stuckLimit) / 4);
    double ranAt = fnd::monotonicNow();
    std::string ran = ranFor(task);
    double movedAt = ranAt;
    unsigned version = shared->version.load();
    unsigned long moves = shared->moves.load();
    while (getppid() == program) {
        const timespec pause { static_cast<time_t>(look), static_cast<long>((look - static_cast<time_t>(look)) * 1e9) };
        nanosleep(&pause, nullptr);
        const double now = fnd::monotonicNow();
        const std::string time = ranFor(task);
        if (time.empty()) {
            break;
        }
        if (time != ran) {
            ran = time;
            ranAt = now;
        } else if (now - ranAt > limit) {
            end(program, "hang: the thread of the tests has not run for " +
                             std::to_string(static_cast<long>(now - ranAt)) + " s, " + currentTest() +
                             "; the program ends\n");
        }
        if (shared->version.load() != version || shared->moves.load() != moves) {
            version = shared->version.load();
            moves = shared->moves.load();
            movedAt = now;
        } else if (now - movedAt > stuckLimit) {
            end(program, "stuck: nothing has moved on for " + std::to_string(static_cast<long>(now - movedAt)) +
                             " s, " + currentTest() + ", though the thread of the tests runs; the program ends\n");
        }
    }
    _exit(0);
}

} // namespace

void movedOn() {
    if (shared != nullptr) {
        shared->moves.fetch_add(1, std::memory_order_relaxed);
    }
}

void catchHangs() {
    void* page = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) {
        return;
    }
    shared = new (page) Shared {};
    tell("before the first test");
    testing::UnitTest::GetInstance()->listeners().Append(new CurrentTest);
    // FW_TEST_HANG_SECONDS and FW_TEST_STUCK_SECONDS shorten the limits for the catcher's
    // own tests.
    const double limit = limitFrom("FW_TEST_HANG_SECONDS", kHangSeconds);
    const double stuckLimit = limitFrom("FW_TEST_STUCK_SECONDS", kStuckSeconds);
    const pid_t program = getpid();
    if (fork() == 0) {
        watch(program, limit, stuckLimit);
    }
}

} // namespace fwtest
