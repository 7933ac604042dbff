#pragma once

#include "platform/foundation/Clock.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>
#include <thread>

namespace tools {

// Lines for a file descriptor (a server's standard output or error), written by a thread of
// its own, so that whoever hands a line over never waits for the descriptor: a pipe nobody
// reads holds up that thread alone, never a loop or a worker. It holds up to `maxHeldBytes`
// of lines not yet written; beyond that lines are dropped until those held leave, and how
// many were is written where they would have been. At its end it writes what it holds for a
// second at most, and only while the descriptor takes some of it: one that takes nothing for
// a quarter of a second is read by nobody, and what is left is dropped.
class LineWriter {
public:
    // Monotonic seconds, by which the end's times are kept, its wait for the thread among them
    // (a test's own clock).
    using Clock = std::function<double()>;

    explicit LineWriter(int fd, size_t maxHeldBytes = 1024 * 1024, Clock clock = fnd::monotonicNow);
    ~LineWriter();
    LineWriter(const LineWriter&) = delete;
    LineWriter& operator=(const LineWriter&) = delete;

    // Any thread: the line and a line end, to be written.
    void write(std::string_view line);

private:
    struct State;
    std::shared_ptr<State> m_state; // the thread's too, which may outlive this when nobody reads
    std::thread m_thread;
};

} // namespace tools
