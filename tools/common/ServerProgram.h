#pragma once

#include "tools/common/LineWriter.h"

#include <condition_variable>
#include <csignal>
#include <mutex>
#include <string_view>
#include <thread>

namespace tools {

// What every server program does around its servers. SIGINT and SIGTERM are blocked in the
// thread that makes it and in every thread started after, so that only a thread of its own
// takes them and the servers stop cleanly; standard output and error are written through
// LineWriters, so that a request never waits for whoever reads them (or for nobody), and
// the process's log lines (fnd::log) go to its error. Made first in main(), before any
// thread starts; it outlives the servers.
//
// A stop signal that comes before serving() (while the servers start, which may be held
// up for long: a database another process holds locked, a slow disk) ends the program at
// once, as the signal would have by itself: there is nothing to stop cleanly yet. After
// serving() it is waitForStop()'s.
class ServerProgram {
public:
    ServerProgram();
    ~ServerProgram();
    ServerProgram(const ServerProgram&) = delete;
    ServerProgram& operator=(const ServerProgram&) = delete;

    // A line of standard output.
    void line(std::string_view text) { m_output.write(text); }
    // The servers are up: a stop signal from here on is kept for waitForStop().
    void serving();
    // Returns once SIGINT or SIGTERM has come (after serving(), which it implies).
    void waitForStop();

private:
    void watch();

    sigset_t m_stopSignals {};
    LineWriter m_output;
    LineWriter m_errors;
    std::mutex m_mutex; // guards the three below
    std::condition_variable m_changed;
    bool m_serving { false };
    bool m_stopped { false }; // a stop signal came after serving()
    bool m_ending { false };  // the watcher is to end without a signal
    std::thread m_watcher;    // the one thread that takes the stop signals
};

} // namespace tools
