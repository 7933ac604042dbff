/*
 * Checks how a button picks title, colour and image for its current state, how it places icon and
 * title, and how taps reach its actions. The tests add buttons to the fixture's root view, set
 * values per state, and then read back both the button's own answers and what its label shows.
 * Button state is changed by real touches as well as by setters, so the label must follow either
 * way.
 */
#include "platform/ui/Button.h"

#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/TouchDispatcher.h"
#include "tests/ui_views/UiFixture.h"

using namespace ui;

namespace {

class ButtonTest : public uitest::UiFixture {
protected:
    // The root view shares ownership of the button, and the frame is in the root's coordinates.
    std::shared_ptr<Button> add(ButtonType type, Rect frame) {
        auto b = Button::make(type, frame);
        root->addSubview(b);
        return b;
    }
};

} // namespace

TEST_F(ButtonTest, PerStateValuesFallBackToNormal) {
    auto b = add(ButtonType::Custom, { 15, 204, 345, 50 });
    b->setTitle("确定", kControlStateNormal);
    b->setTitle("按下", kControlStateHighlighted);
    b->setTitleColor(Color::redColor(), kControlStateSelected);
    auto normal = Image::withColor(Color::rgb255(0xff, 0x67, 0x3f), { 1, 1 });
    auto pressed = Image::withColor(Color::rgb255(0xf7, 0x54, 0x29), { 1, 1 });
    b->setBackgroundImage(normal, kControlStateNormal);
    b->setBackgroundImage(pressed, kControlStateHighlighted);

    EXPECT_EQ(b->titleForState(kControlStateSelected), "确定");
    // The lookup goes straight from the exact combination to normal. Highlighted has its own title
    // "按下", yet highlighted with selected does not pick it up.
    EXPECT_EQ(b->titleForState(kControlStateHighlighted | kControlStateSelected), "确定")
        << "a combined state without its own value uses the normal one";
    EXPECT_EQ(b->titleColorForState(kControlStateNormal), Color::whiteColor()) << "custom buttons default to white";
    EXPECT_EQ(b->titleColorForState(kControlStateSelected), Color::redColor());
    EXPECT_EQ(b->currentBackgroundImage(), normal);

    // While the finger is down the highlighted values show.
    uint64_t id = window->touches().touchDown({ 100, 229 });
    EXPECT_TRUE(b->isHighlighted());
    EXPECT_EQ(b->currentTitle(), "按下");
    EXPECT_EQ(b->titleLabel().text(), "按下");
    EXPECT_EQ(b->currentBackgroundImage(), pressed);
    window->touches().touchUp(id, { 100, 229 });
    EXPECT_EQ(b->titleLabel().text(), "确定");

    // Selected has a colour of its own but no title, so the colour changes while the text stays
    // the normal one.
    b->setSelected(true);
    EXPECT_EQ(b->titleLabel().textColor(), Color::redColor());
    // Passing nullopt takes the state's own title away, so the lookup falls back to normal again.
    b->setTitle(std::nullopt, kControlStateHighlighted);
    EXPECT_EQ(b->titleForState(kControlStateHighlighted), "确定");
}

TEST_F(ButtonTest, SystemButtonsUseTheTint) {
    auto b = add(ButtonType::System, { 0, 0, 120, 36 });
    b->setTitle("立即体验", kControlStateNormal);
    EXPECT_EQ(b->currentTitleColor(), b->tintColor());
    // Set on the parent, not the button: the label must be recoloured although nothing on the
    // button itself was called.
    root->setTintColor(Color::redColor());
    EXPECT_EQ(b->titleLabel().textColor(), Color::redColor()) << "follows the inherited tint";
    EXPECT_LT(b->titleColorForState(kControlStateHighlighted).alpha, 1) << "dimmed while pressed";

    // Titled alone and then added, as a navigation bar makes its back button: the title
    // takes the tint of where the button goes.
    auto alone = Button::make(ButtonType::System, { 0, 40, 120, 36 });
    alone->setTitle("我的", kControlStateNormal);
    root->addSubview(alone);
    EXPECT_EQ(alone->titleLabel().textColor(), Color::redColor()) << "takes the tint where it is added";
    auto bar = View::make({ 0, 80, 375, 44 });
    bar->setTintColor(Color::white(0.2));
    root->addSubview(bar);
    // Moves the button from the root to the bar, whose own tint is nearer than the root's and so
    // wins.
    bar->addSubview(alone);
    EXPECT_EQ(alone->titleLabel().textColor(), Color::white(0.2)) << "and where it moves";
    // An explicit colour for the normal state takes precedence over the tint.
    b->setTitleColor(Color::rgb255(0xff, 0x51, 0x00), kControlStateNormal);
    EXPECT_EQ(b->currentTitleColor(), Color::rgb255(0xff, 0x51, 0x00));
    EXPECT_GE(b->intrinsicContentSize().height, 30);
}

TEST_F(ButtonTest, ImageAndTitleSitSideBySideInTheMiddle) {
    auto b = add(ButtonType::Custom, { 0, 0, 200, 60 });
    auto icon = Image::withColor(Color::redColor(), { 20, 20 });
    b->setImage(icon, kControlStateNormal);
    b->setTitle("转赠流量", kControlStateNormal);
    b->titleLabel().setFont(Font::systemFont(15));
    driver.settle();
    Rect image = b->imageView().frame();
    Rect title = b->titleLabel().frame();
    EXPECT_EQ(image.size, Size({ 20, 20 }));
    EXPECT_EQ(image.maxX(), title.x());
    // The gap left of the icon must equal the gap right of the title. With a title 60 wide the
    // pair takes 80 of the 200 points, leaving 60 on each side.
    EXPECT_NEAR(image.x() - 0, 200 - title.maxX(), 1e-9) << "centred as a pair";
    EXPECT_NEAR(image.midY(), 30, 1e-9);
    EXPECT_NEAR(title.midY(), 30, 1e-9);
    Size natural = b->intrinsicContentSize();
    // The natural width is icon plus title, rounded up to a whole point so the title is not cut
    // short.
    EXPECT_EQ(natural.width, std::ceil(20 + b->titleLabel().sizeThatFits({}).width));

    // The background image fills the button.
    b->setBackgroundImage(Image::withColor(Color::black(), { 2, 2 }), kControlStateNormal);
    std::string text = b->drawingDescription();
    // The background covers the whole 200 x 60 bounds, whatever the placement of icon and title.
    EXPECT_NE(text.find("image (image) in {{0, 0}, {200, 60}}"), std::string::npos) << text;
}

TEST_F(ButtonTest, DriverFindsButtonsByTitleAndTapsThem) {
    auto b = add(ButtonType::Custom, { 0, 300, 100, 40 });
    b->setTitle("跳过", kControlStateNormal);
    int taps = 0;
    b->addTarget(kControlEventTouchUpInside, [&](Control&) { ++taps; });
    auto found = driver.findByText("跳过");
    ASSERT_EQ(found, b) << "the button itself, before its title label";
    ASSERT_TRUE(driver.tap(*found));
    EXPECT_EQ(taps, 1);
    EXPECT_NE(driver.dump().find("Button (0, 300, 100, 40) text=\"跳过\""), std::string::npos) << driver.dump();

    b->setEnabled(false);
    // The tap still reports success because a disabled button takes the touch; it just runs no
    // action.
    EXPECT_TRUE(driver.tap(*b));
    EXPECT_EQ(taps, 1) << "a disabled button sends nothing";
    // No colour was set for the disabled state, so the normal default is used.
    EXPECT_EQ(b->currentTitleColor(), Color::whiteColor());
}
