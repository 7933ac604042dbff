#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace fnd {

// printf-style formatting into a std::string.
std::string stringFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Writes one plain line to stderr (or to the active capture). Safe from any thread.
void log(std::string_view line);
void logf(const char* format, ...) __attribute__((format(printf, 1, 2)));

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
    friend void log(std::string_view line);
    void append(std::string_view line);

    Echo m_echo;
    LogCapture* m_previous { nullptr };
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace fnd
