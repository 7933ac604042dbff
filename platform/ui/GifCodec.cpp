// GIF reading over giflib.
//
// The whole file is read when the source is opened: every frame's descriptor, colour
// table, graphic control block (delay, transparency, disposal) and its colour indices.
// Pixels are composed on demand: frameBitmap(i) replays the frames onto one canvas in
// order, applying each frame's disposal before the next, and hands out a copy of the
// canvas; asking for the frames in order (as animation building does) composes each
// frame once.
//
// Bounds: the canvas and each frame are at most maxPixels, at most maxFrames frames, and
// the canvases handed out for all frames plus the stored indices at most maxTotalPixels;
// past any of them the file gives no source. A file that breaks off keeps the frames
// read completely before the break.
//
// Memory follows the data, not the header: a frame's indices are reserved only when the
// bytes left in the file can hold that many pixels (one byte of LZW codes yields at most
// kMaxPixelsPerByte of them), and a canvas above kFreeCanvasPixels must be at least a
// quarter painted by the frames that decoded, so a few bytes cannot claim a huge
// picture. Every frame rectangle is clipped to the canvas before it is drawn or
// cleared.

#include "platform/ui/ImageCodecs.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace ui::codec {

namespace {

// A 12-bit code (the widest) stands for at most 4096 pixels: 2731 per byte, rounded up.
constexpr int64_t kMaxPixelsPerByte = 4096;
// A canvas up to this size needs no frame to paint it.
constexpr int64_t kFreeCanvasPixels = 1024 * 1024;

struct Rgb {
    uint8_t r, g, b;
};

struct GifFrame {
    int left { 0 };
    int top { 0 };
    int width { 0 };
    int height { 0 };
    std::vector<Rgb> palette;
    std::vector<uint8_t> indices; // width * height, top row first (de-interlaced)
    int transparentIndex { -1 };
    int disposal { DISPOSAL_UNSPECIFIED };
    std::optional<int> delayCentiseconds; // set when the frame has a graphic control block
};

struct Reader {
    const fnd::Data* data;
    size_t offset;
};

// The part of a frame's rectangle that lies on the canvas; empty when none does.
struct Clip {
    int x0 { 0 }, y0 { 0 }, x1 { 0 }, y1 { 0 };
    bool empty() const { return x0 >= x1 || y0 >= y1; }
    int64_t pixels() const { return empty() ? 0 : int64_t(x1 - x0) * int64_t(y1 - y0); }
};

int readFromMemory(GifFileType* gif, GifByteType* out, int length) {
    auto* reader = static_cast<Reader*>(gif->UserData);
    size_t available = reader->data->size() - reader->offset;
    size_t count = std::min(available, size_t(std::max(length, 0)));
    std::memcpy(out, reader->data->data() + reader->offset, count);
    reader->offset += count;
    return int(count);
}

std::vector<Rgb> paletteOf(const ColorMapObject* map) {
    std::vector<Rgb> palette;
    if (map && map->Colors && map->ColorCount > 0) {
        palette.reserve(size_t(map->ColorCount));
        for (int i = 0; i < map->ColorCount; ++i) {
            palette.push_back({ map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue });
        }
    }
    return palette;
}

// Skips the compressed data of a frame whose pixels are not kept.
bool skipImageData(GifFileType* gif) {
    int codeSize = 0;
    GifByteType* block = nullptr;
    if (DGifGetCode(gif, &codeSize, &block) == GIF_ERROR) {
        return false;
    }
    while (block) {
        if (DGifGetCodeNext(gif, &block) == GIF_ERROR) {
            return false;
        }
    }
    return true;
}

bool readIndices(GifFileType* gif, GifFrame& frame) {
    size_t width = size_t(frame.width);
    try {
        frame.indices.assign(width * size_t(frame.height), 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    auto readRow = [&](int y) {
        return DGifGetLine(gif, frame.indices.data() + size_t(y) * width, frame.width) != GIF_ERROR;
    };
    if (gif->Image.Interlace) {
        static constexpr int kStart[] = { 0, 4, 2, 1 };
        static constexpr int kStep[] = { 8, 8, 4, 2 };
        for (int pass = 0; pass < 4; ++pass) {
            for (int y = kStart[pass]; y < frame.height; y += kStep[pass]) {
                if (!readRow(y)) {
                    return false;
                }
            }
        }
        return true;
    }
    for (int y = 0; y < frame.height; ++y) {
        if (!readRow(y)) {
            return false;
        }
    }
    return true;
}

class GifSource final : public ImageSource {
public:
    GifSource() : ImageSource(ImageFormat::Gif) {}

    // False when the file breaks a limit (no source at all); a file that merely breaks
    // off keeps its complete frames.
    bool read(const fnd::Data& data, const ImageDecodeLimits& limits) {
        Reader reader { &data, 0 };
        int error = 0;
        GifFileType* gif = DGifOpen(&reader, readFromMemory, &error);
        if (!gif) {
            return false;
        }
        bool ok = readRecords(gif, limits);
        DGifCloseFile(gif, &error);
        return ok;
    }

    size_t frameCount() const override { return m_frames.size(); }

    std::optional<ImageFrameProperties> properties(size_t index) const override {
        if (index >= m_frames.size()) {
            return std::nullopt;
        }
        ImageFrameProperties p;
        p.pixelWidth = m_width;
        p.pixelHeight = m_height;
        p.hasAlpha = m_hasAlpha;
        p.colorModel = ColorModel::Indexed;
        p.bitsPerComponent = 8;
        if (const auto& delay = m_frames[index].delayCentiseconds) {
            double seconds = *delay / 100.0;
            p.gifUnclampedDelayTime = seconds;
            // Viewers show frames of (nearly) no delay for a tenth of a second.
            p.gifDelayTime = seconds < 0.011 ? 0.1 : seconds;
        }
        return p;
    }

    std::shared_ptr<const Bitmap> frameBitmap(size_t index) override {
        if (index >= m_frames.size()) {
            return nullptr;
        }
        if (index < m_nextFrame || m_canvas.empty()) {
            if (!startOver()) {
                return nullptr;
            }
        }
        while (m_nextFrame <= index) {
            composeNext();
        }
        auto bitmap = std::make_shared<Bitmap>();
        bitmap->width = m_width;
        bitmap->height = m_height;
        try {
            bitmap->pixels = m_canvas;
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
        bitmap->alphaInfo = m_hasAlpha ? AlphaInfo::Last : AlphaInfo::NoneSkipLast;
        bitmap->colorModel = ColorModel::Indexed;
        return bitmap;
    }

private:
    bool readRecords(GifFileType* gif, const ImageDecodeLimits& limits) {
        m_width = gif->SWidth;
        m_height = gif->SHeight;
        const int64_t canvasPixels = int64_t(m_width) * int64_t(m_height);
        if (m_width <= 0 || m_height <= 0 || canvasPixels > limits.maxPixels) {
            return false;
        }
        std::vector<Rgb> globalPalette = paletteOf(gif->SColorMap);
        int64_t totalPixels = 0;
        GraphicsControlBlock control {};
        bool haveControl = false;
        for (;;) {
            GifRecordType type = UNDEFINED_RECORD_TYPE;
            if (DGifGetRecordType(gif, &type) == GIF_ERROR) {
                break;
            }
            if (type == TERMINATE_RECORD_TYPE) {
                break;
            }
            if (type == EXTENSION_RECORD_TYPE) {
                int code = 0;
                GifByteType* block = nullptr;
                if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) {
                    break;
                }
                if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4 &&
                    DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK) {
                    haveControl = true;
                }
                bool broken = false;
                while (block) {
                    if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) {
                        broken = true;
                        break;
                    }
                }
                if (broken) {
                    break;
                }
                continue;
            }
            if (type != IMAGE_DESC_RECORD_TYPE) {
                break;
            }
            if (DGifGetImageDesc(gif) == GIF_ERROR) {
                break;
            }
            const GifImageDesc& desc = gif->Image;
            int64_t framePixels = int64_t(desc.Width) * int64_t(desc.Height);
            const auto* reader = static_cast<const Reader*>(gif->UserData);
            if (framePixels > int64_t(reader->data->size() - reader->offset) * kMaxPixelsPerByte) {
                break; // the rest of the file cannot hold this frame: it breaks off here
            }
            totalPixels += canvasPixels + framePixels;
            if (m_frames.size() >= limits.maxFrames || framePixels > limits.maxPixels ||
                totalPixels > limits.maxTotalPixels) {
                m_frames.clear();
                return false;
            }
            GifFrame frame;
            frame.left = desc.Left;
            frame.top = desc.Top;
            frame.width = std::max(0, desc.Width);
            frame.height = std::max(0, desc.Height);
            frame.palette = desc.ColorMap ? paletteOf(desc.ColorMap) : globalPalette;
            if (haveControl) {
                frame.transparentIndex = control.TransparentColor;
                frame.disposal = control.DisposalMode;
                frame.delayCentiseconds = control.DelayTime;
            }
            haveControl = false;
            bool complete = framePixels == 0 ? skipImageData(gif) : readIndices(gif, frame);
            if (!complete) {
                break;
            }
            m_frames.push_back(std::move(frame));
            // giflib keeps a copy of every descriptor with its colour table; the copy of
            // the table is not needed.
            if (gif->SavedImages && gif->ImageCount > 0) {
                SavedImage& saved = gif->SavedImages[gif->ImageCount - 1];
                GifFreeMapObject(saved.ImageDesc.ColorMap);
                saved.ImageDesc.ColorMap = nullptr;
            }
        }
        int64_t paintedPixels = 0;
        for (const auto& frame : m_frames) {
            Clip clip = clipped(frame);
            paintedPixels += clip.pixels();
            if (frame.transparentIndex >= 0 || clip.pixels() < canvasPixels) {
                m_hasAlpha = true;
            }
        }
        if (canvasPixels > kFreeCanvasPixels && paintedPixels < canvasPixels / 4) {
            m_frames.clear();
            return false;
        }
        return true;
    }

    Clip clipped(const GifFrame& frame) const {
        Clip clip;
        clip.x0 = std::clamp(frame.left, 0, m_width);
        clip.y0 = std::clamp(frame.top, 0, m_height);
        clip.x1 = std::clamp(frame.left + frame.width, 0, m_width);
        clip.y1 = std::clamp(frame.top + frame.height, 0, m_height);
        return clip;
    }

    bool startOver() {
        try {
            m_canvas.assign(size_t(m_width) * size_t(m_height) * 4, 0);
        } catch (const std::bad_alloc&) {
            m_canvas.clear();
            return false;
        }
        m_nextFrame = 0;
        m_pendingDisposal = DISPOSAL_UNSPECIFIED;
        m_saved.clear();
        return true;
    }

    void clearRect(const GifFrame& frame) {
        Clip clip = clipped(frame);
        if (clip.empty()) {
            return;
        }
        for (int y = clip.y0; y < clip.y1; ++y) {
            std::fill_n(m_canvas.data() + (size_t(y) * size_t(m_width) + size_t(clip.x0)) * 4,
                        size_t(clip.x1 - clip.x0) * 4, 0);
        }
    }

    void composeNext() {
        // The previous frame's disposal happens before this frame is drawn.
        if (m_nextFrame > 0) {
            const GifFrame& previous = m_frames[m_nextFrame - 1];
            if (m_pendingDisposal == DISPOSE_BACKGROUND) {
                clearRect(previous);
            } else if (m_pendingDisposal == DISPOSE_PREVIOUS && !m_saved.empty()) {
                m_canvas = m_saved;
            }
        }
        const GifFrame& frame = m_frames[m_nextFrame];
        if (frame.disposal == DISPOSE_PREVIOUS) {
            m_saved = m_canvas;
        }
        Clip clip = clipped(frame);
        for (int y = clip.y0; y < clip.y1; ++y) {
            const uint8_t* source = frame.indices.data() + size_t(y - frame.top) * size_t(frame.width);
            uint8_t* target = m_canvas.data() + size_t(y) * size_t(m_width) * 4;
            for (int x = clip.x0; x < clip.x1; ++x) {
                int index = source[x - frame.left];
                if (index == frame.transparentIndex || size_t(index) >= frame.palette.size()) {
                    continue;
                }
                const Rgb& c = frame.palette[size_t(index)];
                uint8_t* px = target + size_t(x) * 4;
                px[0] = c.r, px[1] = c.g, px[2] = c.b, px[3] = 255;
            }
        }
        m_pendingDisposal = frame.disposal;
        ++m_nextFrame;
    }

    int m_width { 0 };
    int m_height { 0 };
    bool m_hasAlpha { false };
    std::vector<GifFrame> m_frames;
    // Composition state.
    std::vector<uint8_t> m_canvas;
    std::vector<uint8_t> m_saved; // the canvas before a frame that restores it
    size_t m_nextFrame { 0 };
    int m_pendingDisposal { DISPOSAL_UNSPECIFIED };
};

} // namespace

std::unique_ptr<ImageSource> openGif(const fnd::Data& data, const ImageDecodeLimits& limits) {
    auto source = std::make_unique<GifSource>();
    if (!source->read(data, limits)) {
        return nullptr;
    }
    return source;
}

} // namespace ui::codec
