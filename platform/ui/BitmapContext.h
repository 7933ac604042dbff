#pragma once

#include <memory>

#include "platform/ui/Color.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Image.h"

namespace ui {

// An off-screen RGBA drawing surface measured in points at a scale (pixels per point),
// origin top left. Images are drawn with their orientation applied; an image with cap
// insets keeps its caps and stretches its middle. Used to resize, crop and redraw
// images; the pixels read back are premultiplied.
class BitmapContext {
public:
    // None when the size is empty or not finite, or the pixels would pass the decode
    // limit. The pixel size is the point size times the scale, rounded up.
    static std::unique_ptr<BitmapContext> create(Size size, double scale, bool opaque = false);
    ~BitmapContext();
    BitmapContext(const BitmapContext&) = delete;
    BitmapContext& operator=(const BitmapContext&) = delete;

    void fillRect(const Rect& rect, const Color& color);
    void drawImage(const Image& image, const Rect& rect);

    Size size() const { return m_size; }
    double scale() const { return m_scale; }
    int pixelWidth() const;
    int pixelHeight() const;

    // The pixels so far, premultiplied R, G, B, A (opaque contexts: alpha skipped).
    std::shared_ptr<Bitmap> makeBitmap() const;
    // Those pixels as an image at the context's scale.
    std::shared_ptr<Image> makeImage() const;

private:
    struct Surface;
    BitmapContext(std::unique_ptr<Surface> surface, Size size, double scale, bool opaque);

    std::unique_ptr<Surface> m_surface;
    Size m_size;
    double m_scale { 1 };
    bool m_opaque { false };
};

} // namespace ui
