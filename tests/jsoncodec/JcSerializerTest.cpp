/*
 * Serializes object trees to JSON and compares the result with exact text, with the C library's
 * number formatting, or with the tree read back by the decoder. Most tests go through two helpers:
 * one expects success and returns the text, the other expects failure and returns the error
 * message. The rest call the convenience functions to cover result types, quoting, and formatters
 * given as a block or a delegate. Random data comes from fixed seeds, so a failing value appears
 * again on the next run.
 */
#include "jsoncodec/JSONDecoder.h"
#include "jsoncodec/JcSerializer.h"
#include "tests/jsoncodec/JsonCodecTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

using fnd::Object;
using fnd::Ref;

namespace {

// An object of a class the serializer does not know.
class Date final : public Object {
public:
    static Ref<Date> create(std::string text) { return Ref<Date>::adopt(new Date(std::move(text))); }
    // This name appears in the error texts the tests compare, so changing it breaks those
    // expectations.
    const char* className() const override { return "NSDate"; }
    // The formatters in the tests turn this text into a string object, which is how a date reaches
    // the output.
    std::string description() const override { return m_text; }

private:
    explicit Date(std::string text) : m_text(std::move(text)) {}
    std::string m_text;
};

Ref<fnd::Array> arrayOf(std::vector<Ref<Object>> objects) {
    return fnd::Array::arrayWithObjects(std::move(objects));
}

// A failure is recorded with the serializer's message, and the marker text is returned so that the
// caller's comparison can still run.
std::string write(const Object& object, JcSerializeOptionFlags options = 0) {
    fnd::Error error;
    auto text = JcSerializer::serializeObject(&object, options, JcEncodeToString, nullptr, nullptr, nullptr, &error);
    EXPECT_TRUE(text.has_value()) << error.localizedDescription;
    return text.value_or("<failed>");
}

std::string failure(const Object& object, JcSerializeOptionFlags options = 0,
                    const JcUnsupportedClassFormatter& block = nullptr) {
    fnd::Error error;
    auto text = JcSerializer::serializeObject(&object, options, JcEncodeToString, block, nullptr, nullptr, &error);
    // The streamed `*text` is evaluated only when the expectation fails, which is just the case in
    // which there is a value to read.
    EXPECT_FALSE(text.has_value()) << *text;
    EXPECT_EQ(error.domain, kJcErrorDomain);
    // The errors checked here share one domain and one code, so only the returned message tells
    // them apart.
    EXPECT_EQ(error.code, -1);
    return error.localizedDescription;
}

TEST(JcSerializer, writesValuesAsTheExpectedText) {
    struct Case {
        std::string input;
        JcSerializeOptionFlags options;
        std::string output;
    };
    // Inputs are parsed first, so the decoder must deliver the right values too. Seventeen
    // significant digits turn 0.1 into 0.10000000000000001. The integers reach both limits: -2^63
    // needs the signed form, and 2^63 and 2^64 - 1 the unsigned one. Escaping non-ASCII splits
    // U+1F600 into a surrogate pair: less 0x10000 it is 0xF600, whose upper ten bits 0x3D give
    // d83d and lower ten 0x200 give de00. The pretty form sorts keys at each level and keeps an
    // indented blank line in an empty array.
    const Case cases[] = {
        { "[]", 0, "[]" },
        { "{}", 0, "{}" },
        { "[]", JcSerializePretty, "[\n  \n]" },
        { "[0.1, 1.5, -0.0, 1e300, 5e-324]", 0,
          "[0.10000000000000001,1.5,-0,1.0000000000000001e+300,4.9406564584124654e-324]" },
        { "[-9223372036854775808, 18446744073709551615, 9223372036854775808, 0]", 0,
          "[-9223372036854775808,18446744073709551615,9223372036854775808,0]" },
        { "[true, false, null, \"\"]", 0, "[true,false,null,\"\"]" },
        { "[\"q\\\"b\\\\t\\t\\u0001/\"]", 0, "[\"q\\\"b\\\\t\\t\\u0001/\"]" },
        { "[\"a/b\"]", JcSerializeEscapeSlash, "[\"a\\/b\"]" },
        { "[\"\\b\\f\\n\\r\"]", 0, "[\"\\b\\f\\n\\r\"]" },
        { "[\"é😀中\"]", 0, "[\"é😀中\"]" },
        { "[\"é😀中\"]", JcSerializeEscapeNonASCII, "[\"\\u00e9\\ud83d\\ude00\\u4e2d\"]" },
        { "{\"a\":[1,2]}", 0, "{\"a\":[1,2]}" },
        // Integers in runs, broken by other values and resumed, in arrays after the first.
        { "[[1],[true,2],[-3,4,\"a\",5,0.5,18446744073709551615,6]]", 0,
          "[[1],[true,2],[-3,4,\"a\",5,0.5,18446744073709551615,6]]" },
        { "{\"a\":[1,2]}", JcSerializePretty, "{\n  \"a\": [\n    1,\n    2\n  ]\n}" },
        { "{\"b\":1,\"a\":{\"d\":2,\"c\":3}}", JcSerializePretty,
          "{\n  \"a\": {\n    \"c\": 3,\n    \"d\": 2\n  },\n  \"b\": 1\n}" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(write(*parseValid(c.input), c.options), c.output) << c.input;
    }
}

TEST(JcSerializer, doublesAreWrittenAsPrintfWritesThemWithSeventeenDigits) {
    const double values[] = { 0.1, 1.0 / 3, 1e-5, 123456789.125, 1e21, 2.5e-308, -1e100, 100.0 };
    for (double value : values) {
        char expected[64];
        // Whole values get no decimal point in this format, so 100.0 is expected as 100.
        std::snprintf(expected, sizeof expected, "[%.17g]", value);
        EXPECT_EQ(write(*arrayOf({ fnd::Number::numberWithDouble(value) })), expected);
    }
    // A number made from a char must come out as the integer 1, not as true. 0.5 is exact in a
    // float, so widening it to double adds no digits.
    EXPECT_EQ(write(*arrayOf({ fnd::Number::numberWithFloat(0.5f), fnd::Number::numberWithInt(-7),
                               fnd::Number::numberWithChar(1) })),
              "[0.5,-7,1]");
}

// Writes each number alone in an array and gives back the texts between the brackets.
std::vector<std::string> writtenNumbers(const std::vector<Ref<Object>>& numbers) {
    std::string text = write(*arrayOf(numbers));
    std::vector<std::string> parts;
    // Starts after the opening bracket. Numbers contain no commas, so each comma ends one of them.
    size_t from = 1;
    for (size_t comma; (comma = text.find(',', from)) != std::string::npos; from = comma + 1) {
        parts.push_back(text.substr(from, comma - from));
    }
    // The last number has no comma after it and ends before the closing bracket. For "[1,-2]",
    // `from` is 3 and the size 6, so 6 - 1 - 3 = 2 characters give "-2". An empty array would give
    // one empty text, not an empty list.
    parts.push_back(text.substr(from, text.size() - 1 - from));
    return parts;
}

// Doubles of every size and shape, against the C library's own "%.17g": halfway cases round
// to even, the shortest and the longest exponents, subnormals and the largest finite value.
TEST(JcSerializer, everyDoubleIsWrittenExactlyAsPrintfWritesIt) {
    std::vector<double> values = { 123456789012345.625,     // halfway, rounds down to the even 2
                                   123456789012345.375,     // halfway, rounds up to the even 8
                                   2.98023223876953125e-08, // halfway below the exact range
                                   0.5,
                                   1e-6,
                                   9.9999999999999995e-07,
                                   1e15,
                                   1e16,
                                   1e17,
                                   99999999999999984.0,
                                   9007199254740993.0,
                                   18446744073709551616.0,
                                   1.7014118346046923e38,
                                   3.4028236692093846e38,
                                   5e-324,
                                   2.2250738585072014e-308,
                                   std::numeric_limits<double>::max(),
                                   1e-5,
                                   0.0001,
                                   0.001,
                                   12345.678 };
    std::mt19937_64 random(17);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int i = 0; i < 20000; ++i) {
        // Raw random bits reach exponents that arithmetic on ordinary numbers seldom does. They
        // also form NaN and infinities, which the serializer refuses, and a single one would fail
        // the whole array, hence the check for finite values.
        uint64_t bits = random();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        if (std::isfinite(value)) {
            values.push_back(value);
        }
        // Scales a fraction by a power of ten from 10^-8 to 10^21, around the sizes where %.17g
        // switches between plain and exponent form.
        values.push_back(unit(random) * std::pow(10.0, static_cast<int>(random() % 30) - 8));
        // Shifting by 0 to 63 bits spreads the whole numbers over all magnitudes; those above 2^53
        // may be rounded in the conversion to double.
        values.push_back(static_cast<double>(random() >> (random() % 64)));
        values.push_back(std::round(unit(random) * 1e6) / 100); // prices
    }
    std::vector<Ref<Object>> numbers;
    for (size_t i = 0; i < values.size(); ++i) {
        // Values at even positions are negated to test the sign. The expected text below must use
        // the same rule or the pairs no longer match.
        numbers.push_back(fnd::Number::numberWithDouble(i % 2 ? values[i] : -values[i]));
    }
    auto written = writtenNumbers(numbers);
    // Must stop the test on a mismatch, because the loop below indexes both lists by the same
    // position.
    ASSERT_EQ(written.size(), values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        char expected[64];
        std::snprintf(expected, sizeof expected, "%.17g", i % 2 ? values[i] : -values[i]);
        ASSERT_EQ(written[i], expected) << "value " << i;
    }
}

TEST(JcSerializer, integersAreWrittenWithEveryDigit) {
    std::vector<Ref<Object>> numbers;
    std::vector<std::string> expected;
    // Adds to both lists together, so position i in one always belongs to position i in the other.
    auto add = [&](Ref<fnd::Number> number, std::string text) {
        numbers.push_back(std::move(number));
        expected.push_back(std::move(text));
    };
    uint64_t power = 1;
    for (int digits = 1; digits <= 20; ++digits) {
        // Neighbours of a power of ten are where the number of digits changes, as in 99, 100 and
        // 101. Twenty rounds cover 10^0 to 10^19.
        for (uint64_t value : { power - 1, power, power + 1 }) {
            add(fnd::Number::numberWithUnsignedLongLong(value), std::to_string(value));
            // Negates in unsigned arithmetic, where wrapping is defined. Above 2^63 the result is
            // no longer the negative: 10^19 becomes 8446744073709551616. The expected text is made
            // from the converted value, so the pair still agrees.
            auto negative = static_cast<long long>(0 - value);
            add(fnd::Number::numberWithLongLong(negative), std::to_string(negative));
        }
        power *= 10; // wraps after 10^19, which still gives large values to write
    }
    // The ends of both integer ranges lie next to no power of ten, so they are added by hand.
    // INT64_MIN matters most, since its magnitude does not fit in a signed 64-bit integer.
    add(fnd::Number::numberWithUnsignedLongLong(UINT64_MAX), "18446744073709551615");
    add(fnd::Number::numberWithLongLong(INT64_MIN), "-9223372036854775808");
    add(fnd::Number::numberWithLongLong(INT64_MAX), "9223372036854775807");
    add(fnd::Number::numberWithInt(0), "0");
    EXPECT_EQ(writtenNumbers(numbers), expected);
}

TEST(JcSerializer, failuresStopWritingAndReportTheFirstError) {
    // One valid string key beside the number key shows that a single bad key is enough to fail the
    // whole dictionary.
    auto numberKeyed = fnd::Dictionary::dictionaryWithPairs(
        { { fnd::Number::numberWithInt(1), fnd::str("v") }, { fnd::str("k"), fnd::str("w") } });
    EXPECT_EQ(failure(*numberKeyed), "Key must be a string object.");
    // Sorting for the pretty form compares keys as strings, so they are checked first.
    EXPECT_EQ(failure(*numberKeyed, JcSerializePretty), "Key must be a string object.");

    const double notFinite[] = { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity() };
    for (double value : notFinite) {
        EXPECT_EQ(failure(*arrayOf({ fnd::Number::numberWithDouble(value) })),
                  "Floating point values must be finite.  JSON does not support NaN or Infinity.");
    }
    // The byte 0xFF cannot occur anywhere in UTF-8, so the string has no valid conversion.
    EXPECT_EQ(failure(*arrayOf({ fnd::String::create("bad \xff byte") })),
              "An error occurred converting the contents of a NSString to UTF8.");
    // These three bytes are well formed and encode U+FFFF, a noncharacter. The failure is expected
    // with non-ASCII escaping, where the bytes have to be turned into a code point first.
    EXPECT_EQ(failure(*arrayOf({ fnd::String::create("\xef\xbf\xbf") }), JcSerializeEscapeNonASCII),
              "Error converting UTF8.");

    // An array that contains itself has no end, so only the depth limit turns the endless descent
    // into an error.
    auto self = fnd::MutableArray::array();
    self->addObject(self.get());
    EXPECT_EQ(failure(*self), "JSON nested too deeply: more than 512 levels of arrays and objects.");
    self->removeObjectAtIndex(0); // breaks the cycle so the array can be freed
}

TEST(JcSerializer, encodeOptionsChooseTheResultAndWhatTheTopLevelMayBe) {
    auto array = parseValid("[1]");
    auto text = fnd::String::create("say \"hi\"");
    // Shared by the three failing calls, so each message has to be checked before the next call
    // replaces it.
    fnd::Error error;
    // The third argument sets both the form of the result and what may stand at the top: with 9 a
    // lone string is refused, with 17 an array is, and 3 is not accepted at all.
    EXPECT_FALSE(JcSerializer::serializeObject(text.get(), 0, 9, nullptr, nullptr, nullptr, &error));
    EXPECT_EQ(error.localizedDescription,
              "Unable to serialize object class NSString, expected a NSArray or NSDictionary.");
    EXPECT_FALSE(JcSerializer::serializeObject(array.get(), 0, 17, nullptr, nullptr, nullptr, &error));
    EXPECT_EQ(error.localizedDescription, "Unable to serialize object class JcArray, expected a NSString.");
    EXPECT_FALSE(JcSerializer::serializeObject(array.get(), 0, 3, nullptr, nullptr, nullptr, &error));
    EXPECT_EQ(error.localizedDescription, "Unknown encode as type.");

    EXPECT_EQ(JSONString(*text), "\"say \\\"hi\\\"\"");
    // Passing false leaves out the surrounding quotes only; the quotes inside the text are still
    // escaped.
    EXPECT_EQ(JSONStringWithOptions(*text, 0, false, nullptr), "say \\\"hi\\\"");
    EXPECT_EQ(JSONData(*text), fnd::dataFromString("\"say \\\"hi\\\"\""));
    EXPECT_EQ(JSONDataWithOptions(*text, 0, false, nullptr), fnd::dataFromString("say \\\"hi\\\""));
    // The parse result is typed as a plain object, so it is cast to reach the array overload. A
    // reference cast throws if the type is wrong.
    EXPECT_EQ(JSONData(dynamic_cast<fnd::Array&>(*array)), fnd::dataFromString("[1]"));
    auto dictionary = parseValid("{\"k\":[]}");
    EXPECT_EQ(JSONString(*dynamic_cast<fnd::Dictionary*>(dictionary.get())), "{\"k\":[]}");
}

TEST(JcSerializer, unsupportedObjectsGoThroughTheBlockOrTheDelegate) {
    auto array = arrayOf({ Date::create("2016-05-01") });
    EXPECT_EQ(failure(*array), "Unable to serialize object class NSDate.");
    auto describe = [](Object* object) -> Ref<Object> { return fnd::String::create(object->description()); };
    EXPECT_EQ(JSONStringWithOptions(*array, 0, describe, nullptr), "[\"2016-05-01\"]");
    // A replacement is not handed to the formatter a second time. If it is unsupported as well,
    // the error names both its class and the original one, which are the same here.
    EXPECT_EQ(failure(*array, 0, [](Object*) -> Ref<Object> { return Date::create("again"); }),
              "Unable to serialize object class NSDate that was returned by the unsupported class formatter.  "
              "Original object class was NSDate.");
    // Returning null counts as declining the object and leads to the same message as having no
    // formatter.
    EXPECT_EQ(failure(*array, 0, [](Object*) -> Ref<Object> { return nullptr; }),
              "Unable to serialize object class NSDate.");

    // The selector is looked up once to get a formatter, and a null answer means the delegate does
    // not support it. That is what the second misuse case below relies on.
    struct Delegate : JcSerializerDelegate {
        JcUnsupportedClassFormatter methodForSelector(const std::string& selector) override {
            if (selector != "formatDate:") {
                return nullptr;
            }
            return [](Object* object) -> Ref<Object> { return fnd::String::create("date " + object->description()); };
        }
    } delegate;
    EXPECT_EQ(JSONStringWithOptions(*array, 0, &delegate, "formatDate:", nullptr), "[\"date 2016-05-01\"]");
    // Wrong use of the delegate arguments raises an exception, unlike unserializable data, which
    // is reported through the error object.
    const std::pair<const char*, const char*> misuse[] = {
        { nullptr, "The delegate argument is not NULL, but the selector argument is NULL." },
        { "other:", "The serializeUnsupportedClassesUsingDelegate: delegate does not respond to the selector "
                    "argument." },
    };
    for (const auto& [selector, reason] : misuse) {
        try {
            JSONDataWithOptions(*array, 0, &delegate, selector, nullptr);
            // Reached only if the call did not raise; without it a missing exception would pass
            // unnoticed.
            ADD_FAILURE() << reason;
        } catch (const fnd::Exception& exception) {
            EXPECT_EQ(exception.name(), fnd::kInvalidArgumentException);
            EXPECT_EQ(exception.reason(), reason);
        }
    }
}

// Replacements made by a formatter are freed as soon as nothing holds them, and the next
// one may take the same address: its text must still be its own.
TEST(JcSerializer, theOutputCacheNeverLendsOneObjectsTextToAnother) {
    std::vector<Ref<Object>> dates;
    std::string expected = "[";
    for (int i = 0; i < 20; ++i) {
        dates.push_back(Date::create("d" + std::to_string(i)));
        // Builds the expected text alongside the dates, with a comma before each element but the
        // first: ["d0","d1" and so on.
        expected += (i ? ",\"d" : "\"d") + std::to_string(i) + "\"";
    }
    // `dates` keeps its own references, so the originals stay alive throughout and only the
    // formatter's replacements come and go.
    auto array = arrayOf(dates);
    auto describe = [](Object* object) -> Ref<Object> { return fnd::String::create(object->description()); };
    EXPECT_EQ(JSONStringWithOptions(*array, 0, describe, nullptr), expected + "]");

    // The same object in many places is written the same each time.
    auto shared = fnd::String::create("same");
    EXPECT_EQ(write(*arrayOf({ shared, shared, shared })), "[\"same\",\"same\",\"same\"]");
}

TEST(JcSerializer, aCollectionChangedByTheFormatterWhileWrittenRaises) {
    auto array = fnd::MutableArray::array();
    array->addObject(Date::create("x").get());
    array->addObject(fnd::str("y").get());
    // Runs while the first element is being written and removes the second, so the array shrinks
    // under the serializer. Going on with the old count would read an element that is no longer
    // there.
    auto shrink = [&](Object*) -> Ref<Object> {
        array->removeObjectAtIndex(1);
        return fnd::str("x");
    };
    try {
        JSONStringWithOptions(*array, 0, shrink, nullptr);
        ADD_FAILURE() << "no exception";
    } catch (const fnd::Exception& exception) {
        EXPECT_EQ(exception.name(), fnd::kGenericException);
    }
}

TEST(JcSerializer, largeDictionariesAreWrittenCompletelyAndSortedWhenPretty) {
    auto dictionary = fnd::MutableDictionary::dictionary();
    for (int i = 0; i < 2000; ++i) {
        char key[16];
        // Keys go in from k1999 down to k0000, so sorted output cannot be a by-product of
        // insertion order. Padding to four digits makes string order match number order.
        std::snprintf(key, sizeof key, "k%04d", 1999 - i);
        dictionary->setObject(fnd::Number::numberWithInt(i).get(), fnd::String::create(key).get());
    }
    // Compared as objects and not as text, because the compact form is not expected to follow a
    // particular key order.
    auto again = parseValid(write(*dictionary));
    EXPECT_TRUE(again->isEqual(*dictionary));

    std::string pretty = write(*dictionary, JcSerializePretty);
    size_t previous = 0;
    for (int i = 0; i < 2000; ++i) {
        char key[16];
        std::snprintf(key, sizeof key, "\"k%04d\"", i);
        // The search starts from the beginning each time, so a key written too early is found
        // before `previous` and fails the order check. The values are numbers, so a quoted key can
        // match only itself.
        size_t at = pretty.find(key);
        ASSERT_NE(at, std::string::npos) << key;
        ASSERT_GE(at, previous) << key;
        previous = at;
    }
}

// A generated corpus: trees of every kind of value, written and read back.
Ref<Object> generate(std::mt19937& random, int depth) {
    static const char* const words[] = { "name", "价格", "😀 emoji", "line\nbreak", "quote\"", "", "a/b", "\x01" };
    // Past depth 3 only the five scalar kinds can be drawn. This bounds the recursion: the deepest
    // container sits at depth 3 and holds scalars at depth 4.
    switch (random() % (depth > 3 ? 5 : 7)) {
    case 0:
        return fnd::String::create(words[random() % 8]);
    case 1:
        // The generator gives 32 bits, so subtracting 2^31 covers -2147483648 to 2147483647.
        return fnd::Number::numberWithLongLong(static_cast<long long>(random()) - (1ll << 31));
    case 2:
        // A 32-bit whole number is scaled by 2^-100 to 2^99. The result stays finite and exact, so
        // seventeen digits are enough to read back the same double.
        return fnd::Number::numberWithDouble(
            std::ldexp(static_cast<double>(random()), static_cast<int>(random() % 200) - 100));
    case 3:
        return Ref<Object>::retain(random() % 2 ? static_cast<Object*>(fnd::Number::yes()) : fnd::Null::null());
    case 4:
        // Taking at most 2^32 - 1 from the maximum keeps the value above the signed range, so it
        // survives only if both directions handle unsigned integers.
        return fnd::Number::numberWithUnsignedLongLong(UINT64_MAX - random());
    case 5: {
        std::vector<Ref<Object>> elements;
        for (uint32_t i = random() % 6; i > 0; --i) {
            elements.push_back(generate(random, depth + 1));
        }
        return fnd::Array::arrayWithObjects(std::move(elements));
    }
    default: {
        std::vector<std::pair<Ref<Object>, Ref<Object>>> pairs;
        for (uint32_t i = random() % 6; i > 0; --i) {
            // The counter at the end keeps the keys of one dictionary distinct even when the same
            // word is drawn twice, since none of the words ends in a digit.
            pairs.emplace_back(fnd::String::create(words[random() % 8] + std::to_string(i)),
                               generate(random, depth + 1));
        }
        return fnd::Dictionary::dictionaryWithPairs(std::move(pairs));
    }
    }
}

TEST(JcSerializer, roundTripsOverAGeneratedCorpus) {
    std::mt19937 random(2026);
    const JcSerializeOptionFlags options[] = { 0, JcSerializePretty,
                                               JcSerializeEscapeNonASCII | JcSerializeEscapeSlash };
    for (int i = 0; i < 200; ++i) {
        // The root may be a scalar, while the string encoding used by the helper expects an array
        // or dictionary at the top, so it is wrapped in an array.
        auto tree = fnd::Array::arrayWithObjects({ generate(random, 0) });
        for (auto option : options) {
            std::string text = write(*tree, option);
            auto parsed = parseValid(text);
            // A double with a whole value can be written without a point and be read back as an
            // integer, so this relies on isEqual matching numbers by value.
            ASSERT_TRUE(parsed && parsed->isEqual(*tree)) << text;
            // The second pass serializes the decoder's own collections, where the first one wrote
            // the platform's.
            auto again = parseValid(write(*parsed, option));
            ASSERT_TRUE(again && again->isEqual(*tree)) << text;
        }
    }
}

} // namespace
