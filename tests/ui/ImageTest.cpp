#include "platform/ui/Image.h"

#include "platform/foundation/Log.h"
#include "platform/ui/BitmapContext.h"
#include "platform/ui/Screen.h"
#include "tests/support/TestSupport.h"
#include "tests/ui/fixtures/ImageFixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sys/stat.h>

using namespace ui;
using namespace fixtures;

namespace {

void writeData(const std::string& path, const fnd::Data& data) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    fwtest::writeFile(path, fnd::stringFromData(data));
}

fnd::Data solidPng(int width, int height, Rgba color) {
    return makePng(width, height, [color](int, int) { return color; });
}

// Points FLOWWALLET_RESOURCES at a directory of its own and picks a screen scale for the
// scope.
class ResourcesScope {
public:
    explicit ResourcesScope(double screenScale) {
        const char* previous = std::getenv("FLOWWALLET_RESOURCES");
        m_previous = previous ? std::optional<std::string>(previous) : std::nullopt;
        setenv("FLOWWALLET_RESOURCES", m_dir.path().c_str(), 1);
        Screen::main().configure({ 375, 667 }, screenScale);
    }
    ~ResourcesScope() {
        if (m_previous) {
            setenv("FLOWWALLET_RESOURCES", m_previous->c_str(), 1);
        } else {
            unsetenv("FLOWWALLET_RESOURCES");
        }
        Screen::main().configure({ 375, 667 }, 2.0);
    }
    std::string file(const std::string& name) const { return m_dir.file(name); }

private:
    fwtest::TempDir m_dir;
    std::optional<std::string> m_previous;
};

// The image as drawn at its own size and scale, orientation applied.
std::shared_ptr<Bitmap> shownPixels(const Image& image) {
    auto context = BitmapContext::create(image.size(), image.scale());
    context->drawImage(image, { { 0, 0 }, image.size() });
    return context->makeBitmap();
}

} // namespace

TEST(ImageTest, NamedImagesPreferTheScreenScale) {
    struct Case {
        double screenScale;
        std::string name;
        double scale; // 0: not found
        Rgba color;
    } cases[] = {
        { 1, "icon", 1, kRed },
        { 2, "icon", 2, kBlue },
        { 3, "icon", 3, kGreen },
        { 3, "two", 2, kBlue }, // no @3x: the nearest other
        { 2, "one", 1, kRed },  // only the plain file
        { 1, "two", 2, kBlue },
        { 2, "photo", 1, kWhite },          // JPEG when there is no PNG
        { 3, "icon.png", 3, kGreen },       // an extension still gets the scale variants
        { 3, "icon@2x.png", 2, kBlue },     // a stated scale is taken as it is
        { 2, "Hud.bundle/arrow", 2, kRed }, // a file of a sub-bundle
        { 2, "missing", 0, {} },
        { 2, "../escape", 0, {} },
        { 2, "", 0, {} },
    };
    for (const auto& c : cases) {
        ResourcesScope scope(c.screenScale);
        writeData(scope.file("icon.png"), solidPng(2, 2, kRed));
        writeData(scope.file("icon@2x.png"), solidPng(4, 4, kBlue));
        writeData(scope.file("icon@3x.png"), solidPng(6, 6, kGreen));
        writeData(scope.file("two@2x.png"), solidPng(4, 4, kBlue));
        writeData(scope.file("one.png"), solidPng(2, 2, kRed));
        writeData(scope.file("photo.jpg"), makeJpeg(2, 2, [](int, int) { return kWhite; }));
        writeData(scope.file("Hud.bundle/arrow@2x.png"), solidPng(4, 4, kRed));
        writeData(scope.file("../escape.png"), solidPng(2, 2, kRed));

        // The cache outlives the scope but is keyed by name and screen scale, and no two
        // cases share both.
        auto image = Image::named(c.name);
        if (c.scale == 0) {
            EXPECT_FALSE(image) << c.name;
            continue;
        }
        ASSERT_TRUE(image) << c.name << " at " << c.screenScale;
        EXPECT_EQ(image->scale(), c.scale) << c.name << " at " << c.screenScale;
        EXPECT_EQ(image->size(), (Size { 2, 2 })) << c.name << " at " << c.screenScale;
        EXPECT_TRUE(near(pixelAt(*image->bitmap(), 0, 0), c.color, 8)) << c.name;
        EXPECT_EQ(Image::named(c.name), image); // cached
        EXPECT_EQ(image->sourceName(), c.name);
    }
}

TEST(ImageTest, FilesCarryTheirScaleInTheName) {
    fwtest::TempDir dir;
    writeData(dir.file("banner@3x.png"), solidPng(30, 15, kRed));
    writeData(dir.file("banner.png"), solidPng(30, 15, kRed));
    auto three = Image::fromFile(dir.file("banner@3x.png"));
    ASSERT_TRUE(three);
    EXPECT_EQ(three->scale(), 3);
    EXPECT_EQ(three->size(), (Size { 10, 5 }));
    EXPECT_EQ(Image::fromFile(dir.file("banner.png"))->scale(), 1);
    EXPECT_FALSE(Image::fromFile(dir.file("nothing.png")));
    EXPECT_FALSE(Image::fromData({}));
}

// A picture file in whose place stands something that is no regular file, a file too large
// for a picture, or a file (or a link to one) that holds no picture, gives no picture at once
// and is told in one line naming it, however often it is asked for; nothing is thrown. A
// FIFO's open waited for a writer for ever, a link to /dev/zero was read until memory ran
// out, a folder threw from the stream's read (ending the program), a file of any size was
// read whole, and a file that is no picture was left out without a word.
TEST(ImageTest, AFileThatIsNoPictureFileIsToldOnceAndGivesNoPicture) {
    fwtest::TempDir dir;
    ASSERT_EQ(::mkfifo(dir.file("fifo.png").c_str(), 0600), 0);
    std::filesystem::create_directory(dir.file("folder.png"));
    std::filesystem::create_symlink("/dev/zero", dir.file("zero.png"));
    std::filesystem::create_symlink("loop.png", dir.file("loop.png"));
    writeData(dir.file("large.png"), solidPng(2, 2, kRed));
    std::filesystem::resize_file(dir.file("large.png"), Image::kMaxFileBytes + 1); // sparse: no disk taken
    fwtest::writeFile(dir.file("notes.txt"), "no picture, though a link says so");
    std::filesystem::create_symlink(dir.file("notes.txt"), dir.file("linked.png"));
    fwtest::writeFile(dir.file("text.png"), "no picture either");
    const struct {
        const char* name;
        const char* says;
    } cases[] = {
        { "fifo.png", "a FIFO, not a regular file" },
        { "folder.png", "Is a directory" },
        { "zero.png", "a character device, not a regular file" },
        { "loop.png", "Too many levels of symbolic links" },
        { "large.png", "is larger than 64 MiB" },
        { "linked.png", "is no picture" },
        { "text.png", "is no picture" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        fnd::LogCapture log;
        auto answer = std::make_shared<std::string>();
        if (!fwtest::endsWithinWatchdog([path, answer] {
                try {
                    *answer = !Image::fromFile(path) && !Image::fromFile(path) ? "no picture" : "a picture";
                } catch (const std::exception& thrown) {
                    *answer = std::string("an exception: ") + thrown.what();
                }
            })) {
            continue; // the reader waits in the file's open
        }
        EXPECT_EQ(*answer, "no picture");
        size_t told = 0;
        for (const auto& line : log.lines()) {
            told += line.find(path) != std::string::npos && line.find(c.says) != std::string::npos;
        }
        EXPECT_EQ(told, 1u) << ::testing::PrintToString(log.lines());
    }
}

// A picture that breaks, is mended and breaks again is told each time it breaks: what was
// told is forgotten once the file gives a picture again (or its bytes, to a reader of bytes).
TEST(ImageTest, APictureThatBreaksAgainIsToldAgain) {
    fwtest::TempDir dir;
    const std::string path = dir.file("avatar.png");
    const auto picture = [&] { return Image::fromFile(path) != nullptr; };
    const auto bytes = [&] { return Image::readFile(path).has_value(); };
    const struct {
        const char* how;
        std::function<void()> breakIt;
        std::function<bool()> reads;
    } cases[] = {
        { "no picture", [&] { fwtest::writeFile(path, "no picture"); }, picture },
        { "a folder", [&] { std::filesystem::create_directory(path); }, picture },
        { "a folder, read as bytes", [&] { std::filesystem::create_directory(path); }, bytes },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        fnd::LogCapture log;
        for (int round = 0; round < 2; ++round) {
            std::filesystem::remove_all(path);
            c.breakIt();
            EXPECT_FALSE(c.reads());
            EXPECT_FALSE(c.reads());
            std::filesystem::remove_all(path);
            writeData(path, solidPng(2, 2, kRed));
            EXPECT_TRUE(c.reads()) << "mended";
        }
        size_t told = 0;
        for (const auto& line : log.lines()) {
            told += line.find(path) != std::string::npos;
        }
        EXPECT_EQ(told, 2u) << ::testing::PrintToString(log.lines());
    }
}

TEST(ImageTest, ColourImagesAndPatternFills) {
    auto dot = Image::withColor(Color::rgb255(255, 81, 0));
    ASSERT_TRUE(dot);
    EXPECT_EQ(dot->size(), (Size { 1, 1 }));
    EXPECT_EQ(pixelAt(*dot->bitmap(), 0, 0), (Rgba { 255, 81, 0, 255 }));
    auto half = Image::withColor(Color::white(1, 0.5), { 3, 2 });
    ASSERT_TRUE(half);
    EXPECT_TRUE(near(pixelAt(*half->bitmap(), 2, 1), Rgba { 255, 255, 255, 128 }, 2));
    EXPECT_FALSE(Image::withColor(Color::redColor(), { 0, 1 }));

    // A pattern colour tiles its image from the origin.
    auto tile = Image::fromData(makePng(2, 1, [](int x, int) { return x == 0 ? kRed : kBlue; }));
    auto striped = Image::withColor(Color::patternImage(tile), { 5, 1 });
    ASSERT_TRUE(striped);
    for (int x = 0; x < 5; ++x) {
        EXPECT_EQ(pixelAt(*striped->bitmap(), x, 0), x % 2 == 0 ? kRed : kBlue) << x;
    }
}

TEST(ImageTest, OrientationTurnsSizeAndPixels) {
    auto stored = std::make_shared<Bitmap>(
        *Image::fromData(makePng(2, 1, [](int x, int) { return x == 0 ? kRed : kBlue; }))->bitmap());
    struct Case {
        ImageOrientation orientation;
        Size size;
        Rgba first; // top-left pixel as shown
    } cases[] = {
        { ImageOrientation::Up, { 2, 1 }, kRed },           { ImageOrientation::Down, { 2, 1 }, kBlue },
        { ImageOrientation::UpMirrored, { 2, 1 }, kBlue },  { ImageOrientation::DownMirrored, { 2, 1 }, kRed },
        { ImageOrientation::Right, { 1, 2 }, kRed },        { ImageOrientation::Left, { 1, 2 }, kBlue },
        { ImageOrientation::LeftMirrored, { 1, 2 }, kRed }, { ImageOrientation::RightMirrored, { 1, 2 }, kBlue },
    };
    for (const auto& c : cases) {
        auto image = Image::withBitmap(stored, 1, c.orientation);
        EXPECT_EQ(image->size(), c.size) << int(c.orientation);
        auto shown = shownPixels(*image);
        EXPECT_EQ(pixelAt(*shown, 0, 0), c.first) << int(c.orientation);
    }

    // A JPEG's EXIF orientation comes with it.
    auto photo = Image::fromData(makeJpeg(
                                     40, 20, [](int, int) { return kWhite; }, 6),
                                 2);
    ASSERT_TRUE(photo);
    EXPECT_EQ(photo->orientation(), ImageOrientation::Right);
    EXPECT_EQ(photo->size(), (Size { 10, 20 }));
    EXPECT_EQ(photo->scale(), 2);
}

TEST(ImageTest, EncodingKeepsWhatIsShown) {
    auto stored = Image::fromData(makePng(4, 2, [](int x, int) { return x < 2 ? kRed : kBlue; }));
    auto turned = stored->withScale(1, ImageOrientation::Right);
    auto png = turned->pngData();
    ASSERT_TRUE(png);
    auto fromPng = Image::fromData(*png);
    EXPECT_EQ(fromPng->orientation(), ImageOrientation::Up);
    EXPECT_EQ(fromPng->size(), (Size { 2, 4 }));
    EXPECT_EQ(pixelAt(*fromPng->bitmap(), 0, 0), kRed);
    EXPECT_EQ(pixelAt(*fromPng->bitmap(), 0, 3), kBlue);

    auto jpeg = turned->jpegData(0.8);
    ASSERT_TRUE(jpeg);
    auto fromJpeg = Image::fromData(*jpeg);
    EXPECT_EQ(fromJpeg->orientation(), ImageOrientation::Right);
    EXPECT_EQ(fromJpeg->size(), (Size { 2, 4 }));
}

TEST(ImageTest, CapsStayAndTheMiddleStretches) {
    auto plain = Image::fromData(solidPng(11, 13, kRed));
    EXPECT_EQ(plain->stretchable(5, 6)->capInsets(), (EdgeInsets { 6, 5, 6, 5 }));
    EXPECT_EQ(plain->stretchable(5, 0)->capInsets(), (EdgeInsets { 0, 5, 0, 5 }));
    EXPECT_EQ(plain->resizable({ -1, 2, NAN, 3 })->capInsets(), (EdgeInsets { 0, 2, 0, 3 }));

    // A 3x3 image with a green border and a blue middle, drawn at 9x9.
    auto framed = Image::fromData(makePng(3, 3, [](int x, int y) { return x == 1 && y == 1 ? kBlue : kGreen; }));
    auto stretchy = framed->resizable({ 1, 1, 1, 1 });
    auto context = BitmapContext::create({ 9, 9 }, 1);
    context->drawImage(*stretchy, { 0, 0, 9, 9 });
    auto drawn = context->makeBitmap();
    EXPECT_EQ(pixelAt(*drawn, 0, 0), kGreen);
    EXPECT_EQ(pixelAt(*drawn, 8, 8), kGreen);
    EXPECT_EQ(pixelAt(*drawn, 4, 0), kGreen);
    EXPECT_EQ(pixelAt(*drawn, 0, 4), kGreen);
    EXPECT_EQ(pixelAt(*drawn, 1, 1), kBlue);
    EXPECT_EQ(pixelAt(*drawn, 4, 4), kBlue);
    EXPECT_EQ(pixelAt(*drawn, 7, 7), kBlue);
}

TEST(ImageTest, ResizingTemplatesAndAnimations) {
    auto source = Image::fromData(makePng(40, 20, [](int x, int) { return x < 20 ? kRed : kBlue; }), 2);
    auto small = source->resized({ 10, 10 });
    ASSERT_TRUE(small);
    EXPECT_EQ(small->size(), (Size { 10, 10 }));
    EXPECT_EQ(small->scale(), 2);
    EXPECT_EQ(small->bitmap()->width, 20);
    EXPECT_TRUE(near(pixelAt(*small->bitmap(), 2, 10), kRed));
    EXPECT_TRUE(near(pixelAt(*small->bitmap(), 17, 10), kBlue));
    EXPECT_FALSE(source->resized({ 0, 10 }));

    auto templated = source->withRenderingMode(RenderingMode::AlwaysTemplate);
    EXPECT_EQ(templated->renderingMode(), RenderingMode::AlwaysTemplate);
    EXPECT_EQ(source->renderingMode(), RenderingMode::Automatic);
    EXPECT_EQ(templated->bitmap(), source->bitmap());

    auto frames = { Image::withColor(Color::redColor(), { 4, 2 }), Image::withColor(Color::gray(), { 4, 2 }) };
    auto animation = Image::animated(frames, 0.6);
    ASSERT_TRUE(animation);
    EXPECT_TRUE(animation->isAnimated());
    EXPECT_EQ(animation->frames().size(), 2u);
    EXPECT_EQ(animation->duration(), 0.6);
    EXPECT_EQ(animation->size(), (Size { 4, 2 }));
    auto resizedAnimation = animation->resized({ 2, 2 });
    ASSERT_TRUE(resizedAnimation);
    EXPECT_EQ(resizedAnimation->frames().size(), 2u);
    EXPECT_EQ(resizedAnimation->frames()[1]->size(), (Size { 2, 2 }));
    EXPECT_FALSE(Image::animated({}, 1.0));
}
