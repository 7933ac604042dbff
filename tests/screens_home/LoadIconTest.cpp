/*
 * Decodes the bundled load_cont_icon.gif and a freshly generated animation side by side and
 * requires the same frame count and the same pixels in each frame. The comparison is made on
 * decoded bitmaps, so the two files need not match byte for byte. The bundled bytes then go
 * through pic_animatedGIFWithData, which must report them as animated with the full running time.
 */
#include "tests/screens_home/LoadIconGif.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/ui/ImageSource.h"
#include "tests/support/TestSupport.h"
#include "ui/image/AnimatedGif.h"

#include <cstdlib>

namespace {

TEST(LoadIconTest, TheCommittedIconIsTheGeneratedAnimation) {
    fnd::Data generated = fwtest::makeLoadIconGif();
    // The returned optional holds a value when writing fails, so an empty one means success. The
    // comparison below still reads the bundle's copy, not this target.
    if (const char* target = std::getenv("FW_WRITE_LOAD_ICON")) {
        ASSERT_FALSE(fnd::FileManager::writeAtomically(target, generated).has_value());
    }
    auto path = fnd::Bundle::main().pathForResource("load_cont_icon.gif");
    ASSERT_TRUE(path.has_value());
    auto committed = fnd::FileManager::readFile(*path);
    ASSERT_TRUE(committed);

    auto ours = ui::ImageSource::create(*committed);
    auto fresh = ui::ImageSource::create(generated);
    ASSERT_TRUE(ours && fresh);
    ASSERT_EQ(ours->frameCount(), static_cast<size_t>(fwtest::kLoadIconFrames));
    ASSERT_EQ(fresh->frameCount(), ours->frameCount());
    for (size_t i = 0; i < ours->frameCount(); ++i) {
        SCOPED_TRACE(i);
        auto properties = ours->properties(i);
        ASSERT_TRUE(properties.has_value());
        EXPECT_EQ(properties->pixelWidth, fwtest::kLoadIconSide);
        // The constant counts hundredths of a second and the decoder answers in seconds; a frame
        // without a delay reads as 0.
        EXPECT_DOUBLE_EQ(properties->gifDelayTime.value_or(0), fwtest::kLoadIconDelayCentiseconds / 100.0);
        auto a = ours->frameBitmap(i);
        auto b = fresh->frameBitmap(i);
        ASSERT_TRUE(a && b);
        EXPECT_TRUE(a->pixels == b->pixels) << "frame pixels differ from the generator's";
    }
    // Consecutive frames differ: the picture moves.
    EXPECT_FALSE(ours->frameBitmap(0)->pixels == ours->frameBitmap(1)->pixels);

    auto image = pic_animatedGIFWithData(*committed);
    ASSERT_TRUE(image);
    EXPECT_TRUE(image->isAnimated());
    EXPECT_NEAR(image->duration(), fwtest::kLoadIconFrames * fwtest::kLoadIconDelayCentiseconds / 100.0, 1e-6);
}

} // namespace
