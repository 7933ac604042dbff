#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Geometry.h"

namespace ui {

class Image;
class View;

// A rectangle of whole pixels.
struct PixelRect {
    int x { 0 };
    int y { 0 };
    int width { 0 };
    int height { 0 };
    int64_t area() const { return int64_t(width) * height; }
    bool operator==(const PixelRect&) const = default;
};

// Paints what the screen shows into pixels of its own: the visible windows back to front,
// the keyboard over the application's windows and under alerts, each window's layer tree
// as laid out and as animated at this moment (colours, alpha, hidden layers, clipping,
// corner radii, borders, shadows, transforms, contents images, the views' recorded
// drawing, shape layers and masks).
//
// Design notes:
//  1. Each render() walks the visible layer trees once and lists every layer that paints
//     with what it shows: its place on the pixels (transform, clip), its look and what it
//     draws, as one fingerprint and one box of pixels. Comparing that list with the last
//     frame's gives the dirty region: the old and new boxes of every layer that changed,
//     appeared or went. Only the dirty region is painted again, clipped to it, and only
//     the layers whose boxes meet it are drawn.
//  2. The fingerprint covers everything that can change the pixels of a layer, its
//     ancestors' opacity, clips and masks included, so changing a group dirties all of it.
//     Drawings and images are compared by identity (a view's drawing is a new object each
//     time it draws); the last frame's are kept alive so that an address never stands for
//     two different drawings.
//  3. Images are turned into Cairo surfaces once and cached by bitmap while the bitmap
//     lives, within a byte budget.
//  4. The renderer is used on the main thread only, like the views.
class Renderer {
public:
    // A renderer of the main screen's size at a scale (pixels per point); the screen's
    // own scale when none is given.
    explicit Renderer(double scale = 0);
    Renderer(Size screenSize, double scale);
    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    // Brings the pixels up to date with what the screen shows now and returns the areas
    // painted again (none when nothing changed). Layout and display are not run here:
    // the caller runs the update pass first.
    const std::vector<PixelRect>& render();
    // The next render() paints everything.
    void invalidate();

    double scale() const;
    int pixelWidth() const;
    int pixelHeight() const;
    // Premultiplied native-endian 32-bit ARGB pixels, rows of stride() bytes.
    const uint8_t* pixels() const;
    int stride() const;
    // The pixels as an image at the renderer's scale.
    std::shared_ptr<Image> image() const;

    // Whether a layer shown in the last render() was animating (more frames will differ).
    bool isAnimating() const;
    // Pixels painted by the last render(), for the benchmarks and tests.
    int64_t lastPaintedPixels() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m;
};

// A view and its subviews as they look on screen, on their own: the view's bounds at the
// image's origin, its own alpha kept, its place and transform left out, transparent
// where nothing is drawn. Null for an empty view.
std::shared_ptr<Image> renderView(const View& view, double scale = 0);
// What the whole screen shows (renders once, after the caller's update pass).
std::shared_ptr<Image> renderScreen(double scale = 0);
// Writes an image as PNG, atomically; false with the reason in `error`.
bool writePng(const Image& image, const std::string& path, std::string* error = nullptr);

} // namespace ui
