#include "tools/common/LineWriter.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <limits.h>
#include <mutex>
#include <string>

namespace tools {

namespace {

// At the end, a descriptor that takes nothing for this long is read by nobody: what is held
// is dropped rather than waited on for the rest of the end's second.
constexpr double kStalledSeconds = 0.25;

} // namespace

struct LineWriter::State {
    const int fd;
    const size_t maxHeld;
    const Clock clock;
    std::mutex mutex; // guards what follows; never held while writing
    std::condition_variable changed;
    std::string held;     // lines not yet taken by the thread
    size_t dropped { 0 }; // lines dropped since the last were taken
    bool ending { false };
    bool done { false };
    double endBy { 0 }; // monotonic seconds: the thread gives up writing then
    double endedAt { 0 };
    double lastTaken { 0 }; // the thread's: when the descriptor last took some

    State(int descriptor, size_t bound, Clock monotonic)
        : fd(descriptor), maxHeld(bound), clock(std::move(monotonic)) {}

    // Writes all the text unless the descriptor fails, or, once the end has come, it takes
    // nothing for a while (nobody reads) or the end's deadline passes. A pipe that reports
    // room takes PIPE_BUF bytes without waiting, so a write never blocks for longer than the
    // wait for that room.
    void put(const std::string& text) {
        for (size_t at = 0; at < text.size();) {
            pollfd entry { fd, POLLOUT, 0 };
            int ready = ::poll(&entry, 1, 50);
            if (ready < 0 && errno != EINTR) {
                return;
            }
            if (ready <= 0) {
                std::lock_guard lock(mutex);
                double now = clock();
                if (ending && (now >= endBy || now - std::max(lastTaken, endedAt) >= kStalledSeconds)) {
                    return;
                }
                continue;
            }
            ssize_t count = ::write(fd, text.data() + at, std::min<size_t>(text.size() - at, PIPE_BUF));
            if (count < 0 && (errno == EINTR || errno == EAGAIN)) {
                continue;
            }
            if (count <= 0) {
                return; // gone (closed, a full disk): what is held is lost with it
            }
            at += static_cast<size_t>(count);
            lastTaken = clock();
        }
    }

    void run() {
        while (true) {
            std::string text;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return ending || !held.empty() || dropped > 0; });
                if (dropped > 0) {
                    held += "(" + std::to_string(dropped) + " lines dropped: the output was not read in time)\n";
                    dropped = 0;
                }
                text.swap(held);
                if (text.empty() && ending) {
                    break;
                }
            }
            put(text);
        }
        std::lock_guard lock(mutex);
        done = true;
        changed.notify_all();
    }
};

LineWriter::LineWriter(int fd, size_t maxHeldBytes, Clock clock)
    : m_state(std::make_shared<State>(fd, maxHeldBytes, std::move(clock))) {
    m_thread = std::thread([state = m_state] { state->run(); });
}

LineWriter::~LineWriter() {
    std::unique_lock lock(m_state->mutex);
    m_state->ending = true;
    m_state->endedAt = m_state->clock();
    m_state->endBy = m_state->endedAt + 1.0;
    m_state->changed.notify_all();
    // The thread gives up by the end's deadline; a second past it, it is taken to be held in a
    // write by the system. Both are told by the writer's own clock.
    bool done = false;
    while (!done && m_state->clock() < m_state->endBy + 1.0) {
        done = m_state->changed.wait_for(lock, std::chrono::milliseconds(50), [&] { return m_state->done; });
    }
    lock.unlock();
    // A write the system holds (a pipe full to the brim, whose room never came) is left to
    // end with the process; the thread keeps its state alive.
    if (done) {
        m_thread.join();
    } else {
        m_thread.detach();
    }
}

void LineWriter::write(std::string_view line) {
    {
        std::lock_guard lock(m_state->mutex);
        // Once one line is dropped, so are the next until the thread takes what is held: the
        // count of them then stands where they would have.
        if (m_state->dropped > 0 || m_state->held.size() + line.size() + 1 > m_state->maxHeld) {
            ++m_state->dropped;
            return;
        }
        m_state->held.append(line).push_back('\n');
    }
    m_state->changed.notify_one();
}

} // namespace tools
