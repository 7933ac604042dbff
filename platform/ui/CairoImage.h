#pragma once

#include <memory>
#include <optional>

#include "platform/ui/Color.h"
#include "platform/ui/Geometry.h"

// Cairo's own type names, declared here so that this header does not pull Cairo into the
// files that include it (only the bitmap context and the renderer do, and both include
// Cairo themselves).
struct _cairo;
struct _cairo_surface;

namespace ui {

struct Bitmap;
class Image;

// The longest side, in pixels, of a surface Cairo can make.
inline constexpr int kCairoMaxSide = 32767;

// A new Cairo image surface (premultiplied ARGB32) with the bitmap's pixels, or null
// when Cairo cannot hold it. The caller destroys it.
_cairo_surface* makeCairoSurface(const Bitmap& bitmap);

// The pixels of a Cairo image surface (ARGB32 or RGB24) as a bitmap of R, G, B, A bytes:
// premultiplied, or with the alpha byte skipped when the surface is opaque.
std::shared_ptr<Bitmap> bitmapOfSurface(_cairo_surface* surface, bool opaque);

// Paints an image into a rectangle of the current user space: its orientation applied,
// its cap insets kept (the middle stretches; caps shrink in proportion when the target is
// smaller than they are), sampled from `pixels`, a surface of the image's bitmap as
// makeCairoSurface gives it. With a tint the image's shape is painted in that colour.
void paintImage(_cairo* cr, const Image& image, _cairo_surface* pixels, const Rect& rect,
                const std::optional<Color>& tint = std::nullopt);

// Makes the colour the source: plain colours as they are; a pattern colour tiles its
// image from the origin at the image's size in points, from `patternPixels` (a surface
// of the pattern image's bitmap). A pattern colour without pixels paints nothing.
void setSourceColor(_cairo* cr, const Color& color, _cairo_surface* patternPixels);

} // namespace ui
