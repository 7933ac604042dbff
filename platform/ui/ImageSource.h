#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/foundation/Data.h"
#include "platform/ui/Image.h"

namespace ui {

enum class ImageFormat { Unknown, Png, Jpeg, Gif, Tiff, Webp };

// What a source knows of one frame without decoding its pixels.
struct ImageFrameProperties {
    int pixelWidth { 0 };
    int pixelHeight { 0 };
    bool hasAlpha { false };
    ColorModel colorModel { ColorModel::Rgb };
    int bitsPerComponent { 8 }; // as stored in the source
    // EXIF orientation 1...8 as stored, when the data carries one.
    std::optional<int> exifOrientation;
    // GIF frames: the delay as stored, in seconds (unclamped), and the delay a viewer
    // uses (0.1 s for stored delays below 0.011 s). Unset when the frame has no graphic
    // control block.
    std::optional<double> gifUnclampedDelayTime;
    std::optional<double> gifDelayTime;
};

// Bounds on what a decoder accepts, so that hostile data cannot make it allocate without
// limit: any frame larger than maxPixels, a GIF of more than maxFrames frames, or one
// whose frames together exceed maxTotalPixels gives no image.
struct ImageDecodeLimits {
    int64_t maxPixels { 64LL * 1024 * 1024 };
    size_t maxFrames { 4096 };
    int64_t maxTotalPixels { 64LL * 1024 * 1024 };
};

// Encoded image bytes opened for reading: the format, the frames and their properties,
// and each frame's pixels on demand. A source holds a copy of the bytes; it is not
// thread-safe, so each thread opens its own.
class ImageSource {
public:
    // No source when the bytes are empty, of no known format, or when the header cannot
    // be read. A GIF source reads every frame here and keeps only those that decode.
    static std::unique_ptr<ImageSource> create(const fnd::Data& data, const ImageDecodeLimits& limits = {});
    virtual ~ImageSource() = default;

    // Sniffs the format from the first bytes.
    static ImageFormat formatOf(const fnd::Data& data);

    ImageFormat format() const { return m_format; }
    virtual size_t frameCount() const = 0;
    virtual std::optional<ImageFrameProperties> properties(size_t index) const = 0;
    // The frame's pixels (R, G, B, A bytes); none when index is out of range or the
    // pixels cannot be decoded.
    virtual std::shared_ptr<const Bitmap> frameBitmap(size_t index) = 0;

protected:
    explicit ImageSource(ImageFormat format) : m_format(format) {}

private:
    ImageFormat m_format;
};

// A PNG or JPEG decoded into a bitmap that the caller alone holds, so it may relabel the
// pixels or change them in place instead of copying them. An opaque picture comes with
// 255 in every fourth byte.
struct DecodedStill {
    std::shared_ptr<Bitmap> bitmap;
    ImageFrameProperties properties;
};
// None for any other format, an unreadable header, a picture past the limits, or pixels
// that do not decode.
std::optional<DecodedStill> decodeStill(const fnd::Data& data, const ImageDecodeLimits& limits = {});

// Encoders. None for an empty bitmap or one past the decode limits.
std::optional<fnd::Data> encodePng(const Bitmap& bitmap);
// quality 0...1; a non-Up orientation is stored as the EXIF orientation tag.
std::optional<fnd::Data> encodeJpeg(const Bitmap& bitmap, double quality,
                                    ImageOrientation orientation = ImageOrientation::Up);

// EXIF orientation (1...8) of a platform orientation and back; values outside 1...8 give
// Up.
int exifOrientationOf(ImageOrientation orientation);
ImageOrientation orientationOfExif(int exifOrientation);

} // namespace ui
