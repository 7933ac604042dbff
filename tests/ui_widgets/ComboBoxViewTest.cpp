/*
 * Taps a drop-down box open and shut and checks its layout, its list and the text it shows. The
 * list is added to root, not to the box, so its frame is in root's coordinates. Closing has two
 * stages: showList turns false at once, while the list needs time to shrink and hide, so tests
 * advance the driver before checking that.
 */
#include "ui/widgets/ComboBoxView.h"

#include <gtest/gtest.h>

#include "platform/ui/Image.h"
#include "platform/ui/Label.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/TextField.h"
#include "tests/ui_views/UiFixture.h"

namespace {

class ComboBoxViewTest : public uitest::UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        box = ComboBoxView::init();
        box->setFrame({ 20, 100, 150, 30 });
        root->addSubview(box);
        box->setTableArray({ "10元 100M", "20元 300M", "30元 500M" });
        driver.settle();
    }
    std::shared_ptr<ComboBoxView> box;
};

TEST_F(ComboBoxViewTest, LaysOutFieldArrowAndCoveringButton) {
    EXPECT_EQ(box->textField()->text(), "10元 100M");
    // The arrow is centred, (30 - 14) / 2 = 8, and starts 15 points from the right edge; the field
    // takes the 135 points before it.
    EXPECT_EQ(box->imageViewIndicator()->frame(), (ui::Rect { 135, 8, 8, 14 }));
    EXPECT_EQ(box->textField()->frame(), (ui::Rect { 0, 0, 135, 30 }));
    ASSERT_EQ(box->subviews().size(), 3u);
    // The last subview lies in front, so it receives taps meant for the field or arrow beneath it.
    EXPECT_EQ(box->subviews()[2]->frame(), box->bounds());
    EXPECT_EQ(box->rowHeight(), 30);
    // Five rows of 30, whatever the number of choices.
    EXPECT_EQ(box->listHeight(), 150);
}

TEST_F(ComboBoxViewTest, TwoTapsOpenAndCloseTheList) {
    ASSERT_TRUE(driver.tap(*box));
    driver.settle();
    EXPECT_TRUE(box->showList());
    auto list = box->tableView();
    EXPECT_EQ(list->superview(), root.get());
    EXPECT_FALSE(list->isHidden());
    EXPECT_EQ(list->frame(), (ui::Rect { 20, 130, 150, 150 })); // three rows, still 150 high
    EXPECT_EQ(box->imageViewIndicator()->image(), ui::Image::named("down_press"));
    ASSERT_TRUE(driver.tap(*box));
    EXPECT_FALSE(box->showList());
    driver.advance(0.4);
    EXPECT_TRUE(list->isHidden());
    EXPECT_EQ(list->frame().size.height, 0);
    EXPECT_EQ(box->imageViewIndicator()->image(), ui::Image::named("down_normal"));
}

TEST_F(ComboBoxViewTest, ChoosingARowShowsItAndCloses) {
    ASSERT_TRUE(driver.tap(*box));
    // The opening must finish before the row is looked up and tapped.
    driver.advance(0.5);
    auto cell = std::dynamic_pointer_cast<ui::TableViewCell>(driver.findCellByText("20元 300M"));
    ASSERT_TRUE(cell) << driver.lastError();
    EXPECT_EQ(cell->textLabel().font().pointSize, 8);
    ASSERT_TRUE(driver.tap(*cell));
    EXPECT_EQ(box->textField()->text(), "20元 300M");
    EXPECT_FALSE(box->showList());
}

// A choice wider than the box shows whole in a smaller font, not cut.
TEST_F(ComboBoxViewTest, AWideChoiceShrinksToFit) {
    box->setTableArray({ "10元 100M 全国通用 当月有效 不可转赠" });
    // text() would return the whole string even if it were cut, so the test looks at the laid-out
    // line and the font used to draw it.
    const ui::TextField::DrawnText drawn = box->textField()->drawnText();
    ASSERT_EQ(drawn.layout.lines.size(), 1u);
    EXPECT_FALSE(drawn.layout.lines.front().truncated) << drawn.layout.lines.front().text;
    EXPECT_LT(drawn.font.pointSize, 12);
}

TEST_F(ComboBoxViewTest, EmptyChoicesAreIgnored) {
    box->setTableArray({});
    // An empty array leaves the earlier choices and the shown text as they were.
    EXPECT_EQ(box->tableArray().size(), 3u);
    EXPECT_EQ(box->textField()->text(), "10元 100M");
}

TEST_F(ComboBoxViewTest, ListOpensUnderWhereTheBoxIsNow) {
    // Opening and closing once gives the list a frame at the old place, so the next opening must
    // work it out again: 300 + 30 = 330, width 120.
    ASSERT_TRUE(driver.tap(*box));
    ASSERT_TRUE(driver.tap(*box));
    driver.advance(0.4);
    box->setFrame({ 40, 300, 120, 30 });
    driver.settle();
    ASSERT_TRUE(driver.tap(*box));
    driver.settle();
    EXPECT_EQ(box->tableView()->frame(), (ui::Rect { 40, 330, 120, 150 }));
    EXPECT_EQ(box->tableView()->superview(), root.get()); // added once
}

} // namespace
