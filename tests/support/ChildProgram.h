#pragma once

#include "tests/support/Watchdog.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace fwtest {

// How the child process ended ("exited with status 71", "was killed by signal 9"), or none
// while it runs. It is not reaped: its owner still waits for it, and until then its pid
// names no other process. A pid that is no child of this process (or was reaped) counts
// as ended.
std::optional<std::string> howChildEnded(pid_t pid);

// A child process that a wait depends on, named for the failure message.
struct Helper {
    pid_t pid;
    std::string name;
};

// A child process and the processes it has started, whose progress a wait watches: the
// tree is found by parent links at each look, and keeps the processes seen at an earlier
// look while they live, even once they are left to another parent (a server that puts
// itself in the background).
class ProcessTree {
public:
    explicit ProcessTree(pid_t root) : m_root(root) {}
    // Looks at /proc (costly: every process of the machine): whether a process of the tree
    // has started, or taken processor time, since the last look. The first look only takes
    // the tree as it is.
    bool movedSinceLastLook();
    bool looked() const { return m_looked; }

private:
    struct Seen {
        unsigned long long startTicks; // tells a process from a later one given its pid
        unsigned long long ranTicks;   // its processor time and that of its children reaped
    };
    pid_t m_root;
    bool m_looked { false };
    std::map<pid_t, Seen> m_seen;
};

// waitUntil and runMainUntil for a condition that a helper process brings about. When the
// helper ends first, the wait ends at once and fails the test naming it and how it ended,
// instead of running into the watchdog. The watchdog counts only the time in which neither
// the helper nor a process it started has run (ProcessTree), so a helper's long work on a
// busy machine is waited for, however long it takes.
bool waitUntil(const std::function<bool()>& condition, const Helper& helper, double timeoutSeconds = kWatchdogSeconds);
bool runMainUntil(const std::function<bool()>& predicate, const Helper& helper,
                  double timeoutSeconds = kWatchdogSeconds);

// Waits for the child process to end and reaps it: its wait status, or none when it (with
// the processes it started) has stood still for timeoutSeconds without ending, when it is
// killed (and reaped) and the test fails.
std::optional<int> reapChild(pid_t pid, double timeoutSeconds = kWatchdogSeconds);

// A program of the build as a child process whose standard output the test reads (its
// standard error goes to the test's), killed when the object goes.
//
// Its waits wait on its progress: their watchdog (timeoutSeconds) counts only the time in
// which the program and the processes it started have neither written output nor run, so
// a start or a run that takes minutes on a busy machine passes while it moves, and only a
// program that stands still fails, named with how long it stood still.
class ChildProgram {
public:
    // The child's environment is this process's, less the variables `inherits` refuses
    // (when given), with `environment`'s (NAME=VALUE) added or put in place.
    ChildProgram(const std::string& binary, std::vector<std::string> arguments,
                 const std::vector<std::string>& environment = {},
                 const std::function<bool(const std::string& name)>& inherits = {});
    ~ChildProgram();
    ChildProgram(const ChildProgram&) = delete;
    ChildProgram& operator=(const ChildProgram&) = delete;

    // The next line of standard output. Empty when the output ends first, which fails the
    // test naming how the program ended, or once the program has stood still for
    // `timeoutSeconds` (the watchdog).
    std::string readLine(double timeoutSeconds = kWatchdogSeconds);
    // The next line, or none once the output has ended: for a test that reads to the end.
    std::optional<std::string> readLineOrEnd(double timeoutSeconds = kWatchdogSeconds);
    // The whole rest of standard output, to its end; none when the program stood still for
    // `timeoutSeconds` first (the test fails).
    std::optional<std::string> readToEnd(double timeoutSeconds = kWatchdogSeconds);
    // The port of a "listening on HOST:PORT" line read next, or 0.
    int readListeningPort(double timeoutSeconds = kWatchdogSeconds);
    // Sends the signal and answers the exit status; -1 when the program has stood still for
    // `timeoutSeconds` (the watchdog) without ending.
    int signalAndWait(int signal, double timeoutSeconds = kWatchdogSeconds);
    // Waits for the program to end on its own; the exit status, or -1 (the watchdog).
    int wait(double timeoutSeconds = kWatchdogSeconds);
    // The program as a helper that a wait depends on.
    Helper helper() const { return { m_pid, m_binary }; }

private:
    static constexpr int kEnd = -1;        // the output has ended
    static constexpr int kStoodStill = -2; // the program stood still for the watchdog; the test fails
    // The next byte of standard output, kEnd or kStoodStill.
    int nextByte(double timeoutSeconds);

    std::string m_binary;
    pid_t m_pid { -1 };
    int m_output { -1 };
    // What a read took from the pipe past the byte it was for: output is read a pipe's
    // fill at a time, as a byte a call would make a large output's read take minutes
    // where each call may be held (the jitter).
    std::string m_read;
    size_t m_readAt { 0 };
    ProcessTree m_tree { -1 };
};

// A server program's --read-timeout for tests of its stop: far beyond the watchdog, so a
// stop that waits for a connection's read to time out fails the test instead of passing
// slowly, while a prompt stop passes however busy the machine is.
inline constexpr const char* kStopTestReadTimeout = "600";

// Connects to 127.0.0.1:port; the socket, or -1.
int connectLoopback(int port);

} // namespace fwtest
