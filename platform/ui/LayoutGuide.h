#pragma once

#include <memory>

#include "platform/ui/Geometry.h"
#include "platform/ui/LayoutAttribute.h"

namespace ui {

class View;
class ViewController;

// The band at the top or bottom edge of a controller's view that the bars cover: at the
// top the status bar and a shown navigation bar, at the bottom a shown tab bar. Its length
// follows the bars; constraints name a guide as an item of its own whose edges lie in the
// controller's view.
//
// A guide never outlives its meaning: when its controller is gone, it has length 0 and no
// owning view. The constraint layer reads the guide at each layout pass; the controller
// marks its view as needing layout whenever a length may have changed.
class LayoutGuide {
public:
    enum class Edge { Top, Bottom };

    LayoutGuide(Edge edge, std::weak_ptr<ViewController> owner) : m_edge(edge), m_owner(std::move(owner)) {}

    Edge edge() const { return m_edge; }
    // Points covered by the bars at this edge.
    double length() const;
    // The controller's view, when it is loaded (the guide's coordinates are its bounds).
    View* owningView() const;
    // The band in the owning view's bounds: (0, 0, width, length) for the top guide,
    // (0, height - length, width, length) for the bottom one.
    Rect frame() const;
    // An edge, size or centre of frame() (Left, Right, Top, Bottom, Leading, Trailing,
    // Width, Height, CenterX, CenterY; margins read as the plain edges); 0 for the others.
    double valueOf(LayoutAttribute attribute) const;

private:
    Edge m_edge;
    std::weak_ptr<ViewController> m_owner;
};

} // namespace ui
