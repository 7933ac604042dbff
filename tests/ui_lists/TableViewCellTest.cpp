/*
 * Checks the layout, selection drawing and self-sizing of a table cell used on its own, without a
 * table around it. Frames are exact only after layoutIfNeeded, so each change to the cell's parts
 * is followed by that call before its frames are read. Drawing is checked by recording commands
 * into a fresh context.
 */
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/TableViewCell.h"
#include "tests/ui_views/UiFixture.h"

using namespace ui;

namespace {

class TableViewCellTest : public uitest::UiFixture {};

TEST_F(TableViewCellTest, StylesPlaceTheirLabels) {
    struct Case {
        TableViewCellStyle style;
        bool hasDetail;
        // How the detail label stands to the title.
        enum { None, Below, RightAligned, After } detail;
    };
    // One row per style, where hasDetail says whether the style owns a detail label at all; for
    // Default the accessor returns null.
    const Case cases[] = {
        { TableViewCellStyle::Default, false, Case::None },
        { TableViewCellStyle::Subtitle, true, Case::Below },
        { TableViewCellStyle::Value1, true, Case::RightAligned },
        { TableViewCellStyle::Value2, true, Case::After },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.style));
        auto cell = TableViewCell::make(c.style, "id");
        cell->setFrame({ 0, 0, 375, 60 });
        cell->textLabel().setText("标题");
        ASSERT_EQ(cell->detailTextLabel() != nullptr, c.hasDetail);
        if (c.hasDetail) {
            cell->detailTextLabel()->setText("detail");
        }
        cell->layoutIfNeeded();
        Rect title = cell->textLabel().frame();
        EXPECT_GE(title.x(), TableViewCell::kDefaultMargin);
        EXPECT_LE(title.maxX(), 375 - TableViewCell::kDefaultMargin);
        if (!c.hasDetail) {
            // A lone title takes the full height of the cell.
            EXPECT_EQ(title.height(), 60);
            continue;
        }
        Rect detail = cell->detailTextLabel()->frame();
        switch (c.detail) {
        case Case::Below:
            EXPECT_EQ(detail.x(), title.x());
            EXPECT_EQ(detail.y(), title.maxY());
            // The gap above the title equals the gap below the detail label.
            EXPECT_NEAR(title.y() - 0, 60 - detail.maxY(), 1e-9) << "the pair is centred";
            break;
        case Case::RightAligned:
            EXPECT_EQ(detail.maxX(), 375 - TableViewCell::kDefaultMargin);
            EXPECT_LE(title.maxX(), detail.x());
            break;
        case Case::After:
            EXPECT_GT(detail.x(), title.maxX());
            // The title is aligned right so that its text ends next to the detail that follows it.
            EXPECT_EQ(cell->textLabel().textAlignment(), TextAlignment::Right);
            break;
        case Case::None:
            break;
        }
    }
}

TEST_F(TableViewCellTest, AccessoriesImagesAndSelection) {
    auto cell = TableViewCell::make(TableViewCellStyle::Default, "id");
    cell->setFrame({ 0, 0, 375, 44 });
    cell->textLabel().setText("菜单");
    cell->layoutIfNeeded();
    EXPECT_EQ(cell->contentView().frame().width(), 375);

    cell->setAccessoryType(TableViewCellAccessoryType::DisclosureIndicator);
    cell->layoutIfNeeded();
    double contentWidth = cell->contentView().frame().width();
    EXPECT_LT(contentWidth, 375 - 8) << "the content leaves room for the chevron";
    auto custom = View::make({ 0, 0, 60, 30 });
    cell->setAccessoryView(custom);
    cell->layoutIfNeeded();
    // The custom view replaces the chevron and keeps its size: x is 375 - 15 - 60 = 300, and y is
    // (44 - 30) / 2 = 7.
    EXPECT_EQ(custom->frame(), (Rect { 375 - 15 - 60, 7, 60, 30 }));
    EXPECT_EQ(cell->contentView().frame().width(), 375 - 60 - 15);

    cell->imageView().setImage(Image::withColor(Color::black(), { 20, 20 }));
    cell->layoutIfNeeded();
    // Centred like the accessory: (44 - 20) / 2 = 12.
    EXPECT_EQ(cell->imageView().frame(), (Rect { 15, 12, 20, 20 }));
    // The title moves to 50, past the image and a second margin.
    EXPECT_EQ(cell->textLabel().frame().x(), 15 + 20 + 15);

    // The grey of a selected row, unless the selection style is none.
    auto fills = [&] {
        // A new context for each call, so the count holds nothing from an earlier draw.
        DrawingContext context(cell->bounds());
        cell->draw(context);
        return context.commands().size();
    };
    EXPECT_EQ(fills(), 0u);
    cell->setSelected(true);
    EXPECT_GT(fills(), 0u);
    // The style takes away the drawing but leaves the selected flag, which prepareForReuse then
    // clears.
    cell->setSelectionStyle(TableViewCellSelectionStyle::None);
    EXPECT_EQ(fills(), 0u);
    EXPECT_TRUE(cell->isSelected());
    cell->prepareForReuse();
    EXPECT_FALSE(cell->isSelected());

    // Self-sizing without constraints: tall enough for the labels, never below 44.
    auto subtitle = TableViewCell::make(TableViewCellStyle::Subtitle, "s");
    subtitle->textLabel().setText("t");
    EXPECT_EQ(subtitle->sizeThatFits({ 375, 0 }).height, TableViewCell::kDefaultHeight);
    // Zero lines means no limit, so the 400 letters wrap and the height grows past the minimum.
    subtitle->textLabel().setNumberOfLines(0);
    subtitle->textLabel().setText(std::string(400, 'x'));
    EXPECT_GT(subtitle->sizeThatFits({ 375, 0 }).height, 100);
}

} // namespace
