/*
 * Checks the free helper functions that popups are built from: packed colours, text cut to a
 * length, stretchable one-colour images, buttons tied to a target, and views spread at equal gaps.
 * The first three are plain calls whose results are compared. Buttons and spreading need the
 * fixture, because touches must travel through a root view and constraints must be laid out before
 * frames can be read.
 */
#include "tests/ui_hud/HudFixture.h"

#include "ui/hud/PwPopupCategory.h"
#include "ui/layout/LayViewAdditions.h"

using namespace ui;

namespace {

class PwPopupCategoryTest : public hudtest::HudFixture {};

} // namespace

TEST(PwPopupCategory, ColorsComeFromPackedRgba) {
    // The bytes run red, green, blue, alpha from the high end down, so 0x7F in the lowest byte
    // gives black at 127 / 255 opacity.
    EXPECT_EQ(pw_colorWithHex(0x0000007F), Color::rgb(0, 0, 0, 127 / 255.0));
    EXPECT_EQ(pw_colorWithHex(0xE76153FF), Color::rgb(231 / 255.0, 97 / 255.0, 83 / 255.0, 1));
    EXPECT_EQ(pw_colorWithHex(0xAB'E76153FFull), pw_colorWithHex(0xE76153FF)) << "bits above 32 are ignored";
}

TEST(PwPopupCategory, TruncationNeverSplitsACharacter) {
    struct Case {
        const char* text;
        size_t limit;
        const char* expected;
    };
    // Limits count UTF-16 units, and a character that does not fit whole is dropped. The thumb and
    // its skin tone take 4 units, so a limit of 3 leaves nothing; the family takes 2 + 1 + 2 + 1 +
    // 2 = 8 and just fits. The accented literal is written in two pieces because a hex escape
    // would otherwise swallow the following "e".
    const Case cases[] = {
        { "ab😀", 3, "ab" },   // an emoji is two UTF-16 units
        { "ab😀", 4, "ab😀" },  // exactly the length
        { "ab😀", 40, "ab😀" }, // more than the length
        { "e\xCC\x81"
          "e\xCC\x81",
          3, "e\xCC\x81" },                                 // a letter and its accent stay together
        { "👍🏽x", 3, "" },                             // an emoji and its skin tone are one character
        { "👨‍👩‍👧x", 8, "👨‍👩‍👧" }, // joined emoji are one character
        { "流量钱包", 2, "流量" },
        { "", 3, "" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pw_truncateByCharLength(c.text, c.limit), c.expected) << c.text << " to " << c.limit;
    }
}

TEST(PwPopupCategory, OneColourImagesStretchAboutTheirMiddle) {
    auto image = pw_imageWithColor(pw_colorWithHex(0xEFEDE7FF));
    EXPECT_EQ(image->size(), (Size { 4, 4 }));
    EXPECT_EQ(image->capInsets(), (EdgeInsets { 1.5, 1.5, 1.5, 1.5 }));
    auto wide = pw_imageWithColor(Color::black(), { 9, 2 });
    // Both insets are (side - 1) / 2, here 4 across and 0.5 down, which leaves one point in the
    // middle to stretch.
    EXPECT_EQ(wide->capInsets(), (EdgeInsets { 0.5, 4, 0.5, 4 }));
}

TEST_F(PwPopupCategoryTest, ButtonsActOnATouchUpInsideOnlyAndTouchAlone) {
    auto owner = std::make_shared<int>(0);
    int taps = 0;
    auto button = pw_buttonWithTarget(owner, [&](Control&) { ++taps; });
    button->setFrame({ 50, 50, 100, 40 });
    root->addSubview(button);
    EXPECT_EQ(button->buttonType(), ButtonType::Custom);
    EXPECT_TRUE(button->isExclusiveTouch());
    button->sendActionsForControlEvents(kControlEventTouchDown | kControlEventTouchUpOutside);
    EXPECT_EQ(taps, 0);
    ASSERT_TRUE(driver.tap(*button));
    EXPECT_EQ(taps, 1);
    // Dropping the last reference to the target must silence the button, though the button itself
    // stays on screen and still takes the tap.
    owner.reset();
    ASSERT_TRUE(driver.tap(*button));
    EXPECT_EQ(taps, 1) << "the action lives only as long as its target";
}

TEST_F(PwPopupCategoryTest, DistributedViewsStandAtEqualGaps) {
    for (bool horizontal : { true, false }) {
        auto container = View::make({ 0, 0, 300, 300 });
        root->addSubview(container);
        std::vector<std::shared_ptr<View>> views;
        for (int i = 0; i < 3; ++i) {
            auto view = View::make();
            container->addSubview(view);
            lay_makeConstraints(view, [&](LayConstraintMaker& make) {
                make.size().equalTo(Size { 30, 30 });
                (horizontal ? make.centerY() : make.centerX()).equalTo(container);
            });
            views.push_back(view);
        }
        if (horizontal) {
            pw_distributeSpacingHorizontallyWith(container, views);
        } else {
            pw_distributeSpacingVerticallyWith(container, views);
        }
        driver.settle();
        // Three views of 30 leave 210 of the 300 points, shared by four gaps of 52.5. The starts
        // are therefore 52.5, then 52.5 + 30 + 52.5 = 135, then 217.5.
        const double expected[] = { 52.5, 135, 217.5 };
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_DOUBLE_EQ(horizontal ? views[i]->frame().x() : views[i]->frame().y(), expected[i]);
        }
        container->removeFromSuperview();
    }
    auto empty = View::make();
    pw_distributeSpacingHorizontallyWith(empty, {});
    EXPECT_TRUE(empty->subviews().empty());
}
