#include "tests/support/ChildProgram.h"

#include "platform/foundation/Clock.h"
#include "tests/support/HangCatcher.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <regex>
#include <set>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fwtest {

namespace {

// How often a read of a program's output looks whether the program has ended.
constexpr int kLookMs = 10;

// What /proc/PID/stat tells of a process.
struct ProcessStat {
    pid_t parent;
    unsigned long long startTicks;
    unsigned long long ranTicks; // utime + stime + cutime + cstime
};

// Every process of the machine.
std::map<pid_t, ProcessStat> processes() {
    std::map<pid_t, ProcessStat> found;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) {
        return found;
    }
    while (const dirent* entry = readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0') {
            continue;
        }
        const int fd = open(("/proc/" + std::string(entry->d_name) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            continue; // ended meanwhile
        }
        char text[1024] {};
        const ssize_t length = read(fd, text, sizeof(text) - 1);
        close(fd);
        // After the name in parentheses (which may hold anything): STATE PPID, then PGRP to
        // CMAJFLT, then UTIME STIME CUTIME CSTIME, then PRIORITY to ITREALVALUE, then STARTTIME.
        const char* at = length > 0 ? std::strrchr(text, ')') : nullptr;
        if (at == nullptr) {
            continue;
        }
        unsigned long long fields[20] {};
        at = std::strchr(at + 2, ' '); // past the state
        for (int field = 1; field < 20 && at != nullptr; ++field) {
            fields[field] = std::strtoull(at, &end, 10);
            at = end;
        }
        found[static_cast<pid_t>(pid)] = { static_cast<pid_t>(fields[1]), fields[19],
                                           fields[11] + fields[12] + fields[13] + fields[14] };
    }
    closedir(proc);
    return found;
}

// The failure of a wait whose program stood still: "watchdog: NAME (and what it started)
// has neither written nor run for N s".
std::string stoodStill(const std::string& name, double seconds) {
    return "watchdog: " + name + " (and what it started) has neither written nor run for " +
           std::to_string(static_cast<long>(seconds)) + " s";
}

// Waits as waitOnProgress does for the condition, the helper's tree being what moves, and
// also ends once the helper has ended; the condition is looked at once more then, as the
// helper may have brought it about just before it ended.
bool waitOrEnd(WaitOn on, const std::function<bool()>& condition, const Helper& helper, double timeoutSeconds) {
    ProcessTree tree(helper.pid);
    tree.movedSinceLastLook();
    std::optional<std::string> ended;
    // Processor time keeps the wait going but does not move the test on: a helper that
    // hangs while an idle thread of it still wakes now and then would otherwise keep a
    // test waiting for ever. So the stuck catcher still ends such a test (kStuckSeconds).
    const ProgressWaitEnd end = waitOnProgress(
        on, [&] { return condition() || (ended = howChildEnded(helper.pid)).has_value(); },
        [&] { return tree.movedSinceLastLook(); }, timeoutSeconds);
    if (ended && !condition()) {
        ADD_FAILURE() << helper.name << " " << *ended << " before what the test waited for came about";
        return false;
    }
    if (!end.held) {
        ADD_FAILURE() << stoodStill(helper.name, end.stillSeconds)
                      << ", and what the test waited for has not come about";
    }
    return end.held;
}

// Reaps the child once it has ended; what ProcessTree sees moving meanwhile keeps the
// watchdog from running out.
std::optional<int> reap(pid_t pid, const std::string& name, ProcessTree& tree, double timeoutSeconds) {
    if (pid <= 0) { // waitpid would take any child
        ADD_FAILURE() << "no child process to wait for: it was never started, or already waited for";
        return std::nullopt;
    }
    if (!tree.looked()) {
        tree.movedSinceLastLook();
    }
    int status = 0;
    pid_t reaped = 0;
    // Processor time alone does not move the test on (waitOrEnd says why); the end does.
    const ProgressWaitEnd end = waitOnProgress(
        WaitOn::ThisThread, [&] { return (reaped = waitpid(pid, &status, WNOHANG)) != 0; },
        [&] { return tree.movedSinceLastLook(); }, timeoutSeconds);
    if (!end.held) {
        ADD_FAILURE() << stoodStill(name, end.stillSeconds) << " without ending; it is killed";
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return std::nullopt;
    }
    return reaped == pid ? std::optional(status) : std::nullopt;
}

} // namespace

bool ProcessTree::movedSinceLastLook() {
    const std::map<pid_t, ProcessStat> all = processes();
    std::multimap<pid_t, pid_t> children;
    for (const auto& [pid, stat] : all) {
        children.emplace(stat.parent, pid);
    }
    std::map<pid_t, Seen> tree;
    std::vector<pid_t> todo;
    auto take = [&](pid_t pid) {
        const auto found = all.find(pid);
        if (found != all.end() && tree.emplace(pid, Seen { found->second.startTicks, found->second.ranTicks }).second) {
            todo.push_back(pid);
        }
    };
    take(m_root);
    for (const auto& [pid, seen] : m_seen) {
        const auto found = all.find(pid);
        if (found != all.end() && found->second.startTicks == seen.startTicks) {
            take(pid);
        }
    }
    while (!todo.empty()) {
        const pid_t parent = todo.back();
        todo.pop_back();
        for (auto [child, end] = children.equal_range(parent); child != end; ++child) {
            take(child->second);
        }
    }
    bool moved = false;
    for (const auto& [pid, now] : tree) {
        const auto before = m_seen.find(pid);
        moved = moved || before == m_seen.end() || before->second.startTicks != now.startTicks ||
                before->second.ranTicks < now.ranTicks;
    }
    moved = moved && m_looked;
    m_seen = std::move(tree);
    m_looked = true;
    return moved;
}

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
    return waitOrEnd(WaitOn::ThisThread, condition, helper, timeoutSeconds);
}

bool runMainUntil(const std::function<bool()>& predicate, const Helper& helper, double timeoutSeconds) {
    return waitOrEnd(WaitOn::MainLoop, predicate, helper, timeoutSeconds);
}

std::optional<int> reapChild(pid_t pid, double timeoutSeconds) {
    ProcessTree tree(pid);
    return reap(pid, "child process " + std::to_string(pid), tree, timeoutSeconds);
}

ChildProgram::ChildProgram(const std::string& binary, std::vector<std::string> arguments,
                           const std::vector<std::string>& environment,
                           const std::function<bool(const std::string& name)>& inherits)
    : m_binary(binary) {
    // Everything the child needs is made before the fork: after it, only
    // async-signal-safe calls are allowed (setenv is not one).
    std::string path = binary;
    std::vector<char*> argv { path.data() };
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    auto nameOf = [](const std::string& variable) { return variable.substr(0, variable.find('=')); };
    std::set<std::string> given;
    for (const std::string& variable : environment) {
        given.insert(nameOf(variable));
    }
    std::vector<std::string> variables;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        const std::string name = nameOf(*variable);
        if (!given.count(name) && (!inherits || inherits(name))) {
            variables.emplace_back(*variable);
        }
    }
    variables.insert(variables.end(), environment.begin(), environment.end());
    std::vector<char*> envp;
    for (std::string& variable : variables) {
        envp.push_back(variable.data());
    }
    envp.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0) {
        return;
    }
    m_pid = fork();
    if (m_pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        execve(path.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    close(fds[1]);
    m_output = fds[0];
    m_tree = ProcessTree(m_pid);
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

int ChildProgram::nextByte(double timeoutSeconds) {
    if (m_readAt < m_read.size()) {
        return static_cast<unsigned char>(m_read[m_readAt++]);
    }
    if (!m_tree.looked()) {
        m_tree.movedSinceLastLook();
    }
    double movedAt = fnd::monotonicNow();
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
            return kEnd;
        }
        if (ready == 0 && howChildEnded(m_pid)) {
            ended = true;
            continue;
        }
        if (ready <= 0) {
            const double now = fnd::monotonicNow();
            if (now > movedAt + timeoutSeconds) {
                // Processor time keeps the wait going but does not move the test on (only
                // output does): a program that hangs while an idle thread of it still
                // wakes now and then would otherwise keep the test waiting for ever, where
                // the stuck catcher now ends it (kStuckSeconds).
                if (m_tree.movedSinceLastLook()) {
                    movedAt = now;
                    continue;
                }
                // The output is looked at once more after the tree: this thread may have been
                // kept from running since its last look (a busy machine), while the program wrote.
                pollfd again { m_output, POLLIN, 0 };
                if (poll(&again, 1, 0) == 0 && !howChildEnded(m_pid)) {
                    ADD_FAILURE() << stoodStill(m_binary, fnd::monotonicNow() - movedAt);
                    return kStoodStill;
                }
            }
            continue;
        }
        m_read.resize(64 * 1024);
        const ssize_t count = read(m_output, m_read.data(), m_read.size());
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            m_read.clear();
            return kEnd;
        }
        m_read.resize(size_t(count));
        m_readAt = 1;
        movedOn();
        return static_cast<unsigned char>(m_read[0]);
    }
}

std::optional<std::string> ChildProgram::readLineOrEnd(double timeoutSeconds) {
    std::string line;
    while (true) {
        const int c = nextByte(timeoutSeconds);
        if (c == kStoodStill) {
            return std::string();
        }
        if (c == kEnd) {
            return line.empty() ? std::nullopt : std::optional(line);
        }
        if (c == '\n') {
            return line;
        }
        line.push_back(static_cast<char>(c));
    }
}

std::optional<std::string> ChildProgram::readToEnd(double timeoutSeconds) {
    std::string output;
    while (true) {
        const int c = nextByte(timeoutSeconds);
        if (c == kStoodStill) {
            return std::nullopt;
        }
        if (c == kEnd) {
            return output;
        }
        output.push_back(static_cast<char>(c));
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
    std::optional<int> status = reap(m_pid, m_binary, m_tree, timeoutSeconds);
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
