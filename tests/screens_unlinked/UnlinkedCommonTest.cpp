/*
 * Checks the text, number and screen size helpers shared by the screens, without showing a screen.
 * Each test runs a small table or list of inputs through static functions and compares the
 * results. The size test also changes the global main screen, so it sets a known size again at its
 * end.
 */
#include "screens/unlinked/KQExchangeNextViewController.h"
#include "screens/unlinked/UnlinkedCommon.h"

#include "platform/ui/Screen.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// The unit changes at 10000 but the divisor is 1024, so 10000 gives 9.77G and 9999 is still shown
// in megabytes. A missing total gives an empty text and not "0M".
TEST(UnlinkedTexts, HeaderTotalsTurnToGigabytesFromTenThousandMegabytes) {
    struct Case {
        std::optional<std::string> stored;
        std::string shown;
    } cases[] = {
        { "0", "0M" }, { "9999", "9999M" }, { "10000", "9.77G" }, { "10240", "10.00G" }, { std::nullopt, "" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(unlinked::totalText(c.stored), c.shown) << c.stored.value_or("(none)");
    }
}

// The amount is price × discount / 100 with two decimals: 50 at 90 gives 45.00. An empty discount
// reads as zero, so the amount is zero and not the full price.
TEST(UnlinkedTexts, ConfirmationRateAndDiscountedAmount) {
    EXPECT_EQ(KQExchangeNextViewController::rateText("500", "50"), "500M流量包=50岚币");
    struct Case {
        const char* discount;
        const char* price;
        const char* amount;
    } cases[] = {
        { "90", "50", "45.00个" },
        { "80", "30", "24.00个" },
        { "100", "12.5", "12.50个" },
        { "", "50", "0.00个" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KQExchangeNextViewController::amountText(c.discount, c.price), c.amount)
            << c.discount << " " << c.price;
    }
}

// Leading spaces are accepted. Text without a number and a missing value both read as zero, so
// callers cannot tell them from a real zero.
TEST(UnlinkedTexts, NumbersReadAsTheServerWritesThem) {
    EXPECT_EQ(unlinked::floatValue(std::string("12.5")), 12.5);
    EXPECT_EQ(unlinked::floatValue(std::string(" 80")), 80);
    EXPECT_EQ(unlinked::floatValue(std::string("abc")), 0);
    EXPECT_EQ(unlinked::floatValue(std::optional<std::string>()), 0);
    EXPECT_EQ(unlinked::integerValue("1536"), 1536);
    EXPECT_EQ(unlinked::integerValue("x"), 0);
}

// A width of 360 is 15 away from 375 and 40 from 320, so it takes 375. Sizes beyond either end of
// the table take the value at that end, as 768 takes 414.
TEST(UnlinkedSizes, ScreensOutsideTheTablesTakeTheNearestListedSize) {
    struct Case {
        ui::Size screen;
        int width;
        int height;
    } cases[] = {
        { { 320, 480 }, 320, 480 }, { { 375, 667 }, 375, 667 }, { { 414, 736 }, 414, 736 },
        { { 360, 640 }, 375, 667 }, { { 300, 500 }, 320, 480 }, { { 768, 1024 }, 414, 736 },
    };
    for (const auto& c : cases) {
        ui::Screen::main().configure(c.screen, 2);
        EXPECT_EQ(unlinked::widthClass(), c.width) << c.screen.width;
        EXPECT_EQ(unlinked::heightClass(), c.height) << c.screen.height;
        EXPECT_GT(unlinked::byWidth(14.0, 16.0, 17.0), 0);
    }
    // The main screen is shared by the whole test program, so the last odd size of the table must
    // not stay set for later tests.
    ui::Screen::main().configure({ 375, 667 }, 2);
}

} // namespace
