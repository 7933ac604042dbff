// JPEG reading and writing over libjpeg(-turbo), and the EXIF orientation tag.
//
// libjpeg reports fatal errors through error_exit, which here longjmps back to the
// setjmp of the driving function (readCore, writeCore). Those functions create no object
// with a destructor after their setjmp; what they fill lives in a caller-owned state
// struct, so a jump skips nothing. Warnings are collected instead of printed: a file
// whose data ends before its last scan does, or whose scan is cut short by a marker (the
// library would fill the rest with grey), is refused, as are files past the pixel limit
// or with an absurd number of progressive scans.
//
// Memory follows the data: every 8 x 8 block of a component costs at least one bit of
// entropy-coded data, so a header claiming more blocks than the rest of the file has
// bits is refused before the library reserves its buffers or we reserve the pixels.
//
// The properties (size, components, EXIF orientation) come from a plain walk over the
// markers before the first scan, so reading them never decodes pixels.

#include "platform/ui/ImageCodecs.h"

#include <cstdio> // libjpeg's header needs FILE and size_t first
#include <jerror.h>
#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace ui::codec {

namespace {

// More scans than any real progressive encoder writes; hostile files use thousands to
// make decoding slow.
constexpr int kMaxScans = 500;

struct ErrorManager {
    jpeg_error_mgr pub;
    jmp_buf jump;
    bool prematureEnd;
};

void onError(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    longjmp(err->jump, 1);
}

void onMessage(j_common_ptr cinfo, int level) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    if (level < 0) {
        err->pub.num_warnings++;
        if (err->pub.msg_code == JWRN_JPEG_EOF || err->pub.msg_code == JWRN_HIT_MARKER) {
            err->prematureEnd = true;
        }
    }
}

void onOutput(j_common_ptr) {}

void onProgress(j_common_ptr cinfo) {
    if (cinfo->is_decompressor && reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kMaxScans) {
        onError(cinfo);
    }
}

void installErrorManager(ErrorManager& err) {
    jpeg_std_error(&err.pub);
    err.pub.error_exit = onError;
    err.pub.emit_message = onMessage;
    err.pub.output_message = onOutput;
    err.prematureEnd = false;
}

struct ReadState {
    const fnd::Data* data { nullptr };
    int64_t maxPixels { 0 };
    std::vector<uint8_t>* pixels { nullptr };
    std::vector<uint8_t>* row { nullptr }; // one CMYK row
    int width { 0 };
    int height { 0 };
    J_COLOR_SPACE sourceSpace { JCS_UNKNOWN };
    bool adobeInverted { false };
    size_t finalLength { 0 }; // the length the data will reach, when it is still arriving; 0: complete
};

void cmykToRgba(const uint8_t* cmyk, uint8_t* rgba, int width, bool inverted) {
    for (int x = 0; x < width; ++x, cmyk += 4, rgba += 4) {
        int c = cmyk[0], m = cmyk[1], y = cmyk[2], k = cmyk[3];
        if (!inverted) {
            c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
        }
        rgba[0] = uint8_t(c * k / 255);
        rgba[1] = uint8_t(m * k / 255);
        rgba[2] = uint8_t(y * k / 255);
        rgba[3] = 255;
    }
}

// True when `bodyBytes` after the headers have fewer bits than the least-sampled
// component has blocks: no file of that size can code the picture it claims.
bool fewerBitsThanBlocks(const jpeg_decompress_struct& cinfo, uint64_t bodyBytes) {
    int maxH = 1, maxV = 1;
    for (int c = 0; c < cinfo.num_components; ++c) {
        maxH = std::max(maxH, cinfo.comp_info[c].h_samp_factor);
        maxV = std::max(maxV, cinfo.comp_info[c].v_samp_factor);
    }
    uint64_t fewestBlocks = UINT64_MAX;
    for (int c = 0; c < cinfo.num_components; ++c) {
        const jpeg_component_info& component = cinfo.comp_info[c];
        uint64_t columns =
            (uint64_t(cinfo.image_width) * uint64_t(component.h_samp_factor) + uint64_t(maxH) - 1) / uint64_t(maxH);
        uint64_t rows =
            (uint64_t(cinfo.image_height) * uint64_t(component.v_samp_factor) + uint64_t(maxV) - 1) / uint64_t(maxV);
        fewestBlocks = std::min(fewestBlocks, ((columns + 7) / 8) * ((rows + 7) / 8));
    }
    return bodyBytes * 8 < fewestBlocks;
}

bool readCore(ReadState* s) {
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    jpeg_progress_mgr progress;
    std::memset(&cinfo, 0, sizeof cinfo);
    std::memset(&progress, 0, sizeof progress);
    installErrorManager(err);
    cinfo.err = &err.pub;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    progress.progress_monitor = onProgress;
    cinfo.progress = &progress;
    jpeg_mem_src(&cinfo, s->data->data(), static_cast<unsigned long>(s->data->size()));
    jpeg_read_header(&cinfo, TRUE);
    if (cinfo.image_width == 0 || cinfo.image_height == 0 ||
        int64_t(cinfo.image_width) * int64_t(cinfo.image_height) > s->maxPixels) {
        onError(reinterpret_cast<j_common_ptr>(&cinfo));
    }
    // Data still arriving is weighed by the length it will reach.
    bool partial = s->finalLength > s->data->size();
    uint64_t bodyBytes =
        partial ? s->finalLength - (s->data->size() - cinfo.src->bytes_in_buffer) : cinfo.src->bytes_in_buffer;
    if (fewerBitsThanBlocks(cinfo, bodyBytes)) {
        onError(reinterpret_cast<j_common_ptr>(&cinfo));
    }
    s->sourceSpace = cinfo.jpeg_color_space;
    bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    s->adobeInverted = cmyk && cinfo.saw_Adobe_marker;
    cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
    jpeg_start_decompress(&cinfo);
    if (err.prematureEnd && !partial) {
        // A progressive file is read whole here: it broke off before any pixel was kept.
        onError(reinterpret_cast<j_common_ptr>(&cinfo));
    }
    s->width = int(cinfo.output_width);
    s->height = int(cinfo.output_height);
    if (cinfo.output_components != 4 || !reserveIn(*s->pixels, size_t(s->width) * size_t(s->height) * 4) ||
        !reserveIn(*s->row, size_t(s->width) * 4)) {
        onError(reinterpret_cast<j_common_ptr>(&cinfo));
    }
    while (cinfo.output_scanline < cinfo.output_height) {
        uint8_t* target = s->pixels->data() + size_t(cinfo.output_scanline) * size_t(s->width) * 4;
        JSAMPROW rowPointer = cmyk ? s->row->data() : target;
        if (jpeg_read_scanlines(&cinfo, &rowPointer, 1) != 1) {
            onError(reinterpret_cast<j_common_ptr>(&cinfo));
        }
        if (cmyk) {
            cmykToRgba(s->row->data(), target, s->width, s->adobeInverted);
        }
        if (err.prematureEnd && !partial) {
            onError(reinterpret_cast<j_common_ptr>(&cinfo));
        }
    }
    jpeg_finish_decompress(&cinfo);
    bool complete = !err.prematureEnd || partial;
    jpeg_destroy_decompress(&cinfo);
    return complete;
}

struct WriteState {
    const std::vector<uint8_t>* rgb { nullptr }; // 3 bytes per pixel
    int width { 0 };
    int height { 0 };
    int quality { 75 };
    const std::vector<uint8_t>* exif { nullptr }; // APP1 body, or empty
    unsigned char* buffer { nullptr };            // malloc'd by the library
    unsigned long size { 0 };
};

bool writeCore(WriteState* s) {
    jpeg_compress_struct cinfo;
    ErrorManager err;
    std::memset(&cinfo, 0, sizeof cinfo);
    installErrorManager(err);
    cinfo.err = &err.pub;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &s->buffer, &s->size);
    cinfo.image_width = JDIMENSION(s->width);
    cinfo.image_height = JDIMENSION(s->height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, s->quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    if (!s->exif->empty()) {
        jpeg_write_marker(&cinfo, JPEG_APP0 + 1, s->exif->data(), unsigned(s->exif->size()));
    }
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<uint8_t*>(s->rgb->data()) + size_t(cinfo.next_scanline) * size_t(s->width) * 3;
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

uint16_t readU16(const uint8_t* p, bool bigEndian) {
    return bigEndian ? uint16_t((p[0] << 8) | p[1]) : uint16_t((p[1] << 8) | p[0]);
}

uint32_t readU32(const uint8_t* p, bool bigEndian) {
    return bigEndian ? (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]
                     : (uint32_t(p[3]) << 24) | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
}

} // namespace

std::optional<int> exifOrientationOfTiff(const uint8_t* tiff, size_t length) {
    constexpr uint16_t kOrientationTag = 0x0112;
    constexpr uint16_t kShortType = 3;
    if (length < 8) {
        return std::nullopt;
    }
    bool bigEndian;
    if (tiff[0] == 'M' && tiff[1] == 'M') {
        bigEndian = true;
    } else if (tiff[0] == 'I' && tiff[1] == 'I') {
        bigEndian = false;
    } else {
        return std::nullopt;
    }
    if (readU16(tiff + 2, bigEndian) != 42) {
        return std::nullopt;
    }
    uint32_t ifd = readU32(tiff + 4, bigEndian);
    if (ifd > length || length - ifd < 2) {
        return std::nullopt;
    }
    uint16_t count = readU16(tiff + ifd, bigEndian);
    for (uint32_t i = 0; i < count; ++i) {
        size_t entry = size_t(ifd) + 2 + size_t(i) * 12;
        if (entry + 12 > length) {
            return std::nullopt;
        }
        if (readU16(tiff + entry, bigEndian) != kOrientationTag) {
            continue;
        }
        if (readU16(tiff + entry + 2, bigEndian) != kShortType || readU32(tiff + entry + 4, bigEndian) < 1) {
            return std::nullopt;
        }
        return int(readU16(tiff + entry + 8, bigEndian));
    }
    return std::nullopt;
}

bool readJpegProperties(const fnd::Data& data, ImageFrameProperties& properties) {
    const uint8_t* p = data.data();
    size_t n = data.size();
    if (n < 4 || p[0] != 0xFF || p[1] != 0xD8) {
        return false;
    }
    bool haveFrame = false;
    size_t pos = 2;
    while (pos + 4 <= n) {
        if (p[pos] != 0xFF) {
            return haveFrame; // lost sync: what was read so far stands
        }
        uint8_t marker = p[pos + 1];
        if (marker == 0xFF) {
            ++pos; // fill byte
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA) {
            break; // end of image, start of scan
        }
        if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
            pos += 2; // markers without a body
            continue;
        }
        size_t segmentLength = (size_t(p[pos + 2]) << 8) | p[pos + 3];
        if (segmentLength < 2 || pos + 2 + segmentLength > n) {
            break;
        }
        const uint8_t* body = p + pos + 4;
        size_t bodyLength = segmentLength - 2;
        bool isFrameHeader = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (isFrameHeader && !haveFrame && bodyLength >= 6) {
            properties.bitsPerComponent = body[0];
            properties.pixelHeight = (body[1] << 8) | body[2];
            properties.pixelWidth = (body[3] << 8) | body[4];
            int components = body[5];
            properties.colorModel = components == 1   ? ColorModel::Monochrome
                                    : components == 4 ? ColorModel::Cmyk
                                                      : ColorModel::Rgb;
            properties.hasAlpha = false;
            haveFrame = true;
        } else if (marker == 0xE1 && !properties.exifOrientation && bodyLength >= 6 &&
                   std::memcmp(body, "Exif\0\0", 6) == 0) {
            properties.exifOrientation = exifOrientationOfTiff(body + 6, bodyLength - 6);
        }
        pos += 2 + segmentLength;
    }
    return haveFrame && properties.pixelWidth > 0 && properties.pixelHeight > 0;
}

std::shared_ptr<Bitmap> decodeJpeg(const fnd::Data& data, const ImageDecodeLimits& limits, size_t finalLength) {
    std::vector<uint8_t> pixels;
    std::vector<uint8_t> row;
    ReadState state;
    state.finalLength = finalLength;
    state.data = &data;
    state.maxPixels = limits.maxPixels;
    state.pixels = &pixels;
    state.row = &row;
    if (data.empty() || !readCore(&state)) {
        return nullptr;
    }
    auto bitmap = std::make_shared<Bitmap>();
    bitmap->width = state.width;
    bitmap->height = state.height;
    bitmap->pixels = std::move(pixels);
    bitmap->alphaInfo = AlphaInfo::NoneSkipLast;
    switch (state.sourceSpace) {
    case JCS_GRAYSCALE:
        bitmap->colorModel = ColorModel::Monochrome;
        break;
    case JCS_CMYK:
    case JCS_YCCK:
        bitmap->colorModel = ColorModel::Cmyk;
        break;
    default:
        bitmap->colorModel = ColorModel::Rgb;
        break;
    }
    return bitmap;
}

std::optional<fnd::Data> writeJpeg(const Bitmap& bitmap, double quality, int exifOrientation) {
    if (bitmap.width <= 0 || bitmap.height <= 0 || bitmap.width > 65500 || bitmap.height > 65500 ||
        bitmap.pixels.size() < size_t(bitmap.width) * size_t(bitmap.height) * 4) {
        return std::nullopt;
    }
    // JPEG has no alpha: transparent pixels come out as what they are drawn over, black.
    std::vector<uint8_t> rgba = straightRgba(bitmap);
    std::vector<uint8_t> rgb(size_t(bitmap.width) * size_t(bitmap.height) * 3);
    for (size_t i = 0, count = rgb.size() / 3; i < count; ++i) {
        unsigned alpha = bitmap.hasAlpha() ? rgba[i * 4 + 3] : 255;
        for (size_t c = 0; c < 3; ++c) {
            rgb[i * 3 + c] = uint8_t((rgba[i * 4 + c] * alpha + 127) / 255);
        }
    }
    std::vector<uint8_t> exif;
    if (exifOrientation >= 2 && exifOrientation <= 8) {
        // "Exif\0\0", a big-endian TIFF header, one IFD with the orientation entry.
        exif = { 'E', 'x', 'i', 'f',  0,    0, 'M', 'M', 0, 42, 0, 0, 0,
                 8,   0,   1,   0x01, 0x12, 0, 3,   0,   0, 0,  1, 0, uint8_t(exifOrientation),
                 0,   0,   0,   0,    0,    0 };
    }
    WriteState state;
    state.rgb = &rgb;
    state.width = bitmap.width;
    state.height = bitmap.height;
    state.quality = int(std::lround(std::clamp(std::isfinite(quality) ? quality : 0.75, 0.0, 1.0) * 100));
    state.quality = std::max(1, state.quality);
    state.exif = &exif;
    bool ok = writeCore(&state);
    std::optional<fnd::Data> out;
    if (ok && state.buffer) {
        out = fnd::Data(state.buffer, state.buffer + state.size);
    }
    std::free(state.buffer);
    return out;
}

} // namespace ui::codec
