#pragma once

#include "tests/support/Watchdog.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace fwtest {

// Holds every thread that enters it until opened, and lets a test wait until so many
// are inside (false once the watchdog's time has passed).
class Gate {
public:
    void enter() {
        std::unique_lock lock(m_mutex);
        ++m_inside;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_open; });
    }
    bool waitForInside(int count) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::duration<double>(kWatchdogSeconds),
                                  [&] { return m_inside >= count; });
    }
    void open() {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    void close() {
        std::lock_guard lock(m_mutex);
        m_open = false;
    }
    int inside() {
        std::lock_guard lock(m_mutex);
        return m_inside;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_inside { 0 };
    bool m_open { false };
};

} // namespace fwtest
