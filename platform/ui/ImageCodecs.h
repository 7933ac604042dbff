#pragma once

// Private to the image decoders: one file per library (PngCodec.cpp, JpegCodec.cpp,
// GifCodec.cpp), each the only one that includes that library's header.

#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "platform/foundation/Data.h"
#include "platform/ui/ImageSource.h"

namespace ui::codec {

// Reads the properties of a PNG from its chunks (no pixels decoded); false when the
// header is not a readable PNG header.
bool readPngProperties(const fnd::Data& data, ImageFrameProperties& properties);
// With a finalLength above the data's size, the data is the start of a file still
// arriving: the size checks weigh the picture against that length, and the rows not yet
// received stay blank (transparent for a PNG, grey for a JPEG).
std::shared_ptr<Bitmap> decodePng(const fnd::Data& data, const ImageDecodeLimits& limits, size_t finalLength = 0);
std::optional<fnd::Data> writePng(const Bitmap& bitmap);

// Reads the properties of a JPEG from its markers up to the first scan, the EXIF
// orientation included; false when no frame header is found.
bool readJpegProperties(const fnd::Data& data, ImageFrameProperties& properties);
std::shared_ptr<Bitmap> decodeJpeg(const fnd::Data& data, const ImageDecodeLimits& limits, size_t finalLength = 0);
std::optional<fnd::Data> writeJpeg(const Bitmap& bitmap, double quality, int exifOrientation);

// The EXIF orientation tag of a TIFF structure (the body of an "Exif\0\0" block).
std::optional<int> exifOrientationOfTiff(const uint8_t* tiff, size_t length);

// A GIF read whole: every frame that decodes, up to the limits.
std::unique_ptr<ImageSource> openGif(const fnd::Data& data, const ImageDecodeLimits& limits);

// Sizes a caller-owned vector, answering false instead of throwing when memory runs
// out: the decoders call it where an exception must not cross the C library.
template <typename T>
bool reserveIn(std::vector<T>& v, size_t count) {
    try {
        v.assign(count, T {});
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// Straight alpha from premultiplied, in place over R, G, B, A bytes.
void unpremultiply(uint8_t* rgba, size_t pixelCount);
// The pixels of a bitmap as straight-alpha (or opaque) R, G, B, A bytes.
std::vector<uint8_t> straightRgba(const Bitmap& bitmap);

} // namespace ui::codec
