/*
 * Tests the overlay that asks for the receiver's phone number, from typing and pasting to the
 * confirmation. Setup shows the overlay, records the number it hands back and puts the focus in
 * the field, so the tests can type at once. The button depends on the length of the text, while
 * the rules for a valid number are applied later, when the button is pressed.
 */
#include "screens/wallet/KQpenSendView.h"

#include "platform/ui/Button.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
#include "tests/ui_views/UiFixture.h"

#include <optional>

namespace {

class PenSendViewTest : public uitest::UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        overlay = KQpenSendView::initWithFrame(ui::Screen::main().bounds());
        overlay->setGivePhoneNum([this](const std::string& number) { handedBack = number; });
        overlay->show();
        driver.settle();
        // Typing and pasting go to the focused field, so it is tapped before the test body starts.
        ASSERT_TRUE(driver.tap(*overlay->TextFiled()));
    }

    void TearDown() override {
        // Alerts are closed first, then the overlay; hideView() also runs after tests in which the
        // overlay has already closed.
        while (driver.currentAlert()) {
            driver.pressAlertButton(0);
        }
        overlay->hideView();
        overlay.reset();
        UiFixture::TearDown();
    }

    bool buttonOn() const { return overlay->buttonZS()->isEnabled(); }
    const std::string& text() const { return overlay->TextFiled()->text(); }

    std::shared_ptr<KQpenSendView> overlay;
    // Empty until the callback runs, which tells a number that was never handed back from an empty
    // one.
    std::optional<std::string> handedBack;
};

TEST_F(PenSendViewTest, TypedNumberIsGroupedAndTurnsTheButtonOnAtTheEleventhDigit) {
    EXPECT_TRUE(driver.findByText("流量来之不易，且用且珍惜"));
    const std::string digits = "13800138000";
    for (size_t i = 0; i < digits.size(); ++i) {
        // Checked ahead of each digit, so the button is seen off for zero to ten digits.
        EXPECT_FALSE(buttonOn()) << "before digit " << i + 1;
        ASSERT_TRUE(driver.typeText(digits.substr(i, 1)));
        if (i + 1 == 3) {
            // The space is added right after the third and the seventh digit, not when the next
            // one is typed.
            EXPECT_EQ(text(), "138 ");
        }
        if (i + 1 == 7) {
            EXPECT_EQ(text(), "138 0013 ");
        }
    }
    EXPECT_EQ(text(), "138 0013 8000");
    EXPECT_TRUE(buttonOn());
    ASSERT_TRUE(driver.typeText("1"));
    EXPECT_EQ(text(), "138 0013 8000") << "a twelfth digit is refused";
    ASSERT_TRUE(driver.deleteBackward());
    EXPECT_FALSE(buttonOn());
    ASSERT_TRUE(driver.typeText("0"));
    EXPECT_TRUE(buttonOn());

    // Cancel keeps the overlay and the number; "确定" hands the number back and closes.
    ASSERT_TRUE(driver.tap(*overlay->buttonZS()));
    // The alert is looked for after a small step of the clock following the tap.
    driver.advance(0.01);
    ASSERT_TRUE(driver.currentAlert());
    EXPECT_EQ(driver.currentAlert()->message, "您确定转赠给13800138000吗?");
    ASSERT_TRUE(driver.pressAlertButton("取消"));
    EXPECT_TRUE(overlay->superview());
    EXPECT_FALSE(handedBack);
    ASSERT_TRUE(driver.tap(*overlay->buttonZS()));
    driver.advance(0.01);
    ASSERT_TRUE(driver.pressAlertButton("确定"));
    EXPECT_EQ(handedBack, "13800138000");
    EXPECT_FALSE(overlay->superview());
}

TEST_F(PenSendViewTest, PastedNumbersAreGroupedOrEmptied) {
    ASSERT_TRUE(driver.paste("13800138000"));
    EXPECT_EQ(text(), "138 0013 8000");
    EXPECT_TRUE(buttonOn()) << "the button follows the number as shown";
    // Deletes until nothing is left, because the grouped text is longer than the eleven digits
    // pasted. A refused deletion ends the test, not an endless loop.
    while (!text().empty()) {
        ASSERT_TRUE(driver.deleteBackward());
    }
    ASSERT_TRUE(driver.paste("138001380001"));
    EXPECT_EQ(text(), "") << "more than eleven digits";
    EXPECT_FALSE(buttonOn());
    ASSERT_TRUE(driver.paste("138a"));
    EXPECT_EQ(text(), "") << "only digits and full stops";
}

TEST_F(PenSendViewTest, NumbersOutsideTheMainlandRulesAreRefusedAtConfirmation) {
    // Ten digits and a full stop make eleven characters, enough to turn the button on, so the
    // refusal comes from the check after the tap.
    ASSERT_TRUE(driver.paste("1280013800."));
    ASSERT_TRUE(driver.tap(*overlay->buttonZS()));
    driver.advance(0.01);
    ASSERT_TRUE(driver.currentAlert());
    EXPECT_EQ(driver.currentAlert()->message, "输入的手机号码格式不正确,请重新输入");
    driver.pressAlertButton(0);
    EXPECT_TRUE(overlay->superview());
    EXPECT_EQ(text(), "128 0013 800.");
    EXPECT_FALSE(handedBack);
}

TEST_F(PenSendViewTest, ABackdropTapClosesWithoutANumber) {
    ASSERT_TRUE(driver.typeText("138"));
    // A point near the screen's corner, outside the number box.
    ASSERT_TRUE(driver.tapAt({ 20, 20 }));
    EXPECT_FALSE(overlay->superview());
    EXPECT_FALSE(handedBack);
}

} // namespace
