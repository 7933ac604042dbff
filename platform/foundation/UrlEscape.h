#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fnd {

// Percent-escaping of UTF-8 text. An escaped byte is "%" and two upper-case hexadecimal
// digits; a character of several UTF-8 bytes becomes one escape per byte.

// Escapes every byte except ASCII letters, digits and the characters of `keep`.
std::string percentEscape(std::string_view text, std::string_view keep);

// Makes a text into a legal URL string under RFC 2396: kept are letters, digits, the marks
// - _ . ! ~ * ' ( ), the reserved characters ; / ? : @ & = + $ , and also # [ ], so that an
// address with a fragment or an IPv6 host keeps them. Escaped are the controls, the space,
// every non-ASCII byte and " % < > \ ^ ` { | }.
std::string escapeUrlString(std::string_view text);

// Escapes one name or value of an application/x-www-form-urlencoded body: everything but
// letters, digits and - _ . is escaped, a space as %20 (never "+").
std::string escapeFormComponent(std::string_view text);

// "name=value&name=value" from the fields in order, each side escaped by
// escapeFormComponent().
std::string formUrlEncode(const std::vector<std::pair<std::string, std::string>>& fields);

// Replaces every escape by its byte. Nothing when an escape is broken ("%4", "%zz") or the
// bytes are not well-formed UTF-8. "+" stays "+".
std::optional<std::string> percentUnescape(std::string_view text);
// The same without the UTF-8 check, for binary contents.
std::optional<std::string> percentUnescapeBytes(std::string_view text);

} // namespace fnd
