/*
 * Copies what lies behind a box into a scratch image, blurs it there and paints the result over
 * the box. paintBackdropBlur flattens the base surface and then the open groups into the scratch
 * image, which is larger than the box by backdropBlurReach where the surface allows, and passes it
 * to blurPixels. Coordinates are device pixels throughout, and nothing is painted when the base
 * target is not an image surface.
 */
#include "platform/ui/BackdropBlur.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace ui {

namespace {

// Three box blurs of premultiplied 32-bit pixels, each channel on its own, approximate
// a Gaussian; edges repeat the outermost pixel so that the blur does not darken them.
void blurPixels(cairo_surface_t* surface, double sigma) {
    // Pending drawing must reach memory before the pixels are touched directly; the mark_dirty
    // call at the end tells Cairo that they changed.
    cairo_surface_flush(surface);
    const int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    // Three boxes of width 2r + 1 have the variance of a Gaussian of about 0.94 r.
    const int radius = std::max(1, int(std::lround(sigma / 0.94)));
    // A pass writes its results in place, so it reads from this copy; otherwise already blurred
    // pixels would feed into later sums. One buffer fits a row or a column.
    std::vector<uint32_t> line(size_t(std::max(w, h)));
    auto pass = [&](unsigned char* start, int count, size_t step) {
        for (int i = 0; i < count; ++i) {
            std::memcpy(&line[size_t(i)], start + size_t(i) * step, 4);
        }
        auto at = [&](int i) { return line[size_t(std::clamp(i, 0, count - 1))]; };
        // For sigma 4 the radius is lround(4.26) = 4 and the window 9 pixels.
        const uint32_t window = uint32_t(2 * radius + 1);
        uint32_t sum[4] = { 0, 0, 0, 0 };
        // Fills the window around pixel 0. After that each step adds one pixel and drops one, so
        // the cost per pixel does not grow with the radius.
        for (int i = -radius; i <= radius; ++i) {
            uint32_t px = at(i);
            for (int c = 0; c < 4; ++c) {
                sum[c] += (px >> (8 * c)) & 0xFF;
            }
        }
        for (int i = 0; i < count; ++i) {
            uint32_t out = 0;
            for (int c = 0; c < 4; ++c) {
                // Half the window is added to round to nearest: a sum of 50 over 9 pixels gives 54
                // / 9 = 6. The average cannot pass 255, so no channel spills into the next.
                out |= ((sum[c] + window / 2) / window) << (8 * c);
            }
            std::memcpy(start + size_t(i) * step, &out, 4);
            uint32_t in = at(i + radius + 1), gone = at(i - radius);
            for (int c = 0; c < 4; ++c) {
                sum[c] += ((in >> (8 * c)) & 0xFF);
                sum[c] -= ((gone >> (8 * c)) & 0xFF);
            }
        }
    };
    for (int round = 0; round < 3; ++round) {
        for (int y = 0; y < h; ++y) {
            pass(data + size_t(y) * size_t(stride), w, 4);
        }
        for (int x = 0; x < w; ++x) {
            pass(data + size_t(x) * 4, h, size_t(stride));
        }
    }
    cairo_surface_mark_dirty(surface);
}

} // namespace

double backdropBlurReach(double sigmaPixels) {
    // For sigma 4 this is 12 + 1 = 13 pixels.
    return std::ceil(3 * sigmaPixels) + 1;
}

void paintBackdropBlur(cairo_t* cr, const std::vector<OpenGroup>& groups, const Rect& box, double sigmaPixels) {
    cairo_surface_t* base = cairo_get_target(cr);
    if (box.isEmpty() || cairo_surface_get_type(base) != CAIRO_SURFACE_TYPE_IMAGE) {
        return;
    }
    const double reach = backdropBlurReach(sigmaPixels);
    Rect limits { 0, 0, double(cairo_image_surface_get_width(base)), double(cairo_image_surface_get_height(base)) };
    // Past the surface's edge there is nothing to sample; there blurPixels repeats the outermost
    // pixels instead.
    Rect sample = box.insetBy(-reach, -reach).intersection(limits);
    if (sample.isEmpty()) {
        return;
    }
    // Rounds outward to whole pixels: a span from 2.5 to 7.2 becomes 2 to 8, six pixels wide.
    const int sx = int(std::floor(sample.x())), sy = int(std::floor(sample.y()));
    const int sw = int(std::ceil(sample.maxX())) - sx, sh = int(std::ceil(sample.maxY())) - sy;
    cairo_surface_t* behind = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, sw, sh);
    cairo_t* t = cairo_create(behind);
    // SOURCE copies the base with its alpha unchanged; the groups then need OVER to blend on top
    // of it.
    cairo_set_operator(t, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(t, base, -sx, -sy);
    cairo_paint(t);
    cairo_set_operator(t, CAIRO_OPERATOR_OVER);
    for (const OpenGroup& group : groups) {
        // A group's surface carries a device offset, so its user space is device space.
        cairo_set_source_surface(t, group.surface, -sx, -sy);
        cairo_paint_with_alpha(t, std::clamp(group.alpha, 0.0, 1.0));
    }
    cairo_destroy(t);
    // blurPixels raises its radius to at least 1, so without this test even a sigma of 0 would
    // soften the picture.
    if (sigmaPixels >= 0.5) {
        blurPixels(behind, sigmaPixels);
    }
    cairo_save(cr);
    // The box is in device pixels, so the caller's transform must not apply; cairo_restore brings
    // it back along with the clip and operator.
    cairo_identity_matrix(cr);
    cairo_rectangle(cr, box.x(), box.y(), box.width(), box.height());
    cairo_clip(cr);
    cairo_set_source_surface(cr, behind, sx, sy);
    // Replaces the pixels instead of blending, since the scratch image already includes what the
    // groups have drawn here.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_surface_destroy(behind);
}

} // namespace ui
