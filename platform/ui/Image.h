#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Data.h"
#include "platform/ui/Color.h"
#include "platform/ui/Geometry.h"

namespace ui {

// Orientation values as the platform numbers them.
enum class ImageOrientation {
    Up = 0,
    Down = 1,
    Left = 2,
    Right = 3,
    UpMirrored = 4,
    DownMirrored = 5,
    LeftMirrored = 6,
    RightMirrored = 7
};

enum class RenderingMode { Automatic, AlwaysOriginal, AlwaysTemplate };

// How the alpha channel of a bitmap is stored; the numbers are the platform's.
enum class AlphaInfo {
    None = 0,
    PremultipliedLast = 1,
    PremultipliedFirst = 2,
    Last = 3,
    First = 4,
    NoneSkipLast = 5,
    NoneSkipFirst = 6
};

enum class ColorModel { Unknown = -1, Monochrome = 0, Rgb = 1, Cmyk = 2, Indexed = 5 };

// Decoded pixels: 8 bits per component, 4 bytes per pixel, rows of width * 4 bytes, in
// the byte order R, G, B, A. alphaInfo says how the fourth byte is to be read and how the
// source stored alpha: with PremultipliedLast/First the colour bytes are premultiplied
// by alpha, with Last/First they are not, and with None/NoneSkipLast/NoneSkipFirst the
// image is opaque and the fourth byte is to be ignored. colorModel is that of the source
// the bitmap came from.
struct Bitmap {
    int width { 0 };
    int height { 0 };
    std::vector<uint8_t> pixels;
    AlphaInfo alphaInfo { AlphaInfo::PremultipliedLast };
    ColorModel colorModel { ColorModel::Rgb };
    int bitsPerComponent { 8 };

    bool hasAlpha() const { return alphaInfo >= AlphaInfo::PremultipliedLast && alphaInfo <= AlphaInfo::First; }
};

// An immutable image: a bitmap with a scale (pixels per point) and an orientation, or an
// animated image made of frames shown for duration / frameCount each.
class Image : public std::enable_shared_from_this<Image> {
public:
    // A resource image by name, from the bundle's resources: "name@3x.png", "name@2x.png"
    // or "name.png" (then .jpg), preferring the screen's scale, then the nearest others;
    // a name with an extension looks for that extension only, and a name that states its
    // scale ("name@2x.png") is taken as it is. The image's scale is the file's. None when
    // nothing matches. Found images are cached.
    static std::shared_ptr<Image> named(const std::string& name);
    // The most a picture file may hold: 64 MiB. A picture takes far less on disk than
    // decoded (at most 64 Mi pixels, 256 MiB, are decoded), and the image loader keeps
    // pictures of its disk cache to the same bound.
    static constexpr size_t kMaxFileBytes = 64 * 1024 * 1024;

    // The bytes of a picture file, read as the program reads its own files: the open never
    // waits (a FIFO there cannot hold the caller), only a regular file is read (links
    // followed) and at most kMaxFileBytes of it. None when nothing is there, or when what is
    // there cannot be read: that is told in one log line naming the file and why, ending in
    // `consequence`, once for each file and reason in a run, however often it is asked for.
    static std::optional<fnd::Data> readFile(const std::string& path,
                                             std::string_view consequence = "the picture is left out");
    // The picture of a file (through readFile); the scale comes from an "@2x"/"@3x" file name.
    static std::shared_ptr<Image> fromFile(const std::string& path);
    // Decodes PNG, JPEG or GIF (first frame) bytes, with the EXIF orientation of a JPEG;
    // none when they cannot be decoded.
    static std::shared_ptr<Image> fromData(const fnd::Data& data, double scale = 1.0);
    static std::shared_ptr<Image> withBitmap(std::shared_ptr<const Bitmap> bitmap, double scale,
                                             ImageOrientation orientation = ImageOrientation::Up);
    static std::shared_ptr<Image> animated(std::vector<std::shared_ptr<Image>> frames, double durationSeconds);
    // A size-point image filled with one colour (at scale 1).
    static std::shared_ptr<Image> withColor(const Color& color, Size size = { 1, 1 });

    // Size in points, orientation applied (a Left/Right image swaps width and height).
    Size size() const;
    double scale() const { return m_scale; }
    ImageOrientation orientation() const { return m_orientation; }
    std::shared_ptr<const Bitmap> bitmap() const { return m_bitmap; }
    bool isAnimated() const { return !m_frames.empty(); }
    const std::vector<std::shared_ptr<Image>>& frames() const { return m_frames; }
    double duration() const { return m_duration; }

    // Same pixels, other scale or orientation.
    std::shared_ptr<Image> withScale(double scale, ImageOrientation orientation) const;

    // Stretchable images: the caps stay, the middle stretches.
    std::shared_ptr<Image> resizable(EdgeInsets capInsets) const;
    std::shared_ptr<Image> stretchable(int leftCapWidth, int topCapHeight) const;
    EdgeInsets capInsets() const { return m_capInsets; }

    std::shared_ptr<Image> withRenderingMode(RenderingMode mode) const;
    RenderingMode renderingMode() const { return m_renderingMode; }

    // Redrawn at another size in points (at this image's scale), aspect not kept.
    std::shared_ptr<Image> resized(Size size) const;

    // PNG of the pixels as shown (orientation applied); JPEG of the stored pixels with
    // the orientation as its EXIF tag. quality is 0...1.
    std::optional<fnd::Data> pngData() const;
    std::optional<fnd::Data> jpegData(double quality) const;

    // Where the image came from (resource name or file), for dumps; may be empty.
    const std::string& sourceName() const { return m_sourceName; }

private:
    Image() = default;

    std::shared_ptr<const Bitmap> m_bitmap;
    double m_scale { 1 };
    ImageOrientation m_orientation { ImageOrientation::Up };
    std::vector<std::shared_ptr<Image>> m_frames;
    double m_duration { 0 };
    EdgeInsets m_capInsets;
    RenderingMode m_renderingMode { RenderingMode::Automatic };
    std::string m_sourceName;
};

} // namespace ui
