/*
 * Converts touch positions from window coordinates on request and picks out an event's touches by
 * view.
 */
#include "platform/ui/Touch.h"

#include "platform/ui/View.h"
#include "platform/ui/Window.h"

namespace ui {

Window* Touch::window() const {
    // Null once the window is gone; the returned pointer does not keep it alive.
    return dynamic_cast<Window*>(m_window.lock().get());
}

Point Touch::locationIn(const View* view) const {
    return view ? view->convertPointFrom(m_location, nullptr) : m_location;
}

Point Touch::previousLocationIn(const View* view) const {
    return view ? view->convertPointFrom(m_previousLocation, nullptr) : m_previousLocation;
}

Touches Event::touchesFor(const View* view) const {
    Touches out;
    for (const auto& t : m_touches) {
        // Compares identity, so touches on subviews are left out.
        if (t->view().get() == view) {
            out.push_back(t);
        }
    }
    return out;
}

} // namespace ui
