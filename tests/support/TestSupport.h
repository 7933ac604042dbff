#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/Error.h"
#include "tests/support/HangCatcher.h"
#include "tests/support/Watchdog.h"

// EXPECT_ERROR(optionalError, "Domain", code): the expression holds an error of that
// domain and code.
#define EXPECT_ERROR(expr, expectedDomain, expectedCode)                                                               \
    do {                                                                                                               \
        const auto& fwErr_ = (expr);                                                                                   \
        ASSERT_TRUE(fwErr_.has_value()) << "expected an error " << (expectedDomain) << " " << (expectedCode);          \
        EXPECT_EQ(fwErr_->domain, (expectedDomain)) << fwErr_->debugDescription();                                     \
        EXPECT_EQ(fwErr_->code, (expectedCode)) << fwErr_->debugDescription();                                         \
    } while (0)

namespace fwtest {

// A fresh directory under the system's temporary directory, removed with its contents.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::string file(const std::string& name) const { return (m_path / name).string(); }

private:
    std::filesystem::path m_path;
};

// Installs the virtual clock on the main run loop for the scope, starting at the given
// wall time, and removes it afterwards.
class VirtualClockScope {
public:
    explicit VirtualClockScope(double startWallTime);
    ~VirtualClockScope();
    void advance(double seconds);
};

// Runs the main run loop until predicate() holds; fails the test after timeoutSeconds
// of real time instead of hanging (the watchdog).
bool runMainUntil(const std::function<bool()>& predicate, double timeoutSeconds = kWatchdogSeconds);

// Waits on the calling thread (the main loop does not run) until condition() holds, which
// other threads bring about; fails the test after timeoutSeconds (the watchdog).
bool waitUntil(const std::function<bool()>& condition, double timeoutSeconds = kWatchdogSeconds);

// How a wait on progress (waitOnProgress) ended: whether its condition held and, when it did
// not, how long nothing it watched had moved.
struct ProgressWaitEnd {
    bool held;
    double stillSeconds;
};
enum class WaitOn { ThisThread, MainLoop };

// The wait of waitUntil (ThisThread) or runMainUntil (MainLoop), but its watchdog counts
// only the time in which nothing moved: each time timeoutSeconds pass, moved() tells
// whether what the wait depends on has moved since it was last asked, and if it has the
// watchdog starts again. moved() is asked only then, so it may be costly. Moves the test
// on when the condition holds; adds no failure, which its callers word.
ProgressWaitEnd waitOnProgress(WaitOn on, const std::function<bool()>& condition, const std::function<bool()>& moved,
                               double timeoutSeconds = kWatchdogSeconds);

// A moved() for waitOnProgress over a sign of progress: whether progress() answers another
// value than it did at the last look (compared with ==), which moves the test on.
template <typename Progress>
std::function<bool()> changesOf(Progress progress) {
    return [progress, last = progress()]() mutable {
        auto now = progress();
        if (now == last) {
            return false;
        }
        last = std::move(now);
        movedOn();
        return true;
    };
}

// waitUntil and runMainUntil for what several steps of work bring about (a chain of
// requests, a screen that fills from several answers), which together may take many
// watchdogs on a busy machine: the wait fails only once progress() (a sign of the steps,
// such as the count of requests a server has answered) has kept its value for
// timeoutSeconds, never because the steps took long.
// waitOnProgress over changesOf(progress), failing the test when the wait ran out.
bool waitWhileMoving(WaitOn on, const std::function<bool()>& condition, const std::function<bool()>& moved,
                     double timeoutSeconds);
template <typename Progress>
bool waitWhileMoving(const std::function<bool()>& condition, Progress progress,
                     double timeoutSeconds = kWatchdogSeconds) {
    return waitWhileMoving(WaitOn::ThisThread, condition, changesOf(progress), timeoutSeconds);
}
template <typename Progress>
bool runMainWhileMoving(const std::function<bool()>& condition, Progress progress,
                        double timeoutSeconds = kWatchdogSeconds) {
    return waitWhileMoving(WaitOn::MainLoop, condition, changesOf(progress), timeoutSeconds);
}

// Runs `work` on a thread of its own and waits for it to end; fails the test after
// timeoutSeconds (the watchdog) and leaves the thread to itself then (detached), so that a
// call that never returns (an open waiting on a FIFO) fails the test instead of hanging it.
// `work` must own what it uses (captures by value or shared pointers), since it may outlive
// the caller's scope.
bool endsWithinWatchdog(std::function<void()> work, double timeoutSeconds = kWatchdogSeconds);

// Runs the main run loop until every task queued on it before the call has run (the
// tasks those queue in turn may still be waiting): what another thread posted before the
// caller learnt that it had finished is then delivered. With the watchdog of
// runMainUntil. To see that nothing more arrives from another thread, first wait until
// that thread has handled what it was given, then flush.
void flushMain();

// Reads and writes whole files (test fixtures).
std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& contents);

// What may stand where a file of the home should be, for the tests of its readers: a FIFO,
// a folder, a symbolic link that leads round to itself. makeNotAFile makes one at the path
// (where nothing is) and returns what a reader's description says of it.
enum class NotAFile { Fifo, Folder, LinkLoop };
inline constexpr NotAFile kNotAFile[] = { NotAFile::Fifo, NotAFile::Folder, NotAFile::LinkLoop };
std::string makeNotAFile(const std::string& path, NotAFile kind);

// A port on 127.0.0.1 that refuses connections: bound by this process without listening
// until it ends, so that no server of another program running beside it is given it.
int closedLoopbackPort();

// Sets an environment variable for the scope (and the programs started in it), then puts
// back what was there.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

// Runs a shell command and returns its exit status (-1 when a signal ended it) and standard
// output. Its watchdog counts only the time in which the command (and what it started) has
// neither written nor run: a run that takes minutes on a busy machine is waited for.
struct CommandResult {
    int status;
    std::string output;
};
CommandResult runCommand(const std::string& command, double timeoutSeconds = kWatchdogSeconds);
// Runs the shell commands all at once, and gives how each ended and what it wrote, in the
// same order, each waited for as runCommand waits.
std::vector<CommandResult> runCommandsAtOnce(const std::vector<std::string>& commands,
                                             double timeoutSeconds = kWatchdogSeconds);

} // namespace fwtest
