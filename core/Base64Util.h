#pragma once

#include <optional>
#include <string>

// Base64 (standard alphabet) between texts: encodeBase64 encodes the text's UTF-8 bytes;
// decodeBase64 answers the decoded bytes read as UTF-8, nothing when they are not UTF-8.
// Both answer nothing for an empty text.
class Base64Util {
public:
    static std::optional<std::string> encodeBase64(const std::string& text);
    static std::optional<std::string> decodeBase64(const std::string& text);
};
