#pragma once

#include <string>
#include <string_view>

// Small text helpers the stand-in servers share.
namespace tools {

// For text inside HTML elements and attribute values: & < > " ' become entities.
std::string escapeHtml(std::string_view text);
// For text inside XML elements and attribute values: & < > " ' become entities.
std::string escapeXml(std::string_view text);
// For a log line: every control character, backslash and byte beyond ASCII becomes
// \xNN, so nothing from outside can start a line of its own or hide in one.
std::string printable(std::string_view text);
// Standard Base64 (with "=" padding) of the bytes.
std::string base64(std::string_view bytes);
// Compares secrets (signatures, tokens) in time that does not depend on where they differ.
bool constantTimeEquals(std::string_view a, std::string_view b);

} // namespace tools
