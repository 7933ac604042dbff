/*
 * Default touch handling: the touches climb the responder chain unchanged until an override keeps
 * them, or are dropped where nextResponder() is null.
 */
#include "platform/ui/Responder.h"

namespace ui {

namespace {

// Keeps the next responder alive while it handles the touches: it may remove itself.
template <class F>
void forward(const Responder& from, F&& call) {
    if (Responder* next = from.nextResponder()) {
        // Unlike shared_from_this(), this gives null instead of throwing for a responder that no
        // shared_ptr owns.
        auto keep = next->weak_from_this().lock();
        call(*next);
    }
}

} // namespace

void Responder::touchesBegan(const Touches& touches, const Event& event) {
    forward(*this, [&](Responder& r) { r.touchesBegan(touches, event); });
}

void Responder::touchesMoved(const Touches& touches, const Event& event) {
    forward(*this, [&](Responder& r) { r.touchesMoved(touches, event); });
}

void Responder::touchesEnded(const Touches& touches, const Event& event) {
    forward(*this, [&](Responder& r) { r.touchesEnded(touches, event); });
}

void Responder::touchesCancelled(const Touches& touches, const Event& event) {
    forward(*this, [&](Responder& r) { r.touchesCancelled(touches, event); });
}

} // namespace ui
