/*
 * Checks how a label measures, draws and reports its text. Measuring goes through
 * intrinsicContentSize and sizeThatFits; drawing is inspected by finding the text command in a
 * DrawingContext, filled either by the window's own pass or by calling draw directly. The last
 * test ties the two together by laying out the drawn command again in a frame that came from
 * measuring. One test installs a global layout engine and has to take it away again.
 */
#include "platform/ui/Label.h"

#include "platform/ui/LayoutEngine.h"
#include "platform/ui/TextLayout.h"
#include "tests/ui_views/UiFixture.h"

using namespace ui;

namespace {

using LabelTest = uitest::UiFixture;

// Returns the first text command, or null if nothing drew text. The pointer refers into the
// context's command list, so the context must outlive it.
const draw::DrawText* findText(const DrawingContext& context) {
    for (const auto& c : context.commands()) {
        if (auto t = std::get_if<draw::DrawText>(&c)) {
            return t;
        }
    }
    return nullptr;
}

// Counts content size reports and leaves layout empty, so it places no views.
class CountingEngine : public LayoutEngine {
public:
    int changes = 0;
    void layoutSubviews(View&) override {}
    void contentSizeDidChange(View&) override { ++changes; }
};

} // namespace

TEST_F(LabelTest, MeasuresItsTextWithTheRealFont) {
    auto label = Label::make();
    // Without text the size is zero on both axes, not a line high.
    EXPECT_EQ(label->intrinsicContentSize(), Size({ 0, 0 }));
    label->setText("确定");
    Size two = label->intrinsicContentSize();
    EXPECT_GT(two.width, 0);
    EXPECT_GE(two.height, std::floor(label->font().lineHeight()));
    EXPECT_LT(two.height, 2 * label->font().lineHeight()) << "one line";
    // Taking the floor of the expected width lets a result rounded down by less than a point pass.
    EXPECT_GE(two.width, std::floor(sizeOfText("确定", label->font()).width));
    label->setText("确定确定");
    Size four = label->intrinsicContentSize();
    EXPECT_GT(four.width, two.width);
    EXPECT_EQ(four.height, two.height);
    label->setFont(Font::systemFont(30));
    EXPECT_GT(label->intrinsicContentSize().height, four.height);
    EXPECT_EQ(label->visibleText(), "确定确定");
    EXPECT_FALSE(label->isUserInteractionEnabled());

    // Several lines need a width to wrap at.
    std::string long_text = "一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十";
    // Replaces the 30-point font set above. The height read next is that of a single line, since
    // the line limit has not been changed yet.
    label->setFont(Font::systemFont(14));
    label->setText(long_text);
    double oneLine = label->intrinsicContentSize().height;
    // Zero lines means no limit. Thirty full-width characters at 14 points need about 420 points,
    // so at a width of 100 they wrap to about five lines, well over the two asked for below.
    label->setNumberOfLines(0);
    label->setPreferredMaxLayoutWidth(100);
    Size wrapped = label->intrinsicContentSize();
    EXPECT_LE(wrapped.width, 100);
    EXPECT_GT(wrapped.height, 2 * oneLine);
    label->setNumberOfLines(2);
    // Half a line of tolerance leaves room for spacing between the two lines.
    EXPECT_NEAR(label->intrinsicContentSize().height, 2 * oneLine, oneLine * 0.5);
    // A proposed height of 0 does not limit the result; the width of 100 decides it.
    EXPECT_EQ(label->sizeThatFits({ 100, 0 }).height, label->intrinsicContentSize().height);
}

TEST_F(LabelTest, TextChangesReachTheLayoutEngine) {
    auto engine = std::make_shared<CountingEngine>();
    // The engine is shared by all views, so it is installed before the label changes and reset at
    // the end; otherwise views in later tests would keep reporting to it.
    View::setLayoutEngine(engine);
    auto label = Label::make();
    label->setText("a");
    label->setFont(Font::boldSystemFont(12));
    label->setTextColor(Color::redColor()); // colour does not change the size
    // One report for the text and one for the font.
    EXPECT_EQ(engine->changes, 2);
    View::setLayoutEngine(nullptr);
}

TEST_F(LabelTest, DrawsTheTextCentredVerticallyWithItsAttributes) {
    auto label = Label::make({ 0, 0, 200, 100 });
    label->setText("提示信息");
    label->setTextColor(Color::rgb255(0x32, 0x32, 0x32));
    label->setTextAlignment(TextAlignment::Center);
    label->setShadowColor(Color::black());
    root->addSubview(label);
    // Settling runs the drawing pass; label->drawing() is read from its result.
    driver.settle();
    ASSERT_TRUE(label->drawing());
    const draw::DrawText* text = findText(*label->drawing());
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text.string(), "提示信息");
    EXPECT_EQ(text->alignment, TextAlignment::Center);
    EXPECT_EQ(text->maxLines, 1);
    EXPECT_EQ(text->lineBreak, LineBreakMode::TruncateTail);
    double h = text->rect.height();
    // The text rect is as high as the text, not the label: a height of 20 in this 100-point label
    // would put its top at 40.
    EXPECT_NEAR(text->rect.y(), (100 - h) / 2, 1e-9);
    auto attributes = text->text.attributesAt(0);
    EXPECT_EQ(attributes.font, label->font());
    EXPECT_EQ(attributes.foregroundColor, Color::rgb255(0x32, 0x32, 0x32));
    ASSERT_TRUE(attributes.shadow);
    // Only the shadow's colour was set, so this offset is the label's default.
    EXPECT_EQ(attributes.shadow->offset, Size({ 0, -1 }));

    // Ranges keep their own font and colour; the rest comes from the label.
    TextAttributes big;
    big.font = Font::boldSystemFont(30);
    AttributedString mixed("当月已签到3次");
    // The range is location and length: five characters precede the "3", so { 5, 1 } covers that
    // digit alone.
    mixed.setAttributes(big, { 5, 1 });
    label->setAttributedText(mixed);
    EXPECT_EQ(label->text(), "当月已签到3次");
    // Draws into a context of its own, so the new text can be checked without waiting for a pass.
    DrawingContext context(label->bounds());
    label->draw(context);
    text = findText(context);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text.attributesAt(5).font, Font::boldSystemFont(30));
    EXPECT_EQ(text->text.attributesAt(0).font, label->font());
    EXPECT_EQ(text->text.attributesAt(0).foregroundColor, Color::rgb255(0x32, 0x32, 0x32));

    // Plain text replaces the attributed text, and an empty string must leave no commands at all,
    // not merely an empty text command.
    label->setText("");
    DrawingContext nothing(label->bounds());
    label->draw(nothing);
    EXPECT_TRUE(nothing.isEmpty());
}

TEST_F(LabelTest, ShrinksToFitWhenAsked) {
    auto label = Label::make({ 0, 0, 40, 30 });
    // Nine full-width characters take about 153 points at size 17. Fitting them into 40 needs a
    // scale near 0.26, which the minimum of 0.1 permits.
    label->setText("一段很长很长的文字");
    label->setAdjustsFontSizeToFitWidth(true);
    label->setMinimumScaleFactor(0.1);
    DrawingContext context(label->bounds());
    label->draw(context);
    const draw::DrawText* text = findText(context);
    ASSERT_TRUE(text);
    ASSERT_TRUE(text->text.attributesAt(0).font);
    EXPECT_LT(text->text.attributesAt(0).font->pointSize, 17);
}

// A label whose frame comes from measuring its text (with or without the font's leading)
// draws every line of it: measurement and drawing lay the text out alike.
TEST_F(LabelTest, ALabelSizedByMeasuringItsTextShowsItWhole) {
    const std::string about =
        "流量沐栖是一款帮助用户管理流量的APP软件，为用户提供流量的获取、存储、转赠、兑换（M）等功能，"
        "同时还可以通过流量玩转各类抽奖、赚取积分等活动。满足用户流量应用的刚需，同时增加流量应用的娱乐趣味性。";
    const struct {
        double width;
        double fontSize;
        bool fontLeading;
    } cases[] = { { 327, 16, false }, { 272, 15, false }, { 366, 18, false }, { 272, 15, true }, { 120, 12, false } };
    for (const auto& c : cases) {
        Font font = Font::systemFont(c.fontSize);
        // The height of 1e7 is in effect unlimited, so the width alone decides where lines break.
        Rect measured = boundingRect(about, font, { c.width, 1e7 }, { true, c.fontLeading, false });
        auto label = Label::make({ 24, 0, c.width, measured.height() });
        label->setFont(font);
        label->setNumberOfLines(0);
        label->setText(about);
        DrawingContext context(label->bounds());
        label->draw(context);
        const draw::DrawText* text = findText(context);
        ASSERT_TRUE(text);
        // Repeats the layout with the command's own rect, line limit and break mode, which shows
        // whether the drawn text would be cut.
        auto laid = layoutText(text->text, text->rect.size, text->maxLines, text->lineBreak, text->alignment);
        ASSERT_FALSE(laid.lines.empty());
        EXPECT_FALSE(laid.lines.back().truncated) << c.width << " / " << c.fontSize << ": " << laid.lines.back().text;
        EXPECT_LE(laid.size.height, measured.height() + 1e-6) << c.width << " / " << c.fontSize;
    }
}
