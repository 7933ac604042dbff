// PNG reading and writing over libpng.
//
// libpng reports errors by longjmp back to the setjmp of the function that drives it.
// So that no C++ destructor is ever skipped, the driving functions (readCore,
// writeCore) create no object with a destructor after their setjmp: everything they
// fill lives in a state struct owned by the caller, reached through a pointer, and
// memory is reserved through a small helper whose exception never crosses libpng.
//
// The pixels are reserved only once the data left in the file could hold them: deflate
// packs at most kMaxDeflateRatio bytes into one, so a header claiming a picture its image
// data cannot fill is refused before anything is reserved.

#include "platform/ui/ImageCodecs.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <new>

namespace ui::codec {

namespace {

uint32_t readBe32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// One deflated byte stands for at most 1032 bytes; with room for the stream's framing.
constexpr uint64_t kMaxDeflateRatio = 1032;
constexpr uint64_t kDeflateSlackBytes = 1024;

constexpr uint8_t kSignature[8] = { 0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A };

ColorModel colorModelOf(int colorType) {
    switch (colorType) {
    case PNG_COLOR_TYPE_GRAY:
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        return ColorModel::Monochrome;
    case PNG_COLOR_TYPE_PALETTE:
        return ColorModel::Indexed;
    default:
        return ColorModel::Rgb;
    }
}

struct ReadState {
    const fnd::Data* data { nullptr };
    size_t offset { 0 };
    int64_t maxPixels { 0 };
    std::vector<uint8_t>* pixels { nullptr };
    std::vector<png_bytep>* rows { nullptr };
    png_uint_32 width { 0 };
    png_uint_32 height { 0 };
    int colorType { 0 };
    bool hasAlpha { false };
    size_t finalLength { 0 }; // the length the data will reach, when it is still arriving; 0: complete
    png_uint_32 rowsRead { 0 };
    bool readingRows { false };
};

void onError(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp) {}

void readFromMemory(png_structp png, png_bytep out, png_size_t length) {
    auto* state = static_cast<ReadState*>(png_get_io_ptr(png));
    size_t left = state->data->size() - state->offset;
    if (length > left && state->finalLength > state->data->size() && state->readingRows) {
        // Data still arriving: libpng asks for image data in large pieces, so the piece
        // that holds the last rows received is padded with zeros, which the inflater
        // rejects right after those rows.
        std::memcpy(out, state->data->data() + state->offset, left);
        std::memset(out + left, 0, length - left);
        state->offset += left;
        return;
    }
    if (length > left) {
        png_error(png, "truncated");
    }
    std::memcpy(out, state->data->data() + state->offset, length);
    state->offset += length;
}

bool readCore(ReadState* s) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, s, onError, onWarning);
    if (!png) {
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        // Data still arriving keeps the rows it had.
        return s->finalLength > s->data->size() && s->rowsRead > 0;
    }
    png_set_read_fn(png, s, readFromMemory);
    png_set_user_limits(png, 1u << 20, 1u << 20);
    png_set_chunk_cache_max(png, 1000);
    png_set_chunk_malloc_max(png, 8u << 20);
    png_read_info(png, info);

    int bitDepth = 0, interlace = 0;
    png_get_IHDR(png, info, &s->width, &s->height, &bitDepth, &s->colorType, &interlace, nullptr, nullptr);
    if (s->width == 0 || s->height == 0 || int64_t(s->width) * int64_t(s->height) > s->maxPixels) {
        png_error(png, "too large");
    }
    // Every stored row holds its pixels packed at the stored depth.
    uint64_t storedRowBytes = (uint64_t(s->width) * png_get_channels(png, info) * uint64_t(bitDepth) + 7) / 8;
    uint64_t storedBytes = storedRowBytes * s->height;
    uint64_t left = std::max<uint64_t>(s->data->size(), s->finalLength) - s->offset;
    if (storedBytes > (left + kDeflateSlackBytes) * kMaxDeflateRatio) {
        png_error(png, "image data too short for the size");
    }
    bool transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    s->hasAlpha = (s->colorType & PNG_COLOR_MASK_ALPHA) || transparency;

    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    if (!s->hasAlpha) {
        png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    }
    int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != size_t(s->width) * 4) {
        png_error(png, "unexpected row size");
    }
    if (!reserveIn(*s->pixels, size_t(s->width) * s->height * 4) || !reserveIn(*s->rows, s->height)) {
        png_error(png, "out of memory");
    }
    for (png_uint_32 y = 0; y < s->height; ++y) {
        (*s->rows)[y] = s->pixels->data() + size_t(y) * s->width * 4;
    }
    s->readingRows = true;
    for (int pass = 0; pass < passes; ++pass) {
        for (png_uint_32 y = 0; y < s->height; ++y) {
            png_read_row(png, (*s->rows)[y], nullptr);
            s->rowsRead = std::max(s->rowsRead, y + 1);
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

struct WriteState {
    const Bitmap* bitmap { nullptr };
    const std::vector<uint8_t>* rgba { nullptr };
    std::vector<png_bytep>* rows { nullptr };
    fnd::Data* out { nullptr };
};

void writeToMemory(png_structp png, png_bytep bytes, png_size_t length) {
    auto* state = static_cast<WriteState*>(png_get_io_ptr(png));
    bool ok = true;
    try {
        state->out->insert(state->out->end(), bytes, bytes + length);
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    if (!ok) {
        png_error(png, "out of memory");
    }
}

void flushMemory(png_structp) {}

bool writeCore(WriteState* s) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, s, onError, onWarning);
    if (!png) {
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    const Bitmap& b = *s->bitmap;
    png_set_write_fn(png, s, writeToMemory, flushMemory);
    png_set_IHDR(png, info, png_uint_32(b.width), png_uint_32(b.height), 8,
                 b.hasAlpha() ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    if (!b.hasAlpha()) {
        png_set_filler(png, 0, PNG_FILLER_AFTER); // drops the fourth byte of each pixel
    }
    png_write_image(png, s->rows->data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

bool readPngProperties(const fnd::Data& data, ImageFrameProperties& properties) {
    if (data.size() < 8 + 8 + 13 || std::memcmp(data.data(), kSignature, 8) != 0 ||
        std::memcmp(data.data() + 12, "IHDR", 4) != 0 || readBe32(data.data() + 8) != 13) {
        return false;
    }
    const uint8_t* ihdr = data.data() + 16;
    uint32_t width = readBe32(ihdr), height = readBe32(ihdr + 4);
    if (width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF) {
        return false;
    }
    properties.pixelWidth = int(width);
    properties.pixelHeight = int(height);
    properties.bitsPerComponent = ihdr[8];
    int colorType = ihdr[9];
    properties.colorModel = colorModelOf(colorType);
    properties.hasAlpha = (colorType & PNG_COLOR_MASK_ALPHA) != 0;
    // A transparency chunk before the image data gives alpha too.
    size_t offset = 8 + 8 + 13 + 4;
    while (!properties.hasAlpha && offset + 8 <= data.size()) {
        uint32_t length = readBe32(data.data() + offset);
        const uint8_t* type = data.data() + offset + 4;
        if (std::memcmp(type, "IDAT", 4) == 0 || std::memcmp(type, "IEND", 4) == 0) {
            break;
        }
        if (std::memcmp(type, "tRNS", 4) == 0) {
            properties.hasAlpha = true;
        }
        if (length > data.size()) {
            break;
        }
        offset += size_t(length) + 12;
    }
    return true;
}

std::shared_ptr<Bitmap> decodePng(const fnd::Data& data, const ImageDecodeLimits& limits, size_t finalLength) {
    std::vector<uint8_t> pixels;
    std::vector<png_bytep> rows;
    ReadState state;
    state.finalLength = finalLength;
    state.data = &data;
    state.maxPixels = limits.maxPixels;
    state.pixels = &pixels;
    state.rows = &rows;
    if (!readCore(&state)) {
        return nullptr;
    }
    auto bitmap = std::make_shared<Bitmap>();
    bitmap->width = int(state.width);
    bitmap->height = int(state.height);
    bitmap->pixels = std::move(pixels);
    bitmap->alphaInfo = state.hasAlpha ? AlphaInfo::Last : AlphaInfo::NoneSkipLast;
    bitmap->colorModel = colorModelOf(state.colorType);
    return bitmap;
}

std::optional<fnd::Data> writePng(const Bitmap& bitmap) {
    if (bitmap.width <= 0 || bitmap.height <= 0 ||
        bitmap.pixels.size() < size_t(bitmap.width) * size_t(bitmap.height) * 4) {
        return std::nullopt;
    }
    std::vector<uint8_t> rgba = straightRgba(bitmap);
    std::vector<png_bytep> rows(size_t(bitmap.height));
    for (int y = 0; y < bitmap.height; ++y) {
        rows[size_t(y)] = rgba.data() + size_t(y) * size_t(bitmap.width) * 4;
    }
    fnd::Data out;
    WriteState state;
    state.bitmap = &bitmap;
    state.rgba = &rgba;
    state.rows = &rows;
    state.out = &out;
    if (!writeCore(&state)) {
        return std::nullopt;
    }
    return out;
}

} // namespace ui::codec
