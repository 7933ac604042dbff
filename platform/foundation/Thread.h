#pragma once

#include <memory>
#include <string>
#include <thread>

#include "platform/foundation/RunLoop.h"

namespace fnd {

// A named thread that runs its own run loop in the default mode until stopped. Work
// reaches it through runLoop()->post()/perform() and timers scheduled in its loop.
class RunLoopThread {
public:
    static std::shared_ptr<RunLoopThread> start(std::string name);

    std::shared_ptr<RunLoop> runLoop() const { return m_loop; }
    const std::string& name() const { return m_name; }
    bool isCurrent() const { return m_loop->isCurrent(); }

    // Stops the loop and joins the thread (not from the thread itself).
    void stopAndJoin();
    ~RunLoopThread();

private:
    explicit RunLoopThread(std::string name) : m_name(std::move(name)) {}

    std::string m_name;
    std::shared_ptr<RunLoop> m_loop;
    std::thread m_thread;
    bool m_stopping { false };
};

} // namespace fnd
