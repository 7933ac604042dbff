#include "platform/foundation/Json.h"
#include "tests/support/TestSupport.h"

using fnd::Json;

TEST(JsonTest, ParsesAnyValueWithSurroundingWhiteSpace) {
    auto value = fnd::parseJson(" {\"a\": [1, 2.5, \"\xE4\xB8\xAD\", true, null], \"b\": {}}\n");
    ASSERT_TRUE(value) << value.error()->debugDescription();
    EXPECT_EQ((*value)["a"][2], "\xE4\xB8\xAD");
    EXPECT_EQ((*value)["a"][1], 2.5);
    EXPECT_TRUE((*value)["b"].is_object());
    EXPECT_EQ(*fnd::parseJson("\"text\""), "text");
    EXPECT_EQ(*fnd::parseJson("42"), 42);
}

TEST(JsonTest, ReportsWhereTheTextGoesWrong) {
    struct Case {
        const char* text;
        int line;
        int column;
    };
    const Case cases[] = {
        { "{\n  \"a\": 1,\n  \"b\": ]\n}", 3, 8 },
        { "[1, 2", 1, 6 },
        { "", 1, 1 },
        { "[1] x", 1, 5 },
        { "{\"a\" 1}", 1, 6 },
    };
    for (const auto& c : cases) {
        auto value = fnd::parseJson(c.text);
        EXPECT_ERROR(value.error(), fnd::kJsonErrorDomain, static_cast<int64_t>(fnd::JsonErrorCode::Syntax));
        if (!value) {
            EXPECT_EQ(value.error()->userInfo.at(fnd::kJsonLineKey), std::to_string(c.line)) << c.text;
            EXPECT_EQ(value.error()->userInfo.at(fnd::kJsonColumnKey), std::to_string(c.column)) << c.text;
        }
    }
    EXPECT_ERROR(fnd::parseJson("\"\xFF\"").error(), fnd::kJsonErrorDomain, 1); // not UTF-8
    EXPECT_ERROR(fnd::parseJson("1e999").error(), fnd::kJsonErrorDomain, 1);    // beyond a double
}

TEST(JsonTest, RefusesNestingBeyondTheLimitButNotBracketsInStrings) {
    std::string deep = std::string(600, '[') + std::string(600, ']');
    EXPECT_ERROR(fnd::parseJson(deep).error(), fnd::kJsonErrorDomain,
                 static_cast<int64_t>(fnd::JsonErrorCode::TooDeep));
    std::string fine = std::string(fnd::kJsonMaxDepth, '[') + std::string(fnd::kJsonMaxDepth, ']');
    EXPECT_TRUE(fnd::parseJson(fine));
    std::string inString = "[\"" + std::string(1000, '[') + "\\\"{\"]";
    EXPECT_TRUE(fnd::parseJson(inString));
}

TEST(JsonTest, WritesCompactAndPrettyUtf8) {
    Json value = { { "a", "\xE4\xB8\xAD" }, { "b", { 1, 2 } } };
    EXPECT_EQ(fnd::jsonString(value), "{\"a\":\"\xE4\xB8\xAD\",\"b\":[1,2]}");
    EXPECT_EQ(fnd::jsonString(value, fnd::JsonStyle::Pretty),
              "{\n  \"a\": \"\xE4\xB8\xAD\",\n  \"b\": [\n    1,\n    2\n  ]\n}");
    EXPECT_EQ(*fnd::parseJson(fnd::jsonString(value, fnd::JsonStyle::Pretty)), value);
    // Bytes that are not UTF-8 do not make writing fail.
    EXPECT_EQ(fnd::jsonString(Json("a\xFF")), "\"a\xEF\xBF\xBD\"");
}
