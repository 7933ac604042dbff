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

ServerProgram::ServerProgram() : m_stopSignals(blockedStopSignals()), m_output(STDOUT_FILENO), m_errors(STDERR_FILENO) {
    fnd::setLogOutput([this](std::string_view line) { m_errors.write(line); });
}

ServerProgram::~ServerProgram() {
    fnd::setLogOutput(nullptr);
}

void ServerProgram::waitForStop() {
    int received = 0;
    sigwait(&m_stopSignals, &received);
}

} // namespace tools
