#include "analytics/AnWorkDispatch.h"

#include "analytics/TallyInternal.h"
#include "platform/foundation/Dispatch.h"

#include <memory>
#include <mutex>

namespace {
std::mutex s_dispatchMutex;
}

void AnWorkDispatch::sendEvent(std::any object, AnEventType type) {
    sendEvent(std::move(object), static_cast<int16_t>(type));
}

void AnWorkDispatch::sendEvent(std::any object, int16_t type) {
    auto event = std::make_shared<AnDispatchEvent>(AnDispatchEvent { type, std::move(object) });
    // The lock keeps the hand-over order equal to the order of sending across threads.
    std::lock_guard lock(s_dispatchMutex);
    fnd::DispatchQueue::main()->async([event] { TallyInternal::sharedInstance().workEvent(*event); });
}
