#pragma once

#include "platform/foundation/JsonFwd.h"
#include "platform/foundation/Result.h"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace fnd {

// The platform's JSON reader and writer over nlohmann::json.
//
// Reading takes one JSON text (RFC 8259, UTF-8, any value at the top, white space
// around it) and refuses anything else with an error of kJsonErrorDomain that names the
// line and column (both from 1, the column counted in bytes) under kJsonLineKey and
// kJsonColumnKey. Nesting deeper than kJsonMaxDepth is refused before parsing, so an
// outside text cannot exhaust the stack of the code that walks the value later.
//
// Writing gives UTF-8 (no \u escapes for non-ASCII text); a string holding bytes that are
// not UTF-8 is written with U+FFFD in their place instead of failing.
inline constexpr const char* kJsonErrorDomain = "JsonErrorDomain";
inline constexpr const char* kJsonLineKey = "Line";
inline constexpr const char* kJsonColumnKey = "Column";
inline constexpr int kJsonMaxDepth = 512;

enum class JsonErrorCode { Syntax = 1, TooDeep = 2 };
enum class JsonStyle { Compact, Pretty };

Result<Json> parseJson(std::string_view text);

// Compact: no white space. Pretty: members and elements on lines of their own, indented
// by two spaces, with ": " between a name and its value.
std::string jsonString(const Json& value, JsonStyle style = JsonStyle::Compact);

} // namespace fnd
