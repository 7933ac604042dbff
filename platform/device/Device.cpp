#include "platform/device/Device.h"

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <sys/utsname.h>

namespace dev {

DeviceInfo deviceInfo() {
    // The facts do not change while the process runs; every request asks for them.
    static const DeviceInfo facts = [] {
        DeviceInfo info;
        utsname names {};
        if (uname(&names) == 0) {
            info.model = names.machine;
            info.systemName = names.sysname;
            info.systemVersion = names.release;
        } else {
            info.model = "unknown";
            info.systemName = "Linux";
            info.systemVersion = "0";
        }
        return info;
    }();
    return facts;
}

std::string deviceTokenDescription(const fnd::Data& token) {
    std::string text = "<";
    for (size_t i = 0; i < token.size(); i += 4) {
        if (i > 0) {
            text += ' ';
        }
        text += fnd::hexString(token.data() + i, std::min<size_t>(4, token.size() - i));
    }
    text += '>';
    return text;
}

std::string currentLocaleIdentifier() {
    for (const char* variable : { "LC_ALL", "LC_MESSAGES", "LANG" }) {
        const char* value = std::getenv(variable);
        if (!value || !*value) {
            continue;
        }
        std::string text = value;
        text = text.substr(0, text.find_first_of(".@"));
        if (text == "C" || text == "POSIX") {
            return "en_US_POSIX";
        }
        return text;
    }
    return "en_US_POSIX";
}

namespace {
std::mutex s_indicatorMutex;
bool s_indicatorVisible = false;
std::deque<bool> s_indicatorHistory;

std::mutex s_taskMutex;
std::map<BackgroundTasks::TaskId, std::function<void()>> s_tasks;
BackgroundTasks::TaskId s_nextTask = 1;
uint64_t s_began = 0;
} // namespace

void NetworkActivityIndicator::setVisible(bool visible) {
    std::lock_guard lock(s_indicatorMutex);
    s_indicatorVisible = visible;
    if (s_indicatorHistory.size() >= NetworkActivityIndicator::kHistoryLimit) {
        s_indicatorHistory.pop_front();
    }
    s_indicatorHistory.push_back(visible);
}

bool NetworkActivityIndicator::isVisible() {
    std::lock_guard lock(s_indicatorMutex);
    return s_indicatorVisible;
}

std::vector<bool> NetworkActivityIndicator::history() {
    std::lock_guard lock(s_indicatorMutex);
    return std::vector<bool>(s_indicatorHistory.begin(), s_indicatorHistory.end());
}

void NetworkActivityIndicator::clearHistory() {
    std::lock_guard lock(s_indicatorMutex);
    s_indicatorHistory.clear();
}

BackgroundTasks::TaskId BackgroundTasks::begin(std::function<void()> expirationHandler) {
    std::lock_guard lock(s_taskMutex);
    TaskId id = s_nextTask++;
    s_tasks[id] = std::move(expirationHandler);
    ++s_began;
    return id;
}

void BackgroundTasks::end(TaskId task) {
    std::lock_guard lock(s_taskMutex);
    s_tasks.erase(task);
}

std::vector<BackgroundTasks::TaskId> BackgroundTasks::running() {
    std::lock_guard lock(s_taskMutex);
    std::vector<TaskId> ids;
    for (const auto& entry : s_tasks) {
        ids.push_back(entry.first);
    }
    return ids;
}

uint64_t BackgroundTasks::beganCount() {
    std::lock_guard lock(s_taskMutex);
    return s_began;
}

void BackgroundTasks::expireAll() {
    std::map<TaskId, std::function<void()>> expiring;
    {
        std::lock_guard lock(s_taskMutex);
        expiring.swap(s_tasks);
    }
    for (auto& [id, handler] : expiring) {
        if (handler) {
            handler();
        }
    }
}

} // namespace dev
