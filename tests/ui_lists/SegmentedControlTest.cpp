/*
 * Checks that a segmented control reports the selections made by taps but not those made in code,
 * and that selection and text styles hold up when the list of segments changes. The fixture
 * selects segment 0 before it adds its listener, and the listener pushes the index it reads back
 * from the control onto a shared vector. The tests then compare that vector with the selected
 * index.
 */
#include "platform/ui/Label.h"
#include "platform/ui/SegmentedControl.h"
#include "tests/ui_views/UiFixture.h"

#include <vector>

using namespace ui;

namespace {

class SegmentedControlTest : public uitest::UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        control = SegmentedControl::make({ "收到的红包", "赠送的红包" });
        control->setFrame({ 20, 100, 190, 29 });
        control->setSelectedSegmentIndex(0);
        control->addTarget(kControlEventValueChanged,
                           [this](Control&) { changes.push_back(control->selectedSegmentIndex()); });
        root->addSubview(control);
        // The labels have to be laid out before the driver can find and tap them by text.
        driver.settle();
    }

    std::shared_ptr<SegmentedControl> control;
    std::vector<int64_t> changes;
};

TEST_F(SegmentedControlTest, TapsOnAnotherSegmentSelectItAndReport) {
    ASSERT_TRUE(driver.tap(*driver.findByText("赠送的红包")));
    EXPECT_EQ(control->selectedSegmentIndex(), 1);
    ASSERT_TRUE(driver.tap(*driver.findByText("赠送的红包")));
    ASSERT_TRUE(driver.tap(*driver.findByText("收到的红包")));
    // Three taps leave two entries, because the second one lands on the segment already selected.
    EXPECT_EQ(changes, (std::vector<int64_t> { 1, 0 })) << "the selected segment reports nothing";

    control->setSelectedSegmentIndex(1);
    EXPECT_EQ(changes.size(), 2u) << "code selects without a report";
    control->setEnabled(false);
    ASSERT_TRUE(driver.tap(*driver.findByText("收到的红包")));
    EXPECT_EQ(control->selectedSegmentIndex(), 1);
}

TEST_F(SegmentedControlTest, SegmentsCanBeChangedAndTitlesStyledPerState) {
    // Inserting at 0 pushes the selected segment from index 0 to 1.
    control->insertSegmentWithTitle("全部", 0, false);
    EXPECT_EQ(control->numberOfSegments(), 3);
    EXPECT_EQ(control->selectedSegmentIndex(), 1) << "the selection stays on its segment";
    // Index 1 is now the selected segment, so its removal clears the selection instead of passing
    // it to a neighbour.
    control->removeSegmentAtIndex(1, false);
    EXPECT_EQ(control->selectedSegmentIndex(), SegmentedControl::kNoSegment);
    EXPECT_EQ(control->titleForSegmentAtIndex(1), "赠送的红包");
    EXPECT_EQ(control->titleForSegmentAtIndex(7), "");
    // Two segments are left, so 9 is out of range.
    control->setSelectedSegmentIndex(9);
    EXPECT_EQ(control->selectedSegmentIndex(), SegmentedControl::kNoSegment);

    TextAttributes normal;
    normal.font = Font::systemFont(15);
    normal.foregroundColor = Color::rgb255(0x99, 0x99, 0x99);
    control->setTitleTextAttributes(normal, kControlStateNormal);
    control->setTintColor(Color::rgb255(0xff, 0x51, 0x00));
    control->setSelectedSegmentIndex(0);
    driver.settle(); // the new segments laid out, where they show
    auto* selected = dynamic_cast<Label*>(driver.findByText("全部").get());
    auto* other = dynamic_cast<Label*>(driver.findByText("赠送的红包").get());
    ASSERT_TRUE(selected && other);
    EXPECT_EQ(other->textColor(), *normal.foregroundColor);
    EXPECT_EQ(other->font(), *normal.font);
    // White replaces the grey set for the normal state, while the font has no such override.
    EXPECT_EQ(selected->textColor(), Color::whiteColor());
    EXPECT_EQ(selected->font(), *normal.font) << "fonts fall back to the normal state";
    control->removeAllSegments();
    EXPECT_EQ(control->numberOfSegments(), 0);
    EXPECT_EQ(control->intrinsicContentSize().width, 0);
}

} // namespace
