/*
 * Shows alerts in the test window, taps and types through the driver, and checks their geometry,
 * which handler gets called and whether the alert leaves. Items made by item() write title@index
 * into calls, so one string tells both who was called and with which index. Buttons are addressed
 * by their place among the button view's subviews, which matches the order of the items. After a
 * show or a tap the tests advance 0.3 seconds before they judge whether an alert is on screen.
 */
#include "tests/ui_hud/HudFixture.h"

#include "platform/ui/Keyboard.h"
#include "ui/hud/PwAlertView.h"

#include <string>
#include <vector>

using namespace ui;

namespace {

constexpr double kPixel = 0.5; // the test screen's scale is 2

class PwAlertViewTest : public hudtest::HudFixture {
protected:
    std::shared_ptr<PwPopupItem> item(const std::string& title, bool disabled = false) {
        auto i = PwPopupItem::make();
        i->setTitle(title);
        i->setDisabled(disabled);
        // The title is captured by value, since the handler runs long after this call has
        // returned.
        i->setHandler([this, title](int64_t index) { calls.push_back(title + "@" + std::to_string(index)); });
        return i;
    }
    // The alert shown and settled.
    std::shared_ptr<PwAlertView> showing(std::shared_ptr<PwAlertView> alert) {
        alert->show();
        driver.advance(0.3);
        return alert;
    }
    void tapButton(const PwAlertView& alert, size_t index) {
        // A failed assertion leaves only this helper and not the calling test, which goes on with
        // its next line.
        ASSERT_LT(index, alert.buttonView()->subviews().size());
        ASSERT_TRUE(driver.tap(*alert.buttonView()->subviews()[index])) << driver.lastError();
    }
    // Label heights depend on the font, so the expected sums are built from measured heights and
    // not from fixed numbers.
    static double heightOf(const std::shared_ptr<Label>& label) { return label->intrinsicContentSize().height; }

    std::vector<std::string> calls;
};

} // namespace

TEST_F(PwAlertViewTest, HeightIsTheSumOfItsParts) {
    auto full = showing(
        PwAlertView::initWithTitle("提示信息", "您好像没有网络哦，请检查网络设置。", { item("取消"), item("确定") }));
    ASSERT_TRUE(full->titleLabel() && full->detailLabel());
    EXPECT_EQ(full->frame().width(), 275);
    // From top to bottom: inner margin, title, gap, detail, inner margin and one row of buttons.
    EXPECT_DOUBLE_EQ(full->frame().height(),
                     25 + heightOf(full->titleLabel()) + 5 + heightOf(full->detailLabel()) + 25 + 50);
    EXPECT_EQ(full->frame().midY(), 333.5);
    full->hide();

    // Three buttons stack: 3 x 50 less the four shared pixel lines.
    auto column = showing(PwAlertView::initWithTitle("", "", { item("a"), item("b"), item("c") }));
    EXPECT_EQ(column->titleLabel(), nullptr) << "an empty title makes no label";
    EXPECT_EQ(column->detailLabel(), nullptr);
    EXPECT_DOUBLE_EQ(column->buttonView()->frame().y(), 25) << "the buttons start innerMargin below the top";
    // In numbers, 25 + 150 - 2 = 173, as four lines of half a point make 2.
    EXPECT_DOUBLE_EQ(column->frame().height(), 25 + 3 * 50 - 4 * kPixel);
    column->hide();

    auto detailOnly = showing(PwAlertView::initWithTitle("", "详情", { item("好") }));
    // Without a title the detail starts 5 below the top, not at the 25 that a title would get.
    EXPECT_DOUBLE_EQ(detailOnly->detailLabel()->frame().y(), 5);
    detailOnly->hide();
    driver.advance(0.3);
}

TEST_F(PwAlertViewTest, ButtonsShareTheWidthAndOverlapByAPixel) {
    struct Case {
        size_t count;
        double width;
        double height;
    };
    // A single button is 276 wide and reaches half a point past each side. Two are 138.25 wide
    // each: the first runs from -0.5 to 137.75, the second from 137.25 to 275.5, so they overlap
    // by one pixel and both outer borders fall outside the alert. Three are stacked and keep the
    // plain width.
    const Case cases[] = {
        { 1, 275 + 2 * kPixel, 50 },
        { 2, (275 + 3 * kPixel) / 2, 50 },
        { 3, 275, 50 },
    };
    for (const auto& c : cases) {
        std::vector<std::shared_ptr<PwPopupItem>> items;
        for (size_t i = 0; i < c.count; ++i) {
            items.push_back(item("按钮" + std::to_string(i)));
        }
        auto alert = showing(PwAlertView::initWithTitle("标题", "", items));
        const auto& buttons = alert->buttonView()->subviews();
        ASSERT_EQ(buttons.size(), c.count);
        for (size_t i = 0; i < c.count; ++i) {
            EXPECT_DOUBLE_EQ(buttons[i]->frame().width(), c.width) << c.count << " buttons";
            EXPECT_DOUBLE_EQ(buttons[i]->frame().height(), c.height);
            // The cast is unchecked and relies on the button view holding nothing but buttons.
            auto* button = static_cast<Button*>(buttons[i].get());
            // With a single button the first is also the last, so it is bold too.
            EXPECT_EQ(button->titleLabel().font().weight == Font::Weight::Bold, i + 1 == c.count)
                << "only the last is bold";
        }
        if (c.count == 2) {
            EXPECT_DOUBLE_EQ(buttons[1]->frame().x(), buttons[0]->frame().maxX() - kPixel);
            EXPECT_DOUBLE_EQ(buttons[0]->frame().x(), -kPixel);
        }
        alert->hide();
        driver.advance(0.3);
    }
}

TEST_F(PwAlertViewTest, ConfirmAlertHasOneHighlightedOkThatOnlyHides) {
    auto alert = showing(PwAlertView::initWithConfirmTitle("提示信息", "已保存"));
    // The caller passed no items, so the alert must have made this one itself.
    ASSERT_EQ(alert->actionItems().size(), 1u);
    auto* ok = static_cast<Button*>(alert->buttonView()->subviews()[0].get());
    EXPECT_EQ(ok->currentTitle(), "好");
    EXPECT_EQ(ok->currentTitleColor(), PwAlertViewConfig::globalConfig().itemHighlightColor());
    EXPECT_EQ(ok->titleLabel().font().weight, Font::Weight::Bold);
    tapButton(*alert, 0);
    driver.advance(0.3);
    EXPECT_EQ(alert->superview(), nullptr);
}

TEST_F(PwAlertViewTest, InputAlertConfirmsOnlyWhatWasTyped) {
    std::vector<std::string> inputs;
    auto alert = PwAlertView::initWithInputTitle("修改昵称", "", "请输入昵称",
                                                 [&](const std::string& text) { inputs.push_back(text); });
    showing(alert);
    EXPECT_TRUE(alert->withKeyboard());
    // The alert sits 108 above the screen's centre, at 225.5, while it has the keyboard.
    EXPECT_EQ(alert->frame().midY(), 333.5 - 108);
    EXPECT_TRUE(alert->inputView()->isFirstResponder());
    EXPECT_TRUE(Keyboard::shared().isVisible());

    // Index 0 is the cancel button and index 1 the confirming one.
    tapButton(*alert, 1);
    // Long enough for a hide to finish, so an alert still in place afterwards was really not
    // dismissed.
    driver.advance(0.3);
    EXPECT_NE(alert->superview(), nullptr) << "an empty input is not confirmed";
    EXPECT_TRUE(inputs.empty()) << "and nobody is told";

    ASSERT_TRUE(driver.typeText("abc"));
    tapButton(*alert, 1);
    driver.advance(0.3);
    EXPECT_EQ(inputs, std::vector<std::string> { "abc" });
    EXPECT_EQ(alert->superview(), nullptr);
    EXPECT_FALSE(Keyboard::shared().isVisible()) << "the keyboard leaves with the alert";

    auto cancelled =
        showing(PwAlertView::initWithInputTitle("", "", "", [&](const std::string& t) { inputs.push_back(t); }));
    ASSERT_TRUE(driver.typeText("x"));
    tapButton(*cancelled, 0);
    driver.advance(0.3);
    // The one entry is "abc" from the first alert; both alerts write to the same list.
    EXPECT_EQ(inputs.size(), 1u) << "Cancel hands nothing on";
    EXPECT_EQ(cancelled->superview(), nullptr);
}

TEST_F(PwAlertViewTest, InputIsCutToTheLimitOutsideCompositions) {
    auto alert = showing(PwAlertView::initWithInputTitle("", "", "", [](const std::string&) {}));
    alert->setMaxInputLength(4);
    ASSERT_TRUE(driver.typeText("abcde"));
    EXPECT_EQ(alert->inputView()->text(), "abcd");
    ASSERT_TRUE(driver.deleteBackward(2));
    // After the deletion "ab" is left, and the x makes three of the four allowed. The emoji takes
    // two units in UTF-16, which would make five, so it has to go whole.
    ASSERT_TRUE(driver.typeText("x😀"));
    EXPECT_EQ(alert->inputView()->text(), "abx") << "half an emoji is not kept";
    // This makes five, one over the limit, but cutting now would disturb the text still being
    // composed.
    ASSERT_TRUE(driver.compose("ni"));
    EXPECT_EQ(alert->inputView()->text(), "abxni") << "nothing is cut while composing";
    ASSERT_TRUE(driver.commitComposition());
    // The text would now be "abxniq"; cut to four it loses both the q and the i.
    ASSERT_TRUE(driver.typeText("q"));
    EXPECT_EQ(alert->inputView()->text(), "abxn") << "the next change after the composition cuts";
    alert->hide();
    driver.advance(0.3);
}

TEST_F(PwAlertViewTest, ItemsCallTheirHandlersOrTheInputHandler) {
    auto plain = showing(PwAlertView::initWithTitle("", "", { item("一"), item("二", true), item("三") }));
    // The tap itself has to land, or tapButton reports a failure; it is the item that must not
    // react.
    tapButton(*plain, 1);
    driver.advance(0.3);
    EXPECT_NE(plain->superview(), nullptr) << "a disabled item does nothing";
    // The index handed to the handler is the item's place among all the items, so the disabled one
    // counts too.
    tapButton(*plain, 2);
    driver.advance(0.3);
    EXPECT_EQ(calls, std::vector<std::string> { "三@2" });
    EXPECT_EQ(plain->superview(), nullptr);

    calls.clear();
    std::vector<std::string> inputs;
    // Each call makes a new alert with three items that have handlers of their own, plus an input
    // handler. The prefix shows which kind of handler was reached.
    auto withInput = [&] {
        return showing(PwAlertView::initWithTitle("", "", { item("一"), item("二"), item("三") }, "",
                                                  [&](const std::string& t) { inputs.push_back("input:" + t); }));
    };
    auto first = withInput();
    tapButton(*first, 0);
    // Showing this alert also advances the clock, which gives the first one time to leave before
    // the typing starts.
    auto third = withInput();
    ASSERT_TRUE(driver.typeText("z"));
    tapButton(*third, 2);
    driver.advance(0.3);
    // The last item's own handler would have added "三@2"; in an alert with input, that button
    // hands the text to the input handler instead.
    EXPECT_EQ(calls, std::vector<std::string> { "一@0" });
    EXPECT_EQ(inputs, std::vector<std::string> { "input:z" });
}
