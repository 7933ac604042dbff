/*
 * Drives the JSON decoder from text to object tree, and tests on their own the object stack, the
 * tokenizer and the UTF-8 check beneath it. Text enters through a decoder object or the free
 * helper functions, and the tests then inspect the returned tree or the error's message, byte
 * index and line. Elements read from a tree are raw pointers, so the Ref to the result has to stay
 * alive while they are used. The low-level tests fill a JcParseState by hand over local arrays,
 * and free whatever moved to the heap.
 */
#include "jsoncodec/JSONDecoder.h"
#include "jsoncodec/JcCollections.h"
#include "jsoncodec/JcTokenizer.h"
#include "tests/jsoncodec/JsonCodecTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <set>
#include <string>

using fnd::Object;
using fnd::Ref;

namespace {

// Shared by the rows in which the scanner meets bytes that begin no token, or that may not follow
// a finished one directly, as the x in "[truex]".
const char* const kUnexpectedToken =
    "Unexpected token, wanted '{', '}', '[', ']', ',', ':', 'true', 'false', 'null', '\"STRING\"', 'NUMBER'.";

struct ErrorCase {
    std::string input;
    JcParseOptionFlags options;
    std::string message;
    // Byte offset from 0. A complete token that is refused is reported just past its end, so
    // "[1,]" gives 4 although the ']' sits at 3. Bytes that form no token are reported where they
    // stand, so "[truex]" gives 5.
    size_t index;
    size_t line;
};

// Every failure reports its most specific message, where the scanner stood and on which line.
TEST(JSONDecoder, failuresReportTheFirstErrorWithItsIndexAndLine) {
    // 600 brackets are more than the 512 levels allowed. The 513th is the first one refused, and
    // the index just past it is 513.
    const std::string deep(600, '[');
    // A value in a message is cut to its first bytes and its length.
    const std::string nines(100000, '9');
    // The byte counts in the messages follow from this length: '1', 100000 zeros and "e400" make
    // 100005 bytes, and the opening bracket puts the end of that number at index 100006.
    const std::string zeros(100000, '0');
    // The quoted part holds 32 bytes of the token. A leading '-' or "1." uses up some of them,
    // which is why other rows repeat only 31 or 30 digits. The text stops at the open parenthesis
    // so that the row can add its own byte count.
    const std::string cutNines = "'" + std::string(32, '9') + "...' (";
    // Wording depends on the parser's state as well as on the token: a '}' in place of a value
    // gives "Expected a value or a '}'" after the first key, but "Expected a value" after a later
    // one.
    const ErrorCase cases[] = {
        // structure
        { "", 0, "Reached the end of the buffer.", 0, 1 },
        { "   ", 0, "Reached the end of the buffer.", 3, 1 },
        { "true", 0, "Expected either '[' or '{'.", 4, 1 },
        { "\"a\" ", 0, "Expected either '[' or '{'.", 3, 1 },
        { "12 ", 0, "Expected either '[' or '{'.", 2, 1 },
        { "[1,]", 0, "Unexpected ']'.", 4, 1 },
        { "{\"a\":1,}", 0, "Unexpected '}'.", 8, 1 },
        { "[,1]", 0, "Unexpected ','.", 2, 1 },
        { "[1,,2]", 0, "Unexpected ','.", 4, 1 },
        { "[1 2]", 0, "Unexpected value.", 4, 1 },
        // a token cut short that could not stand there even whole: that error, not the cut
        { "[1 2", 0, "Unexpected value.", 4, 1 },
        { "[1 tr", 0, "Unexpected value.", 5, 1 },
        { "{\"a\" 1", 0, "Expected ':'.", 6, 1 },
        { "{1.5", 0, "Expected a \"STRING\" or a '}', not '1.5'", 4, 1 },
        { "[\"a\" \"b", 0, "Unexpected value.", 7, 1 },
        { "\"ab", 0, "Expected either '[' or '{'.", 3, 1 },
        { "12", 0, "Expected either '[' or '{'.", 2, 1 },
        { "{\"a\" 1}", 0, "Expected ':'.", 6, 1 },
        { "{1:2}", 0, "Expected a \"STRING\" or a '}', not '1'", 2, 1 },
        { "{\"a\":}", 0, "Expected a value or a '}', not '}'", 6, 1 },
        { "{\"a\":1,\"b\":}", 0, "Expected a value, not '}'", 12, 1 },
        { "{\"a\":1 \"b\":2}", 0, "Unexpected string.", 10, 1 },
        { "[\"a\":1]", 0, "Expected a comma or a ']', not ':'", 5, 1 },
        { "[1]x", 0, "A valid JSON object was parsed but there were additional non-white-space characters remaining.",
          3, 1 },
        { "[1,", 0, "Reached the end of the buffer.", 3, 1 },
        { "{\"a\":{}", 0, "Reached the end of the buffer.", 7, 1 },
        { "{\"a\":[\"x\"]", 0, "Reached the end of the buffer.", 10, 1 },
        { "{", 0, "Reached the end of the buffer.", 1, 1 },
        // cut between two tokens, at any depth and after any white space: the end of the buffer
        { "{\"a\":{\"b\":{\"c\":1}", 0, "Reached the end of the buffer.", 17, 1 },
        { "[[[[\"x\"]]]", 0, "Reached the end of the buffer.", 10, 1 },
        { "[{\"a\":[1,", 0, "Reached the end of the buffer.", 9, 1 },
        { "{\"a\":[{}", 0, "Reached the end of the buffer.", 8, 1 },
        { "{\"a\"", 0, "Reached the end of the buffer.", 4, 1 },
        { "{\"a\":", 0, "Reached the end of the buffer.", 5, 1 },
        { "{\"a\":{\"b\":", 0, "Reached the end of the buffer.", 10, 1 },
        { "[1, ", 0, "Reached the end of the buffer.", 4, 1 },
        { "{\"a\": [\n", 0, "Reached the end of the buffer.", 8, 2 },
        { "[1, // note", JcParseAllowComments, "Reached the end of the buffer.", 11, 1 },
        { "[truex]", 0, kUnexpectedToken, 5, 1 },
        { "[1/*c*/]", 0, kUnexpectedToken, 2, 1 },
        { deep, 0, "JSON nested too deeply: more than 512 levels of arrays and objects.", 513, 1 },
        // lines: CR LF is one line break, LF CR two
        { "[1,\r\n2,\n x]", 0, kUnexpectedToken, 9, 3 },
        { "[\r\n x]", 0, kUnexpectedToken, 4, 2 },
        { "[\n\r x]", 0, kUnexpectedToken, 4, 3 },
        { "[\xe2\x80\xa8 x]", 0, kUnexpectedToken, 1, 1 },
        { "[\xe2\x80\xa8 x]", JcParseUnicodeLineBreaks, kUnexpectedToken, 5, 2 },
        { "[1, // note\n x]", JcParseAllowComments, kUnexpectedToken, 13, 2 },
        // numbers
        { "[01]", 0, "Unexpected value.", 3, 1 },
        { "[-]", 0, "Invalid number.", 2, 1 },
        { "[1.]", 0, "Invalid number.", 3, 1 },
        { "[1e]", 0, "Invalid number.", 3, 1 },
        { "[1e+]", 0, "Invalid number.", 4, 1 },
        { "[18446744073709551616]", 0,
          "The value '18446744073709551616' exceeded the maximum value that could be represented: "
          "18446744073709551615.",
          21, 1 },
        { "[-9223372036854775809]", 0,
          "The value '-9223372036854775809' exceeded the minimum value that could be represented: "
          "-9223372036854775808.",
          21, 1 },
        { "[1e400]", 0, "The value '1e400' could not be represented as a 'double' due to overflow.", 6, 1 },
        { "[1e-400]", 0, "The value '1e-400' could not be represented as a 'double' due to underflow.", 7, 1 },
        { "[[1,2],{\"k\":[3]},4,1e400]", 0, "The value '1e400' could not be represented as a 'double' due to overflow.",
          24, 1 },
        { "[" + nines + "]", 0,
          "The value " + cutNines +
              "100000 bytes) exceeded the maximum value that could be represented: 18446744073709551615.",
          100001, 1 },
        { "[-" + nines + "]", 0,
          "The value '-" + std::string(31, '9') +
              "...' (100001 bytes) exceeded the minimum value that could be represented: -9223372036854775808.",
          100002, 1 },
        { "[1" + zeros + "e400]", 0,
          "The value '1" + std::string(31, '0') +
              "...' (100005 bytes) could not be represented as a 'double' due to "
              "overflow.",
          100006, 1 },
        { "{1." + zeros + ":1}", 0,
          "Expected a \"STRING\" or a '}', not '1." + std::string(30, '0') + "...' (100002 bytes)", 100003, 1 },
        // strings (the index is the opening quote)
        { "[\"\\u0000\"]", 0, "Illegal \\u Unicode escape sequence.", 1, 1 },
        { "[\"\\udc00\"]", 0, "Illegal \\u Unicode escape sequence.", 1, 1 },
        { "[\"\\ufffe\"]", 0, "Illegal \\u Unicode escape sequence.", 1, 1 },
        { "[\"\\ud83d\"]", 0,
          "Required a second \\u Unicode escape sequence following a surrogate \\u Unicode escape sequence.", 1, 1 },
        { "[\"\\u12G4\"]", 0,
          "Unexpected character found in \\u Unicode escape sequence.  Found 'G', expected [0-9a-fA-F].", 1, 1 },
        { "[\"\\q\"]", 0, "Invalid escape sequence found in \"\" string.", 1, 1 },
        { "[\"\xff\"]", 0, "Illegal UTF8 sequence found in \"\" string.", 1, 1 },
        { "[\"\xed\xa0\x80\"]", 0, "Illegal UTF8 sequence found in \"\" string.", 1, 1 },
        { "[\"\xe4\xb8", 0, "Reached the end of the buffer.", 4, 1 },
        { "[\"\xe4\xb8", JcParseReplaceInvalidUnicode, "Reached the end of the buffer.", 4, 1 },
        { "[\"\\q", 0, "Invalid escape sequence found in \"\" string.", 1, 1 },
        { "[\"\\u12G", 0,
          "Unexpected character found in \\u Unicode escape sequence.  Found 'G', expected [0-9a-fA-F].", 1, 1 },
        { "[\"a\tb\"]", 0, "Invalid character < 0x20 found in string: 0x09.", 1, 1 },
        { "[\"abc", 0, "Reached the end of the buffer.", 5, 1 },
        { "[\"", 0, "Reached the end of the buffer.", 2, 1 },
    };
    for (const auto& c : cases) {
        fnd::Error error;
        // A new decoder for each row keeps cached values and state of one failure from reaching
        // the next.
        auto decoder = JSONDecoder::decoderWithParseOptions(c.options);
        auto result = decoder->objectWithUTF8String(c.input.data(), c.input.size(), &error);
        EXPECT_EQ(result, nullptr) << c.input;
        EXPECT_EQ(error.domain, kJcErrorDomain) << c.input;
        EXPECT_EQ(error.code, -1);
        EXPECT_EQ(error.localizedDescription, c.message) << c.input;
        // userInfo carries the index and the line as decimal text, so the expected numbers are
        // converted before they are compared.
        EXPECT_EQ(error.userInfo[kJcAtIndexKey], std::to_string(c.index)) << c.input;
        EXPECT_EQ(error.userInfo[kJcLineNumberKey], std::to_string(c.line)) << c.input;
    }
}

// A document is complete only when its top-level value is closed: no cut through it parses,
// least of all one that ends right after a nested container has closed, and every cut, at
// any byte (inside a literal, a number, a string, an escape, a UTF-8 sequence, white space
// or a comment), reports the end of the buffer where the input ended.
TEST(JSONDecoder, everyCutOfADocumentReportsTheEndOfTheBuffer) {
    struct Document {
        std::string text;
        JcParseOptionFlags options;
    };
    // Each text has a container at the top. A bare value would not do, because a cut such as "12"
    // is refused with "Expected either '[' or '{'." and not with the end of the buffer.
    const Document documents[] = {
        { "{\"a\":{\"b\":[1,{},[]],\"c\":{}},\"d\":[{\"e\":\"x\"}],\"f\":true} ", 0 },
        { "[true,false,null,-0,12,-3.25e+10,1E-2,0.5,18446744073709551615,-9223372036854775808]", 0 },
        { "{\"k\\u00e9y\":\"a\\\"b\\\\c\\/"
          "\\n\\ud83d\\ude00\",\"raw\":\"\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80\",\"\":\"\"}",
          0 },
        { "\t[ {\r\n \"x\" :\n [ ] } ,\r 7 , false ]", 0 },
        { "[1 /* c\n */, // d\n 2\xe2\x80\xa8, 3\xc2\x85]", JcParseAllowComments | JcParseUnicodeLineBreaks },
        { "[\"\xe4\xb8\xad\xff\",null]", JcParseReplaceInvalidUnicode },
    };
    // The line the tokenizer is on at the end of a prefix: after each whole line break.
    auto lineAtEnd = [](const std::string& prefix, JcParseOptionFlags options) {
        size_t line = 1;
        for (size_t i = 0; i < prefix.size(); ++i) {
            // A '\r' counts only when no '\n' follows it, so "\r\n" adds one line. A '\r' that
            // ends the prefix counts at once: cut between the two, the text is already on the next
            // line, and adding the '\n' does not move it further.
            if (prefix[i] == '\n' || (prefix[i] == '\r' && (i + 1 == prefix.size() || prefix[i + 1] != '\n'))) {
                ++line;
            } else if (options & JcParseUnicodeLineBreaks) {
                // Each comparison adds 0 or 1. compare() stops at the end of the prefix, so a
                // sequence that was cut in half is unequal and adds nothing. Only U+0085 and
                // U+2028 are known here, the two that the documents contain; a document with
                // another Unicode break needs it added.
                line += prefix.compare(i, 2, "\xc2\x85") == 0 || prefix.compare(i, 3, "\xe2\x80\xa8") == 0;
            }
        }
        return line;
    };
    for (const Document& document : documents) {
        // The messages below print only the prefix; this names the document it was cut from.
        SCOPED_TRACE(document.text);
        // The whole text has to parse first, or the failures of its prefixes would prove nothing
        // about the cut.
        ASSERT_NE(parseValid(document.text, document.options), nullptr);
        // This is the offset just past the closing bracket. The first document ends in a space,
        // and losing only that space leaves a complete text that parses. Since length stays below
        // end, even the longest prefix lacks the closing bracket.
        const size_t end = document.text.find_last_not_of(' ') + 1; // trailing white space may go
        for (size_t length = 0; length < end; ++length) {
            const std::string prefix = document.text.substr(0, length);
            fnd::Error error;
            EXPECT_EQ(objectFromJSONStringWithParseOptions(prefix, document.options, &error), nullptr) << prefix;
            EXPECT_EQ(error.localizedDescription, "Reached the end of the buffer.") << prefix;
            // The error has to stand at the very end of the prefix, even when the cut falls inside
            // a token, and not at the start of that token.
            EXPECT_EQ(error.userInfo[kJcAtIndexKey], std::to_string(length)) << prefix;
            EXPECT_EQ(error.userInfo[kJcLineNumberKey], std::to_string(lineAtEnd(prefix, document.options))) << prefix;
        }
    }
}

std::string firstString(const std::string& text, JcParseOptionFlags options = 0) {
    auto result = parseValid(text, options);
    auto* array = dynamic_cast<fnd::Array*>(result.get());
    auto* string = array ? dynamic_cast<fnd::String*>(array->objectAtIndex(0)) : nullptr;
    return string ? std::string(string->utf8()) : "<none>";
}

TEST(JSONDecoder, optionsAboveFifteenAreRefusedAndEachOptionDoesItsPart) {
    try {
        // 16 is the first value outside the four low bits; 15, accepted below, sets all four. The
        // constructor itself has to throw, so the next line is reached only when the check is
        // missing.
        JSONDecoder decoder(16);
        ADD_FAILURE() << "options 16 accepted";
    } catch (const fnd::Exception& exception) {
        EXPECT_EQ(exception.name(), fnd::kInvalidArgumentException);
        EXPECT_EQ(exception.reason(), "Invalid parse options.");
    }
    JSONDecoder all(15);
    // The 8 is the byte length of "[1] tail". With all options on, text after the closed array is
    // no error.
    EXPECT_NE(all.objectWithUTF8String("[1] tail", 8), nullptr);

    EXPECT_NE(parseValid("[1 /* a block */ , 2]", JcParseAllowComments), nullptr);
    EXPECT_NE(parseValid("[1, 2 // to the line break\n]", JcParseAllowComments), nullptr);
    // An unclosed comment is accepted here because the array is already closed. Inside an open
    // array, a comment that runs to the end reports the end of the buffer.
    EXPECT_NE(parseValid("[1] /* unclosed", JcParseAllowComments), nullptr);
    // With this option U+0085 and U+2029 pass as white space after the value, although
    // AllowTrailingText is not set.
    EXPECT_NE(parseValid("[1]\xc2\x85 \xe2\x80\xa9", JcParseUnicodeLineBreaks), nullptr);
    EXPECT_NE(parseValid("[1]x", JcParseAllowTrailingText), nullptr);
    EXPECT_NE(parseValid("[1] \r\n\t "), nullptr);

    // The expected bytes EF BF BD are U+FFFD, the replacement character. Without the option the
    // same escape is an error.
    EXPECT_EQ(firstString("[\"\\u0000\"]", JcParseReplaceInvalidUnicode), "\xef\xbf\xbd");
    EXPECT_EQ(firstString("[\"\\ud83d\"]", JcParseReplaceInvalidUnicode), "\xef\xbf\xbd");
    // Only the unpaired surrogate is replaced; the x that stood where its second half was expected
    // is kept.
    EXPECT_EQ(firstString("[\"\\ud83dx\"]", JcParseReplaceInvalidUnicode), "\xef\xbf\xbdx");
    // The literal is split after \xff because a hex escape takes as many hex digits as follow, and
    // the b would become part of it.
    EXPECT_EQ(firstString("[\"a\xff"
                          "b\"]",
                          JcParseReplaceInvalidUnicode),
              "a\xef\xbf\xbd"
              "b");
}

TEST(JSONDecoder, stringsDecodeEscapesAndSurrogatePairs) {
    // The pair D83D DE00 joins to one code point: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which
    // takes four bytes in UTF-8. Encoding the halves separately would give two invalid three-byte
    // sequences.
    EXPECT_EQ(firstString("[\"\\ud83d\\ude00\"]"), "\xf0\x9f\x98\x80");
    EXPECT_EQ(firstString("[\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"]"), "\"\\/\b\f\n\r\t");
    EXPECT_EQ(firstString("[\"\\u00e9\\u4e2d\"]"), "\xc3\xa9\xe4\xb8\xad");
    EXPECT_EQ(firstString("[\"中文 text\"]"), "中文 text");
    EXPECT_EQ(firstString("[\"\"]"), "");
    std::string longEscaped = "[\"";
    for (int i = 0; i < 3000; ++i) {
        // Six bytes of input decode to three bytes of UTF-8, so 3000 rounds give the 9000 bytes
        // expected below.
        longEscaped += "\\u4e2d";
    }
    EXPECT_EQ(firstString(longEscaped + "\"]").size(), 9000u); // beyond the stack start of the token buffer
}

TEST(JSONDecoder, numbersKeepTheirKindAndExactValue) {
    auto result =
        parseValid("[18446744073709551615, 9223372036854775808, 9223372036854775807, -9223372036854775808, -0, "
                   "1.5e2, 4.9e-324, 0]");
    auto* array = dynamic_cast<fnd::Array*>(result.get());
    ASSERT_NE(array, nullptr);
    auto number = [&](uint64_t i) { return dynamic_cast<fnd::Number*>(array->objectAtIndex(i)); };
    // 2^64 - 1 fits only an unsigned 64-bit integer, hence 'Q'. Integers that fit the signed type
    // are stored as 'q', as the third element shows.
    EXPECT_EQ(number(0)->objCType(), 'Q');
    EXPECT_EQ(number(0)->unsignedLongLongValue(), UINT64_MAX);
    // 2^63 is one more than INT64_MAX, the smallest positive value that needs the unsigned type.
    EXPECT_EQ(number(1)->unsignedLongLongValue(), 9223372036854775808ull);
    EXPECT_EQ(number(2)->objCType(), 'q');
    EXPECT_EQ(number(2)->longLongValue(), INT64_MAX);
    EXPECT_EQ(number(3)->longLongValue(), INT64_MIN);
    // An integer has no negative zero, so "-0" has to become a double for its sign to survive. The
    // plain 0 at the end of the array stays an integer.
    EXPECT_EQ(number(4)->objCType(), 'd');
    EXPECT_TRUE(std::signbit(number(4)->doubleValue()));
    EXPECT_EQ(number(5)->doubleValue(), 150.0);
    EXPECT_EQ(number(6)->doubleValue(), 4.9e-324); // subnormal numbers are kept, not refused
    EXPECT_EQ(number(7)->longLongValue(), 0);
}

// A subnormal double is a representable number: it parses to the nearest double, never to an
// underflow or overflow error. Only a value that rounds to zero underflows.
TEST(JSONDecoder, subnormalNumbersParseToTheirNearestDouble) {
    // "4.9e-324" and "-5e-324" are not exact: both round to the smallest subnormal, about
    // 4.94e-324, with their own sign. The expected literals round to the same doubles, which is
    // why the loop can compare for equality without a tolerance.
    const std::pair<std::string, double> cases[] = {
        { "4.9e-324", 4.9406564584124654e-324 },
        { "-5e-324", -4.9406564584124654e-324 },
        { "2.2250738585072009e-308", 2.2250738585072009e-308 }, // the largest subnormal
        { "1e-310", 1e-310 },

    };
    for (const auto& [text, value] : cases) {
        auto result = parseValid("[" + text + "]");
        auto* array = dynamic_cast<fnd::Array*>(result.get());
        ASSERT_NE(array, nullptr) << text;
        EXPECT_EQ(dynamic_cast<fnd::Number*>(array->objectAtIndex(0))->doubleValue(), value) << text;
    }
}

TEST(JSONDecoder, literalsAreTheSharedObjectsAndDuplicateKeysKeepTheLaterValue) {
    auto result = parseValid("{\"t\":true,\"f\":false,\"n\":null,\"a\":1,\"a\":2}");
    auto* dictionary = dynamic_cast<JcDictionary*>(result.get());
    ASSERT_NE(dictionary, nullptr);
    // Five pairs are written but "a" appears twice, so four entries remain.
    EXPECT_EQ(dictionary->count(), 4u);
    // These three checks compare addresses: the parser must hand out the shared objects
    // themselves, not equal copies.
    EXPECT_EQ(dictionary->objectForKey("t"), fnd::Number::yes());
    EXPECT_EQ(dictionary->objectForKey("f"), fnd::Number::no());
    EXPECT_EQ(dictionary->objectForKey("n"), fnd::Null::null());
    EXPECT_EQ(dictionary->objectForKey("a")->description(), "2");
    auto empty = parseValid("{}");
    // An empty object reserves no slots at all.
    EXPECT_EQ(dynamic_cast<JcDictionary*>(empty.get())->capacity(), 0u);
    // The temporary Ref lives until the end of the full expression, long enough for count() to be
    // read.
    EXPECT_EQ(dynamic_cast<JcArray*>(parseValid("[]").get())->count(), 0u);
}

TEST(JSONDecoder, oneDecoderSharesValueObjectsAcrossParsesAndResultsOutliveTheCache) {
    auto decoder = JSONDecoder::decoder();
    const std::string text = "[{\"name\":1},{\"name\":2}]";
    auto first = decoder->objectWithUTF8String(text.data(), text.size());
    auto second = decoder->objectWithUTF8String(text.data(), text.size());
    auto keyOf = [](const Ref<Object>& result, uint64_t i) {
        auto* element = dynamic_cast<fnd::Dictionary*>(dynamic_cast<fnd::Array*>(result.get())->objectAtIndex(i));
        // The key outlives the temporary array from allKeys() because the dictionary in the result
        // still holds it.
        return element->allKeys()->objectAtIndex(0);
    };
    // Equal keys are one object within a parse, and the next check asks the same across two parses
    // by the same decoder.
    EXPECT_EQ(keyOf(first, 0), keyOf(first, 1));
    EXPECT_EQ(keyOf(first, 0), keyOf(second, 0));
    decoder->clearCache();
    // The cache is empty by now, so the key is kept alive by the first tree alone. Reading its
    // hash shows that it is still intact.
    EXPECT_EQ(fnd::String::hashBytes("name", 4), keyOf(first, 1)->hash());
    // Once the state is released, parsing is misuse and throws; it does not return null with an
    // error.
    decoder->releaseState();
    try {
        decoder->objectWithUTF8String(text.data(), text.size());
        ADD_FAILURE() << "parsed without state";
    } catch (const fnd::Exception& exception) {
        EXPECT_EQ(exception.name(), fnd::kInternalInconsistencyException);
        EXPECT_EQ(exception.reason(), "parseState is NULL.");
    }
}

// The value cache holds on to what it hands out across parses, whatever became of the trees:
// a tree dropped after its parse, a parse that failed half way, and the earlier value of a
// repeated key that the object dropped during the parse.
TEST(JSONDecoder, theValueCacheStaysValidAfterDroppedTreesFailedParsesAndRepeatedKeys) {
    // One decoder serves all the steps, because what an earlier step left in the cache is what the
    // later ones must be able to use. Their order matters for the same reason.
    auto decoder = JSONDecoder::decoder();
    auto parse = [&](const std::string& text) { return decoder->objectWithUTF8String(text.data(), text.size()); };
    auto describe = [](const Ref<Object>& result) { return result ? result->description() : "<none>"; };
    const std::string list = "[\"alpha\",\"beta\",12345,\"gamma\",2.5]";
    const std::string expected = "(alpha, beta, 12345, gamma, 2.5)";

    EXPECT_EQ(describe(parse(list)), expected); // dropped at once
    EXPECT_EQ(describe(parse("[\"delta\",\"epsilon\",54321]")), "(delta, epsilon, 54321)");
    // The tree that first held these values is gone, so any that come from the cache must be kept
    // alive by the cache itself.
    EXPECT_EQ(describe(parse(list)), expected);

    // The x stops the parse after three values have been made. The third line parses those values
    // again, together with the ones from the text refused next.
    EXPECT_EQ(parse("[\"zeta\",\"eta\",777,x]"), nullptr);
    EXPECT_EQ(parse("[\"theta\",\"iota\",888]x"), nullptr); // built, then refused for the text after it
    EXPECT_EQ(describe(parse("[\"zeta\",\"eta\",777,\"theta\",\"iota\",888]")), "(zeta, eta, 777, theta, iota, 888)");

    // "kappa" is replaced by 1 under the repeated "k", then asked for twice more while the same
    // parse is running. The key "lambda" goes away with the array that the second "n" replaces.
    // Both are requested again in later parses.
    auto repeated =
        parse("{\"o\":{\"k\":\"kappa\",\"k\":1},\"m\":[\"kappa\",\"kappa\"],\"n\":[{\"lambda\":[]}],\"n\":0}");
    ASSERT_NE(repeated, nullptr);
    EXPECT_EQ(static_cast<fnd::Dictionary&>(*repeated).objectForKey("m")->description(), "(kappa, kappa)");
    EXPECT_EQ(describe(parse("[\"lambda\"]")), "(lambda)");
    EXPECT_EQ(describe(parse("[\"kappa\"]")), "(kappa)");
}

// Values that are all different must not push out the keys that every record repeats: the
// keys of all records stay one object each.
TEST(JSONDecoder, keysRepeatedInEveryRecordKeepTheirCacheSlotsAmongUniqueValues) {
    std::string text = "[";
    for (int i = 0; i < 3000; ++i) {
        // The multipliers make ids and kinds differ from record to record. For i = 1 the record is
        // {"id":"7919","name":"user 1","kind":31}, and only the three keys repeat.
        text += (i ? ",{\"id\":\"" : "{\"id\":\"") + std::to_string(i * 7919) + "\",\"name\":\"user " +
                std::to_string(i) + "\",\"kind\":" + std::to_string(i * 31) + "}";
    }
    text += "]";
    auto result = parseValid(text);
    auto* records = dynamic_cast<fnd::Array*>(result.get());
    ASSERT_NE(records, nullptr);
    // The set holds addresses, not text, so a key that was dropped from the cache and made again
    // counts as a new one. The tree keeps its keys alive meanwhile, so no address can be reused
    // for another key.
    std::set<const Object*> keys;
    for (uint64_t i = 0; i < records->count(); ++i) {
        auto all = dynamic_cast<fnd::Dictionary*>(records->objectAtIndex(i))->allKeys();
        for (uint64_t k = 0; k < all->count(); ++k) {
            keys.insert(all->objectAtIndex(k));
        }
    }
    // One object each for "id", "name" and "kind".
    EXPECT_EQ(keys.size(), 3u);
}

TEST(JSONDecoder, nullInputIsMisuse) {
    JSONDecoder decoder;
    const std::pair<std::function<void()>, const char*> cases[] = {
        { [&] { decoder.objectWithUTF8String(nullptr, 0); }, "The string argument is NULL." },
        { [&] { decoder.objectWithData(nullptr); }, "The jsonData argument is NULL." },
        { [&] { decoder.mutableObjectWithData(nullptr); }, "The jsonData argument is NULL." },
    };
    for (const auto& [action, reason] : cases) {
        try {
            action();
            // Reached only when the call returned without throwing.
            ADD_FAILURE() << reason;
        } catch (const fnd::Exception& exception) {
            EXPECT_EQ(exception.name(), fnd::kInvalidArgumentException);
            EXPECT_EQ(exception.reason(), reason);
        }
    }
}

TEST(JSONDecoder, mutableResultsAcceptChangesAndImmutableOnesRefuseThem) {
    auto mutableResult = mutableObjectFromJSONData(fnd::dataFromString("{\"list\":[1]}"));
    auto* dictionary = dynamic_cast<JcDictionary*>(mutableResult.get());
    ASSERT_NE(dictionary, nullptr);
    dictionary->setObject(fnd::Null::null(), fnd::String::create("x").get());
    // The nested array has to accept changes too, not just the container at the top.
    dynamic_cast<JcArray*>(dictionary->objectForKey("list"))->addObject(fnd::Null::null());
    EXPECT_EQ(dictionary->count(), 2u);
    EXPECT_EQ(dictionary->objectForKey("list")->description(), "(1, <null>)");

    auto immutableResult = objectFromJSONData(fnd::dataFromString("{\"list\":[1]}"));
    // The same JcArray class serves both kinds of result, so whether a change is allowed is
    // decided at run time by the object. The inner array is tested because being immutable must
    // also reach nested containers.
    auto* frozen = dynamic_cast<JcArray*>(dynamic_cast<JcDictionary*>(immutableResult.get())->objectForKey("list"));
    EXPECT_THROW(frozen->addObject(fnd::Null::null()), fnd::Exception);
}

TEST(JSONDecoder, anErrorSlotIsLeftAloneOnSuccess) {
    // The slot is filled beforehand so that a write on success would show. Callers therefore have
    // to test the result for null, since an old error may remain in the slot.
    fnd::Error error = fnd::Error::make("Before", 7, "untouched");
    EXPECT_NE(objectFromJSONStringWithParseOptions("[1]", 0, &error), nullptr);
    EXPECT_EQ(error.domain, "Before");
    // A failing parse returns null also when the caller passes no error slot.
    EXPECT_EQ(objectFromJSONString("[1,\n]"), nullptr);
}

// A long flat array must not move its pending values once per few thousand of them: the
// stack doubles, so growing it to a quarter of a million entries takes a handful of moves.
TEST(JSONDecoder, theObjectStackDoublesWhenFullAndKeepsEveryEntry) {
    // The stack starts on these three local arrays of 1024 entries, memory that must never be
    // passed to free(). Growth has to copy them to the heap and leave them alone.
    Object* objects[1024];
    Object* keys[1024];
    uint64_t keyHashes[1024];
    JcParseState state;
    state.objectStack = JcObjectStack { objects, keys, keyHashes, 1024, 0, 2048, false };
    JcObjectStack& stack = state.objectStack;
    const size_t entries = 256 * 1024;
    size_t moves = 0;
    for (size_t i = 0; i < entries; ++i) {
        size_t before = stack.count;
        ASSERT_TRUE(JcObjectStackMakeRoom(state, "array"));
        // After the call at least four entries are free above index, more than the single one
        // written below.
        ASSERT_GE(stack.count, stack.index + 4);
        // A changed count means that the arrays were enlarged, so this counts the moves.
        moves += stack.count != before;
        stack.objects[stack.index] = fnd::Null::null();
        stack.keys[stack.index] = fnd::Number::yes();
        // The index advances only here, after all three arrays have been written at the same
        // position. The hash is the entry's own number, so a lost or shifted entry shows up in the
        // final loop.
        stack.keyHashes[stack.index++] = i;
    }
    // Eight doublings take 1024 to 262144 entries. The last index, 262143, still needs four free
    // places, which makes 262147 and forces a ninth.
    EXPECT_LE(moves, 9u);
    for (size_t i = 0; i < entries; ++i) {
        ASSERT_EQ(stack.objects[i], fnd::Null::null());
        ASSERT_EQ(stack.keys[i], fnd::Number::yes());
        ASSERT_EQ(stack.keyHashes[i], i);
    }
    // A fatal check, because the calls below would otherwise free the local arrays.
    ASSERT_TRUE(stack.heapOwned);
    std::free(stack.objects);
    std::free(stack.keys);
    std::free(stack.keyHashes);
}

// The tokenizer leaves unescaped strings in the input and hashes a value the same however
// it was written.
TEST(JcTokenizer, aValueHashesTheSameWithOrWithoutEscapes) {
    // The results leave through pointers because ASSERT_EQ needs a function that returns void.
    auto scan = [](const std::string& text, uint64_t* hash, const uint8_t** bytes) {
        uint8_t storage[64];
        JcParseState state;
        state.input = reinterpret_cast<const uint8_t*>(text.data());
        state.inputLength = text.size();
        // The token buffer starts out in storage, which is local to this call. Bytes decoded into
        // it are gone when the call returns, so only a pointer into the input text may be compared
        // afterwards.
        JcManagedBufferSetToStack(state.token.tokenBuffer, storage, sizeof storage);
        ASSERT_EQ(JcNextToken(state), 0) << text;
        EXPECT_EQ(state.token.type, JcTokenTypeString);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(state.token.value.bytes), state.token.value.length),
                  "abc\xc3\xa9");
        *hash = state.token.value.hash;
        *bytes = state.token.value.bytes;
        // Needed even though the buffer began on the stack, since it may move to the heap when it
        // grows.
        JcManagedBufferRelease(state.token.tokenBuffer);
    };
    const std::string plain = "\"abc\xc3\xa9\" ";
    const std::string escaped = "\"a\\u0062c\\u00e9\" ";
    uint64_t plainHash = 0;
    uint64_t escapedHash = 0;
    const uint8_t* plainBytes = nullptr;
    const uint8_t* escapedBytes = nullptr;
    scan(plain, &plainHash, &plainBytes);
    scan(escaped, &escapedHash, &escapedBytes);
    EXPECT_EQ(plainHash, escapedHash);
    // The + 1 skips the opening quote. An equal address proves that the plain string was not
    // copied; it holds only while plain itself is alive.
    EXPECT_EQ(plainBytes, reinterpret_cast<const uint8_t*>(plain.data()) + 1);
}

// A long token is quoted by its first bytes, cut before a character that would not fit
// whole, whether the cut falls inside one or right after one.
TEST(JcTokenizer, aLongTokenIsQuotedWithoutHalfACharacter) {
    auto times = [](const std::string& text, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) {
            out += text;
        }
        return out;
    };
    // The limit is 32 bytes. Ten three-byte characters take 30 and an eleventh would need 33, so
    // the first row stops at 30. With "ab" in front the same ten end exactly at 32, as do sixteen
    // two-byte or eight four-byte ones. The number in parentheses is the length of the whole
    // token, not of the quoted part.
    const struct {
        std::string token;
        std::string quoted;
    } cases[] = {
        { times("\xe4\xb8\xad", 20), "'" + times("\xe4\xb8\xad", 10) + "...' (60 bytes)" },
        { "ab" + times("\xe4\xb8\xad", 20), "'ab" + times("\xe4\xb8\xad", 10) + "...' (62 bytes)" },
        { times("\xc3\xa9", 30), "'" + times("\xc3\xa9", 16) + "...' (60 bytes)" },
        { times("\xf0\x9f\x98\x80", 12), "'" + times("\xf0\x9f\x98\x80", 8) + "...' (48 bytes)" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(JcQuotedText(reinterpret_cast<const uint8_t*>(c.token.data()), c.token.size()), c.quoted) << c.token;
    }
}

TEST(JcTokenizer, utf8SequencesAreValidatedByTheirLeadAndContinuationBytes) {
    struct Case {
        std::string bytes;
        JcUTF8Result result;
        // How far the caller may advance. An invalid sequence takes its continuation bytes with
        // it, so FF 80 80 gives 3, but it stops before a byte that is no continuation: E4 followed
        // by x gives 1, and the x is read again as a character of its own.
        size_t consumed;
    };
    // CutOff differs from Invalid in that the input ended before the sequence did: E4 asks for
    // three bytes and only two are there. The decoder can then report the end of the buffer and
    // not illegal UTF-8.
    const Case cases[] = {
        { "\xc3\xa9", JcUTF8Result::Valid, 2 },
        { "\xf0\x9f\x98\x80", JcUTF8Result::Valid, 4 },
        { "\x80x", JcUTF8Result::Invalid, 1 },
        { "\xc0\x80", JcUTF8Result::Invalid, 2 },
        { "\xe0\x80\x80", JcUTF8Result::Invalid, 3 },     // overlong
        { "\xf4\x90\x80\x80", JcUTF8Result::Invalid, 4 }, // above U+10FFFF
        { "\xef\xbf\xbe", JcUTF8Result::Invalid, 3 },     // noncharacter
        { "\xe4\xb8", JcUTF8Result::CutOff, 2 },
        { "\xe4x\x80", JcUTF8Result::Invalid, 1 },
        { "\xff\x80\x80", JcUTF8Result::Invalid, 3 },
    };
    for (const auto& c : cases) {
        uint32_t codePoint = 0;
        size_t consumed = 0;
        const auto* p = reinterpret_cast<const uint8_t*>(c.bytes.data());
        EXPECT_EQ(JcDecodeUTF8Sequence(p, p + c.bytes.size(), &codePoint, &consumed), c.result) << c.bytes;
        EXPECT_EQ(consumed, c.consumed) << c.bytes;
    }
}

} // namespace
