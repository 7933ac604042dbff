/*
 * Checks free helper functions that work on platform UI objects: scaling an image, loading a
 * stretchable image by name, measuring text and hiding a table's extra lines. Each test calls one
 * helper and inspects the image, size or view it leaves behind.
 */
#include "core/Categories.h"

#include "platform/ui/Image.h"
#include "platform/ui/TableView.h"

#include <gtest/gtest.h>

namespace {

// Sizes are in points: the bitmap is made scale times larger and then marked with that scale.
// picture(300, 300, 2) has 600 pixels a side and measures 300 points.
std::shared_ptr<const ui::Image> picture(double width, double height, double scale = 1) {
    return ui::Image::withColor(ui::Color::redColor(), { width * scale, height * scale })
        ->withScale(scale, ui::ImageOrientation::Up);
}

TEST(CategoriesTest, ScalingKeepsAnImageThatFitsAndRedrawsOneThatDoesNot) {
    auto small = picture(100, 50);
    // This compares pointers, so a fitting image must come back as the same object, not as an
    // equal copy.
    EXPECT_EQ(imageScaleToSize(small, { 200, 200 }), small);
    EXPECT_EQ(imageScaleToSize(small, { 0, 20 }), small) << "a target without area keeps the image";

    auto wide = imageScaleToSize(picture(400, 50), { 200, 200 });
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->size(), (ui::Size { 200, 200 })) << "aspect not kept";
    EXPECT_EQ(wide->scale(), 1);
    EXPECT_EQ(wide->bitmap()->width, 200);

    auto sharp = imageScaleToSize(picture(300, 300, 2), { 150, 150 });
    EXPECT_EQ(sharp->bitmap()->width, 150) << "drawn at scale 1";
    EXPECT_EQ(imageScaleToSize(nullptr, { 10, 10 }), nullptr);
}

TEST(CategoriesTest, StretchableResourceImagesHaveTheirCapsAtTheMiddle) {
    EXPECT_EQ(cm_stretchableImageWithName(""), nullptr);
    EXPECT_EQ(cm_stretchableImageWithName("no_such_picture"), nullptr);
    auto button = cm_stretchableImageWithName("advertise_btn");
    ASSERT_TRUE(button);
    EXPECT_EQ(button->capInsets().left, 25);
    EXPECT_EQ(button->capInsets().top, 25);
    auto back = cm_stretchableImageWithName("fanhui"); // 49.2 x 16.8 points
    ASSERT_TRUE(back);
    EXPECT_EQ(back->capInsets().left, 24) << "half the width, rounded down";
    EXPECT_EQ(back->capInsets().top, 8);
}

TEST(CategoriesTest, TextSizeWrapsWithinTheWidth) {
    ui::TextAttributes attributes;
    attributes.font = ui::Font::systemFont(14);
    const std::string text = "流量钱包流量钱包流量钱包流量钱包流量钱包";
    // The wide bound keeps the text on one line as the measure for the next call. Twenty
    // characters about 14 points wide need some 280 points, so a width of 100 takes three lines.
    ui::Size oneLine = sizeWithAttributes(text, attributes, { 10000, 10000 });
    ui::Size wrapped = sizeWithAttributes(text, attributes, { 100, 10000 });
    EXPECT_LE(wrapped.width, 100);
    EXPECT_GE(wrapped.height, 3 * oneLine.height);
}

TEST(CategoriesTest, ExtraCellLinesAreHiddenByAClearFooter) {
    auto table = ui::TableView::make({ 0, 0, 320, 480 });
    setExtraCellLineHidden(*table);
    ASSERT_TRUE(table->tableFooterView());
    EXPECT_TRUE(table->tableFooterView()->backgroundColor()->isClear());
}

} // namespace
