#pragma once

#include "tools/common/LineWriter.h"

#include <csignal>
#include <string_view>

namespace tools {

// What every server program does around its servers. SIGINT and SIGTERM are blocked in the
// thread that makes it and in every thread started after, so that only waitForStop() takes
// them and the servers stop cleanly; standard output and error are written through
// LineWriters, so that a request never waits for whoever reads them (or for nobody), and
// the process's log lines (fnd::log) go to its error. Made first in main(), before any
// thread starts; it outlives the servers.
class ServerProgram {
public:
    ServerProgram();
    ~ServerProgram();
    ServerProgram(const ServerProgram&) = delete;
    ServerProgram& operator=(const ServerProgram&) = delete;

    // A line of standard output.
    void line(std::string_view text) { m_output.write(text); }
    // Returns once SIGINT or SIGTERM has come.
    void waitForStop();

private:
    sigset_t m_stopSignals {};
    LineWriter m_output;
    LineWriter m_errors;
};

} // namespace tools
