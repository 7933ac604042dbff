/*
 * Drives a drop-down box of years by taps: opening it, choosing a row, and closing it without a
 * choice. The box gets the root view when it is made, and its list opens there in root
 * coordinates, right under the box. Checks on the list's frame wait for kAnimationSeconds first,
 * as its height changes with the animation.
 */
#include "screens/unlinked/KQDownListBox.h"

#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "tests/ui_views/UiFixture.h"

namespace {

class KQDownListBoxTest : public uitest::UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        box = KQDownListBox::downListBox(root);
        box->setFrame({ 100, 100, 60, 30 });
        root->addSubview(box);
        driver.settle();
    }

    double listHeight() { return box->tableView()->frame().height(); }

    std::shared_ptr<KQDownListBox> box;
};

TEST_F(KQDownListBoxTest, OpensItsYearsUnderTheBoxAndATapOnOneShowsIt) {
    EXPECT_EQ(box->labelTitle()->text(), "2016年");
    ASSERT_TRUE(driver.tap(*box));
    EXPECT_TRUE(box->alreadyShow());
    EXPECT_TRUE(box->buttonDownIcon()->isSelected());
    driver.advance(KQDownListBox::kAnimationSeconds);
    ui::Rect list = box->tableView()->frame();
    // The list starts at 100 + 30 = 130, the foot of the box, and takes over its width of 60.
    EXPECT_EQ(list, (ui::Rect { 100, 130, 60, 100 }));

    std::vector<std::string> rows;
    for (int64_t i = 0; i < 4; ++i) {
        auto cell = std::dynamic_pointer_cast<KQDownListBoxCell>(box->tableView()->cellForRowAtIndexPath({ 0, i }));
        ASSERT_TRUE(cell) << i;
        rows.push_back(cell->text());
        EXPECT_EQ(cell->frame().height(), KQDownListBox::kRowHeight);
    }
    // The years keep their given order, which is not sorted; row 3 is therefore 2013.
    EXPECT_EQ(rows, (std::vector<std::string> { "2015年", "2016年", "2014年", "2013年" }));

    ASSERT_TRUE(driver.tap(*box->tableView()->cellForRowAtIndexPath({ 0, 3 })));
    driver.advance(KQDownListBox::kAnimationSeconds);
    EXPECT_EQ(box->labelTitle()->text(), "2013年");
    EXPECT_FALSE(box->alreadyShow());
    EXPECT_EQ(listHeight(), 0);
    EXPECT_EQ(box->text(), "") << "a choice calls nobody and leaves the given text";
}

TEST_F(KQDownListBoxTest, ATapOutsideOrOnTheBoxAgainClosesAndKeepsTheYear) {
    ASSERT_TRUE(driver.tap(*box));
    driver.advance(KQDownListBox::kAnimationSeconds);
    // This point is clear of both the box and the open list, which ends at 230.
    ASSERT_TRUE(driver.tapAt({ 300, 500 }));
    driver.advance(KQDownListBox::kAnimationSeconds);
    EXPECT_FALSE(box->alreadyShow());
    EXPECT_FALSE(box->buttonDownIcon()->isSelected());
    EXPECT_EQ(listHeight(), 0);
    // The background must shrink to nothing, or it would go on catching taps after closing.
    EXPECT_EQ(box->viewBackground()->frame(), ui::Rect {});
    EXPECT_EQ(box->labelTitle()->text(), "2016年");

    ASSERT_TRUE(driver.tap(*box));
    // The second tap follows without waiting for the opening animation, and the box must still end
    // up closed.
    ASSERT_TRUE(driver.tap(*box));
    driver.advance(KQDownListBox::kAnimationSeconds);
    EXPECT_FALSE(box->alreadyShow());
    EXPECT_EQ(listHeight(), 0);

    box->hideDownList(); // closing a closed list does nothing
    EXPECT_FALSE(box->alreadyShow());
}

} // namespace
