/*
 * Passes log lines to the active captures and to stderr or the output set in its place. Plain and
 * detail lines both end in LogWriter::write, which differs only in whether stderr is wanted.
 * Captures form a linked list from the innermost outwards, and one mutex guards that list, the
 * collected lines and the output.
 */
#include "platform/foundation/Log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace fnd {

namespace {
std::mutex s_logMutex;             // guards s_capture and the capture states
LogCapture* s_capture { nullptr }; // innermost active capture
// Atomic so that it can be read without the log's lock; relaxed order is enough because no other
// data depends on it.
std::atomic<bool> s_debugToStderr { false };
LogOutput s_output; // guarded by s_logMutex

// Formats twice: once to measure, once to write. The measuring pass uses a copy because vsnprintf
// consumes its va_list. "%d items" with 12 measures 8, so the second pass gets 9 bytes, the last
// for the terminator. An empty result and a formatting error both give "".
std::string vformat(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length <= 0) {
        return {};
    }
    std::string text(static_cast<size_t>(length), '\0');
    std::vsnprintf(text.data(), text.size() + 1, format, args);
    return text;
}
} // namespace

struct LogCapture::State {
    std::vector<std::string> lines;
};

std::string stringFormat(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = vformat(format, args);
    va_end(args);
    return text;
}

// Hands a line to the captures and, unless the innermost one keeps it, to stderr.
struct LogWriter {
    // A friend of LogCapture, which lets it reach the private links, echo setting and append.
    static void write(std::string_view line, bool toStderr);
};

void LogWriter::write(std::string_view line, bool toStderr) {
    std::lock_guard lock(s_logMutex);
    for (LogCapture* capture = s_capture; capture; capture = capture->m_previous) {
        capture->append(line);
    }
    // Only the innermost capture is asked: an Echo::On capture inside an Echo::Off one lets lines
    // through, though both collect them.
    if (s_capture && s_capture->m_echo == LogCapture::Echo::Off) {
        toStderr = false;
    }
    // Runs with the lock held, and the mutex is not recursive, so an output that logged would
    // deadlock.
    if (toStderr && s_output) {
        s_output(line);
    } else if (toStderr) {
        // The precision is needed because a string_view need not end in a null character.
        std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
    }
}

void setLogOutput(LogOutput output) {
    std::lock_guard lock(s_logMutex);
    s_output = std::move(output);
}

void log(std::string_view line) {
    LogWriter::write(line, true);
}

void logf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = vformat(format, args);
    va_end(args);
    LogWriter::write(text, true);
}

// Compares with the last line only: A, A, B, A is logged as A, B, A. The lock is released before
// the line is written, so m_mutex is never held together with the log's lock.
void LogOnce::log(const std::string& line) {
    {
        std::lock_guard lock(m_mutex);
        if (line == m_said) {
            return;
        }
        m_said = line;
    }
    fnd::log(line);
}

void LogOnce::forget() {
    std::lock_guard lock(m_mutex);
    m_said.clear();
}

void debugLog(std::string_view line) {
    LogWriter::write(line, s_debugToStderr.load(std::memory_order_relaxed));
}

// Checks first, so nothing is formatted when no one would receive the line.
void debugLogf(const char* format, ...) {
    if (!debugLogging()) {
        return;
    }
    va_list args;
    va_start(args, format);
    std::string text = vformat(format, args);
    va_end(args);
    LogWriter::write(text, s_debugToStderr.load(std::memory_order_relaxed));
}

void setDebugLogging(bool on) {
    s_debugToStderr.store(on, std::memory_order_relaxed);
}

bool debugLogging() {
    if (s_debugToStderr.load(std::memory_order_relaxed)) {
        return true;
    }
    std::lock_guard lock(s_logMutex);
    return s_capture != nullptr;
}

LogCapture::LogCapture(Echo echo) : m_echo(echo), m_state(std::make_unique<State>()) {
    std::lock_guard lock(s_logMutex);
    m_previous = s_capture;
    s_capture = this;
}

LogCapture::~LogCapture() {
    {
        std::lock_guard lock(s_logMutex);
        // Captures are scoped, so the one ending is normally the innermost.
        LogCapture** link = &s_capture;
        // Walks the links rather than the captures, so one ending out of turn is also removed:
        // with C, B, A from the innermost, ending B makes C point to A.
        while (*link && *link != this) {
            link = &(*link)->m_previous;
        }
        if (*link) {
            *link = m_previous;
        }
    }
}

// The caller must hold s_logMutex; taking it here would deadlock under write.
void LogCapture::append(std::string_view line) {
    m_state->lines.emplace_back(line);
}

// Returns a copy made under the lock, so later lines do not change it.
std::vector<std::string> LogCapture::lines() const {
    std::lock_guard lock(s_logMutex);
    return m_state->lines;
}

bool LogCapture::contains(std::string_view fragment) const {
    std::lock_guard lock(s_logMutex);
    for (const auto& line : m_state->lines) {
        if (line.find(fragment) != std::string::npos) {
            return true;
        }
    }
    return false;
}

void LogCapture::clear() {
    std::lock_guard lock(s_logMutex);
    m_state->lines.clear();
}

} // namespace fnd
