/*
 * Finds and ends a stopped server's accepted connections by walking this process's own
 * descriptors, and keeps a port occupied by a socket that never listens. Neither reports an error
 * beyond a return value of -1 from holdPort.
 */
#include "tests/support/ServerSockets.h"

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace fwtest {

namespace {

// An accepted socket shares the listener's local port. A client's socket connected to the server
// has that port as its peer's instead, so it does not match.
bool acceptedOn(int fd, int port) {
    sockaddr_in local {};
    socklen_t length = sizeof local;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 || local.sin_family != AF_INET ||
        ntohs(local.sin_port) != port) {
        return false;
    }
    // The listening socket has no peer.
    sockaddr_in peer {};
    length = sizeof peer;
    return getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0;
}

} // namespace

void endConnectionsAcceptedOn(int port) {
    if (port <= 0) {
        return;
    }
    DIR* fds = opendir("/proc/self/fd");
    if (!fds) {
        return;
    }
    while (const dirent* entry = readdir(fds)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        // Skips "." and "..", which are not numbers.
        if (end == entry->d_name || *end != '\0') {
            continue;
        }
        const int copy = fcntl(static_cast<int>(fd), F_DUPFD_CLOEXEC, 0);
        if (copy < 0) {
            continue;
        }
        if (acceptedOn(copy, port)) {
            // Shutdown acts on the connection itself, so it reaches the original through the copy,
            // whose closing then leaves the original open for its owner.
            shutdown(copy, SHUT_RDWR);
        }
        close(copy);
    }
    closedir(fds);
}

// Port 0 lets the system choose one. The caller owns the descriptor and holds the port as long as
// it stays open.
int holdPort(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    // Past the connections the server closed first, which wait out their time on the port.
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace fwtest
