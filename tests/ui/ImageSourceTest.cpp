/*
 * Checks the path from encoded bytes to pixels: a source is created from data, which sniffs the
 * format and applies the size limits, then its properties are read and its frames decoded on
 * request. Pictures are mostly built in memory by fixture makers, then cut, patched or filled with
 * noise to reach the failure cases; a few come from stored files. A refusal can come at either
 * stage, with no source or with no bitmap for a frame, and the tests say which where it matters.
 */
#include "platform/ui/ImageSource.h"

#include "tests/support/TestSupport.h"
#include "tests/support/AllocationMeter.h"
#include "tests/ui/fixtures/ImageFixtures.h"

#include <gtest/gtest.h>

#include <random>

using namespace ui;
using namespace fixtures;
using namespace std::string_literals;

namespace {

// With an odd width the middle column is blue: for 5, columns 0 and 1 are red and 2 to 4 blue.
Rgba halves(int x, int, int width) {
    return x < width / 2 ? kRed : kBlue;
}

// Overwrites two bytes in place, high byte first, as PNG and JPEG store their sizes. The data must
// already reach past at + 1, since nothing here grows it.
void putBe16(fnd::Data& data, size_t at, uint16_t value) {
    data[at] = uint8_t(value >> 8);
    data[at + 1] = uint8_t(value);
}

void putBe32(fnd::Data& data, size_t at, uint32_t value) {
    putBe16(data, at, uint16_t(value >> 16));
    putBe16(data, at + 2, uint16_t(value));
}

// Offset of the frame header's height field in a JPEG written by libjpeg.
size_t sofHeightOffset(const fnd::Data& jpeg) {
    // Starts after the two-byte start marker. 0xC0 marks a baseline frame and 0xC2 a progressive
    // one; the marker is followed by two length bytes and one precision byte, which puts the
    // height at i + 5 and the width at i + 7. The bound keeps both inside the data.
    for (size_t i = 2; i + 9 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) {
            return i + 5;
        }
    }
    // Zero means no header was found; a real result is at least 7.
    return 0;
}

// Files that once made the decoders misbehave (tests/ui/fixtures/hostile).
fnd::Data hostile(const std::string& name) {
    return fnd::dataFromString(fwtest::readFile(std::string(FW_UI_FIXTURES) + "/hostile/" + name));
}

// Every frame of the source, composed; false when one is missing.
bool decodesEveryFrame(ImageSource& source) {
    // Frames are asked for in order, so each GIF frame builds on the one before it.
    for (size_t i = 0; i < source.frameCount(); ++i) {
        if (!source.frameBitmap(i)) {
            return false;
        }
    }
    // A source without frames counts as a failure, though the loop found nothing missing.
    return source.frameCount() > 0;
}

} // namespace

TEST(ImageSourceTest, FormatSniffing) {
    EXPECT_EQ(ImageSource::formatOf(makePng(2, 2, [](int, int) { return kRed; })), ImageFormat::Png);
    EXPECT_EQ(ImageSource::formatOf(makeJpeg(2, 2, [](int, int) { return kRed; })), ImageFormat::Jpeg);
    EXPECT_EQ(ImageSource::formatOf(makeGif(2, 2, { solidGifFrame(2, 2, 0, 10) })), ImageFormat::Gif);
    // This and the TIFF below are bare headers with no picture behind them, so the format must be
    // told from the leading bytes alone.
    EXPECT_EQ(ImageSource::formatOf(fnd::dataFromString("RIFF1234WEBPVP8 ")), ImageFormat::Webp);
    // The s suffix keeps the zero bytes, at which a plain C string would end.
    EXPECT_EQ(ImageSource::formatOf(fnd::dataFromString("MM\0*\0\0\0\x08"s)), ImageFormat::Tiff);
    EXPECT_EQ(ImageSource::formatOf({}), ImageFormat::Unknown);
    EXPECT_EQ(ImageSource::formatOf(fnd::dataFromString("hello")), ImageFormat::Unknown);
}

TEST(ImageSourceTest, PngKindsDecodeToRgba) {
    struct Case {
        PngKind kind;
        AlphaInfo alpha;
        ColorModel model;
    } cases[] = {
        { PngKind::Rgba, AlphaInfo::Last, ColorModel::Rgb },
        { PngKind::Rgb, AlphaInfo::NoneSkipLast, ColorModel::Rgb },
        { PngKind::Gray, AlphaInfo::NoneSkipLast, ColorModel::Monochrome },
        { PngKind::Palette, AlphaInfo::NoneSkipLast, ColorModel::Indexed },
    };
    for (const auto& c : cases) {
        // Rows 0 and 1 are half red, half blue, and row 2 is half-transparent white, which is
        // checked only for the kind that keeps alpha.
        fnd::Data png = makePng(
            6, 3,
            [](int x, int y) {
                return y == 2 ? Rgba { 255, 255, 255, 128 } : halves(x, y, 6);
            },
            c.kind);
        auto source = ImageSource::create(png);
        ASSERT_TRUE(source);
        auto properties = source->properties(0);
        ASSERT_TRUE(properties);
        EXPECT_EQ(properties->pixelWidth, 6);
        EXPECT_EQ(properties->pixelHeight, 3);
        EXPECT_EQ(properties->colorModel, c.model);
        auto bitmap = source->frameBitmap(0);
        ASSERT_TRUE(bitmap);
        EXPECT_EQ(bitmap->alphaInfo, c.alpha);
        EXPECT_EQ(bitmap->colorModel, c.model);
        // Four bytes a pixel for all kinds, with no padding between rows: 72 bytes.
        ASSERT_EQ(bitmap->pixels.size(), 6u * 3 * 4);
        // Grey samples cannot hold red or blue, so only the layout is checked for that kind.
        if (c.kind != PngKind::Gray) {
            EXPECT_EQ(pixelAt(*bitmap, 0, 0), kRed);
            EXPECT_EQ(pixelAt(*bitmap, 5, 1), kBlue);
        }
        if (c.kind == PngKind::Rgba) {
            EXPECT_EQ(pixelAt(*bitmap, 0, 2), (Rgba { 255, 255, 255, 128 }));
        }
    }
}

TEST(ImageSourceTest, JpegPropertiesAndPixels) {
    fnd::Data jpeg = makeJpeg(
        16, 8, [](int x, int y) { return halves(x, y, 16); }, 6, ExifByteOrder::Little);
    auto source = ImageSource::create(jpeg);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->format(), ImageFormat::Jpeg);
    auto properties = source->properties(0);
    ASSERT_TRUE(properties);
    // The size is that of the stored pixels: orientation 6 is a quarter turn, yet width and height
    // are not swapped here.
    EXPECT_EQ(properties->pixelWidth, 16);
    EXPECT_EQ(properties->pixelHeight, 8);
    EXPECT_EQ(properties->exifOrientation, 6);
    EXPECT_FALSE(properties->hasAlpha);
    auto bitmap = source->frameBitmap(0);
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(bitmap->alphaInfo, AlphaInfo::NoneSkipLast);
    // JPEG is lossy, so colours are compared within a tolerance, and at columns well away from the
    // edge between the halves.
    EXPECT_TRUE(near(pixelAt(*bitmap, 1, 4), kRed));
    EXPECT_TRUE(near(pixelAt(*bitmap, 14, 4), kBlue));

    fnd::Data gray = makeJpeg(
        4, 4,
        [](int, int) {
            return Rgba { 100, 100, 100, 255 };
        },
        0, ExifByteOrder::Big, true);
    auto graySource = ImageSource::create(gray);
    ASSERT_TRUE(graySource);
    EXPECT_EQ(graySource->properties(0)->colorModel, ColorModel::Monochrome);
    // A picture made with orientation 0 reports none at all, rather than a default of 1.
    EXPECT_FALSE(graySource->properties(0)->exifOrientation);
    auto grayBitmap = graySource->frameBitmap(0);
    ASSERT_TRUE(grayBitmap);
    EXPECT_EQ(grayBitmap->colorModel, ColorModel::Monochrome);
    EXPECT_TRUE(near(pixelAt(*grayBitmap, 2, 2), Rgba { 100, 100, 100, 255 }, 3));
}

TEST(ImageSourceTest, GifFramesComposeWithTransparencyAndDisposal) {
    // Frame 0: red canvas. Frame 1: a blue 2x2 square at (1,1) whose index 2 pixels are
    // transparent, disposed to background. Frame 2: a white pixel at (0,0).
    GifFrameSpec base = solidGifFrame(4, 4, 0, 5);
    GifFrameSpec square = solidGifFrame(2, 2, 1, 2);
    square.left = 1, square.top = 1;
    // Index 3 is the square's bottom right pixel, which lands at (2,2) on the canvas.
    square.indices[3] = 2;
    square.transparentIndex = 2;
    square.disposal = 2; // restore to background
    GifFrameSpec dot = solidGifFrame(1, 1, 3, std::nullopt);
    auto source = ImageSource::create(makeGif(4, 4, { base, square, dot }));
    ASSERT_TRUE(source);
    ASSERT_EQ(source->frameCount(), 3u);

    auto p0 = source->properties(0);
    EXPECT_EQ(p0->gifUnclampedDelayTime, 0.05);
    EXPECT_EQ(p0->gifDelayTime, 0.05);
    EXPECT_EQ(p0->pixelWidth, 4);
    EXPECT_TRUE(p0->hasAlpha);
    EXPECT_EQ(source->properties(1)->gifUnclampedDelayTime, 0.02);
    EXPECT_FALSE(source->properties(2)->gifDelayTime); // no graphic control block

    auto f1 = source->frameBitmap(1);
    ASSERT_TRUE(f1);
    EXPECT_EQ(pixelAt(*f1, 0, 0), kRed);
    EXPECT_EQ(pixelAt(*f1, 1, 1), kBlue);
    EXPECT_EQ(pixelAt(*f1, 2, 2), kRed); // transparent index shows the frame below
    auto f2 = source->frameBitmap(2);
    ASSERT_TRUE(f2);
    EXPECT_EQ(pixelAt(*f2, 0, 0), kWhite);
    EXPECT_EQ(pixelAt(*f2, 1, 1), kClear); // frame 1's area was cleared after it
    EXPECT_EQ(pixelAt(*f2, 3, 3), kRed);
    // Going back replays from the start.
    auto again = source->frameBitmap(0);
    ASSERT_TRUE(again);
    // The blue square drawn here by frame 1 must not linger on the canvas.
    EXPECT_EQ(pixelAt(*again, 1, 1), kRed);
    // An index equal to the frame count gives no bitmap.
    EXPECT_FALSE(source->frameBitmap(3));
}

// GIF delays are stored in hundredths of a second, so the threshold falls between 1 and 2: a
// stored 1 is reported as 0.01 unclamped but 0.1 as the delay to use, while 2 stays 0.02 in both.
TEST(ImageSourceTest, GifDelaysBelowElevenMillisecondsShowForATenth) {
    struct Case {
        int centiseconds;
        double delay;
    } cases[] = { { 0, 0.1 }, { 1, 0.1 }, { 2, 0.02 }, { 10, 0.1 }, { 150, 1.5 } };
    std::vector<GifFrameSpec> frames;
    for (const auto& c : cases) {
        frames.push_back(solidGifFrame(1, 1, 0, c.centiseconds));
    }
    auto source = ImageSource::create(makeGif(1, 1, frames));
    ASSERT_TRUE(source);
    for (size_t i = 0; i < std::size(cases); ++i) {
        auto p = source->properties(i);
        EXPECT_DOUBLE_EQ(*p->gifUnclampedDelayTime, cases[i].centiseconds / 100.0);
        EXPECT_DOUBLE_EQ(*p->gifDelayTime, cases[i].delay);
    }
}

TEST(ImageSourceTest, EncodersRoundTrip) {
    auto bitmap = std::make_shared<Bitmap>();
    bitmap->width = 8, bitmap->height = 4;
    bitmap->alphaInfo = AlphaInfo::Last;
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 8; ++x) {
            // Alpha steps through 0, 60, 120 and 180 down the rows. The top row keeps its colour
            // under zero alpha, which would be lost if the PNG went through premultiplied pixels.
            Rgba p = x < 4 ? Rgba { 10, 200, 30, uint8_t(y * 60) } : kBlue;
            bitmap->pixels.insert(bitmap->pixels.end(), { p.r, p.g, p.b, p.a });
        }
    }
    auto png = encodePng(*bitmap);
    ASSERT_TRUE(png);
    auto decoded = ImageSource::create(*png)->frameBitmap(0);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->pixels, bitmap->pixels);

    auto jpeg = encodeJpeg(*bitmap, 0.9, ImageOrientation::LeftMirrored);
    ASSERT_TRUE(jpeg);
    auto jpegSource = ImageSource::create(*jpeg);
    ASSERT_TRUE(jpegSource);
    // LeftMirrored is 5 in EXIF numbering.
    EXPECT_EQ(jpegSource->properties(0)->exifOrientation, 5);
    // Orientation is only recorded, not applied: the picture is still 8 wide, so column 6 exists
    // and is blue. The sample is also taken from the opaque half.
    EXPECT_TRUE(near(pixelAt(*jpegSource->frameBitmap(0), 6, 1), kBlue));

    // A bitmap without pixels is refused by both encoders.
    Bitmap empty;
    EXPECT_FALSE(encodePng(empty));
    EXPECT_FALSE(encodeJpeg(empty, 1.0));
}

TEST(ImageSourceTest, CorruptAndTruncatedDataGiveNoImage) {
    fnd::Data png = makePng(32, 32, [](int x, int y) { return Rgba { uint8_t(x * 8), uint8_t(y * 8), 7, 255 }; });
    fnd::Data jpeg = makeJpeg(32, 32, [](int x, int y) { return Rgba { uint8_t(x * 8), uint8_t(y * 8), 7, 255 }; });
    fnd::Data gif = makeGif(8, 8, { solidGifFrame(8, 8, 1, 10) });

    // Counts a failure at either stage alike, since damage to a header may stop create() while
    // damage to pixels may show only in frameBitmap().
    auto decodes = [](const fnd::Data& data) {
        auto source = ImageSource::create(data);
        return source && source->frameCount() > 0 && source->frameBitmap(0) != nullptr;
    };
    // The whole files must decode first, or the refusals below would prove nothing.
    ASSERT_TRUE(decodes(png));
    ASSERT_TRUE(decodes(jpeg));
    ASSERT_TRUE(decodes(gif));

    for (const fnd::Data* whole : { &png, &jpeg, &gif }) {
        // Cut anywhere before the end of the pixel data.
        for (size_t cut : { size_t(1), size_t(7), size_t(20), size_t(40), whole->size() / 2, whole->size() - 14 }) {
            fnd::Data truncated(whole->begin(), whole->begin() + std::ptrdiff_t(cut));
            EXPECT_FALSE(decodes(truncated)) << "cut at " << cut << " of " << whole->size();
        }
    }
    // A flipped bit in the image data breaks the PNG checksum.
    fnd::Data flipped = png;
    // A PNG ends with a 12-byte end chunk, preceded by the 4-byte checksum of the chunk before, so
    // 20 bytes from the end lies in that chunk's data.
    flipped[flipped.size() - 20] ^= 0x40;
    EXPECT_FALSE(decodes(flipped));

    // The fixed seed gives the same noise in each run, so a crash can be repeated.
    std::mt19937 random(7);
    for (int round = 0; round < 200; ++round) {
        fnd::Data noise(size_t(random() % 300));
        for (auto& byte : noise) {
            byte = uint8_t(random());
        }
        // Valid signatures followed by noise.
        const fnd::Data* heads[] = { &png, &jpeg, &gif };
        const fnd::Data& head = *heads[round % 3];
        // Twelve bytes cover the whole signature of each format and take the noise past the
        // sniffing into the decoders. The noise itself may be empty.
        noise.insert(noise.begin(), head.begin(), head.begin() + 12);
        decodes(noise); // must not crash; the result does not matter
    }
}

TEST(ImageSourceTest, HostileSizesAreRefusedBeforeAllocating) {
    // A PNG header claiming 100000 x 100000 pixels.
    fnd::Data png = makePng(4, 4, [](int, int) { return kRed; });
    // Width and height are the first fields of the header chunk, after 8 bytes of signature, 4 of
    // length and 4 of type.
    putBe32(png, 16, 100000);
    putBe32(png, 20, 100000);
    EXPECT_FALSE(ImageSource::create(png));

    // A JPEG frame header claiming 60000 x 60000.
    fnd::Data jpeg = makeJpeg(8, 8, [](int, int) { return kRed; });
    size_t at = sofHeightOffset(jpeg);
    ASSERT_NE(at, 0u);
    putBe16(jpeg, at, 60000);
    putBe16(jpeg, at + 2, 60000);
    EXPECT_FALSE(ImageSource::create(jpeg));

    // A GIF canvas of 65535 x 65535.
    fnd::Data gif = makeGif(4, 4, { solidGifFrame(4, 4, 0, 10) });
    // The canvas width and height follow the six-byte signature; with all four bytes 0xFF their
    // byte order makes no difference.
    gif[6] = gif[7] = gif[8] = gif[9] = 0xFF;
    EXPECT_FALSE(ImageSource::create(gif));

    // Smaller limits make the same checks cheap to reach.
    fnd::Data small = makePng(100, 100, [](int, int) { return kRed; });
    // The picture has 100 * 100 = 10000 pixels, one more than allowed here; the next line shows
    // that a limit is inclusive.
    EXPECT_FALSE(ImageSource::create(small, { 9999, 10, 9999 }));
    EXPECT_TRUE(ImageSource::create(small, { 10000, 10, 10000 }));
}

TEST(ImageSourceTest, EndlessGifsAreRefused) {
    std::vector<GifFrameSpec> frames(11, solidGifFrame(2, 2, 0, 1));
    fnd::Data gif = makeGif(2, 2, frames);
    // In the limits the second number bounds the frames and the third the pixels of all frames
    // together.
    EXPECT_FALSE(ImageSource::create(gif, { 1000, 10, 1000 }));            // frame count
    // Eleven frames of 4 pixels count double towards the total, 88 in all, so 87 refuses the file
    // and the 88 below accepts it.
    EXPECT_FALSE(ImageSource::create(gif, { 1000, 100, 11 * 4 * 2 - 1 })); // total pixels
    auto fine = ImageSource::create(gif, { 1000, 11, 11 * 4 * 2 });
    ASSERT_TRUE(fine);
    EXPECT_EQ(fine->frameCount(), 11u);

    // With the default limits: thousands of one-pixel frames.
    std::vector<GifFrameSpec> many(5000, solidGifFrame(1, 1, 0, 1));
    // The canvas is a single pixel, so it is the number of frames that has to be bounded, not the
    // picture's size.
    EXPECT_FALSE(ImageSource::create(makeGif(1, 1, many)));
}

TEST(ImageSourceTest, GifThatBreaksOffKeepsItsCompleteFrames) {
    fnd::Data gif =
        makeGif(8, 8, { solidGifFrame(8, 8, 0, 10), solidGifFrame(8, 8, 1, 10), solidGifFrame(8, 8, 2, 10) });
    // Twelve bytes reach back past the trailer into the third frame's data and leave the first two
    // whole. A GIF whose only frame is cut gives no image, as tested above.
    fnd::Data cut(gif.begin(), gif.end() - 12);
    auto source = ImageSource::create(cut);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->frameCount(), 2u);
    EXPECT_EQ(pixelAt(*source->frameBitmap(1), 3, 3), kBlue);
}

TEST(ImageSourceTest, GifFramesAreClippedToTheCanvas) {
    // The first frame hangs over the right edge and is cleared to the background before
    // the second; a third lies wholly past the edge.
    GifFrameSpec over = solidGifFrame(4, 2, 0, 10);
    // The frame spans columns 2 to 5 on a canvas 4 wide, so only columns 2 and 3 are drawn.
    over.left = 2;
    over.disposal = 2;
    GifFrameSpec dot = solidGifFrame(1, 1, 1, 10);
    dot.disposal = 2;
    GifFrameSpec past = solidGifFrame(2, 2, 2, 10);
    past.left = 9;
    auto source = ImageSource::create(makeGif(4, 4, { over, dot, past }));
    ASSERT_TRUE(source);
    ASSERT_EQ(source->frameCount(), 3u);
    auto first = source->frameBitmap(0);
    ASSERT_TRUE(first);
    EXPECT_EQ(pixelAt(*first, 3, 1), kRed);
    // Canvas that no frame has covered is transparent.
    EXPECT_EQ(pixelAt(*first, 1, 1), kClear);
    auto second = source->frameBitmap(1);
    ASSERT_TRUE(second);
    EXPECT_EQ(pixelAt(*second, 3, 1), kClear);
    EXPECT_EQ(pixelAt(*second, 0, 0), kBlue);
    auto third = source->frameBitmap(2);
    ASSERT_TRUE(third);
    // The second frame's dot was cleared after it, and the third draws nothing on the canvas.
    EXPECT_EQ(pixelAt(*third, 0, 0), kClear);

    // Left edges far past the canvas (found by fuzzing; they wrote outside the canvas).
    for (const char* name : { "clearrect-overflow.gif", "clearrect-overflow-2.gif" }) {
        SCOPED_TRACE(name);
        auto found = ImageSource::create(hostile(name));
        ASSERT_TRUE(found);
        EXPECT_TRUE(decodesEveryFrame(*found));
        auto last = found->frameBitmap(found->frameCount() - 1);
        ASSERT_TRUE(last);
        // The bitmap keeps the full canvas layout of four bytes a pixel, however far off the frame
        // lay.
        EXPECT_EQ(last->width * last->height * 4, int(last->pixels.size()));
    }
}

TEST(ImageSourceTest, SmallFilesClaimingHugePicturesReserveLittle) {
    struct Case {
        const char* name;
        fnd::Data data;
        bool decodes;
    };
    fnd::Data realJpeg = makeJpeg(512, 512, [](int x, int y) { return Rgba { uint8_t(x), uint8_t(y), 9, 255 }; });
    const Case cases[] = {
        { "43-byte GIF on an 8192 x 8191 canvas", hostile("canvas-8192x8191-43bytes.gif"), false },
        { "109-byte PNG header of 8192 x 8192", hostile("header-8192x8192-truncated.png"), false },
        { "677-byte JPEG of 8192 x 8192", hostile("header-8192x8192-677bytes.jpg"), false },
        { "295-byte progressive JPEG of 8192 x 8192", hostile("progressive-8192x8192-295bytes.jpg"), false },
        // The meter's own check: a real picture does reserve its pixels.
        { "512 x 512 JPEG", realJpeg, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set up before create(), so that what the header check reserves is measured along with
        // the decoding.
        fwtest::AllocationMeter meter;
        auto source = ImageSource::create(c.data);
        bool decodes = source && decodesEveryFrame(*source);
        // Read before the expectations, whose own allocations would otherwise be able to count.
        size_t peak = meter.peakBytes();
        EXPECT_EQ(decodes, c.decodes);
        if (!fwtest::AllocationMeter::available()) {
            // Without a working meter only the decoding result is checked.
            continue;
        }
        if (c.decodes) {
            EXPECT_GE(peak, size_t(512 * 512 * 4));
        } else {
            // The bound is 4 MiB, while the full pixels of 8192 x 8192 would take 256 MiB.
            EXPECT_LT(peak, size_t(4) << 20);
        }
    }
}

TEST(ImageSourceTest, AJpegScanCutShortIsRefusedWithOrWithoutItsEndMarker) {
    fnd::Data cut = hostile("scan-cut-then-EOI-accepted.jpg");
    ASSERT_GE(cut.size(), 2u);
    // Makes sure the file ends in the end marker, 0xFF 0xD9, so that dropping two bytes below
    // removes exactly that.
    ASSERT_EQ(cut[cut.size() - 2], 0xFF);
    ASSERT_EQ(cut[cut.size() - 1], 0xD9);
    fnd::Data withoutEnd(cut.begin(), cut.end() - 2);
    for (const fnd::Data* data : { &cut, &withoutEnd }) {
        auto source = ImageSource::create(*data);
        ASSERT_TRUE(source) << "the header is sound";
        // The source exists because the header can be read; the missing scan data shows only once
        // pixels are asked for, and a closing marker must not hide it.
        EXPECT_FALSE(source->frameBitmap(0));
    }
}
