#include "tests/support/ChildProgram.h"

#include "platform/foundation/Clock.h"
#include "tests/support/HangCatcher.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <regex>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fwtest {

namespace {

// How often a read of a program's output looks whether the program has ended.
constexpr int kLookMs = 10;

// Waits as `wait` does for the condition, and also ends once the helper has ended; the
// condition is looked at once more then, as the helper may have brought it about just
// before it ended.
bool waitOrEnd(const std::function<bool(const std::function<bool()>&)>& wait, const std::function<bool()>& condition,
               const Helper& helper) {
    std::optional<std::string> ended;
    bool held = wait([&] { return condition() || (ended = howChildEnded(helper.pid)).has_value(); });
    if (ended && !condition()) {
        ADD_FAILURE() << helper.name << " " << *ended << " before what the test waited for came about";
        return false;
    }
    return held;
}

} // namespace

std::optional<std::string> howChildEnded(pid_t pid) {
    siginfo_t info {};
    if (pid <= 0 || waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        return "is gone (never started, or already waited for)";
    }
    if (info.si_pid == 0) {
        return std::nullopt;
    }
    if (info.si_code == CLD_EXITED) {
        return "exited with status " + std::to_string(info.si_status);
    }
    return "was killed by signal " + std::to_string(info.si_status) + " (" + strsignal(info.si_status) + ")";
}

bool waitUntil(const std::function<bool()>& condition, const Helper& helper, double timeoutSeconds) {
    return waitOrEnd([&](const std::function<bool()>& c) { return waitUntil(c, timeoutSeconds); }, condition, helper);
}

bool runMainUntil(const std::function<bool()>& predicate, const Helper& helper, double timeoutSeconds) {
    return waitOrEnd([&](const std::function<bool()>& c) { return runMainUntil(c, timeoutSeconds); }, predicate,
                     helper);
}

std::optional<int> reapChild(pid_t pid, double timeoutSeconds) {
    if (pid <= 0) { // waitpid would take any child
        ADD_FAILURE() << "no child process to wait for: it was never started, or already waited for";
        return std::nullopt;
    }
    int status = 0;
    pid_t reaped = 0;
    if (!waitUntil([&] { return (reaped = waitpid(pid, &status, WNOHANG)) != 0; }, timeoutSeconds)) {
        ADD_FAILURE() << "child process " << pid << " did not end; it is killed";
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return std::nullopt;
    }
    return reaped == pid ? std::optional(status) : std::nullopt;
}

ChildProgram::ChildProgram(const std::string& binary, std::vector<std::string> arguments,
                           std::vector<std::string> environment)
    : m_binary(binary) {
    // Everything the child needs is made before the fork: after it, only
    // async-signal-safe calls are allowed.
    std::string path = binary;
    std::vector<char*> argv { path.data() };
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    std::vector<char*> variables;
    for (std::string& variable : environment) {
        variables.push_back(variable.data());
    }
    int fds[2];
    if (pipe(fds) != 0) {
        return;
    }
    m_pid = fork();
    if (m_pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        for (char* variable : variables) {
            putenv(variable);
        }
        execv(path.c_str(), argv.data());
        _exit(127);
    }
    close(fds[1]);
    m_output = fds[0];
}

ChildProgram::~ChildProgram() {
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    if (m_output >= 0) {
        close(m_output);
    }
}

std::string ChildProgram::readLine(double timeoutSeconds) {
    std::optional<std::string> line = readLineOrEnd(timeoutSeconds);
    if (!line) {
        ADD_FAILURE() << m_binary << " " << howChildEnded(m_pid).value_or("closed its output")
                      << " before it wrote the line the test waited for";
    }
    return line.value_or("");
}

std::optional<std::string> ChildProgram::readLineOrEnd(double timeoutSeconds) {
    std::string line;
    const double deadline = fnd::monotonicNow() + timeoutSeconds;
    // Set once the program is seen to have ended: from then on, what it wrote is all in the
    // pipe, so a look that finds nothing there is the end of its output. A look that found
    // nothing before the program was seen to end says nothing: it may have written its last
    // line and ended in between.
    bool ended = false;
    while (true) {
        // The end is told by the output's end, or by the program's when something it left
        // behind holds the output.
        pollfd entry { m_output, POLLIN, 0 };
        int ready = poll(&entry, 1, ended ? 0 : kLookMs);
        if (ready == 0 && ended) {
            return line.empty() ? std::nullopt : std::optional(line);
        }
        if (ready == 0 && howChildEnded(m_pid)) {
            ended = true;
            continue;
        }
        if (ready <= 0) {
            if (fnd::monotonicNow() > deadline) {
                ADD_FAILURE() << "watchdog: no output line within " << timeoutSeconds << " s";
                return std::string();
            }
            continue;
        }
        char c = 0;
        if (read(m_output, &c, 1) != 1) {
            return line.empty() ? std::nullopt : std::optional(line);
        }
        if (c == '\n') {
            movedOn();
            return line;
        }
        line.push_back(c);
    }
}

int ChildProgram::readListeningPort(double timeoutSeconds) {
    std::string line = readLine(timeoutSeconds);
    std::smatch match;
    if (!std::regex_search(line, match, std::regex(R"(listening on [0-9.]+:(\d+))"))) {
        ADD_FAILURE() << "not a listening line: " << line;
        return 0;
    }
    return std::stoi(match[1]);
}

int ChildProgram::signalAndWait(int signal, double timeoutSeconds) {
    kill(m_pid, signal);
    return wait(timeoutSeconds);
}

int ChildProgram::wait(double timeoutSeconds) {
    std::optional<int> status = reapChild(m_pid, timeoutSeconds);
    m_pid = -1;
    return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

int connectLoopback(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace fwtest
