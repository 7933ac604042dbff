/*
 * Draws the loading animation in memory as palette indexes and encodes it with giflib, whose
 * output callback appends to a byte buffer. The encoder runs in a fixed order: version, screen and
 * palette, loop extension, then a control block, image header and rows for every frame, and
 * finally the close. A checked step that fails throws an exception carrying the step's name.
 */
#include "tests/screens_home/LoadIconGif.h"

#include <gif_lib.h>

#include <cmath>
#include <stdexcept>
#include <vector>

namespace fwtest {

namespace {

// giflib calls this for its output; UserData is the buffer given to EGifOpen, and a count other
// than length would be taken as a write error.
int appendBytes(GifFileType* gif, const GifByteType* bytes, int length) {
    auto* out = static_cast<fnd::Data*>(gif->UserData);
    out->insert(out->end(), bytes, bytes + length);
    return length;
}

void check(int status, const char* step) {
    if (status != GIF_OK) {
        throw std::runtime_error(step);
    }
}

// Palette: 0 transparent, 1 resting dot (light grey), 2 the running dot (orange),
// 3 and 4 its tail (lighter oranges), padded to 8 entries.
const GifColorType kPalette[8] = { { 255, 255, 255 },    { 0xD6, 0xD6, 0xD6 }, { 0xFF, 0x67, 0x3F },
                                   { 0xFF, 0x9C, 0x80 }, { 0xFF, 0xC6, 0xB5 }, { 0, 0, 0 },
                                   { 0, 0, 0 },          { 0, 0, 0 } };

std::vector<GifByteType> drawFrame(int frame) {
    constexpr int kDots = kLoadIconFrames;
    constexpr double kRing = 30.0;
    constexpr double kDotRadius = 5.5;
    const double centre = kLoadIconSide / 2.0;
    std::vector<GifByteType> pixels(static_cast<size_t>(kLoadIconSide * kLoadIconSide), 0);
    for (int dot = 0; dot < kDots; ++dot) {
        // Subtracting a quarter turn puts dot 0 at the top; y grows downwards, so later dots
        // follow clockwise, 30 degrees apart.
        double angle = 2 * M_PI * dot / kDots - M_PI / 2;
        double cx = centre + kRing * std::cos(angle);
        double cy = centre + kRing * std::sin(angle);
        // Adding kDots keeps the remainder from going negative: in frame 0, dot 11 gives (0 - 11 +
        // 12) % 12 = 1, the first tail colour.
        int behind = (frame - dot + kDots) % kDots;
        GifByteType colour = behind == 0 ? 2 : behind == 1 ? 3 : behind == 2 ? 4 : 1;
        for (int y = 0; y < kLoadIconSide; ++y) {
            for (int x = 0; x < kLoadIconSide; ++x) {
                double dx = x + 0.5 - cx;
                double dy = y + 0.5 - cy;
                if (dx * dx + dy * dy <= kDotRadius * kDotRadius) {
                    pixels[static_cast<size_t>(y * kLoadIconSide + x)] = colour;
                }
            }
        }
    }
    return pixels;
}

} // namespace

fnd::Data makeLoadIconGif() {
    fnd::Data out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, appendBytes, &error);
    if (!gif) {
        throw std::runtime_error("EGifOpen");
    }
    EGifSetGifVersion(gif, true);
    ColorMapObject* map = GifMakeMapObject(8, kPalette);
    check(EGifPutScreenDesc(gif, kLoadIconSide, kLoadIconSide, 8, 0, map), "screen");
    // The screen descriptor keeps its own copy of the map, so this one can go.
    GifFreeMapObject(map);

    // Loop for ever.
    const GifByteType netscape[] = { 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0' };
    const GifByteType loop[] = { 1, 0, 0 };
    check(EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE), "loop leader");
    check(EGifPutExtensionBlock(gif, sizeof netscape, netscape), "loop name");
    check(EGifPutExtensionBlock(gif, sizeof loop, loop), "loop count");
    check(EGifPutExtensionTrailer(gif), "loop trailer");

    for (int frame = 0; frame < kLoadIconFrames; ++frame) {
        GraphicsControlBlock control {};
        control.DisposalMode = DISPOSE_BACKGROUND;
        control.UserInputFlag = false;
        control.DelayTime = kLoadIconDelayCentiseconds;
        control.TransparentColor = 0;
        GifByteType extension[4];
        EGifGCBToExtension(&control, extension);
        check(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, sizeof extension, extension), "control");
        // The null map selects the global palette, and without interlacing the rows are written
        // top to bottom.
        check(EGifPutImageDesc(gif, 0, 0, kLoadIconSide, kLoadIconSide, false, nullptr), "image");
        std::vector<GifByteType> pixels = drawFrame(frame);
        for (int y = 0; y < kLoadIconSide; ++y) {
            check(EGifPutLine(gif, pixels.data() + static_cast<size_t>(y * kLoadIconSide), kLoadIconSide), "line");
        }
    }
    // Closing writes the trailer byte and frees gif, so out is complete only after this.
    check(EGifCloseFile(gif, &error), "close");
    return out;
}

} // namespace fwtest
