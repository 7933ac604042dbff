#include "platform/foundation/Thread.h"

#include <condition_variable>
#include <mutex>
#include <pthread.h>

namespace fnd {

std::shared_ptr<RunLoopThread> RunLoopThread::start(std::string name) {
    auto thread = std::shared_ptr<RunLoopThread>(new RunLoopThread(std::move(name)));
    std::mutex mutex;
    std::condition_variable ready;
    std::shared_ptr<RunLoop> loop;
    thread->m_thread = std::thread([&, threadName = thread->m_name] {
        pthread_setname_np(pthread_self(), threadName.substr(0, 15).c_str());
        {
            // Notified under the lock: the waiter owns `ready` and may return at once.
            std::lock_guard lock(mutex);
            loop = RunLoop::currentShared();
            ready.notify_all();
        }
        std::shared_ptr<RunLoop> own = RunLoop::currentShared();
        while (own->runMode(kDefaultRunLoopMode, 1.0e10) != RunLoop::RunResult::Stopped) {
        }
    });
    std::unique_lock lock(mutex);
    ready.wait(lock, [&] { return loop != nullptr; });
    thread->m_loop = loop;
    return thread;
}

void RunLoopThread::stopAndJoin() {
    if (m_stopping || !m_thread.joinable()) {
        return;
    }
    m_stopping = true;
    // Posted so that a stop requested before the loop starts running is not lost.
    auto loop = m_loop;
    loop->post([loop] { loop->stop(); }, kDefaultRunLoopMode);
    m_thread.join();
}

RunLoopThread::~RunLoopThread() {
    if (m_thread.joinable()) {
        if (m_thread.get_id() == std::this_thread::get_id()) {
            m_thread.detach();
        } else {
            stopAndJoin();
        }
    }
}

} // namespace fnd
