#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/foundation/Data.h"

namespace dev {

// Facts about the machine the application runs on, as a phone would give them.
struct DeviceInfo {
    std::string model;         // the hardware class ("x86_64", ...)
    std::string systemName;    // "Linux"
    std::string systemVersion; // the kernel release
    bool multitaskingSupported { true };
};
DeviceInfo deviceInfo();

// The user's locale as an identifier such as "zh_CN", from LC_ALL, LC_MESSAGES or LANG;
// "en_US_POSIX" for the C locale or none set.
std::string currentLocaleIdentifier();

// The status-bar network activity indicator. There is no status bar here: the state and
// every request to change it are recorded for whoever asks. Thread-safe.
class NetworkActivityIndicator {
public:
    static constexpr size_t kHistoryLimit = 1000;

    static void setVisible(bool visible);
    static bool isVisible();
    // The setVisible() values since the last clearHistory(), oldest first (at most the
    // last kHistoryLimit).
    static std::vector<bool> history();
    static void clearHistory();
};

// The platform's text form of a push device token (of any bytes, in fact): lower-case
// hexadecimal inside angle brackets, with a blank after every four bytes but the last
// ("<0a1b2c3d 4e5f>"); "<>" for no bytes.
std::string deviceTokenDescription(const fnd::Data& token);

// Background tasks: work the application asks to finish after it leaves the screen.
// Recorded, never enforced; expireAll() plays the platform running out of time.
class BackgroundTasks {
public:
    using TaskId = uint64_t;
    static constexpr TaskId kInvalidTask = 0;

    static TaskId begin(std::function<void()> expirationHandler);
    static void end(TaskId task);
    static std::vector<TaskId> running();
    static uint64_t beganCount();
    // Runs and forgets the expiration handler of every running task.
    static void expireAll();
};

} // namespace dev
