// Images drawn with Cairo: the pixel conversion, orientation and stretchable caps that
// the bitmap context and the renderer share.
//
// Bitmaps keep R, G, B, A bytes (straight or premultiplied, see Bitmap::alphaInfo);
// Cairo keeps premultiplied native-endian 32-bit pixels.

#include "platform/ui/CairoImage.h"

#include "platform/ui/Image.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

namespace ui {

namespace {

// Scales a colour channel by alpha and rounds to the nearest step; adding 127 before the division
// does the rounding. 200 at alpha 128 gives (25600 + 127) / 255 = 100. At alpha 255 the value
// comes back unchanged, and the result is never larger than alpha, as Cairo's premultiplied pixels
// require.
uint8_t premultiplied(uint8_t value, uint8_t alpha) {
    return uint8_t((unsigned(value) * alpha + 127) / 255);
}

// Maps the stored pixels (width w, height h) to the image as shown, per orientation.
cairo_matrix_t orientationMatrix(ImageOrientation orientation, double w, double h) {
    // The arguments are xx, yx, xy, yy, x0, y0: x' = xx*x + xy*y + x0 and y' = yx*x + yy*y + y0,
    // with y growing downwards. The offsets move the turned or mirrored picture back so that its
    // top left corner is at 0, 0. For Left with w = 100, x' = y and y' = 100 - x, so the stored
    // top right corner (100, 0) lands at (0, 0).
    cairo_matrix_t m;
    switch (orientation) {
    case ImageOrientation::Up:
        cairo_matrix_init(&m, 1, 0, 0, 1, 0, 0);
        break;
    case ImageOrientation::Down:
        cairo_matrix_init(&m, -1, 0, 0, -1, w, h);
        break;
    case ImageOrientation::Left: // shown turned a quarter anticlockwise
        cairo_matrix_init(&m, 0, -1, 1, 0, 0, w);
        break;
    case ImageOrientation::Right: // shown turned a quarter clockwise
        cairo_matrix_init(&m, 0, 1, -1, 0, h, 0);
        break;
    case ImageOrientation::UpMirrored:
        cairo_matrix_init(&m, -1, 0, 0, 1, w, 0);
        break;
    case ImageOrientation::DownMirrored:
        cairo_matrix_init(&m, 1, 0, 0, -1, 0, h);
        break;
    case ImageOrientation::LeftMirrored:
        cairo_matrix_init(&m, 0, 1, 1, 0, 0, 0);
        break;
    case ImageOrientation::RightMirrored:
        cairo_matrix_init(&m, 0, -1, -1, 0, h, w);
        break;
    }
    return m;
}

// For these four orientations the stored width runs along the shown height, so callers must
// exchange the two lengths.
bool swapsSides(ImageOrientation orientation) {
    return orientation == ImageOrientation::Left || orientation == ImageOrientation::Right ||
           orientation == ImageOrientation::LeftMirrored || orientation == ImageOrientation::RightMirrored;
}

// Paints the part `source` of the image as shown (points) into `target`.
void paintPart(cairo_t* cr, const Image& image, cairo_surface_t* whole, const Rect& source, const Rect& target,
               const std::optional<Color>& tint) {
    // Empty rectangles are normal input here: paintImage passes them for caps of zero width and
    // for a middle that has no room left.
    const std::shared_ptr<const Bitmap>& bitmap = image.bitmap();
    if (!bitmap || source.isEmpty() || target.isEmpty()) {
        return;
    }
    // The part of the stored pixels that shows as `source`: undo the orientation on the
    // rectangle in shown pixels.
    double w = bitmap->width, h = bitmap->height;
    double scale = image.scale();
    // Each orientation only turns, mirrors and shifts, so the matrix can always be inverted.
    cairo_matrix_t toStored = orientationMatrix(image.orientation(), w, h);
    cairo_matrix_invert(&toStored);
    double x0 = source.minX() * scale, y0 = source.minY() * scale;
    double x1 = source.maxX() * scale, y1 = source.maxY() * scale;
    // Two opposite corners are enough, but the transform can swap which one is smaller, hence the
    // min and max below. With Right, 100 by 50 stored pixels and scale 1, the shown part from (0,
    // 0) to (10, 20) gives the corners (0, 50) and (20, 40), that is stored x 0 to 20 and y 40 to
    // 50.
    cairo_matrix_transform_point(&toStored, &x0, &y0);
    cairo_matrix_transform_point(&toStored, &x1, &y1);
    // The edges round outwards to whole pixels, because the part is cut on pixel borders. The 1e-6
    // absorbs floating-point noise: without it an edge at 19.9999999 would floor to 19 and take in
    // a pixel column of the neighbouring part.
    int left = int(std::floor(std::clamp(std::min(x0, x1), 0.0, w) + 1e-6));
    int top = int(std::floor(std::clamp(std::min(y0, y1), 0.0, h) + 1e-6));
    int right = int(std::ceil(std::clamp(std::max(x0, x1), 0.0, w) - 1e-6));
    int bottom = int(std::ceil(std::clamp(std::max(y0, y1), 0.0, h) - 1e-6));
    if (right <= left || bottom <= top) {
        return;
    }
    // Sampling stays inside the part, so stretched caps never bleed into each other.
    cairo_surface_t* part = cairo_surface_create_for_rectangle(whole, left, top, right - left, bottom - top);
    double partW = right - left, partH = bottom - top;
    // The size of the cut part as shown, in pixels. In the example above the 20 by 10 stored part
    // is shown as 10 by 20.
    double shownW = swapsSides(image.orientation()) ? partH : partW;
    double shownH = swapsSides(image.orientation()) ? partW : partH;
    cairo_save(cr);
    // Cairo applies the transform added last to the coordinates first. A stored pixel is therefore
    // oriented, then scaled from shown pixels to the target size, then moved to the target's
    // corner; another order would scale the wrong axes for the turned orientations.
    cairo_translate(cr, target.x(), target.y());
    cairo_scale(cr, target.width() / shownW, target.height() / shownH);
    // Built from the part's own size, not the bitmap's, because the part is drawn from its own 0,
    // 0.
    cairo_matrix_t orient = orientationMatrix(image.orientation(), partW, partH);
    cairo_transform(cr, &orient);
    cairo_pattern_t* pattern = cairo_pattern_create_for_surface(part);
    // When a stretched part is filtered near its border, padding repeats the edge pixels. Without
    // it transparent pixels would blend in and leave faint seams between the nine parts.
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
    cairo_pattern_set_filter(pattern, CAIRO_FILTER_GOOD);
    cairo_rectangle(cr, 0, 0, partW, partH);
    if (tint) {
        // A mask has no shape of its own and the padded pattern goes on beyond the part, so the
        // clip keeps the tint inside the rectangle. Only the pattern's alpha counts here; its
        // colours are not used. The restore below removes the clip.
        cairo_clip(cr);
        cairo_set_source_rgba(cr, tint->red, tint->green, tint->blue, tint->alpha);
        cairo_mask(cr, pattern);
    } else {
        cairo_set_source(cr, pattern);
        cairo_fill(cr);
    }
    cairo_pattern_destroy(pattern);
    cairo_restore(cr);
    // Drops only this function's reference. Cairo counts references, so the order of this and the
    // pattern's release does not matter.
    cairo_surface_destroy(part);
}

} // namespace

cairo_surface_t* makeCairoSurface(const Bitmap& bitmap) {
    // The product is taken in size_t because the largest allowed sides, 32767 by 32767 at four
    // bytes, would overflow an int. A pixel buffer longer than needed is accepted, a shorter one
    // is refused.
    if (bitmap.width <= 0 || bitmap.height <= 0 || bitmap.width > kCairoMaxSide || bitmap.height > kCairoMaxSide ||
        bitmap.pixels.size() < size_t(bitmap.width) * size_t(bitmap.height) * 4) {
        return nullptr;
    }
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, bitmap.width, bitmap.height);
    // Cairo reports failure through a surface in an error state, not through null, so the status
    // has to be asked for.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    // Direct access to the pixels must sit between this flush and the mark_dirty below, so that
    // Cairo neither has drawing pending nor keeps stale copies.
    cairo_surface_flush(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    int stride = cairo_image_surface_get_stride(surface);
    // Last and First differ in name only here: the loop reads alpha from the fourth byte for both.
    bool straight = bitmap.alphaInfo == AlphaInfo::Last || bitmap.alphaInfo == AlphaInfo::First;
    bool opaque = !bitmap.hasAlpha();
    for (int y = 0; y < bitmap.height; ++y) {
        const uint8_t* in = bitmap.pixels.data() + size_t(y) * size_t(bitmap.width) * 4;
        // Rows are stepped by Cairo's stride, which Cairo chooses, while the bitmap's rows are
        // packed without gaps.
        auto* out = reinterpret_cast<uint32_t*>(data + size_t(y) * size_t(stride));
        for (int x = 0; x < bitmap.width; ++x, in += 4) {
            uint8_t a = opaque ? 255 : in[3];
            uint8_t r = in[0], g = in[1], b = in[2];
            if (straight) {
                r = premultiplied(r, a), g = premultiplied(g, a), b = premultiplied(b, a);
            } else if (!opaque) {
                // A premultiplied channel may not exceed its alpha, or blending would overflow. A
                // stored 120 at alpha 100 becomes 100.
                r = std::min(r, a), g = std::min(g, a), b = std::min(b, a);
            }
            // Writing a whole 32-bit word keeps the layout right on either byte order: a 0x80, r
            // 0x40, g 0x20, b 0x10 gives 0x80402010.
            out[x] = (uint32_t(a) << 24) | (uint32_t(r) << 16) | (uint32_t(g) << 8) | b;
        }
    }
    cairo_surface_mark_dirty(surface);
    return surface;
}

// The surface must be an image surface with 32-bit pixels. The pixels are copied, so the bitmap
// stays valid after the surface is destroyed.
std::shared_ptr<Bitmap> bitmapOfSurface(cairo_surface_t* surface, bool opaque) {
    cairo_surface_flush(surface);
    int width = cairo_image_surface_get_width(surface), height = cairo_image_surface_get_height(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    int stride = cairo_image_surface_get_stride(surface);
    auto bitmap = std::make_shared<Bitmap>();
    bitmap->width = width;
    bitmap->height = height;
    bitmap->pixels.resize(size_t(width) * size_t(height) * 4);
    bitmap->alphaInfo = opaque ? AlphaInfo::NoneSkipLast : AlphaInfo::PremultipliedLast;
    bitmap->colorModel = ColorModel::Rgb;
    for (int y = 0; y < height; ++y) {
        auto* in = reinterpret_cast<const uint32_t*>(data + size_t(y) * size_t(stride));
        uint8_t* out = bitmap->pixels.data() + size_t(y) * size_t(width) * 4;
        for (int x = 0; x < width; ++x, out += 4) {
            uint32_t p = in[x];
            out[0] = uint8_t(p >> 16);
            out[1] = uint8_t(p >> 8);
            out[2] = uint8_t(p);
            // The top byte of an RGB24 pixel is undefined, so an opaque surface gets 255 instead
            // of what is stored there.
            out[3] = opaque ? 255 : uint8_t(p >> 24);
        }
    }
    return bitmap;
}

void paintImage(cairo_t* cr, const Image& image, cairo_surface_t* pixels, const Rect& rect,
                const std::optional<Color>& tint) {
    if (!pixels || rect.isEmpty() || !image.bitmap()) {
        return;
    }
    Size shown = image.size();
    EdgeInsets caps = image.capInsets();
    bool hasCaps = caps.top > 0 || caps.left > 0 || caps.bottom > 0 || caps.right > 0;
    // At its natural size nothing stretches, so one pass gives the same picture as nine.
    if (!hasCaps || shown == rect.size || shown.width <= 0 || shown.height <= 0) {
        paintPart(cr, image, pixels, { { 0, 0 }, shown }, rect, tint);
        return;
    }
    // Nine parts: the corners keep their size, the edges stretch along one axis, the
    // middle along both. When the target is smaller than the caps, the caps shrink in
    // proportion.
    auto split = [](double first, double last, double sourceLength, double targetLength, double out[4], double in[4]) {
        // The first cap wins when the two together are longer than the image: the last one gets
        // only what is left, so the cuts in `in` never run backwards.
        first = std::clamp(first, 0.0, sourceLength);
        last = std::clamp(last, 0.0, sourceLength - first);
        // With caps of 10 and 10 and a source of 30, a target of 100 is cut at 0, 10, 90, 100, so
        // the middle 10 points stretch to 80. A target of 12 gives a shrink of 0.6 and cuts at 0,
        // 6, 6, 12: the middle is empty and paintPart skips it.
        double shrink = first + last > targetLength && first + last > 0 ? targetLength / (first + last) : 1.0;
        in[0] = 0, in[1] = first, in[2] = sourceLength - last, in[3] = sourceLength;
        out[0] = 0, out[1] = first * shrink, out[2] = targetLength - last * shrink, out[3] = targetLength;
    };
    double inX[4], outX[4], inY[4], outY[4];
    split(caps.left, caps.right, shown.width, rect.width(), outX, inX);
    split(caps.top, caps.bottom, shown.height, rect.height(), outY, inY);
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) {
            Rect source { inX[column], inY[row], inX[column + 1] - inX[column], inY[row + 1] - inY[row] };
            Rect target { rect.x() + outX[column], rect.y() + outY[row], outX[column + 1] - outX[column],
                          outY[row + 1] - outY[row] };
            paintPart(cr, image, pixels, source, target, tint);
        }
    }
}

void setSourceColor(cairo_t* cr, const Color& color, cairo_surface_t* patternPixels) {
    if (!color.pattern) {
        cairo_set_source_rgba(cr, color.red, color.green, color.blue, color.alpha);
        return;
    }
    // A fully transparent source makes the following fill or stroke paint nothing, rather than
    // reuse the source set before.
    if (!patternPixels) {
        cairo_set_source_rgba(cr, 0, 0, 0, 0);
        return;
    }
    // The tile repeats from the origin at its own size in points.
    cairo_pattern_t* pattern = cairo_pattern_create_for_surface(patternPixels);
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_REPEAT);
    cairo_matrix_t m;
    // A pattern matrix maps user space to pattern pixels, the reverse of a drawing transform.
    // Scale 2 therefore reads two pixels per point, and a 64-pixel tile covers 32 points. The
    // fallback to 1 avoids a matrix that cannot be inverted.
    double tileScale = color.pattern->scale() > 0 ? color.pattern->scale() : 1.0;
    cairo_matrix_init_scale(&m, tileScale, tileScale);
    cairo_pattern_set_matrix(pattern, &m);
    cairo_set_source(cr, pattern);
    // The context holds its own reference to the pattern after cairo_set_source.
    cairo_pattern_destroy(pattern);
}

} // namespace ui
