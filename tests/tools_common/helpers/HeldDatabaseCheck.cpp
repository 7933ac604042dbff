// A check of the database its argument names that stops in the middle of its first copy,
// for the tests of what a check leaves in the temporary folder: once the copy's first piece
// is written it says "copying" on standard output and waits for SIGUSR1 (a SIGKILL then ends
// it there), then goes on and says its verdict in a line ("passed", or the refusal).
#include "tools/common/DatabaseCheck.h"

#include <signal.h>
#include <sys/sendfile.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace {

sigset_t letGo() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGUSR1);
    return signals;
}

} // namespace

// Stands in for the C library's for the check's copies: the first call copies one piece
// and waits.
extern "C" ssize_t sendfile(int out, int in, off_t* offset, size_t count) noexcept {
    static bool held = false;
    if (held) {
        return syscall(SYS_sendfile, out, in, offset, count);
    }
    held = true;
    const ssize_t sent = syscall(SYS_sendfile, out, in, offset, std::min<size_t>(count, 4096));
    std::printf("copying\n");
    std::fflush(stdout);
    const sigset_t signals = letGo();
    int signal = 0;
    sigwait(&signals, &signal);
    return sent;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DATABASE\n", argv[0]);
        return 2;
    }
    // Blocked from the start, so that a SIGUSR1 sent before the wait is kept for it.
    const sigset_t signals = letGo();
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    const auto refused = tools::checkDatabase(argv[1]);
    std::printf("%s\n", refused ? refused->localizedDescription.c_str() : "passed");
    return 0;
}
