#pragma once

#include <cstdint>

// Options and error keys of the JSON codec.

using JcParseOptionFlags = uint64_t;
inline constexpr JcParseOptionFlags JcParseOptionStrict = 0;
inline constexpr JcParseOptionFlags JcParseAllowComments = 1;         // "//" and "/*" comments are white space
inline constexpr JcParseOptionFlags JcParseUnicodeLineBreaks = 2;     // U+0085, U+2028, U+2029 break lines
inline constexpr JcParseOptionFlags JcParseReplaceInvalidUnicode = 4; // bad UTF-8 and \u escapes become U+FFFD
inline constexpr JcParseOptionFlags JcParseAllowTrailingText = 8;     // text after the value is ignored
inline constexpr JcParseOptionFlags JcParseOptionValidFlags = 15;

using JcSerializeOptionFlags = uint64_t;
inline constexpr JcSerializeOptionFlags JcSerializeOptionNone = 0;
inline constexpr JcSerializeOptionFlags JcSerializePretty = 1;         // line breaks, indentation, sorted keys
inline constexpr JcSerializeOptionFlags JcSerializeEscapeNonASCII = 2; // \u escapes for all non-ASCII text
inline constexpr JcSerializeOptionFlags JcSerializeEscapeSlash = 16;   // "/" as "\/"

using JcEncodeOptionType = uint64_t;
inline constexpr JcEncodeOptionType JcEncodeToData = 1;
inline constexpr JcEncodeOptionType JcEncodeToString = 2;
inline constexpr JcEncodeOptionType JcEncodeAsTypeMask = 7;
inline constexpr JcEncodeOptionType JcEncodeRequireCollection = 8; // the top level must be an array or dictionary
inline constexpr JcEncodeOptionType JcEncodeRequireString = 16;    // the top level must be a string
inline constexpr JcEncodeOptionType JcEncodeNoQuotes = 32;         // a top-level string goes out without quotes

inline constexpr const char* kJcErrorDomain = "JcErrorDomain";
inline constexpr int64_t kJcErrorCode = -1;
inline constexpr const char* kJcAtIndexKey = "JcAtIndexKey";
inline constexpr const char* kJcLineNumberKey = "JcLineNumberKey";

// Arrays and objects nested deeper than this are refused by the decoder and the serializer,
// so outside text or a collection that contains itself cannot exhaust the stack.
inline constexpr uint64_t kJcMaximumDepth = 512;
