#include "platform/foundation/MainThreadRef.h"

#include "platform/foundation/RunLoop.h"

namespace fnd {

void releaseOnMainThread(std::shared_ptr<const void> object) {
    if (!object || isMainThread()) {
        return; // let go here
    }
    // On the heap, so that a task the closed main loop drops (the process is exiting)
    // keeps its reference instead of letting it go on this thread.
    auto* held = new std::shared_ptr<const void>(std::move(object));
    RunLoop::main().post([held] { delete held; });
}

} // namespace fnd
