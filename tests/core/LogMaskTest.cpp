#include "core/LogMask.h"
#include "platform/foundation/Json.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

TEST(LogMaskTest, HistoryRecordsShowNeitherNamesNorWholeNumbers) {
    nlohmann::json reply = {
        { "code", "200100" },
        { "list",
          { { { "fname", "张三" }, { "from", "13800138000" }, { "tname", "李四" }, { "to", "13900139000" } } } },
    };
    auto masked = nlohmann::json::parse(logmask::maskedJsonText(reply));
    const auto& record = masked["list"][0];
    EXPECT_EQ(record["fname"], "***");
    EXPECT_EQ(record["tname"], "***");
    EXPECT_EQ(record["from"], "138****8000");
    EXPECT_EQ(record["to"], "139****9000");
    EXPECT_EQ(masked["code"], "200100");
}

// The masked text is written straight from the value; it must read exactly as the JSON
// writer writes the masked value, escapes, non-ASCII text and number forms included.
TEST(LogMaskTest, MaskedTextIsTheWritersTextOfTheMaskedValue) {
    nlohmann::json reply = {
        { "code", 200100 },
        { "balance", -12 },
        { "big", 18446744073709551615ULL },
        { "rate", 0.1 },
        { "whole", 3.0 },
        { "ok", true },
        { "none", nullptr },
        { "ms", "成功 \"quoted\" back\\slash\ttab\x01" },
        { "bad", std::string("a\xff"
                             "b") },
        { "k\"ey", "v" },
        { "token", nullptr },
        { "card", { { "no", "6222" } } }, // structured under a secret name: walked, not hidden
        { "phone", 13800138000 },         // a number under a phone name stays as it is
        { "list", { { { "uname", "13900139000" }, { "pwd", "x" } }, nlohmann::json::array(), 7 } },
    };
    nlohmann::json expected = reply;
    expected["token"] = "***";
    expected["list"][0]["uname"] = "139****9000";
    expected["list"][0]["pwd"] = "***";
    EXPECT_EQ(logmask::maskedJsonText(reply), fnd::jsonString(expected));
    EXPECT_EQ(logmask::maskedJsonText(nlohmann::json("plain")), "\"plain\"");
}
