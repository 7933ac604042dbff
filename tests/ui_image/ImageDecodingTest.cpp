/*
 * Checks how image bytes become images: the type is sniffed from the first bytes, orientation is
 * read from EXIF, GIFs become still or animated images, names and keys settle the scale, and
 * opaque pictures are redrawn for display. Inputs are made in memory by fixtures, so expected
 * pixels, delays and sizes are known exactly. Two scope guards set the process-wide state that the
 * code reads, the screen's scale and the resource directory, and undo it when a test ends. The
 * last group compares the combined decoding call with the separate steps it stands for.
 */
#include "ui/image/AnimatedGif.h"
#include "ui/image/ForceDecode.h"
#include "ui/image/ImageContentType.h"
#include "ui/image/ImageKeyScale.h"
#include "ui/image/ImageMultiFormat.h"

#include "platform/ui/Screen.h"
#include "tests/support/TestSupport.h"
#include "tests/ui/fixtures/ImageFixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

using namespace fixtures;
using namespace std::string_literals;
using ui::ImageOrientation;

namespace {

fnd::Data bytes(const std::string& text) {
    return fnd::dataFromString(text);
}

// Gives the main screen a scale for as long as the object lives. Its end sets the scale to 2
// whatever it was before, so guards do not nest: after an inner one the outer value is gone.
class ScreenScale {
public:
    explicit ScreenScale(double scale) { ui::Screen::main().configure({ 375, 667 }, scale); }
    ~ScreenScale() { ui::Screen::main().configure({ 375, 667 }, 2.0); }
};

// Points FLOWWALLET_RESOURCES at a directory of its own for the scope.
class Resources {
public:
    Resources() {
        const char* previous = std::getenv("FLOWWALLET_RESOURCES");
        // The value is copied at once, because the pointer from getenv may no longer hold after
        // the setenv below. An unset variable is kept apart from one set to an empty string.
        m_previous = previous ? std::optional<std::string>(previous) : std::nullopt;
        setenv("FLOWWALLET_RESOURCES", m_dir.path().c_str(), 1);
    }
    ~Resources() {
        // The variable is restored in the body of the destructor, before the members go, so it
        // never names a directory that has already been removed.
        if (m_previous) {
            setenv("FLOWWALLET_RESOURCES", m_previous->c_str(), 1);
        } else {
            unsetenv("FLOWWALLET_RESOURCES");
        }
    }
    void add(const std::string& name, const fnd::Data& data) {
        fwtest::writeFile(m_dir.file(name), fnd::stringFromData(data));
    }

private:
    // It is declared first and is therefore ready when the constructor's body asks for its path.
    fwtest::TempDir m_dir;
    std::optional<std::string> m_previous;
};

// Builds one 4 x 2 frame per delay. An empty optional makes a frame without a control block, which
// is not the same as a delay of 0.
std::vector<GifFrameSpec> framesWithDelays(std::initializer_list<std::optional<int>> centiseconds) {
    std::vector<GifFrameSpec> frames;
    uint8_t index = 0;
    for (const auto& delay : centiseconds) {
        frames.push_back(solidGifFrame(4, 2, uint8_t(index++ % 4), delay));
    }
    return frames;
}

// A 100 x 50 point animated image of two frames, each red on its left half and blue on
// its right.
std::shared_ptr<ui::Image> halvesAnimation(double scale) {
    // The PNG is drawn in pixels and then labelled with the scale: at scale 2 it is 200 x 100
    // pixels with the colours meeting at pixel 100, still 100 x 50 points.
    auto frame = ui::Image::fromData(
        makePng(int(100 * scale), int(50 * scale), [scale](int x, int) { return x < 50 * scale ? kRed : kBlue; }),
        scale);
    // The 0.4 s are the length of the whole animation, not of one frame.
    return ui::Image::animated({ frame, frame }, 0.4);
}

} // namespace

TEST(ImageContentTypeTest, FirstByteTable) {
    // Data with zero bytes inside is written as a string literal with the s suffix, since a plain
    // literal would end at the first zero. A single matching byte is enough for JPEG, PNG and GIF,
    // while WebP needs the full 12 bytes of its header.
    struct Case {
        std::string data;
        std::optional<std::string> type;
    } cases[] = {
        { "\xFF\xD8\xFF\xE0", "image/jpeg" },
        { "\xFF", "image/jpeg" },
        { "\x89PNG", "image/png" },
        { "GIF89a", "image/gif" },
        { "G", "image/gif" },
        { "II*\0"s, "image/tiff" },
        { "MM\0*"s, "image/tiff" },
        { "RIFF\x10\x20\x00\x00WEBPVP8 "s, "image/webp" }, // the size bytes may be anything
        { "RIFFabcdWEBP", "image/webp" },
        { "RIFFabcdWEB", std::nullopt }, // 11 bytes
        { "RIFFabcdAVI LIST", std::nullopt },
        { "Rxxxxxxxxxxx", std::nullopt },
        { "BM", std::nullopt },
        { "\0"s, std::nullopt },
        { "", std::nullopt },
    };
    for (const auto& c : cases) {
        // Both entry points must agree on each row, and the bytes are printed in hex because many
        // of them are not readable text.
        EXPECT_EQ(pic_contentTypeForImageData(bytes(c.data)), c.type) << fnd::hexString(bytes(c.data));
        EXPECT_EQ(contentTypeForImageData(bytes(c.data)), c.type);
    }
    // Eleven bytes whose storage goes on with the "P" that would complete "WEBP": a sniff
    // that read past the end would see it (and the sanitizers would stop it).
    fnd::Data cut = bytes("RIFFabcdWEBP");
    // Dropping the last element shortens the size but leaves the storage as it was.
    cut.pop_back();
    ASSERT_EQ(cut.size(), 11u);
    EXPECT_EQ(pic_contentTypeForImageData(cut), std::nullopt);
}

TEST(ImageOrientationTest, ExifTable) {
    // Values outside 1 to 8 fall back to Up. The last row guards against cutting the number to 16
    // bits: 65536 + 6 would then become 6 and give Right.
    struct Case {
        int32_t exif;
        ImageOrientation orientation;
    } cases[] = {
        { 1, ImageOrientation::Up },
        { 2, ImageOrientation::UpMirrored },
        { 3, ImageOrientation::Down },
        { 4, ImageOrientation::DownMirrored },
        { 5, ImageOrientation::LeftMirrored },
        { 6, ImageOrientation::Right },
        { 7, ImageOrientation::RightMirrored },
        { 8, ImageOrientation::Left },
        { 0, ImageOrientation::Up },
        { 9, ImageOrientation::Up },
        { -1, ImageOrientation::Up },
        { 65536 + 6, ImageOrientation::Up },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pic_exifOrientationToiOSOrientation(c.exif), c.orientation) << c.exif;
    }
    // The platform's numbers.
    EXPECT_EQ(int(pic_exifOrientationToiOSOrientation(6)), 3);
    EXPECT_EQ(int(pic_exifOrientationToiOSOrientation(8)), 2);
}

TEST(ImageOrientationTest, FromJpegFixturesInBothByteOrders) {
    auto white = [](int, int) { return kWhite; };
    // EXIF states its own byte order, so the same orientation is written both ways; read in the
    // wrong order, a 6 would become 1536 and fall back to Up.
    for (ExifByteOrder order : { ExifByteOrder::Big, ExifByteOrder::Little }) {
        for (int exif = 1; exif <= 8; ++exif) {
            fnd::Data jpeg = makeJpeg(8, 4, white, exif, order);
            EXPECT_EQ(pic_imageOrientationFromImageData(jpeg), pic_exifOrientationToiOSOrientation(exif))
                << exif << (order == ExifByteOrder::Big ? " MM" : " II");
        }
    }
    // No EXIF, a value out of range, another format, bytes that are no image and no bytes at all
    // must each give Up rather than an error.
    EXPECT_EQ(pic_imageOrientationFromImageData(makeJpeg(8, 4, white)), ImageOrientation::Up);
    EXPECT_EQ(pic_imageOrientationFromImageData(makeJpeg(8, 4, white, 9)), ImageOrientation::Up);
    EXPECT_EQ(pic_imageOrientationFromImageData(makePng(2, 2, white)), ImageOrientation::Up);
    EXPECT_EQ(pic_imageOrientationFromImageData(bytes("not an image")), ImageOrientation::Up);
    EXPECT_EQ(pic_imageOrientationFromImageData({}), ImageOrientation::Up);
}

TEST(ImageWithDataTest, StillAnimatedAndUndecodable) {
    ScreenScale screen(3);
    // EXIF 6 turns the 40 x 20 pixels by a quarter, so the image reports 20 x 40. Its scale is 1
    // although the screen's is 3: a still image does not take the screen's scale here.
    auto photo = pic_imageWithData(makeJpeg(
        40, 20, [](int, int) { return kWhite; }, 6));
    ASSERT_TRUE(photo);
    EXPECT_EQ(photo->orientation(), ImageOrientation::Right);
    EXPECT_EQ(int(photo->orientation()), 3);
    EXPECT_EQ(photo->scale(), 1);
    EXPECT_EQ(photo->size(), (ui::Size { 20, 40 }));

    auto png = pic_imageWithData(makePng(6, 4, [](int, int) { return kRed; }));
    ASSERT_TRUE(png);
    EXPECT_FALSE(png->isAnimated());
    EXPECT_EQ(png->orientation(), ImageOrientation::Up);

    auto gif = pic_imageWithData(makeGif(4, 2, framesWithDelays({ 10, 20 })));
    ASSERT_TRUE(gif);
    EXPECT_TRUE(gif->isAnimated());
    EXPECT_EQ(gif->frames().size(), 2u);

    EXPECT_FALSE(pic_imageWithData({}));
    // The signature passes the sniffing of the type, but no picture can be decoded from what
    // follows, so the result is null.
    EXPECT_FALSE(pic_imageWithData(bytes("\x89PNG but not really")));
    EXPECT_FALSE(pic_imageWithData(bytes("RIFFabcdWEBPVP8 "))); // no WebP decoder here
}

TEST(AnimatedGifTest, OneFrameIsAStillImageAtScaleOne) {
    ScreenScale screen(2);
    // With a single frame the delay of 0.5 s is dropped and the scale stays 1 on this double-scale
    // screen, unlike the frames of an animation.
    auto still = pic_animatedGIFWithData(makeGif(4, 2, framesWithDelays({ 50 })));
    ASSERT_TRUE(still);
    EXPECT_FALSE(still->isAnimated());
    EXPECT_EQ(still->scale(), 1);
    EXPECT_EQ(still->size(), (ui::Size { 4, 2 }));
    EXPECT_FALSE(pic_animatedGIFWithData({}));
    // A header without any frame counts as undecodable, not as an empty animation.
    EXPECT_FALSE(pic_animatedGIFWithData(bytes("GIF89a")));
}

TEST(AnimatedGifTest, DurationRule) {
    ScreenScale screen(3);
    struct Case {
        std::vector<std::optional<int>> centiseconds;
        double duration;
    } cases[] = {
        { std::vector<std::optional<int>>(10, 0), 1.0 }, // each frame of no delay counts 0.1 s
        { { 1, 1 }, 0.2 },                               // 0.01 s counts 0.1 s
        { { 2, 2 }, 0.04 },                              // 0.02 s stays
        { { 50, 25, 25 }, 1.0 },
        { { std::nullopt, 30 }, 0.4 }, // a frame without a control block lasts 0.1 s
    };
    for (const auto& c : cases) {
        std::vector<GifFrameSpec> frames;
        for (size_t i = 0; i < c.centiseconds.size(); ++i) {
            frames.push_back(solidGifFrame(4, 2, uint8_t(i % 4), c.centiseconds[i]));
        }
        auto image = pic_animatedGIFWithData(makeGif(4, 2, frames));
        ASSERT_TRUE(image);
        ASSERT_TRUE(image->isAnimated());
        EXPECT_EQ(image->frames().size(), c.centiseconds.size());
        EXPECT_NEAR(image->duration(), c.duration, 1e-6);
        // Frames are made at the screen's scale.
        EXPECT_EQ(image->frames()[0]->scale(), 3);
        // The frame has 4 x 2 pixels, and at three pixels to a point that is 4 / 3 by 2 / 3
        // points.
        EXPECT_EQ(image->frames()[0]->size(), (ui::Size { 4.0 / 3, 2.0 / 3 }));
    }
}

TEST(AnimatedGifTest, FrameDurationTable) {
    auto source = ui::ImageSource::create(makeGif(4, 2, framesWithDelays({ 0, 1, 2, 10, 150, std::nullopt })));
    ASSERT_TRUE(source);
    // Delays are stored in hundredths of a second, so 150 becomes 1.5 s. The values 0 and 1 and
    // the missing control block all come out as 0.1 s.
    float expected[] = { 0.1f, 0.1f, 0.02f, 0.1f, 1.5f, 0.1f };
    for (size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_FLOAT_EQ(pic_frameDurationAtIndex(i, *source), expected[i]) << i;
    }
    EXPECT_FLOAT_EQ(pic_frameDurationAtIndex(99, *source), 0.1f); // no properties
}

TEST(AnimatedGifTest, NamedPrefersTheDoubleScaleResource) {
    Resources resources;
    // The files differ in their number of frames, so the count tells which one was loaded: 3 for
    // the double-scale file, 2 for the plain one.
    resources.add("loading@2x.gif", makeGif(4, 2, framesWithDelays({ 10, 10, 10 })));
    resources.add("loading.gif", makeGif(4, 2, framesWithDelays({ 10, 10 })));
    resources.add("plain.gif", makeGif(4, 2, framesWithDelays({ 10, 10 })));
    resources.add("fallback.png", makePng(2, 2, [](int, int) { return kRed; }));
    {
        ScreenScale screen(2);
        auto doubled = pic_animatedGIFNamed("loading");
        ASSERT_TRUE(doubled);
        EXPECT_EQ(doubled->frames().size(), 3u);
        // There is no double-scale file of this name, so the plain one is used even on a screen of
        // scale 2.
        auto plain = pic_animatedGIFNamed("plain");
        ASSERT_TRUE(plain);
        EXPECT_EQ(plain->frames().size(), 2u);
        // Without any GIF of that name the ordinary image lookup takes over and finds the still
        // PNG. A name that matches nothing gives null.
        auto fallback = pic_animatedGIFNamed("fallback");
        ASSERT_TRUE(fallback);
        EXPECT_FALSE(fallback->isAnimated());
        EXPECT_FALSE(pic_animatedGIFNamed("absent"));
    }
    // The guard above has ended with its block. At scale 1 the plain file wins, although the
    // double-scale one is there too.
    ScreenScale screen(1);
    auto single = pic_animatedGIFNamed("loading");
    ASSERT_TRUE(single);
    EXPECT_EQ(single->frames().size(), 2u);
}

TEST(AnimatedGifTest, ScalingAndCroppingFillsAndCentres) {
    ScreenScale screen(2);
    auto animation = halvesAnimation(1);
    // 100 x 50 to 50 x 50: scale factor 1, drawn at 100 x 50 from x = -25, so the middle
    // of the image shows: red on the left half, blue on the right.
    auto cropped = pic_animatedImageByScalingAndCroppingToSize(animation, { 50, 50 });
    ASSERT_TRUE(cropped);
    ASSERT_EQ(cropped->frames().size(), 2u);
    EXPECT_EQ(cropped->duration(), 0.4);
    for (const auto& frame : cropped->frames()) {
        EXPECT_EQ(frame->size(), (ui::Size { 50, 50 }));
        EXPECT_EQ(frame->scale(), 2);
        // At scale 2 the 50 x 50 point frame has 100 x 100 pixels, so points are doubled to find
        // their pixel, and row 99 is the last.
        const ui::Bitmap& pixels = *frame->bitmap();
        EXPECT_EQ(pixelAt(pixels, 2 * 20, 50), kRed);  // point 20 = image x 45
        EXPECT_EQ(pixelAt(pixels, 2 * 30, 50), kBlue); // point 30 = image x 55
        EXPECT_EQ(pixelAt(pixels, 2 * 24, 99), kRed);  // the whole height is covered
    }

    // Wider than tall: height fills, the width is cropped; taller: y moves up.
    auto tall = pic_animatedImageByScalingAndCroppingToSize(animation, { 100, 100 });
    EXPECT_EQ(pixelAt(*tall->frames()[0]->bitmap(), 2 * 40, 100), kRed);  // image x 70 of 200 wide
    EXPECT_EQ(pixelAt(*tall->frames()[0]->bitmap(), 2 * 60, 100), kBlue); // image x 110
    // Here the ratios are 2 and 0.4. The image is drawn at 200 x 100 from y = -40, so the full
    // width shows and the middle 20 points of the height remain.
    auto flat = pic_animatedImageByScalingAndCroppingToSize(animation, { 200, 20 });
    EXPECT_EQ(flat->frames()[0]->size(), (ui::Size { 200, 20 }));
    EXPECT_EQ(pixelAt(*flat->frames()[0]->bitmap(), 2 * 90, 20), kRed);   // image x 45
    EXPECT_EQ(pixelAt(*flat->frames()[0]->bitmap(), 2 * 110, 20), kBlue); // image x 55

    // The same size and the zero size give the image itself.
    EXPECT_EQ(pic_animatedImageByScalingAndCroppingToSize(animation, { 100, 50 }), animation);
    EXPECT_EQ(pic_animatedImageByScalingAndCroppingToSize(animation, { 0, 0 }), animation);
    // Sizes with one empty side cannot be drawn: the image stays.
    EXPECT_EQ(pic_animatedImageByScalingAndCroppingToSize(animation, { 0, 50 }), animation);
    EXPECT_FALSE(pic_animatedImageByScalingAndCroppingToSize(nullptr, { 10, 10 }));

    // A still image is cropped as its one frame and stays still.
    auto still = animation->frames()[0];
    auto stillCropped = pic_animatedImageByScalingAndCroppingToSize(still, { 50, 50 });
    ASSERT_TRUE(stillCropped);
    EXPECT_FALSE(stillCropped->isAnimated());
    EXPECT_EQ(stillCropped->size(), (ui::Size { 50, 50 }));
    EXPECT_EQ(pixelAt(*stillCropped->bitmap(), 2 * 30, 50), kBlue);
}

TEST(ForceDecodeTest, OpaqueImagesAreRedrawnOthersStay) {
    auto jpeg = ui::Image::fromData(makeJpeg(
        12, 6, [](int x, int) { return x < 6 ? kRed : kBlue; }, 6));
    // The scale is changed so that the test can see it carried over: a redraw that forgot the
    // labels would give scale 1 and orientation Up.
    auto photo = jpeg->withScale(2, jpeg->orientation());
    auto decoded = decodedImageWithImage(photo);
    ASSERT_TRUE(decoded);
    EXPECT_NE(decoded, photo);
    EXPECT_EQ(decoded->bitmap()->alphaInfo, ui::AlphaInfo::PremultipliedFirst);
    EXPECT_EQ(int(decoded->bitmap()->alphaInfo), 2);
    // The bitmap keeps its stored 12 x 6 pixels. The turn stays a label for drawing and is not
    // baked into the pixels, or the image would be turned twice.
    EXPECT_EQ(decoded->bitmap()->width, 12);
    EXPECT_EQ(decoded->bitmap()->height, 6);
    EXPECT_EQ(decoded->scale(), 2);
    EXPECT_EQ(decoded->orientation(), ImageOrientation::Right);
    // JPEG is lossy, so the colour is compared with a tolerance; the PNG tests can ask for the
    // exact value.
    EXPECT_TRUE(near(pixelAt(*decoded->bitmap(), 1, 1), kRed));

    // Grey and palette sources come out as RGB.
    auto gray = ui::Image::fromData(makeJpeg(
        4, 4, [](int, int) { return kWhite; }, 0, ExifByteOrder::Big, true));
    EXPECT_EQ(decodedImageWithImage(gray)->bitmap()->colorModel, ui::ColorModel::Rgb);
    auto palette = ui::Image::fromData(makePng(
        4, 4, [](int, int) { return kGreen; }, PngKind::Palette));
    EXPECT_EQ(decodedImageWithImage(palette)->bitmap()->alphaInfo, ui::AlphaInfo::PremultipliedFirst);

    auto withAlpha = ui::Image::fromData(makePng(4, 4, [](int, int) { return Rgba { 1, 2, 3, 100 }; }));
    // An image with alpha is handed back as the same object, and so is an animation, whose frames
    // would be lost in a redraw to one bitmap.
    EXPECT_EQ(decodedImageWithImage(withAlpha), withAlpha);
    auto animation = halvesAnimation(1);
    EXPECT_EQ(decodedImageWithImage(animation), animation);
    EXPECT_FALSE(decodedImageWithImage(nullptr));
}

TEST(ForceDecodeTest, OneStepDecodeGivesWhatTheSeparateStepsGive) {
    // Decoded straight into the bitmap that is kept, the picture must be the one that
    // decoding, rescaling and force-decoding one after another make: same labels, same
    // bytes (alpha included), same scale and orientation.
    auto noisy = [](int x, int y) { return Rgba { uint8_t(x * 37), uint8_t(y * 91), uint8_t(x * y), 255 }; };
    fnd::Data cutJpeg = makeJpeg(16, 16, noisy);
    // With half its bytes gone the picture may decode in part or not at all. The test fixes no
    // outcome and asks just that both ways give the same one.
    cutJpeg.resize(cutJpeg.size() / 2);
    struct Case {
        const char* name;
        fnd::Data data;
        std::string key;
    };
    const Case cases[] = {
        { "JPEG", makeJpeg(13, 7, noisy), "http://h/photo.jpg" },
        { "JPEG turned by EXIF, key at 3x", makeJpeg(12, 6, noisy, 6), "http://h/photo@3x.jpg" },
        { "grey JPEG", makeJpeg(9, 9, noisy, 0, ExifByteOrder::Big, true), "http://h/grey.jpg" },
        { "opaque PNG", makePng(7, 5, noisy, PngKind::Rgb), "http://h/a@2x.png" },
        { "grey PNG", makePng(7, 5, noisy, PngKind::Gray), "http://h/g.png" },
        { "palette PNG", makePng(7, 5, noisy, PngKind::Palette), "http://h/p.png" },
        { "PNG with alpha",
          makePng(7, 5,
                  [](int x, int) {
                      return Rgba { 9, 8, 7, uint8_t(x * 30) };
                  }),
          "k" },
        { "one-frame GIF", makeGif(4, 2, { solidGifFrame(4, 2, 1, 10) }), "http://h/one.gif" },
        { "animated GIF", makeGif(4, 2, { solidGifFrame(4, 2, 1, 10), solidGifFrame(4, 2, 2, 10) }), "x.gif" },
        { "JPEG cut short", cutJpeg, "http://h/cut.jpg" },
        { "no image", bytes("<html>no</html>"), "http://h/x.png" },
        { "nothing", fnd::Data(), "http://h/none.png" },
    };
    ScreenScale screen(2);
    for (const auto& c : cases) {
        for (bool decompress : { true, false }) {
            SCOPED_TRACE(std::string(c.name) + (decompress ? ", force-decoded" : ", as decoded"));
            // The expected image takes the long way: decode, then set the scale from the key, then
            // redraw if asked. Null passes through these steps, so undecodable data needs no case
            // of its own.
            auto expected = PicImageWithKeyScale(c.key, pic_imageWithData(c.data));
            if (decompress) {
                expected = decodedImageWithImage(expected);
            }
            auto got = PicDecodedImageWithData(c.data, c.key, decompress);
            // Both must be null or neither. This has to stop the test on a mismatch, since the
            // comparisons below read through both pointers.
            ASSERT_EQ(got != nullptr, expected != nullptr);
            if (!got) {
                continue;
            }
            EXPECT_EQ(got->scale(), expected->scale());
            EXPECT_EQ(got->orientation(), expected->orientation());
            EXPECT_EQ(got->isAnimated(), expected->isAnimated());
            EXPECT_EQ(got->frames().size(), expected->frames().size());
            const ui::Bitmap& a = *got->bitmap();
            const ui::Bitmap& b = *expected->bitmap();
            EXPECT_EQ(a.alphaInfo, b.alphaInfo);
            EXPECT_EQ(a.colorModel, b.colorModel);
            EXPECT_EQ(a.bitsPerComponent, b.bitsPerComponent);
            EXPECT_EQ(a.width, b.width);
            EXPECT_EQ(a.height, b.height);
            // Comparing inside EXPECT_TRUE keeps a failure from printing both pixel buffers in
            // full.
            EXPECT_TRUE(a.pixels == b.pixels) << "the bytes differ";
        }
    }
}

TEST(ImageKeyScaleTest, ScaleFromTheKey) {
    auto image = ui::Image::fromData(makePng(12, 6, [](int, int) { return kRed; }));
    // A marker counts only in a key of at least 8 characters and with its dot; otherwise the
    // screen's scale is used. In the rows where a marker decides, the screen has a different
    // scale, so the right answer cannot come from the fallback. "@3x." wins over "@2x." whichever
    // stands first.
    struct Case {
        std::string key;
        double screen;
        double scale;
    } cases[] = {
        { "a@2x.png", 1, 2 }, // exactly 8 characters
        { "a@3x.png", 1, 3 },
        { "http://host/img@2x.png", 3, 2 },
        { "http://host/img@3x.png", 2, 3 },
        { "x@2x.@3x.png", 1, 3 }, // 3 wins
        { "@3x.@2x.", 1, 3 },
        { "b@2x.pn", 3, 3 }, // 7 characters: the screen's scale
        { "@3x.gif", 1, 1 },
        { "http://host/img.png", 2, 2 },
        { "http://host/img@2x", 3, 3 },  // no dot after the marker
        { "流量流量流量@2x.png", 1, 2 }, // counted in characters
        { "", 2, 2 },
    };
    for (const auto& c : cases) {
        ScreenScale screen(c.screen);
        auto scaled = PicImageWithKeyScale(c.key, image);
        ASSERT_TRUE(scaled) << c.key;
        EXPECT_EQ(scaled->scale(), c.scale) << c.key << " on a screen of scale " << c.screen;
        // The bitmap is the same object: rescaling changes the label and copies no pixels. The
        // size in points follows from it, so 12 pixels at scale 3 are 4 points.
        EXPECT_EQ(scaled->bitmap(), image->bitmap());
        EXPECT_EQ(scaled->size(), (ui::Size { 12 / c.scale, 6 / c.scale }));
    }

    ScreenScale screen(2);
    auto turned = image->withScale(1, ImageOrientation::Left);
    // Setting the scale must carry over a turn that the image already has.
    EXPECT_EQ(PicImageWithKeyScale("photo@3x.jpg", turned)->orientation(), ImageOrientation::Left);

    auto animation = halvesAnimation(1);
    auto scaledAnimation = PicImageWithKeyScale("spinner@3x.gif", animation);
    ASSERT_TRUE(scaledAnimation);
    ASSERT_EQ(scaledAnimation->frames().size(), 2u);
    // The frames carry the new scale themselves, so the last one is checked too, while the
    // duration is left as it was.
    EXPECT_EQ(scaledAnimation->frames()[1]->scale(), 3);
    EXPECT_EQ(scaledAnimation->duration(), 0.4);
    EXPECT_FALSE(PicImageWithKeyScale("a@2x.png", nullptr));
}
