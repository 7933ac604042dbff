#pragma once

#include <vector>

#include "platform/ui/Geometry.h"

struct _cairo;
struct _cairo_surface;

namespace ui {

// A group being painted into while a backdrop is blurred: its pixels (device space) and
// the alpha it will be composited with.
struct OpenGroup {
    _cairo_surface* surface { nullptr };
    double alpha { 1 };
};

// How far, in pixels, a blur of deviation sigma reaches beyond the blurred area.
double backdropBlurReach(double sigmaPixels);

// Paints into the current target of `cr` a blur of what lies behind `box` (device
// pixels): the base target's pixels with each open group, outermost first, composited
// over them at its alpha, blurred with a Gaussian of deviation `sigmaPixels`. The
// caller's clip bounds what is painted; pixels within backdropBlurReach() of the box are
// read.
void paintBackdropBlur(_cairo* cr, const std::vector<OpenGroup>& groups, const Rect& box, double sigmaPixels);

} // namespace ui
