/*
 * Checks pictures taken without a golden: a single view rendered on its own, and the PNG files
 * that the driver writes. Sizes and single pixels are compared exactly, then the failing cases: an
 * empty view and a path that can't be written.
 */
#include "platform/ui/Label.h"
#include "platform/ui/Renderer.h"
#include "tests/ui_render/RenderFixture.h"

using namespace ui;

namespace rendertest {

using ScreenshotTest = RenderFixture;

// A view on its own: its bounds at the origin whatever its place and transform, its
// alpha kept, transparent where nothing is drawn, at the scale asked for.
TEST_F(ScreenshotTest, AViewIsPicturedOnItsOwn) {
    auto card = View::make({ 100, 200, 50, 40 });
    card->setTransform(AffineTransform::rotation(0.5));
    card->setAlpha(0.5);
    auto corner = View::make({ 0, 0, 10, 10 });
    corner->setBackgroundColor(Color::rgb(1, 0, 0));
    card->addSubview(corner);
    root->addSubview(card);
    driver.settle();

    auto image = renderView(*card, 3);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->scale(), 3);
    // 50 x 40 points at scale 3. The rotation would widen the picture if it counted.
    EXPECT_EQ(image->bitmap()->width, 150);
    EXPECT_EQ(image->bitmap()->height, 120);
    // The red corner covers pixels 0 to 29 each way, so (5, 5) is well inside it and (100, 100)
    // outside. Half of 255 rounds to 0x80, in the red as in the alpha.
    EXPECT_EQ(pixelAt(*image, 5, 5), 0x80000080u) << "red at half alpha, premultiplied";
    EXPECT_EQ(pixelAt(*image, 100, 100), 0u) << "nothing drawn: transparent";
    EXPECT_FALSE(renderView(*View::make({ 0, 0, 0, 10 }))) << "an empty view has no picture";
}

TEST_F(ScreenshotTest, TheDriverWritesPngFiles) {
    fwtest::TempDir dir;
    auto label = Label::make({ 20, 20, 200, 30 });
    label->setText("截图");
    root->addSubview(label);

    ASSERT_TRUE(driver.screenshot(dir.file("screen.png"))) << driver.lastError();
    auto screen = Image::fromFile(dir.file("screen.png"));
    ASSERT_TRUE(screen);
    // The fixture's 375 x 667 points at 2x.
    EXPECT_EQ(screen->bitmap()->width, 750);
    EXPECT_EQ(screen->bitmap()->height, 1334);

    ASSERT_TRUE(driver.screenshot(*label, dir.file("label@2x.png"))) << driver.lastError();
    auto picture = Image::fromFile(dir.file("label@2x.png"));
    ASSERT_TRUE(picture);
    // The @2x in the name sets the scale on loading, so 400 x 60 pixels come back as 200 x 30
    // points.
    EXPECT_EQ(picture->size(), (Size { 200, 30 }));

    EXPECT_FALSE(driver.screenshot(dir.file("no/such/dir/screen.png")));
    EXPECT_NE(driver.lastError().find("cannot write"), std::string::npos) << driver.lastError();
}

} // namespace rendertest
