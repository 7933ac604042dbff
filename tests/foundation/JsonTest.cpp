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
    using namespace std::string_view_literals;
    struct Case {
        std::string_view text;
        int line;
        int column;
    };
    const Case cases[] = {
        { "{\n  \"a\": 1,\n  \"b\": ]\n}", 3, 8 },
        { "[1, 2", 1, 6 },
        { "", 1, 1 },
        { "[1] x", 1, 5 },
        { "{\"a\" 1}", 1, 6 },
        // Nothing may follow the value, not even after a NUL byte.
        { "[1]\0x"sv, 1, 4 },
        { "{\"a\": 1.5}\n\0"sv, 2, 1 },
        { "1e2\0{}"sv, 1, 4 },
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

namespace {

// Equal values of the same JSON types all the way down (nlohmann's == takes 1 and 1u for
// equal; a reader that made one where the other is due would not be the same).
bool sameTree(const Json& a, const Json& b) {
    if (a.type() != b.type()) {
        return false;
    }
    if (a.is_object()) {
        if (a.size() != b.size()) {
            return false;
        }
        for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y) {
            if (x.key() != y.key() || !sameTree(*x, *y)) {
                return false;
            }
        }
        return true;
    }
    if (a.is_array()) {
        if (a.size() != b.size()) {
            return false;
        }
        for (size_t i = 0; i < a.size(); ++i) {
            if (!sameTree(a[i], b[i])) {
                return false;
            }
        }
        return true;
    }
    return a == b;
}

} // namespace

// The bridge reads common texts itself and leaves the rest to nlohmann's parser: whatever
// the text, it must accept what that parser accepts, refuse what it refuses, and make the
// same value of the same types.
TEST(JsonTest, ReadsEveryTextAsTheFullParserDoes) {
    const std::string deep = std::string(100, '[') + "1" + std::string(100, ']');
    const std::string cases[] = {
        R"({"mc":"DELIVRD","code":"400010","activity":[{"id":"1","title":"中文 text"},{}],"n":[]})",
        R"({"b":1,"a":2,"b":3})",
        R"( [ 0 , -0 , 7 , -7 , 18446744073709551615 , -9223372036854775808 ] )",
        "[18446744073709551616, -9223372036854775809, 1.5, -0.0, 1e3, 2E-2]",
        "[true,false,null]",
        R"(["\"", "a\nb", "\u00e9", "\ud83d\ude00", "\u0000", "\/"])",
        R"({"run":"a\tb\\c\"d\/e\r\n\b\f", "\n":"key escaped"})",
        R"("\x")",
        R"("\'")",
        "\"a\\",
        "\"\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\"",
        "\"\xC0\x80\"",
        "\"\xED\xA0\x80\"",
        "\"\xF4\x90\x80\x80\"",
        "\"\xE4\xB8\"",
        "\"a\tb\"",
        "\"\\ud800\"",
        "\xEF\xBB\xBF{\"a\":1}",
        "01",
        "-",
        "1.",
        "[1,]",
        "{\"a\":1,}",
        "{\"a\" 1}",
        "tru",
        "nulll",
        "[1] 2",
        "",
        " \t\r\n{}\n",
        deep,
    };
    for (const auto& text : cases) {
        auto ours = fnd::parseJson(text);
        Json theirs = Json::parse(text, nullptr, false);
        ASSERT_EQ(ours.ok(), !theirs.is_discarded()) << text;
        if (ours) {
            EXPECT_TRUE(sameTree(*ours, theirs)) << text << "\n" << ours->dump() << "\n" << theirs.dump();
        }
    }
}
