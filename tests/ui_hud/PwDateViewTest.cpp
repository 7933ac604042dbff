/*
 * Shows and hides a date popup on a simulated screen, once by its confirm button and once by its
 * cancel button, and checks that the date set on its picker reaches the confirm handler in the
 * first round alone.
 */
#include "tests/ui_hud/HudFixture.h"

#include "platform/ui/DatePicker.h"
#include "ui/hud/PwDateView.h"

#include <optional>

using namespace ui;

namespace {

class PwDateViewTest : public hudtest::HudFixture {};

} // namespace

TEST_F(PwDateViewTest, ConfirmHandsOnThePickedDateAndCancelDoesNot) {
    for (bool confirm : { true, false }) {
        auto popup = PwDateView::make();
        std::optional<double> delivered;
        popup->setConfirmHandler([&](double date) { delivered = date; });
        bool hidden = false;
        popup->setHideCompletionBlock([&](PwPopupView&, bool) { hidden = true; });
        auto picker = popup->datePicker();
        EXPECT_EQ(picker->datePickerMode(), DatePickerMode::DateAndTime) << "the picker's own default";
        popup->show();
        driver.advance(0.3);
        // The 266-point popup is centred on the 667-point screen, so its top is at 200.5; the
        // picker fills the 216 points left below the first 50.
        EXPECT_EQ(onScreen(*popup), Rect(0, (667 - 266) / 2.0, 375, 266));
        EXPECT_EQ(onScreen(*picker), Rect(0, (667 - 266) / 2.0 + 50, 375, 216));
        picker->setDate(fnd::kTestEpoch + 86400);
        ASSERT_TRUE(driver.tap(confirm ? *popup->btnConfirm() : *popup->btnCancel()));
        driver.advance(0.3);
        EXPECT_TRUE(hidden);
        EXPECT_EQ(popup->superview(), nullptr);
        if (confirm) {
            EXPECT_EQ(delivered, fnd::kTestEpoch + 86400);
        } else {
            EXPECT_FALSE(delivered);
        }
    }
}
