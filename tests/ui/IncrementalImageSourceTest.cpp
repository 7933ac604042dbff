/*
 * Feeds growing prefixes of in-memory image files to an IncrementalImageSource and checks when its
 * properties and a bitmap become available. An update passes all bytes from the start of the file,
 * not just the new ones, with the expected final length and a flag for the end of the data.
 * Properties come from the header alone, while a partial bitmap also needs a final length that
 * could hold the pixels.
 */
#include "platform/ui/IncrementalImageSource.h"

#include "tests/support/TestSupport.h"
#include "tests/ui/fixtures/ImageFixtures.h"

#include <random>

using namespace ui;
using namespace fixtures;

namespace {

// Noise compresses badly, so the rows of a file spread over its whole length.
PixelFn noise() {
    return [](int x, int y) {
        // Unsigned arithmetic wraps, so large products are well defined; pixel (0, 1) gives h =
        // 40503 = 0x9E37, hence red 0x37, green 0x9E and blue 0.
        uint32_t h = uint32_t(x) * 2654435761u ^ uint32_t(y) * 40503u;
        return Rgba { uint8_t(h), uint8_t(h >> 8), uint8_t(h >> 16), 255 };
    };
}

// Smooth enough for a lossy codec to keep each pixel's colour.
PixelFn gradient() {
    // The factor 4 does not wrap a byte in a 64-pixel image: 63 * 4 = 252.
    return [](int x, int y) { return Rgba { uint8_t(x * 4), uint8_t(y * 4), 200, 255 }; };
}

// length must not exceed data.size(), or the end iterator would run past the buffer.
fnd::Data prefix(const fnd::Data& data, size_t length) {
    return fnd::Data(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(length));
}

} // namespace

TEST(IncrementalImageSourceTest, PartialFramesFillAsBytesArrive) {
    struct Case {
        const char* name;
        PixelFn pixel;
        fnd::Data file;
        Rgba blank; // what the rows not yet received hold
    };
    const Case cases[] = {
        { "png", noise(), makePng(64, 64, noise(), PngKind::Rgba), kClear },
        { "jpeg", gradient(), makeJpeg(64, 64, gradient()), Rgba { 128, 128, 128, 255 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        IncrementalImageSource source;
        source.updateData(prefix(c.file, 4), c.file.size(), false);
        EXPECT_FALSE(source.properties());
        EXPECT_FALSE(source.frameBitmap());

        source.updateData(prefix(c.file, c.file.size() / 2), c.file.size(), false);
        ASSERT_TRUE(source.properties());
        EXPECT_EQ(source.properties()->pixelWidth, 64);
        auto half = source.frameBitmap();
        ASSERT_TRUE(half);
        EXPECT_EQ(half->width, 64);
        EXPECT_EQ(half->height, 64);
        EXPECT_TRUE(near(pixelAt(*half, 5, 2), c.pixel(5, 2))) << "the top rows are in";
        EXPECT_TRUE(near(pixelAt(*half, 5, 63), c.blank, 8)) << "the last row is not";

        // The flag is still false, so the last row must be decoded from the bytes alone.
        source.updateData(c.file, c.file.size(), false);
        auto arrived = source.frameBitmap();
        ASSERT_TRUE(arrived) << "every byte is in by the final length";
        EXPECT_TRUE(near(pixelAt(*arrived, 5, 63), c.pixel(5, 63)));

        source.updateData(c.file, c.file.size(), true);
        auto whole = source.frameBitmap();
        ASSERT_TRUE(whole);
        EXPECT_TRUE(near(pixelAt(*whole, 5, 63), c.pixel(5, 63)));
    }
}

TEST(IncrementalImageSourceTest, NothingIsDecodedThatTheFileCouldNotHold) {
    // A PNG header claiming 16000 x 16000 pixels, in a file that will be 2000 bytes long.
    fnd::Data claim = makePng(16, 16, noise(), PngKind::Rgb);
    // Offsets 16 and 20 hold the big-endian width and height, after the 8-byte signature and the
    // chunk's 4-byte length and 4-byte type; 0x3E80 is 16000.
    for (size_t at : { size_t(16), size_t(20) }) {
        claim[at] = 0, claim[at + 1] = 0, claim[at + 2] = 0x3E, claim[at + 3] = 0x80;
    }
    IncrementalImageSource source;
    source.updateData(prefix(claim, 60), 2000, false);
    ASSERT_TRUE(source.properties());
    EXPECT_EQ(source.properties()->pixelWidth, 16000);
    // At three bytes a pixel the image needs 768 MB, while deflate can expand 2000 bytes to only
    // about 2 MB.
    EXPECT_FALSE(source.frameBitmap());

    fnd::Data png = makePng(64, 64, noise(), PngKind::Rgb);
    source.updateData(prefix(png, png.size() / 2), 0, false);
    EXPECT_FALSE(source.frameBitmap()) << "no partial frame without the final length";

    fnd::Data gif = makeGif(8, 4, { solidGifFrame(8, 4, 1, 10) });
    source.updateData(prefix(gif, gif.size() - 2), gif.size(), false);
    ASSERT_TRUE(source.properties());
    EXPECT_EQ(source.properties()->pixelHeight, 4);
    EXPECT_FALSE(source.frameBitmap()) << "a GIF waits for its end";
}
