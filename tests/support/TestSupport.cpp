/*
 * Helpers for tests: waits, scoped state, files and shell commands. The waits come back with a
 * result instead of hanging for ever, and tell the hang catcher through movedOn() only when what
 * they waited for came about. Most build on a few others: flushMain on runMainUntil,
 * waitWhileMoving on waitOnProgress, runCommand on runCommandsAtOnce. Main loop waits run its
 * tasks, while the others only sleep between looks.
 */
#include "tests/support/TestSupport.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "tests/support/ChildProgram.h"
#include "tests/support/HangCatcher.h"
#include "tests/support/ServerSockets.h"

#include <arpa/inet.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <netinet/in.h>
#include <random>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fwtest {

TempDir::TempDir() {
    std::random_device random;
    auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = base / ("fwtest-" + std::to_string(random()));
        std::error_code ec;
        // create_directory gives false for a folder that already exists, so a name in use leads to
        // another draw and is never shared.
        if (std::filesystem::create_directory(candidate, ec)) {
            m_path = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary directory");
}

TempDir::~TempDir() {
    // With an error code a failed removal is ignored; an exception leaving a destructor would end
    // the program.
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

VirtualClockScope::VirtualClockScope(double startWallTime) {
    fnd::VirtualClock::install(startWallTime);
}

VirtualClockScope::~VirtualClockScope() {
    fnd::VirtualClock::uninstall();
}

void VirtualClockScope::advance(double seconds) {
    fnd::VirtualClock::advance(seconds);
}

bool runMainUntil(const std::function<bool()>& predicate, double timeoutSeconds) {
    bool ok = fnd::RunLoop::main().runUntil(predicate, timeoutSeconds);
    // EXPECT records the failure but does not end the test, so a caller that cannot go on must
    // look at the result.
    EXPECT_TRUE(ok) << "watchdog: the condition did not hold within " << timeoutSeconds << " s";
    if (ok) {
        movedOn();
    }
    return ok;
}

// Does not run the main loop, so it suits conditions that another thread or process brings about.
// The condition is looked at before the deadline, so it gets at least one look even with a timeout
// of 0.
bool waitUntil(const std::function<bool()>& condition, double timeoutSeconds) {
    double deadline = fnd::monotonicNow() + timeoutSeconds;
    while (!condition()) {
        if (fnd::monotonicNow() > deadline) {
            ADD_FAILURE() << "watchdog: the condition did not hold within " << timeoutSeconds << " s";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    movedOn();
    return true;
}

// Waits in windows of timeoutSeconds and gives up only after one without progress. With 10 s,
// progress reported at 10 s opens a window to 20 s; if moved() is then false, the wait ends with
// 10 s of standstill. moved() is asked once per full window, so it must answer for everything
// since it was last asked. The caller reports the failure, as waitWhileMoving does.
ProgressWaitEnd waitOnProgress(WaitOn on, const std::function<bool()>& condition, const std::function<bool()>& moved,
                               double timeoutSeconds) {
    double movedAt = fnd::monotonicNow();
    while (true) {
        // A window of the watchdog: the wait itself, up to its end.
        const double windowEnd = movedAt + timeoutSeconds;
        bool held = false;
        if (on == WaitOn::MainLoop) {
            // The window may have just run out, and the loop must not be given a negative time.
            held = fnd::RunLoop::main().runUntil(condition, std::max(0.0, windowEnd - fnd::monotonicNow()));
        } else {
            while (!(held = condition()) && fnd::monotonicNow() <= windowEnd) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        if (held) {
            movedOn();
            return { true, 0 };
        }
        const double now = fnd::monotonicNow();
        if (now < windowEnd) { // the loop returned early (stopped): wait on
            continue;
        }
        if (!moved()) {
            // The condition may have come true after the last look, or while moved() ran, so it
            // gets one more before the wait is given up.
            if (condition()) {
                movedOn();
                return { true, 0 };
            }
            return { false, now - movedAt };
        }
        // The new window starts at the time taken before moved() ran, so a slow moved() uses up
        // part of it.
        movedAt = now;
    }
}

bool waitWhileMoving(WaitOn on, const std::function<bool()>& condition, const std::function<bool()>& moved,
                     double timeoutSeconds) {
    const ProgressWaitEnd end = waitOnProgress(on, condition, moved, timeoutSeconds);
    EXPECT_TRUE(end.held) << "watchdog: the condition did not hold, and its progress stood still for "
                          << static_cast<long>(end.stillSeconds) << " s";
    return end.held;
}

// After a timeout the work goes on in its detached thread, so whatever it refers to must outlive
// this call. The promise is shared for the same reason: a late set_value still finds it alive.
bool endsWithinWatchdog(std::function<void()> work, double timeoutSeconds) {
    auto ended = std::make_shared<std::promise<void>>();
    std::future<void> done = ended->get_future();
    std::thread([work = std::move(work), ended] {
        work();
        ended->set_value();
    }).detach();
    if (done.wait_for(std::chrono::duration<double>(timeoutSeconds)) != std::future_status::ready) {
        ADD_FAILURE() << "watchdog: the work did not end within " << timeoutSeconds << " s";
        return false;
    }
    movedOn();
    return true;
}

void flushMain() {
    // Tasks run in the order they were posted, so once this marker has run, so has
    // everything before it, however long the loop was kept from running.
    auto reached = std::make_shared<bool>(false);
    fnd::RunLoop::main().post([reached] { *reached = true; });
    runMainUntil([&] { return *reached; });
}

// A file that cannot be opened gives an empty string, just as an empty one does.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

void writeFile(const std::string& path, const std::string& contents) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
}

// Puts something other than a regular file at the path and returns text naming the trouble; for
// the folder and the loop these are the C library's words for EISDIR and ELOOP.
std::string makeNotAFile(const std::string& path, NotAFile kind) {
    switch (kind) {
    case NotAFile::Fifo:
        EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
        return "a FIFO, not a regular file";
    case NotAFile::Folder:
        EXPECT_TRUE(std::filesystem::create_directory(path)) << path;
        return "Is a directory";
    case NotAFile::LinkLoop:
        // The target is the link's own name, looked up in its own folder, so following it leads
        // back to itself without end.
        std::filesystem::create_symlink(std::filesystem::path(path).filename(), path);
        return "Too many levels of symbolic links";
    }
    return "";
}

CommandResult runCommand(const std::string& command, double timeoutSeconds) {
    return runCommandsAtOnce({ command }, timeoutSeconds).front();
}

std::vector<CommandResult> runCommandsAtOnce(const std::vector<std::string>& commands, double timeoutSeconds) {
    // Read as they come, so that each run is waited for as long as it moves (ChildProgram),
    // however long it takes; a blocking read would leave the tests' thread still for as
    // long as a command runs, which the hang catcher takes for a hang.
    std::vector<std::unique_ptr<ChildProgram>> shells;
    // Every shell is started before any is read, so they run side by side.
    for (const std::string& command : commands) {
        shells.push_back(std::make_unique<ChildProgram>("/bin/sh", std::vector<std::string> { "-c", command }));
    }
    std::vector<CommandResult> results;
    // Taken in the order of the commands, so each result stands at its command's index, whichever
    // ended first.
    for (const auto& shell : shells) {
        std::optional<std::string> output = shell->readToEnd(timeoutSeconds);
        // A shell that stood still is killed as it goes.
        results.push_back(output ? CommandResult { shell->wait(timeoutSeconds), std::move(*output) }
                                 : CommandResult { -1, {} });
    }
    return results;
}

int closedLoopbackPort() {
    // Left open: a port let go is free for any process that asks for one.
    const int fd = holdPort(0);
    sockaddr_in address {};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// Only the pointer to the name is kept, so the name must outlive the scope; a literal does. The
// old value is copied, because setenv may overwrite what getenv pointed to.
ScopedEnv::ScopedEnv(const char* name, const std::string& value) : m_name(name) {
    if (const char* old = std::getenv(name)) {
        m_old = old;
    }
    setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
    // A variable that was set but empty is put back as empty; only one that was not set at all is
    // removed.
    if (m_old) {
        setenv(m_name, m_old->c_str(), 1);
    } else {
        unsetenv(m_name);
    }
}

} // namespace fwtest
