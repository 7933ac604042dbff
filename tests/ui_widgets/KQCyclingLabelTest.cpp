/*
 * Checks a label that changes its text by passing between two inner labels: the incoming one takes
 * the new text and becomes currentLabel, while the outgoing one is moved or faded away and then
 * hidden. The effect number picks the animation blocks. Frame, alpha and transform hold their
 * final values as soon as setText returns, so progress has to be read from the presentation layer.
 * Passing false to setText applies the same end state without animation.
 */
#include "ui/widgets/KQCyclingLabel.h"

#include <gtest/gtest.h>

#include "tests/ui_views/UiFixture.h"

namespace {

class KQCyclingLabelTest : public uitest::UiFixture {
protected:
    std::shared_ptr<KQCyclingLabel> make(int32_t effect) {
        auto label = KQCyclingLabel::initWithFrame({ 10, 10, 200, 40 }, effect);
        root->addSubview(label);
        // Set without animation, so each test begins at rest with "old" in the current label.
        label->setText("old", false);
        driver.settle();
        return label;
    }
    static double shownAlpha(const ui::View& view) { return view.layer().presentation().opacity; }
    static double shownTop(const ui::View& view) {
        auto shown = view.layer().presentation();
        // A layer's position is its centre by default, so half the height is taken off: centre 20
        // with height 40 gives top 0.
        return shown.position.y - shown.bounds.size.height / 2;
    }
};

TEST_F(KQCyclingLabelTest, DefaultCrossFadesThenHidesTheOldLabel) {
    auto label = make(KQCyclingLabelTransitionEffectCrossFade);
    auto old = label->currentLabel();
    label->setText("new");
    auto incoming = label->currentLabel();
    ASSERT_NE(old, incoming);
    EXPECT_EQ(label->text(), "new");
    // About halfway, where both labels are partly visible; the wide tolerance allows for the
    // timing curve. After another 0.2 the fade is over, and only then is the old label hidden.
    driver.advance(0.15);
    EXPECT_NEAR(shownAlpha(*old), 0.5, 0.2);
    EXPECT_NEAR(shownAlpha(*incoming), 0.5, 0.2);
    EXPECT_FALSE(old->isHidden());
    driver.advance(0.2);
    EXPECT_TRUE(old->isHidden());
    EXPECT_EQ(incoming->alpha(), 1);
    EXPECT_FALSE(incoming->isHidden());
}

TEST_F(KQCyclingLabelTest, UnanimatedChangeIsImmediateAndLabelsAlternate) {
    auto label = make(KQCyclingLabelTransitionEffectCrossFade);
    auto first = label->currentLabel();
    label->setText("b", false);
    EXPECT_TRUE(first->isHidden());
    EXPECT_EQ(label->currentLabel()->alpha(), 1);
    label->setText("c", false);
    // With just two inner labels, the second change comes back to the first one, which must be
    // shown again with the new text.
    EXPECT_EQ(label->currentLabel(), first);
    EXPECT_EQ(first->text(), "c");
}

TEST_F(KQCyclingLabelTest, ScrollEffectsMoveVertically) {
    struct Case {
        int32_t effect;
        double incomingStart;
        double outgoingEnd;
    };
    // Bounds 40 high, inner labels 40 high: centred top 0.
    for (const Case& c : { Case { 16, 40, -40 }, Case { 32, -40, 40 }, Case { 48, -40, 40 } }) {
        // Effect 16 moves both labels up, 32 moves both down, and 48, which has both bits, goes
        // down like 32.
        auto label = make(c.effect);
        auto old = label->currentLabel();
        label->setText("new");
        auto incoming = label->currentLabel();
        // No time has passed, so the presentation still shows the start of the move while the
        // frames below already give its end.
        EXPECT_NEAR(shownTop(*incoming), c.incomingStart, 0.5) << c.effect;
        EXPECT_EQ(incoming->frame().origin.y, 0) << c.effect;
        EXPECT_EQ(old->frame().origin.y, c.outgoingEnd) << c.effect;
        EXPECT_EQ(incoming->alpha(), 1) << c.effect; // no fade bits
        driver.advance(0.4);
        EXPECT_TRUE(old->isHidden()) << c.effect;
        label->removeFromSuperview();
    }
}

TEST_F(KQCyclingLabelTest, ZoomEffectsScaleWithoutFading) {
    auto label = make(12);
    auto old = label->currentLabel();
    label->setText("new");
    auto incoming = label->currentLabel();
    // The old label grows to 1.5 while the new one grows from 0.5 to its normal size.
    EXPECT_EQ(old->transform(), ui::AffineTransform::scale(1.5, 1.5));
    EXPECT_EQ(incoming->transform(), ui::AffineTransform::identity());
    EXPECT_NEAR(incoming->layer().presentation().transform.a, 0.5, 0.05);
    EXPECT_EQ(old->alpha(), 1);
    driver.advance(0.4);
    EXPECT_TRUE(old->isHidden());
}

TEST_F(KQCyclingLabelTest, EffectZeroKeepsBlocksOrFallsBackToCrossFade) {
    auto scrolling = make(16);
    scrolling->setTransitionEffect(0);
    auto old = scrolling->currentLabel();
    scrolling->setText("new", false);
    // Changing the effect to 0 keeps the scroll blocks already installed, so the old label still
    // leaves upwards to -40.
    EXPECT_EQ(old->frame().origin.y, -40);

    auto plain = make(0);
    EXPECT_FALSE(plain->preTransitionBlock());
    auto before = plain->currentLabel();
    plain->setText("new", false);
    // Made with effect 0, the label has no blocks to keep, and the change ends as a cross-fade
    // would.
    EXPECT_EQ(before->alpha(), 0);
    EXPECT_EQ(plain->currentLabel()->alpha(), 1);
}

TEST_F(KQCyclingLabelTest, OwnersBlocksAndForwardedProperties) {
    auto label = make(0);
    std::vector<std::string> calls;
    label->setPreTransitionBlock([&](ui::Label& in) { calls.push_back("pre " + in.text()); });
    label->setTransitionBlock([&](ui::Label& out, ui::Label& in) { calls.push_back(out.text() + ">" + in.text()); });
    label->setTextColor(ui::Color::redColor());
    label->setText("x", false);
    // The first block runs before the second and already sees the new text in the incoming label,
    // while the outgoing one still has "old". Both run for an unanimated change too.
    EXPECT_EQ(calls, (std::vector<std::string> { "pre x", "old>x" }));
    for (const auto& inner : label->labels()) {
        EXPECT_EQ(inner->textColor(), ui::Color::redColor());
    }
}

TEST_F(KQCyclingLabelTest, BlocksDoNotKeepTheLabelAlive) {
    std::weak_ptr<KQCyclingLabel> weak;
    {
        auto label = KQCyclingLabel::initWithFrame({ 0, 0, 100, 20 }, 16);
        weak = label;
    }
    // Nothing else holds this label, so a block that captured it strongly would make it own itself
    // and it would outlive the scope.
    EXPECT_TRUE(weak.expired());
}

} // namespace
