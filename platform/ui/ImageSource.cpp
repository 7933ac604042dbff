/*
 * Recognises image formats by their first bytes and hands PNG, JPEG and GIF data to the matching
 * codec. Stills go through two steps: the header is read and its size checked against the limits,
 * and only then are pixels decoded. ImageSource::create() stops after the first step and keeps the
 * encoded bytes for later, while decodeStill() does both at once. The encoders, the EXIF
 * orientation mapping and the alpha helpers shared by the codecs complete the set.
 */
#include "platform/ui/ImageSource.h"

#include "platform/ui/ImageCodecs.h"

#include <algorithm>
#include <cstring>

namespace ui {

namespace {

// The header of a PNG or JPEG, within the limits; false for any other format.
bool readStillProperties(ImageFormat format, const fnd::Data& data, const ImageDecodeLimits& limits,
                         ImageFrameProperties& properties) {
    bool read = (format == ImageFormat::Png && codec::readPngProperties(data, properties)) ||
                (format == ImageFormat::Jpeg && codec::readJpegProperties(data, properties));
    // The product is taken in 64 bits because 65536 by 65536 would already overflow an int. A
    // picture of exactly maxPixels passes.
    return read && int64_t(properties.pixelWidth) * int64_t(properties.pixelHeight) <= limits.maxPixels;
}

// Everything that is not PNG goes to the JPEG decoder, so call this only after
// readStillProperties() has accepted the format.
std::shared_ptr<Bitmap> decodeStillPixels(ImageFormat format, const fnd::Data& data, const ImageDecodeLimits& limits) {
    return format == ImageFormat::Png ? codec::decodePng(data, limits) : codec::decodeJpeg(data, limits);
}

// A PNG or JPEG: one frame, properties from the header, pixels decoded when asked.
class StillSource final : public ImageSource {
public:
    StillSource(ImageFormat format, fnd::Data data, ImageFrameProperties properties, const ImageDecodeLimits& limits)
        : ImageSource(format), m_data(std::move(data)), m_properties(properties), m_limits(limits) {}

    size_t frameCount() const override { return 1; }

    std::optional<ImageFrameProperties> properties(size_t index) const override {
        if (index != 0) {
            return std::nullopt;
        }
        return m_properties;
    }

    // Decodes afresh on each call and keeps no copy of the pixels; a caller that needs them again
    // should hold on to the result.
    std::shared_ptr<const Bitmap> frameBitmap(size_t index) override {
        if (index != 0) {
            return nullptr;
        }
        return decodeStillPixels(format(), m_data, m_limits);
    }

private:
    fnd::Data m_data;
    ImageFrameProperties m_properties;
    ImageDecodeLimits m_limits;
};

} // namespace

// Each test checks the length first, so short or empty data is never read past its end and comes
// out as Unknown.
ImageFormat ImageSource::formatOf(const fnd::Data& data) {
    if (data.size() >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) {
        return ImageFormat::Jpeg;
    }
    if (data.size() >= 8 && std::memcmp(data.data(), "\x89PNG\r\n\x1a\n", 8) == 0) {
        return ImageFormat::Png;
    }
    if (data.size() >= 6 &&
        (std::memcmp(data.data(), "GIF87a", 6) == 0 || std::memcmp(data.data(), "GIF89a", 6) == 0)) {
        return ImageFormat::Gif;
    }
    // The two TIFF byte orders. The signatures contain a zero byte, which memcmp compares like any
    // other.
    if (data.size() >= 4 && (std::memcmp(data.data(), "II*\0", 4) == 0 || std::memcmp(data.data(), "MM\0*", 4) == 0)) {
        return ImageFormat::Tiff;
    }
    // Bytes 4 to 7 of a RIFF file hold its length, which varies, so they are skipped.
    if (data.size() >= 12 && std::memcmp(data.data(), "RIFF", 4) == 0 && std::memcmp(data.data() + 8, "WEBP", 4) == 0) {
        return ImageFormat::Webp;
    }
    return ImageFormat::Unknown;
}

std::unique_ptr<ImageSource> ImageSource::create(const fnd::Data& data, const ImageDecodeLimits& limits) {
    ImageFormat format = formatOf(data);
    if (format == ImageFormat::Gif) {
        return codec::openGif(data, limits);
    }
    // Only PNG and JPEG are read as still pictures; there is no decoder for the rest.
    ImageFrameProperties properties;
    // Reads the header only, so a source can be created for a file whose pixels later fail to
    // decode; frameBitmap() is where that shows.
    if (!readStillProperties(format, data, limits, properties)) {
        return nullptr;
    }
    return std::make_unique<StillSource>(format, data, properties, limits);
}

std::optional<DecodedStill> decodeStill(const fnd::Data& data, const ImageDecodeLimits& limits) {
    ImageFormat format = ImageSource::formatOf(data);
    DecodedStill still;
    if (!readStillProperties(format, data, limits, still.properties)) {
        return std::nullopt;
    }
    still.bitmap = decodeStillPixels(format, data, limits);
    if (!still.bitmap) {
        return std::nullopt;
    }
    return still;
}

std::optional<fnd::Data> encodePng(const Bitmap& bitmap) {
    // Encoding takes no limits from the caller, so the default ones apply.
    if (int64_t(bitmap.width) * int64_t(bitmap.height) > ImageDecodeLimits {}.maxPixels) {
        return std::nullopt;
    }
    return codec::writePng(bitmap);
}

std::optional<fnd::Data> encodeJpeg(const Bitmap& bitmap, double quality, ImageOrientation orientation) {
    if (int64_t(bitmap.width) * int64_t(bitmap.height) > ImageDecodeLimits {}.maxPixels) {
        return std::nullopt;
    }
    return codec::writeJpeg(bitmap, quality, exifOrientationOf(orientation));
}

// Written out case by case so that the EXIF numbers do not depend on the enum's own values. It
// must stay the inverse of orientationOfExif().
int exifOrientationOf(ImageOrientation orientation) {
    switch (orientation) {
    case ImageOrientation::Up:
        return 1;
    case ImageOrientation::UpMirrored:
        return 2;
    case ImageOrientation::Down:
        return 3;
    case ImageOrientation::DownMirrored:
        return 4;
    case ImageOrientation::LeftMirrored:
        return 5;
    case ImageOrientation::Right:
        return 6;
    case ImageOrientation::RightMirrored:
        return 7;
    case ImageOrientation::Left:
        return 8;
    }
    return 1;
}

ImageOrientation orientationOfExif(int exifOrientation) {
    // Ordered by EXIF number starting at 1: tag 6 reads entry 5, Right.
    static constexpr ImageOrientation kByExif[] = {
        ImageOrientation::Up,
        ImageOrientation::UpMirrored,
        ImageOrientation::Down,
        ImageOrientation::DownMirrored,
        ImageOrientation::LeftMirrored,
        ImageOrientation::Right,
        ImageOrientation::RightMirrored,
        ImageOrientation::Left,
    };
    // A tag from a file can hold any number; outside 1 to 8 the picture counts as upright, and the
    // table is not read out of bounds.
    if (exifOrientation < 1 || exifOrientation > 8) {
        return ImageOrientation::Up;
    }
    return kByExif[exifOrientation - 1];
}

namespace codec {

void unpremultiply(uint8_t* rgba, size_t pixelCount) {
    for (size_t i = 0; i < pixelCount; ++i, rgba += 4) {
        unsigned a = rgba[3];
        // Nothing can be recovered from a fully transparent pixel, and dividing by its alpha is
        // impossible, so its colour becomes zero.
        if (a == 0) {
            rgba[0] = rgba[1] = rgba[2] = 0;
        } else if (a < 255) {
            for (int c = 0; c < 3; ++c) {
                // Adding a / 2 rounds to nearest: 64 at alpha 128 gives (16320 + 64) / 128 = 128.
                // The cap catches a colour above its alpha: 200 at alpha 100 would give 510, too
                // much for a byte.
                rgba[c] = uint8_t(std::min(255u, (rgba[c] * 255u + a / 2) / a));
            }
        }
    }
}

std::vector<uint8_t> straightRgba(const Bitmap& bitmap) {
    size_t count = size_t(bitmap.width) * size_t(bitmap.height);
    // The bitmap must hold at least width * height * 4 bytes, rows packed without padding; the
    // copy leaves the caller's pixels unchanged.
    std::vector<uint8_t> out(bitmap.pixels.begin(), bitmap.pixels.begin() + std::ptrdiff_t(count * 4));
    switch (bitmap.alphaInfo) {
    case AlphaInfo::PremultipliedLast:
    case AlphaInfo::PremultipliedFirst:
        unpremultiply(out.data(), count);
        break;
    case AlphaInfo::None:
    case AlphaInfo::NoneSkipLast:
    case AlphaInfo::NoneSkipFirst:
        // The fourth byte carries no alpha in these layouts and may hold anything, so it is set to
        // opaque.
        for (size_t i = 0; i < count; ++i) {
            out[i * 4 + 3] = 255;
        }
        break;
    case AlphaInfo::Last:
    case AlphaInfo::First:
        break;
    }
    return out;
}

} // namespace codec

} // namespace ui
