#include "platform/ui/Label.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/VisualEffectView.h"
#include "tests/ui_render/RenderFixture.h"

#include <algorithm>
#include <cstdlib>
#include <functional>

using namespace ui;

namespace rendertest {

namespace {

class BackdropBlurTest : public RenderFixture {
protected:
    void SetUp() override {
        RenderFixture::SetUp();
        // Sharp red and blue bands every 20 points, and a glass pane over them.
        for (int i = 0; i < 12; ++i) {
            auto band = View::make({ 0, 100 + i * 20.0, 375, 20 });
            band->setBackgroundColor(i % 2 ? Color::rgb(0, 0, 1) : Color::rgb(1, 0, 0));
            root->addSubview(band);
        }
        behind = Label::make({ 60, 150, 200, 30 });
        behind->setText("余额 120 岚币");
        root->addSubview(behind);
        glass = VisualEffectView::make(BlurEffectStyle::Light, { 40, 140, 200, 120 });
        glass->layer().setCornerRadius(16);
        root->addSubview(glass);
        front = Label::make({ 50, 200, 150, 24 });
        front->setText("加载中...");
        root->addSubview(front);
        driver.settle();
    }
    static int red(const Image& image, double x, double y) { return int(pixelAt(image, int(x * 2), int(y * 2)) >> 24); }

    std::shared_ptr<Label> behind;
    std::shared_ptr<VisualEffectView> glass;
    std::shared_ptr<Label> front;
};

} // namespace

TEST_F(BackdropBlurTest, TheGlassSoftensWhatIsBehindWithinItsRoundedBounds) {
    auto image = renderScreen();
    // The band edge at y = 240: sharp beside the glass, soft under it.
    EXPECT_GT(std::abs(red(*image, 300, 238) - red(*image, 300, 242)), 200);
    EXPECT_LT(std::abs(red(*image, 120, 238) - red(*image, 120, 242)), 60);
    // The rounded corner shows the band unblurred and untinted.
    EXPECT_EQ(pixelAt(*image, 80 + 1, 280 + 1), pixelAt(*image, 20, 280 + 1));
    // A sibling in front stays sharp: its black text is drawn over the glass, not blurred.
    int darkest = 255;
    const Rect text = front->frame();
    const std::vector<uint8_t> pixels = premultipliedPixels(*image);
    for (int y = int(text.y() * 2); y < int(text.maxY() * 2); ++y) {
        for (int x = int(text.x() * 2); x < int(text.maxX() * 2); ++x) {
            const uint8_t* p = &pixels[(size_t(y) * 750 + size_t(x)) * 4];
            darkest = std::min(darkest, int(std::max({ p[0], p[1], p[2] })));
        }
    }
    EXPECT_LT(darkest, 40);
}

TEST_F(BackdropBlurTest, ChangesNearTheGlassRepaintWhatItReads) {
    Renderer renderer(1);
    renderer.render();
    Renderer full(1);
    const std::vector<std::pair<const char*, std::function<void()>>> changes {
        { "text behind the glass", [&] { behind->setText("余额 95 岚币"); } },
        { "a band just outside the glass", [&] { root->subviews()[1]->setBackgroundColor(Color::rgb(0, 1, 0)); } },
        { "text in front of the glass", [&] { front->setText("上传中"); } },
        { "the glass moves",
          [&] {
              glass->setFrame({ 60, 150, 200, 120 });
          } },
        { "the glass fades", [&] { glass->setAlpha(0.5); } },
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        change();
        driver.settle();
        ASSERT_FALSE(renderer.render().empty());
        full.invalidate();
        full.render();
        EXPECT_TRUE(renderer.image()->bitmap()->pixels == full.image()->bitmap()->pixels)
            << "the frame differs from a full repaint";
    }
}

TEST_F(BackdropBlurTest, GlassInAFadedGroupBlursWhatTheGroupCovers) {
    glass->removeFromSuperview();
    auto card = View::make({ 20, 120, 300, 200 });
    card->setBackgroundColor(Color::rgb(0, 1, 0));
    card->setAlpha(0.5);
    auto inner = VisualEffectView::make(BlurEffectStyle::Light, { 20, 20, 200, 150 });
    card->addSubview(inner);
    root->addSubview(card);
    driver.settle();
    auto image = renderScreen();
    // Behind the glass lies the card's green over the bands; blurred and tinted white at
    // 0.3 that is 0.7 x 127.5 + 0.3 x 255 green, and the card shows it at half strength.
    const int greenUnder = int((pixelAt(*image, 2 * 120, 2 * 230) >> 16) & 0xFF);
    EXPECT_NEAR(greenUnder, 0.5 * (0.7 * 127.5 + 0.3 * 255), 12);
}

} // namespace rendertest
