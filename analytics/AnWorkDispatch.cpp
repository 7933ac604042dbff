/*
 * Puts recording messages and errands on the main queue, each wrapped with the reset count read at
 * hand-over. A reset raises that count, so a wrapper made before it does nothing when the queue
 * reaches it.
 */
#include "analytics/AnWorkDispatch.h"

#include "analytics/TallyInternal.h"
#include "platform/foundation/Dispatch.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace {
std::mutex s_dispatchMutex;
std::atomic<uint64_t> s_resets { 0 };
} // namespace

void AnWorkDispatch::sendEvent(std::any object, AnEventType type) {
    sendEvent(std::move(object), static_cast<int16_t>(type));
}

void AnWorkDispatch::sendEvent(std::any object, int16_t type) {
    auto event = std::make_shared<AnDispatchEvent>(AnDispatchEvent { type, std::move(object) });
    // The lock keeps the hand-over order equal to the order of sending across threads.
    std::lock_guard lock(s_dispatchMutex);
    onMain([event] { TallyInternal::sharedInstance().workEvent(*event); });
}

void AnWorkDispatch::onMain(std::function<void()> work) {
    fnd::DispatchQueue::main()->async(unlessReset(std::move(work)));
}

std::function<void()> AnWorkDispatch::unlessReset(std::function<void()> work) {
    // The count is captured while wrapping, not while running: work wrapped at 0 finds 1 after a
    // reset and is skipped.
    return [work = std::move(work), resets = s_resets.load()] {
        if (s_resets.load() == resets) {
            work();
        }
    };
}

void AnWorkDispatch::dropQueuedWork() {
    ++s_resets;
}
