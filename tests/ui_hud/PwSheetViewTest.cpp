/*
 * Builds action sheets from lists of items and checks their size, their place on the host and what
 * their buttons do. The fixture makes items whose handlers note title and index in a shared list,
 * so a test can tell which handler ran and with what position. Sheets are shown through one helper
 * that waits for the animation, because frames are compared at rest. The look and texts come from
 * one global configuration, which a test has to put back after changing it.
 */
#include "tests/ui_hud/HudFixture.h"

#include "ui/hud/PwSheetView.h"

#include <string>
#include <vector>

using namespace ui;

namespace {

class PwSheetViewTest : public hudtest::HudFixture {
protected:
    std::shared_ptr<PwPopupItem> item(const std::string& title, bool highlight = false, bool disabled = false) {
        auto i = PwPopupItem::make();
        i->setTitle(title);
        i->setHighlight(highlight);
        i->setDisabled(disabled);
        i->setHandler([this, title](int64_t index) { calls.push_back(title + "@" + std::to_string(index)); });
        return i;
    }
    std::shared_ptr<PwSheetView> showing(std::shared_ptr<PwSheetView> sheet) {
        sheet->show();
        driver.advance(0.3);
        return sheet;
    }
    static Button& buttonAt(const PwSheetView& sheet, size_t index) {
        // Buttons stand in the order of the items, so the item's index finds its button. The cast
        // is unchecked and relies on the view holding nothing but buttons; an index past the end
        // throws.
        return static_cast<Button&>(*sheet.buttonView()->subviews().at(index));
    }

    std::vector<std::string> calls;
};

} // namespace

TEST_F(PwSheetViewTest, HeightFollowsItemsAndTitle) {
    auto plain = showing(PwSheetView::initWithTitle("", { item("男"), item("女"), item("保密") }));
    EXPECT_EQ(plain->titleView(), nullptr);
    EXPECT_DOUBLE_EQ(buttonAt(*plain, 0).frame().y(), -0.5) << "the first button starts a pixel above the top";
    // Three buttons of 50 points less four half points make 148, and the 58 points below them
    // bring the sheet to 206.
    EXPECT_DOUBLE_EQ(plain->buttonView()->frame().height(), 148);
    EXPECT_EQ(onScreen(*plain), Rect(0, 667 - 206, 375, 206)) << "at the bottom, as wide as the screen";
    plain->hide();

    auto titled = showing(PwSheetView::initWithTitle("选择性别", { item("男") }));
    ASSERT_TRUE(titled->titleLabel());
    // The title's height depends on the font, so it is measured here; 19 points of padding go
    // above and below it.
    const double titleArea = titled->titleLabel()->intrinsicContentSize().height + 2 * 19;
    EXPECT_DOUBLE_EQ(titled->titleView()->frame().height(), titleArea);
    EXPECT_DOUBLE_EQ(titled->frame().height(), titleArea + (50 - 2 * 0.5) + 8 + 50);
    titled->hide();
    driver.advance(0.3);
}

TEST_F(PwSheetViewTest, SheetIsScreenWideOnANarrowHost) {
    auto host = View::make({ 20, 100, 200, 300 });
    root->addSubview(host);
    auto sheet = PwSheetView::initWithTitle("", { item("一") });
    sheet->setAttachedView(host);
    showing(sheet);
    EXPECT_EQ(sheet->frame().width(), 375);
    // The host is 200 wide and starts at 20, so its middle is 20 + 100 = 120, and the wider sheet
    // sticks out evenly on both sides.
    EXPECT_EQ(onScreen(*sheet).midX(), 120) << "centred on the host";
    sheet->hide();
    driver.advance(0.3);
}

TEST_F(PwSheetViewTest, ItemsTapTheirHandlersAndCancelOnlyHides) {
    auto sheet = showing(PwSheetView::initWithTitle("", { item("男"), item("女"), item("停用", true, true) }));
    const auto& config = PwSheetViewConfig::globalConfig();
    Button& off = buttonAt(*sheet, 2);
    EXPECT_FALSE(off.isEnabled());
    EXPECT_EQ(off.titleColorForState(kControlStateNormal), config.itemHighlightColor())
        << "highlight wins over disabled";
    // The touch itself is delivered, so the tap succeeds, but the disabled button must not call
    // its handler or hide the sheet.
    ASSERT_TRUE(driver.tap(off));
    EXPECT_TRUE(calls.empty());

    ASSERT_TRUE(driver.tap(buttonAt(*sheet, 1)));
    EXPECT_EQ(calls, std::vector<std::string> { "女@1" }) << "called at once, while the sheet hides";
    driver.advance(0.3);
    EXPECT_EQ(sheet->superview(), nullptr);

    auto cancelled = showing(PwSheetView::initWithTitle("", { item("男") }));
    EXPECT_EQ(cancelled->cancelButton()->currentTitle(), "取消");
    ASSERT_TRUE(driver.tap(*cancelled->cancelButton()));
    driver.advance(0.3);
    EXPECT_EQ(cancelled->superview(), nullptr);
    // The one call is still the earlier tap on the second item, so cancelling added none.
    EXPECT_EQ(calls.size(), 1u);
}

TEST_F(PwSheetViewTest, ConfigurationReachesSheetsBuiltAfterIt) {
    auto& config = PwSheetViewConfig::globalConfig();
    auto before = PwSheetView::initWithTitle("", {});
    config.setDefaultTextCancel("关闭");
    auto after = PwSheetView::initWithTitle("", {});
    // The configuration is global and would carry the changed text into later tests. Restoring it
    // here also shows that a sheet keeps the text it was built with.
    config.setDefaultTextCancel("取消");
    EXPECT_EQ(before->cancelButton()->currentTitle(), "取消");
    EXPECT_EQ(after->cancelButton()->currentTitle(), "关闭");
}
