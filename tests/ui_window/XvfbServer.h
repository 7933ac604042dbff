#pragma once

#include <string>
#include <sys/types.h>

namespace windowtest {

// A private X server in memory (Xvfb) for the length of a test: it picks a free display
// itself and says which once it listens. Stopped, by its process id, when destroyed.
class XvfbServer {
public:
    XvfbServer() = default;
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    // Where the Xvfb program is, or "" when it is not installed.
    static std::string program();
    // Starts it; false with the reason when it does not come up within the watchdog.
    bool start(std::string* error);
    // ":N" once started.
    const std::string& display() const { return m_display; }
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid { -1 };
    std::string m_display;
};

} // namespace windowtest
