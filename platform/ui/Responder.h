#pragma once

#include <memory>
#include <vector>

namespace ui {

class Event;
class Touch;

using Touches = std::vector<std::shared_ptr<Touch>>;

// Something that can take part in event handling: views (and, later, their controllers).
// Touches a responder does not handle go up the responder chain.
class Responder : public std::enable_shared_from_this<Responder> {
public:
    virtual ~Responder() = default;

    // The next responder in the chain (a view's superview or controller), or null.
    virtual Responder* nextResponder() const { return nullptr; }

    virtual bool canBecomeFirstResponder() const { return false; }
    virtual bool canResignFirstResponder() const { return true; }
    virtual bool becomeFirstResponder() { return false; }
    virtual bool resignFirstResponder() { return true; }
    virtual bool isFirstResponder() const { return false; }

    // The default passes the touches on to the next responder.
    virtual void touchesBegan(const Touches& touches, const Event& event);
    virtual void touchesMoved(const Touches& touches, const Event& event);
    virtual void touchesEnded(const Touches& touches, const Event& event);
    virtual void touchesCancelled(const Touches& touches, const Event& event);
};

} // namespace ui
