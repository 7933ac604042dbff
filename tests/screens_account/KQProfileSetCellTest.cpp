#include "screens/account/KQProfileSetCell.h"

#include "platform/ui/TableView.h"
#include "tests/ui_views/UiFixture.h"

namespace {

using KQProfileSetCellTest = uitest::UiFixture;

// A row's field shows a value or placeholder wider than itself whole, in a smaller font:
// the editable number field (its placeholder carries a font of its own) and the
// read-only field.
TEST_F(KQProfileSetCellTest, AWideValueShrinksToFitTheRow) {
    auto table = ui::TableView::make({ 0, 0, 320, 480 });
    for (int64_t type : { 0, 3 }) {
        auto cell = KQProfileSetCell::cellWithTableView(*table);
        cell->setFrame({ 0, 0, 320, 44 });
        root->addSubview(cell);
        cell->setType(type);
        cell->setItem(KQProfileSetItem::itemWithDict(
            { { "title", "QQ：" }, { "placeholder", "请填写您常用的QQ号码，以便客服与您联系" } }));
        driver.settle();
        const ui::TextField& field = *cell->textField();
        const ui::TextField::DrawnText drawn = field.drawnText();
        ASSERT_EQ(drawn.layout.lines.size(), 1u) << type;
        EXPECT_FALSE(drawn.layout.lines.front().truncated) << type << ": " << drawn.layout.lines.front().text;
        EXPECT_LT(drawn.text.attributesAt(0).font->pointSize, field.font().pointSize) << type;
        cell->removeFromSuperview();
    }
}

} // namespace
