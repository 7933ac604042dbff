/*
 * Checks that the receiver's number field shrinks its font until a long text fits on one line.
 */
#include "screens/unlinked/FlowPackageCell.h"

#include "tests/ui_views/UiFixture.h"

namespace {

using FlowPackageCellTest = uitest::UiFixture;

// The receiver's number field shows a text wider than itself whole, in a smaller font.
TEST_F(FlowPackageCellTest, AWideNumberShrinksToFitItsField) {
    auto table = ui::TableView::make({ 0, 0, 320, 480 });
    auto cell = FlowPackageCell::cellWithTableView<FlowPackagePhoneNumCell>(*table);
    cell->setFrame({ 0, 0, 320, 91 });
    root->addSubview(cell);
    const auto& field = cell->textFieldPhoneNum();
    field->setText("13800138000，13900139000");
    driver.settle();
    // The premise of the test: in a field of 154 by 28 points the two numbers are too wide at the
    // normal size. A wider field would need no shrinking.
    ASSERT_EQ(field->frame().size, (ui::Size { 154, 28 }));
    const ui::TextField::DrawnText drawn = field->drawnText();
    ASSERT_EQ(drawn.layout.lines.size(), 1u);
    EXPECT_FALSE(drawn.layout.lines.front().truncated) << drawn.layout.lines.front().text;
    EXPECT_LT(drawn.font.pointSize, 12);
}

} // namespace
