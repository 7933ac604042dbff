/*
 * Checks the JSON parser and writer through their results and error traces. Parser tests cover the
 * code and text of each refusal, exact number and string values, and the nesting limit; writer
 * tests cover escaping, refused types and the indented layout. The last test sends an object
 * through the AnUtils wrappers and back.
 */
#include "analytics/AnJson.h"
#include "analytics/AnUtils.h"

#include <gtest/gtest.h>

namespace {

// The expected code and message are those of the first trace entry, the innermost cause.
struct ReadCase {
    const char* input;
    int code;
    const char* innermost;
};

TEST(AnJsonParserTest, RefusesWithTheReasonOfEachFault) {
    const ReadCase cases[] = {
        { "", 11, "Unexpected end of string" },
        { "   ", 11, "Unexpected end of string" },
        { "[1,]", 9, "Trailing comma disallowed in array" },
        { "{\"a\":1,}", 9, "Trailing comma disallowed in object" },
        { "[1", 11, "End of input while parsing array" },
        { "{", 11, "End of input while parsing object" },
        { "01", 2, "Leading 0 disallowed in number" },
        { "-", 2, "No digits after initial minus" },
        { "1.", 2, "No digits after decimal point" },
        { "1e+", 2, "No digits after exponent" },
        { "+1", 2, "Leading + disallowed in number" },
        { ".5", 3, "Unrecognised leading character" },
        { "tru", 3, "Expected 'true'" },
        { "\"\\udd1e\"", 6, "Invalid high character in surrogate pair" },
        { "\"\\ud834x\"", 6, "Missing low character in surrogate pair" },
        { "\"\\ud834\\u0041\"", 6, "Invalid low surrogate char" },
        { "\"\\u12g4\"", 6, "Missing hex digit in quad" },
        { "\"abc", 5, "Unescaped control character '0x0'" },
        { "\"a\tb\"", 5, "Unescaped control character '0x9'" },
        { "\"ab\\n", 11, "Unexpected EOF while parsing string" },
        { "\"\\q\"", 8, "Illegal escape sequence '0x71'" },
        { "true false", 10, "Garbage after JSON" },
        { "{1:2}", 3, "Object key string expected" },
        { "{\"a\" 1}", 3, "Expected ':' separating key and value" },
    };
    for (const auto& c : cases) {
        // A fresh parser for each case, so that no trace carries over from the one before.
        AnJsonParser parser;
        const std::string input = c.input;
        EXPECT_FALSE(parser.fragmentWithString(&input)) << c.input;
        // Must stop the test here, since front() on an empty trace is undefined.
        ASSERT_FALSE(parser.errorTrace().empty()) << c.input;
        EXPECT_EQ(parser.errorTrace().front().code, c.code) << c.input;
        EXPECT_EQ(parser.errorTrace().front().localizedDescription, c.innermost) << c.input;
    }
    AnJsonParser parser;
    // A null pointer has a code of its own, unlike the empty string, which gives 11.
    EXPECT_FALSE(parser.fragmentWithString(nullptr));
    EXPECT_EQ(parser.errorTrace().front().code, 12);
}

TEST(AnJsonParserTest, ReadsValuesExactly) {
    AnJsonParser parser;
    std::string text = "[1 2, 1.50, -0.25e2, \"\\ud834\\udd1e\", \"\\ud800\\udfff\", \"a\\/b\", null, true]";
    auto value = parser.objectWithString(&text);
    // The message is evaluated only on failure, so front() is not called on an empty trace when
    // parsing succeeds.
    ASSERT_TRUE(value) << parser.errorTrace().front().localizedDescription;
    const auto& items = *value->array();
    ASSERT_EQ(items.size(), 9u); // no separator is needed between 1 and 2
    // The mantissa keeps the digits as written, 150 with exponent -2, while stringValue drops the
    // trailing zero.
    EXPECT_EQ(items[2].decimal()->mantissa, "150");
    EXPECT_EQ(items[2].decimal()->exponent, -2);
    EXPECT_EQ(items[2].decimal()->stringValue(), "1.5");
    // -0.25 times 10 to the power 2.
    EXPECT_EQ(items[3].decimal()->stringValue(), "-25");
    // The surrogate pair joins into one character: 0x10000 + 0x34 * 0x400 + 0x11E = 0x1D11E, four
    // bytes in UTF-8.
    EXPECT_EQ(*items[4].text(), "\xF0\x9D\x84\x9E");
    EXPECT_EQ(*items[6].text(), "a/b");
    EXPECT_TRUE(items[7].isNull());
    EXPECT_TRUE(*items[8].boolean());

    std::string five = "5";
    // A bare number is accepted as a fragment but refused as an object, with code 4.
    EXPECT_TRUE(parser.fragmentWithString(&five));
    EXPECT_FALSE(parser.objectWithString(&five));
    EXPECT_EQ(parser.errorTrace().back().code, 4);

    std::string later = "{\"a\":1,\"a\":2}";
    // The later of two equal keys wins. The temporary result lives until the end of this
    // statement, so the chain of pointers stays valid.
    EXPECT_EQ(parser.objectWithString(&later)->object()->at("a").decimal()->mantissa, "2");
}

TEST(AnJsonParserTest, LimitsNestingDepth) {
    // Depth 3 gives "[[[]]]".
    auto nested = [](int depth) {
        return std::string(static_cast<size_t>(depth), '[') + std::string(static_cast<size_t>(depth), ']');
    };
    AnJsonParser parser;
    // The default limit is inclusive: 512 levels pass and 513 fail with code 7.
    std::string ok = nested(512);
    std::string deep = nested(513);
    EXPECT_TRUE(parser.objectWithString(&ok));
    EXPECT_FALSE(parser.objectWithString(&deep));
    EXPECT_EQ(parser.errorTrace().front().code, 7);
    // Zero lifts the limit, so 2000 levels are read by the same parser.
    parser.setMaxDepth(0);
    std::string deeper = nested(2000);
    EXPECT_TRUE(parser.objectWithString(&deeper));
}

TEST(AnJsonWriterTest, WritesAndRefuses) {
    AnJsonWriter writer;
    AnJsonValue::Object object;
    object["b"] = AnJsonValue("tab\t\"quote\" é /");
    object["a"] = AnJsonValue(AnJsonValue::Array { AnJsonValue(int64_t { 1 }), AnJsonValue(true), AnJsonValue() });
    object["c"] = AnJsonValue(std::string("\x01", 1));
    EXPECT_EQ(writer.stringWithObject(AnJsonValue(object)),
              "{\"a\":[1,true,null],\"b\":\"tab\\t\\\"quote\\\" é /\",\"c\":\"\\u0001\"}");
    // A bare string is not accepted as a whole document.
    EXPECT_FALSE(writer.stringWithObject(AnJsonValue("text")));
    EXPECT_EQ(writer.errorTrace().front().localizedDescription, "Not valid type for JSON");

    // A loose object can hold keys that are not strings, which a plain Object could not express.
    AnJsonValue::LooseObject numberKey { { AnJsonValue(int64_t { 5 }), AnJsonValue("x") } };
    AnJsonValue::Object outer;
    outer["k"] = AnJsonValue(numberKey);
    EXPECT_FALSE(writer.stringWithObject(AnJsonValue(outer)));
    // Exactly two entries: the trace starts anew, without the refusal above. The cause comes
    // first, then the entry naming the key that held it, which links back through underlying.
    ASSERT_EQ(writer.errorTrace().size(), 2u);
    EXPECT_EQ(writer.errorTrace()[0].localizedDescription, "JSON object key must be string");
    EXPECT_EQ(writer.errorTrace()[1].localizedDescription, "Unsupported value for key k in object");
    ASSERT_TRUE(writer.errorTrace()[1].underlying);
    EXPECT_EQ(writer.errorTrace()[1].underlying->code, 1);

    // The message takes its type name from the Unsupported value.
    EXPECT_FALSE(writer.stringWithFragment(AnJsonValue(AnJsonValue::Unsupported { "NSDate" })));
    EXPECT_EQ(writer.errorTrace().front().localizedDescription, "JSON serialisation not supported for NSDate");
}

TEST(AnJsonWriterTest, HumanReadableLayout) {
    AnJsonWriter writer;
    writer.setHumanReadable(true);
    AnJsonValue::Object object;
    object["a"] = AnJsonValue(AnJsonValue::Array { AnJsonValue(int64_t { 1 }) });
    // Two blanks of indent for each level and a blank on both sides of the colon; an empty array
    // stays on one line.
    EXPECT_EQ(writer.stringWithObject(AnJsonValue(object)), "{\n  \"a\" : [\n    1\n  ]\n}");
    EXPECT_EQ(writer.stringWithObject(AnJsonValue(AnJsonValue::Array {})), "[]");
}

TEST(AnJsonWriterTest, RoundTripsThroughTheUtilityWrappers) {
    AnJsonValue::Object object;
    object["appkey"] = AnJsonValue("k");
    object["n"] = AnJsonValue(int64_t { -3 });
    auto text = AnUtils::JSONFragment(AnJsonValue(object));
    ASSERT_TRUE(text);
    auto back = AnUtils::JSONValue(*text);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back->object()->at("appkey").text(), "k");
    // The integer comes back as a decimal, so it is compared through its text.
    EXPECT_EQ(back->object()->at("n").decimal()->stringValue(), "-3");
    // The wrapper reports malformed input as an empty result.
    EXPECT_FALSE(AnUtils::JSONValue("[1,"));
}

} // namespace
