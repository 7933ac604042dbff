/*
 * Checks what an image view shows and where. Placement is tested by drawing into a recording
 * context and reading back the image command; the choice of image, whether normal, highlighted or
 * a frame of a sequence, is tested through currentImage(). Sequences run on the virtual clock, so
 * a frame follows exactly from the time advanced.
 */
#include "platform/ui/ImageView.h"

#include "platform/ui/Image.h"
#include "tests/ui_views/UiFixture.h"

using namespace ui;

namespace {

using ImageViewTest = uitest::UiFixture;

// Returns the first image command, or null if there is none. The pointer leads into the context's
// command list, so the context has to outlive it and must not be drawn into meanwhile.
const draw::DrawImage* findImage(const DrawingContext& context) {
    for (const auto& c : context.commands()) {
        if (auto d = std::get_if<draw::DrawImage>(&c)) {
            return d;
        }
    }
    return nullptr;
}

} // namespace

TEST_F(ImageViewTest, ContentModesPlaceTheImage) {
    struct Case {
        ContentMode mode;
        Rect expected; // a 100 x 50 image in a 200 x 200 view
    };
    // Fitting scales by the smaller ratio, min(200 / 100, 200 / 50) = 2, giving 200 x 100 with
    // (200 - 100) / 2 = 50 above. Filling takes the larger, 4, giving 400 x 200 that starts at
    // (200 - 400) / 2 = -100. The modes from Center on keep 100 x 50 and only move it.
    const Case cases[] = {
        { ContentMode::ScaleToFill, { 0, 0, 200, 200 } },
        { ContentMode::ScaleAspectFit, { 0, 50, 200, 100 } },
        { ContentMode::ScaleAspectFill, { -100, 0, 400, 200 } },
        { ContentMode::Center, { 50, 75, 100, 50 } },
        { ContentMode::Top, { 50, 0, 100, 50 } },
        { ContentMode::Bottom, { 50, 150, 100, 50 } },
        { ContentMode::Left, { 0, 75, 100, 50 } },
        { ContentMode::Right, { 100, 75, 100, 50 } },
        { ContentMode::TopLeft, { 0, 0, 100, 50 } },
        { ContentMode::BottomRight, { 100, 150, 100, 50 } },
    };
    auto image = Image::withColor(Color::redColor(), { 100, 50 });
    auto view = ImageView::make(Rect { 0, 0, 200, 200 });
    view->setImage(image);
    for (const auto& c : cases) {
        view->setContentMode(c.mode);
        // A new context for each mode, since findImage would otherwise return the command of the
        // first one.
        DrawingContext context(view->bounds());
        view->draw(context);
        const draw::DrawImage* drawn = findImage(context);
        ASSERT_TRUE(drawn);
        EXPECT_EQ(drawn->rect, c.expected) << static_cast<int>(c.mode);
    }
}

TEST_F(ImageViewTest, SizesItselfAndSwitchesToTheHighlightedImage) {
    auto image = Image::withColor(Color::redColor(), { 18, 18 });
    auto view = ImageView::make(image);
    EXPECT_EQ(view->frame(), Rect(0, 0, 18, 18));
    EXPECT_EQ(view->intrinsicContentSize(), Size({ 18, 18 }));
    EXPECT_FALSE(view->isUserInteractionEnabled());
    // Without an image there is no size to report, on either axis.
    EXPECT_EQ(ImageView::make()->intrinsicContentSize(), Size({ kNoIntrinsicMetric, kNoIntrinsicMetric }));

    auto lit = Image::withColor(Color::whiteColor(), { 9, 9 });
    view->setHighlightedImage(lit);
    // Setting a highlighted image changes nothing until the view is highlighted.
    EXPECT_EQ(view->currentImage(), image);
    view->setHighlighted(true);
    EXPECT_EQ(view->currentImage(), lit);

    // Template images take the tint.
    view->setHighlighted(false);
    view->setImage(image->withRenderingMode(RenderingMode::AlwaysTemplate));
    view->setTintColor(Color::redColor());
    DrawingContext context(view->bounds());
    view->draw(context);
    ASSERT_TRUE(findImage(context));
    EXPECT_EQ(findImage(context)->tint, Color::redColor());
}

// Four images in 1.0 s show for 0.25 s each. The checks fall at 0.3 s (second image), 0.8 s
// (fourth) and 1.1 s, which is 0.1 s into the second pass and so the first again.
TEST_F(ImageViewTest, PlaysImageSequencesOnTheClock) {
    std::vector<std::shared_ptr<const Image>> frames;
    for (int i = 0; i < 4; ++i) {
        frames.push_back(Image::withColor(Color::white(i / 4.0), { 10, 10 }));
    }
    auto view = ImageView::make(Rect { 0, 0, 10, 10 });
    root->addSubview(view);
    view->setAnimationImages(frames);
    view->setAnimationDuration(1.0);
    view->setAnimationRepeatCount(2);
    EXPECT_EQ(view->currentImage(), nullptr) << "not playing yet";
    view->startAnimating();
    EXPECT_TRUE(view->isAnimating());
    EXPECT_EQ(view->currentImage(), frames[0]);
    driver.advance(0.3);
    EXPECT_EQ(view->currentImage(), frames[1]);
    driver.advance(0.5);
    EXPECT_EQ(view->currentImage(), frames[3]);
    driver.advance(0.3);
    EXPECT_EQ(view->currentImage(), frames[0]) << "second pass";
    ASSERT_TRUE(view->drawing());
    // Reaches 2.1 s, past the end of the second pass at 2.0 s.
    driver.advance(1.0);
    EXPECT_FALSE(view->isAnimating()) << "stops after two passes";
    view->stopAnimating();

    // An animated image plays by itself.
    std::vector<std::shared_ptr<Image>> gifFrames;
    for (int i = 0; i < 2; ++i) {
        gifFrames.push_back(Image::withColor(Color::white(i / 2.0), { 10, 10 }));
    }
    // Two images share 0.2 s, 0.1 s each: 0.15 s shows the second, and 0.25 s is 0.05 s into the
    // next round, the first again.
    auto animated = Image::animated(gifFrames, 0.2);
    // No startAnimating here: the image's own frames run from now on, and the stopped sequence,
    // still set on the view, does not hide them.
    view->setImage(animated);
    EXPECT_EQ(view->currentImage(), gifFrames[0]);
    driver.advance(0.15);
    EXPECT_EQ(view->currentImage(), gifFrames[1]);
    driver.advance(0.1);
    EXPECT_EQ(view->currentImage(), gifFrames[0]);
}
