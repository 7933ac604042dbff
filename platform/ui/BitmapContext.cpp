// Off-screen drawing over Cairo image surfaces (images are drawn by CairoImage).
//
// Images are converted to Cairo's pixels on each draw, which is fine for the small images
// of the screens and keeps no cache to go stale.

#include "platform/ui/BitmapContext.h"

#include "platform/ui/CairoImage.h"
#include "platform/ui/ImageSource.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ui {

// Owns the Cairo pair. Either pointer may still be null when create() gives up halfway, hence the
// checks before each release.
struct BitmapContext::Surface {
    cairo_surface_t* surface { nullptr };
    cairo_t* cr { nullptr };
    ~Surface() {
        if (cr) {
            cairo_destroy(cr);
        }
        if (surface) {
            cairo_surface_destroy(surface);
        }
    }
};

std::unique_ptr<BitmapContext> BitmapContext::create(Size size, double scale, bool opaque) {
    // NaN makes every ordering comparison false and would slip past the size tests, so finiteness
    // is checked first.
    if (!std::isfinite(size.width) || !std::isfinite(size.height) || !std::isfinite(scale) || scale <= 0 ||
        size.width <= 0 || size.height <= 0) {
        return nullptr;
    }
    // The small subtraction keeps floating-point noise from adding a pixel: 30.0000000001 gives
    // 30, while 30.2 still gives 31.
    double w = std::ceil(size.width * scale - 1e-9), h = std::ceil(size.height * scale - 1e-9);
    // The area is computed in double, so the product cannot overflow an int, and the casts below
    // happen only after both sides are known to be in range.
    if (w < 1 || h < 1 || w > kCairoMaxSide || h > kCairoMaxSide || w * h > double(ImageDecodeLimits {}.maxPixels)) {
        return nullptr;
    }
    auto surface = std::make_unique<Surface>();
    surface->surface = cairo_image_surface_create(opaque ? CAIRO_FORMAT_RGB24 : CAIRO_FORMAT_ARGB32, int(w), int(h));
    // Cairo reports failure through an error surface and not a null pointer, so the status has to
    // be asked for. Returning here frees the surface through the unique_ptr.
    if (cairo_surface_status(surface->surface) != CAIRO_STATUS_SUCCESS) {
        return nullptr;
    }
    surface->cr = cairo_create(surface->surface);
    if (cairo_status(surface->cr) != CAIRO_STATUS_SUCCESS) {
        return nullptr;
    }
    // From here on callers draw in points: at scale 2, a rectangle 10 wide covers 20 pixels.
    cairo_scale(surface->cr, scale, scale);
    return std::unique_ptr<BitmapContext>(new BitmapContext(std::move(surface), size, scale, opaque));
}

BitmapContext::BitmapContext(std::unique_ptr<Surface> surface, Size size, double scale, bool opaque)
    : m_surface(std::move(surface)), m_size(size), m_scale(scale), m_opaque(opaque) {}

BitmapContext::~BitmapContext() = default;

int BitmapContext::pixelWidth() const {
    return cairo_image_surface_get_width(m_surface->surface);
}

int BitmapContext::pixelHeight() const {
    return cairo_image_surface_get_height(m_surface->surface);
}

void BitmapContext::fillRect(const Rect& rect, const Color& color) {
    cairo_t* cr = m_surface->cr;
    // Stays null unless the colour has a pattern with a bitmap. It is made for this one fill and
    // released at the end.
    cairo_surface_t* tile = nullptr;
    if (color.pattern && color.pattern->bitmap()) {
        tile = makeCairoSurface(*color.pattern->bitmap());
    }
    // Save and restore keep the source and operator set here from leaking into later drawing on
    // the shared context.
    cairo_save(cr);
    cairo_rectangle(cr, rect.x(), rect.y(), rect.width(), rect.height());
    setSourceColor(cr, color, tile);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_fill(cr);
    cairo_restore(cr);
    if (tile) {
        cairo_surface_destroy(tile);
    }
}

void BitmapContext::drawImage(const Image& image, const Rect& rect) {
    if (rect.isEmpty() || !image.bitmap()) {
        return;
    }
    cairo_surface_t* pixels = makeCairoSurface(*image.bitmap());
    // Without converted pixels the image is skipped and the context stays as it was.
    if (!pixels) {
        return;
    }
    paintImage(m_surface->cr, image, pixels, rect);
    cairo_surface_destroy(pixels);
}

std::shared_ptr<Bitmap> BitmapContext::makeBitmap() const {
    // An RGB24 surface has no meaningful alpha byte, so the reader is told whether the context is
    // opaque.
    return bitmapOfSurface(m_surface->surface, m_opaque);
}

std::shared_ptr<Image> BitmapContext::makeImage() const {
    // Passing the scale on keeps the size in points: 200 pixels at scale 2 stand for 100 points.
    return Image::withBitmap(makeBitmap(), m_scale);
}

} // namespace ui
