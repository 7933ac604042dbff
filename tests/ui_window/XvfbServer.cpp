#include "tests/ui_window/XvfbServer.h"

#include "platform/foundation/Clock.h"
#include "tests/support/ChildProgram.h"
#include "tests/support/Watchdog.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace windowtest {

namespace {

constexpr int kWatchdogMs = static_cast<int>(fwtest::kWatchdogSeconds * 1000);

} // namespace

std::string XvfbServer::program() {
    for (const char* candidate : { "/usr/bin/Xvfb", "/usr/local/bin/Xvfb" }) {
        if (access(candidate, X_OK) == 0) {
            return candidate;
        }
    }
    return {};
}

bool XvfbServer::start(std::string* error) {
    std::string path = program();
    if (path.empty()) {
        *error = "Xvfb is not installed";
        return false;
    }
    int fds[2];
    if (pipe(fds) != 0) {
        *error = "no pipe";
        return false;
    }
    // -displayfd: Xvfb takes the first free display and writes its number there once it
    // accepts connections.
    std::string fd = std::to_string(fds[1]);
    std::vector<std::string> args { path,          "-displayfd", fd,    "-screen", "0",
                                    "1024x768x24", "-nolisten",  "tcp", "-noreset" };
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    // Nor does it hold the test's output: a test runner waits for that to close, and a
    // server left behind by a test program that was killed would keep it open.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    int spawned = posix_spawn(&m_pid, path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (spawned != 0) {
        close(fds[0]);
        m_pid = -1;
        *error = "cannot start Xvfb";
        return false;
    }
    // Its start may take long on a busy machine: the wait fails only once it has neither
    // written nor run (nor started a process) for a watchdog.
    std::string number;
    pollfd ready { fds[0], POLLIN, 0 };
    fwtest::ProcessTree tree(m_pid);
    tree.movedSinceLastLook();
    while (number.empty() || number.back() != '\n') {
        const int polled = poll(&ready, 1, kWatchdogMs);
        if (polled == 0 && tree.movedSinceLastLook()) {
            continue;
        }
        if (polled <= 0) {
            break;
        }
        char buffer[16];
        ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        number.append(buffer, size_t(n));
    }
    close(fds[0]);
    if (number.empty() || number.back() != '\n') {
        *error = "Xvfb did not come up: it " + fwtest::howChildEnded(m_pid).value_or("runs on");
        return false;
    }
    number.pop_back();
    m_display = ":" + number;
    return true;
}

XvfbServer::~XvfbServer() {
    if (m_pid <= 0) {
        return;
    }
    // Xvfb ends on SIGTERM by a flag that its handler sets and its loop looks at when its
    // wait for events returns; one that comes as it goes back to that wait is seen only
    // once something else wakes it, and nothing else will. So it is told again until it
    // has ended, every half second (each signal wakes the wait, and its shutdown is left
    // alone meanwhile); one that outlives the watchdog is killed.
    const double deadline = fnd::monotonicNow() + fwtest::kWatchdogSeconds;
    int status = 0;
    for (int look = 0;; ++look) {
        const pid_t ended = waitpid(m_pid, &status, WNOHANG);
        if (ended == m_pid || (ended < 0 && errno != EINTR)) {
            return;
        }
        if (look % 25 == 0) {
            kill(m_pid, fnd::monotonicNow() < deadline ? SIGTERM : SIGKILL);
        }
        poll(nullptr, 0, 20);
    }
}

} // namespace windowtest
