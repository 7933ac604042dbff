#pragma once

#include "platform/foundation/JsonFwd.h"

#include <string>
#include <string_view>

// What the server road writes to the log in place of secrets and personal data.
namespace logmask {

// "13800138000" -> "138****8000"; a text too short to mask is replaced wholly.
std::string maskPhone(std::string_view phone);

// A JSON text with the values of secret and personal members masked at any depth (keys,
// passwords, tokens, cards, phone numbers, profile fields). A text that is not JSON
// becomes a note of its length only, since it may be anything.
std::string maskedJsonText(std::string_view text);

// The same for a value already parsed.
std::string maskedJsonText(const fnd::Json& value);
// The same appended to a text, as a log line is built.
void appendMaskedJsonText(std::string& out, const fnd::Json& value);

// The login-once marker ("yyyy-MM-dd" followed by the phone number) with the number masked.
std::string maskLoginMarker(std::string_view marker);

} // namespace logmask
