#include "core/LogMask.h"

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
