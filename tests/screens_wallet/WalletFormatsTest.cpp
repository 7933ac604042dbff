/*
 * Checks the wallet's text and number rules without opening a screen. The tests feed literal
 * server texts, model dictionaries and phone field edits to the functions and compare exact
 * results, including for empty, malformed and overlong input. The phone tests build on each
 * other's ideas: one rule accepts a keystroke, grouping then rewrites the field and moves the
 * caret, and a stricter rule judges the finished number.
 */
#include "screens/wallet/KQVeltharsViewController.h"
#include "screens/wallet/KQflowStockModel.h"
#include "screens/wallet/TrafficListModel.h"
#include "screens/wallet/WalletFormats.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace {

TEST(WalletFormatsTest, VolumeTextsOfTheCards) {
    struct Case {
        const char* volume;
        const char* package; // recharge, exchange and gift cards
        const char* product; // coin shop
    };
    // Both texts switch from M to G at 1024, but they treat fractions and odd text differently.
    // For 1536, which is 1.5 G, the package text drops the fraction and gives 1G while the product
    // text gives 2G. Below 1024 the package text keeps the server's characters, so "0500" stays
    // 0500M, whereas the product text prints the parsed number, 500M, or 0M when there are no
    // digits.
    for (const Case& c : { Case { "1023", "1023M", "1023M" }, Case { "1024", "1G", "1G" }, Case { "1536", "1G", "2G" },
                           Case { "2047", "1G", "2G" }, Case { "2048", "2G", "2G" }, Case { "0500", "0500M", "500M" },
                           Case { "abc", "abcM", "0M" }, Case { "", "M", "0M" } }) {
        EXPECT_EQ(wallet::volumeText(c.volume), c.package) << c.volume;
        EXPECT_EQ(wallet::productVolumeText(c.volume), c.product) << c.volume;
    }
    EXPECT_EQ(wallet::carrierWord("1") + wallet::volumeText("1023"), "移动1023M");
    // Codes other than "1" and "2", even an empty one, fall through to the same carrier as "3".
    for (const char* other : { "3", "4", "", "x" }) {
        EXPECT_EQ(wallet::carrierWord(other), "联通") << other;
        EXPECT_EQ(wallet::carrierName(other), "中国联通") << other;
    }
    EXPECT_EQ(wallet::carrierWord("2"), "电信");
}

TEST(WalletFormatsTest, PriceSourceAndDate) {
    // The discount is a percentage: 5 * 85 / 100 gives 4.25, printed with two decimals. An empty
    // discount counts as 0 and so makes the price 0.00.
    EXPECT_EQ(wallet::exchangePriceText("5", "85"), "4.25岚币");
    EXPECT_EQ(wallet::exchangePriceText("10", "85"), "8.50岚币");
    EXPECT_EQ(wallet::exchangePriceText("10", ""), "0.00岚币") << "no stored discount";

    // The sender's name wins over the number, and a fixed sender stands in only when both are
    // empty.
    EXPECT_EQ(wallet::sourceText("小岚", "13800138000"), "来自小岚");
    EXPECT_EQ(wallet::sourceText("", "13800138000"), "来自13800138000");
    EXPECT_EQ(wallet::sourceText("", ""), "来自岚枢科技");

    // Keeps the first ten characters, the date part. A text shorter than that, such as the six
    // characters of "2026-1", must not be cut.
    EXPECT_EQ(wallet::receiveDateText("2026-12-01 08:30:00"), "领取时间:2026-12-01");
    EXPECT_EQ(wallet::receiveDateText("2026-1"), "领取时间:2026-1") << "a short time shows whole";
    EXPECT_EQ(wallet::receiveDateText(""), "领取时间:");
}

TEST(WalletFormatsTest, ModelWithMissingKeysNeitherCrashesNorPrintsNull) {
    // The numeric volume 300 has to arrive as the text "300", and the unknown key "extra" is
    // skipped. The keys for fname and from are left out, so sourceText below sees two empty fields
    // and uses its fixed sender.
    auto model = KQflowStockModel::initWithDictionary(
        { { "code", "10000001" }, { "volume", 300 }, { "isp", "1" }, { "createTime", "2026" }, { "extra", "x" } });
    EXPECT_EQ(model->code, "10000001");
    EXPECT_EQ(model->volume, "300");
    EXPECT_EQ(model->description(), "volume---300,code----10000001");
    EXPECT_EQ(wallet::sourceText(model->fname, model->from), "来自岚枢科技");
    EXPECT_EQ(wallet::receiveDateText(model->createTime), "领取时间:2026");

    auto product = TrafficListModel::initWithDic({ { "model", "1002" }, { "volume", "100" }, { "unknown", 1 } });
    EXPECT_EQ(product->model, "1002");
    EXPECT_TRUE(product->tmprice.empty()) << "a missing key leaves its field empty";
}

TEST(WalletFormatsTest, PackagesSortAscendingAndKeepEqualVolumesInOrder) {
    KQflowStockList packages;
    // Each entry is a one-letter code, a colon and the volume, hence substr(0, 1) and substr(2).
    for (const char* code : { "a:300", "b:50", "c:1024", "d:50" }) {
        std::string text = code;
        packages.push_back(
            KQflowStockModel::initWithDictionary({ { "code", text.substr(0, 1) }, { "volume", text.substr(2) } }));
    }
    std::string order;
    for (const auto& package : sortedByVolume(packages)) {
        order += package->code;
    }
    // Volumes compare as numbers: as text, "1024" would come before "300". The two packages of 50
    // keep their input order, b before d.
    EXPECT_EQ(order, "bdac");
}

TEST(WalletFormatsTest, CoinShopExchangeSortIsNotStable) {
    std::vector<std::shared_ptr<TrafficListModel>> products;
    for (const auto& [name, volume] : { std::pair { "A", "100" }, { "B", "100" }, { "C", "50" } }) {
        products.push_back(TrafficListModel::initWithDic({ { "name", name }, { "volume", volume } }));
    }
    // Moving C to the front by an exchange with A puts A behind B, although both have volume 100.
    // The expected CBA pins that order, which a stable sort would turn into CAB.
    KQVeltharsViewController::exchangeSort(products);
    EXPECT_EQ(products[0]->name + products[1]->name + products[2]->name, "CBA");
}

TEST(WalletFormatsTest, ReceiverRuleTakesEveryMainlandMobileNumberAndNothingElse) {
    for (const char* good :
         { "13800138000", "15312345678", "15412345678", "17012345678", "17712345678", "18912345678" }) {
        EXPECT_TRUE(wallet::isReceiverNumber(good)) << good;
    }
    // Numbers outside the carriers' table could never sign up and claim a gift.
    for (const char* bad :
         { "", "12812345678", "1380013800", "138001380000", "18,12345678", "1380013800.", "138 0013 8000",
           "23800138000", "+8613800138000", "14712345678", "16612345678", "17412345678", "19912345678" }) {
        // "18,12345678" and "1380013800." are eleven characters long, so a check of the length
        // alone would let them through. Blanks are refused as well, which means a grouped number
        // from the phone field has to lose its blanks before it is tested here.
        EXPECT_FALSE(wallet::isReceiverNumber(bad)) << bad;
    }
}

// The limit is 13 characters, the length of a grouped number such as "138 0013 8000". An empty
// replacement is a deletion and must pass even when the field is full, or the user could not
// correct a number. Stops and a newline pass here too, although isReceiverNumber refuses a number
// that contains a stop.
TEST(WalletFormatsTest, InputRuleTakesDigitsAndStopsUntilTheFieldIsFull) {
    EXPECT_TRUE(wallet::acceptsPhoneInput("", "1"));
    EXPECT_TRUE(wallet::acceptsPhoneInput("138 0013 800", "0")) << "12 characters: one more may come";
    EXPECT_FALSE(wallet::acceptsPhoneInput("138 0013 8000", "1")) << "a twelfth digit";
    EXPECT_TRUE(wallet::acceptsPhoneInput("138 0013 8000", "")) << "deleting";
    EXPECT_TRUE(wallet::acceptsPhoneInput("", "1.5"));
    EXPECT_FALSE(wallet::acceptsPhoneInput("", "1a"));
    EXPECT_FALSE(wallet::acceptsPhoneInput("", "1-"));
    EXPECT_TRUE(wallet::acceptsPhoneInput("138", "\n"));
}

// Typing digit after digit at the end of the field, and deleting them again from the end,
// as the field's editing handler sees each change.
TEST(WalletFormatsTest, GroupingAndCaretForEveryLength) {
    const std::string digits = "13800138000";
    const char* typed[] = { "",        "1",         "13",         "138 ",        "138 0",        "138 00",
                            "138 001", "138 0013 ", "138 0013 8", "138 0013 80", "138 0013 800", "138 0013 8000" };
    // Indexed like typed, by the number of digits entered. After 3 and 8 digits the text already
    // ends in a blank but the caret stays before it: "138 " has four characters and its caret is
    // 3.
    const size_t typedCaret[] = { 0, 1, 2, 3, 5, 6, 7, 8, 10, 11, 12, 13 };
    std::string field;
    for (size_t n = 1; n <= 11; ++n) {
        std::string previous = field;
        // The caret sits at the end of what was typed before; the new digit goes there.
        size_t caret = std::min(wallet::characterCount(field), typedCaret[n - 1]) + 1;
        std::string edited = field;
        // Inserts at the caret's old place, which may be before a trailing blank. For the fourth
        // digit the field is "138 " with the caret at 3, so the edit gives "1380 " with the caret
        // at 4, and grouping turns that into "138 0" with the caret at 5.
        edited.insert(std::min(edited.size(), caret - 1), 1, digits[n - 1]);
        auto grouped = wallet::groupPhoneNumber(edited, caret, previous);
        EXPECT_EQ(grouped.text, typed[n]) << "after digit " << n;
        EXPECT_EQ(grouped.caret, typedCaret[n]) << "after digit " << n;
        field = grouped.text;
    }

    // Deleting from the end of a full number.
    struct Deletion {
        const char* before;
        const char* after;
        size_t caret;
    };
    for (const Deletion& d : { Deletion { "138 0013 8000", "138 0013 800", 12 },
                               Deletion { "138 0013 8", "138 0013 ", 8 }, // caret before the last blank
                               // Deleting a group's trailing blank brings it back, the caret before it.
                               Deletion { "138 0013 ", "138 0013 ", 8 }, Deletion { "138 0", "138 ", 3 },
                               Deletion { "138 ", "138 ", 3 }, Deletion { "1", "", 0 } }) {
        std::string before = d.before;
        // Removes the last character and leaves the caret at the new end. For "138 0" that is "138
        // " with caret 4, which grouping moves back to 3. The count can serve as a byte position
        // because these texts are plain ASCII.
        size_t caret = wallet::characterCount(before) - 1;
        std::string edited = before.substr(0, caret);
        auto grouped = wallet::groupPhoneNumber(edited, caret, before);
        EXPECT_EQ(grouped.text, d.after) << d.before;
        EXPECT_EQ(grouped.caret, d.caret) << d.before;
    }
}

TEST(WalletFormatsTest, PastedTextIsGroupedOrEmptied) {
    // Eleven digits gain two blanks, so the caret moves from 11 to 13. Twelve digits fit within 13
    // characters, escape the cut and are one too many, which empties the field. The 17-character
    // text is cut first, and what is left holds just eleven digits.
    auto eleven = wallet::groupPhoneNumber("13800138000", 11, "");
    EXPECT_EQ(eleven.text, "138 0013 8000");
    EXPECT_EQ(eleven.caret, 13u);
    auto twelve = wallet::groupPhoneNumber("138001380001", 12, "");
    EXPECT_EQ(twelve.text, "");
    EXPECT_EQ(twelve.caret, 0u);
    EXPECT_EQ(wallet::groupPhoneNumber("138 0013 80001234", 17, "").text, "138 0013 8000") << "cut to 13 first";
}

TEST(WalletFormatsTest, LeadingNumbersOfServerTexts) {
    // Parsing skips a leading blank, takes a sign and stops at the first character that does not
    // fit, so "30.5岚币" gives 30. Text without a leading number gives 0, and a value too large for
    // 64 bits is held at INT64_MAX instead of wrapping.
    EXPECT_EQ(wallet::integerValue("0500"), 500);
    EXPECT_EQ(wallet::integerValue(" 12abc"), 12);
    EXPECT_EQ(wallet::integerValue("-3"), -3);
    EXPECT_EQ(wallet::integerValue("abc"), 0);
    EXPECT_EQ(wallet::integerValue("30.5岚币"), 30);
    EXPECT_EQ(wallet::integerValue("99999999999999999999999"), INT64_MAX);
    EXPECT_FLOAT_EQ(wallet::floatValue("4.25"), 4.25f);
    EXPECT_FLOAT_EQ(wallet::floatValue("x"), 0.0f);
}

} // namespace
