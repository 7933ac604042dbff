#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace fnd {

// Where the lines meant for stderr go instead of being written there at once: a program
// whose stderr may be a pipe nobody reads hands them to a writer that never keeps the
// caller waiting. Called under the log's lock, so it must only take the line. Empty: stderr.
using LogOutput = std::function<void(std::string_view line)>;
void setLogOutput(LogOutput output);

// printf-style formatting into a std::string.
std::string stringFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Writes one plain line to stderr (or to the active capture). Safe from any thread.
void log(std::string_view line);
void logf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Detail for whoever debugs a program: each step of a start, the fields of a request,
// reply bodies, layout conflicts. Captures keep these lines like any other, but they
// reach stderr only while detail is switched on (off unless a program switches it on),
// so that a console shows the notable lines alone.
void debugLog(std::string_view line);
void debugLogf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void setDebugLogging(bool on);
// True while a detail line goes somewhere (switched on, or a capture listens): a line
// that costs something to build is built only then.
bool debugLogging();

// A line about something looked at again and again (a file of the home read on every call):
// said when it differs from the last one said, so that one problem is one line, however
// often it is met. forget() once all is well again (the file read, or gone), and the same
// problem is said again when it comes back. Safe from any thread.
class LogOnce {
public:
    void log(const std::string& line);
    void forget();

private:
    std::mutex m_mutex;
    std::string m_said; // guarded by m_mutex; "" when nothing stands said
};

// While alive, every logged line is also collected here; with Echo::Off the lines do
// not reach stderr. Captures nest; the innermost one decides about echoing.
class LogCapture {
public:
    enum class Echo { On, Off };
    explicit LogCapture(Echo echo = Echo::Off);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const;
    bool contains(std::string_view fragment) const;
    void clear();

private:
    friend struct LogWriter;
    void append(std::string_view line);

    Echo m_echo;
    LogCapture* m_previous { nullptr };
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace fnd
