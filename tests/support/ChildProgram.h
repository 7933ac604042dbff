#pragma once

#include "tests/support/Watchdog.h"

#include <string>
#include <sys/types.h>
#include <vector>

namespace fwtest {

// A program of the build as a child process whose standard output the test reads (its
// standard error goes to the test's), killed when the object goes.
class ChildProgram {
public:
    ChildProgram(const std::string& binary, std::vector<std::string> arguments,
                 std::vector<std::string> environment = {});
    ~ChildProgram();
    ChildProgram(const ChildProgram&) = delete;
    ChildProgram& operator=(const ChildProgram&) = delete;

    // The next line of standard output; empty after `timeoutSeconds` (the watchdog).
    std::string readLine(double timeoutSeconds = kWatchdogSeconds);
    // The port of a "listening on HOST:PORT" line read next, or 0.
    int readListeningPort(double timeoutSeconds = kWatchdogSeconds);
    // Sends the signal and answers the exit status; -1 when the program has not ended
    // within `timeoutSeconds` (the watchdog).
    int signalAndWait(int signal, double timeoutSeconds = kWatchdogSeconds);
    // Waits for the program to end on its own; the exit status, or -1 (the watchdog).
    int wait(double timeoutSeconds = kWatchdogSeconds);

private:
    pid_t m_pid { -1 };
    int m_output { -1 };
};

// A server program's --read-timeout for tests of its stop: far beyond the watchdog, so a
// stop that waits for a connection's read to time out fails the test instead of passing
// slowly, while a prompt stop passes however busy the machine is.
inline constexpr const char* kStopTestReadTimeout = "600";

// Connects to 127.0.0.1:port; the socket, or -1.
int connectLoopback(int port);

} // namespace fwtest
