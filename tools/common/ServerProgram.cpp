#include "tools/common/ServerProgram.h"

#include "platform/foundation/Log.h"

#include <pthread.h>
#include <unistd.h>

namespace tools {

namespace {

// Blocked before the writers' threads start, which inherit the mask.
sigset_t blockedStopSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    return signals;
}

} // namespace

ServerProgram::ServerProgram()
    : m_stopSignals(blockedStopSignals()), m_output(STDOUT_FILENO), m_errors(STDERR_FILENO),
      m_watcher([this] { watch(); }) {
    fnd::setLogOutput([this](std::string_view line) { m_errors.write(line); });
}

ServerProgram::~ServerProgram() {
    {
        std::lock_guard lock(m_mutex);
        m_ending = true;
        if (!m_stopped) {
            // Directed at the watcher, which takes it from its wait and ends; once it has
            // ended, one still pending for it goes with it.
            pthread_kill(m_watcher.native_handle(), SIGTERM);
        }
    }
    m_watcher.join();
    fnd::setLogOutput(nullptr);
}

void ServerProgram::watch() {
    int received = 0;
    sigwait(&m_stopSignals, &received);
    std::unique_lock lock(m_mutex);
    if (m_ending) {
        return;
    }
    if (m_serving) {
        m_stopped = true;
        m_changed.notify_all();
        return;
    }
    // Still starting: the signal ends the program as it would have without this object.
    ::signal(received, SIG_DFL);
    sigset_t signal;
    sigemptyset(&signal);
    sigaddset(&signal, received);
    pthread_sigmask(SIG_UNBLOCK, &signal, nullptr);
    ::raise(received);
    _exit(128 + received); // not reached: the signal's action is to end the program
}

void ServerProgram::serving() {
    std::lock_guard lock(m_mutex);
    m_serving = true;
}

void ServerProgram::waitForStop() {
    std::unique_lock lock(m_mutex);
    m_serving = true;
    m_changed.wait(lock, [this] { return m_stopped; });
}

} // namespace tools
