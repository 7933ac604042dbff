#pragma once

#include "platform/foundation/Data.h"

#include <string>

// MD5 digests as hexadecimal text.
class MD5Encryption {
public:
    // 32 lower-case hex digits of the MD5 of the text's UTF-8 bytes.
    static std::string md5by32(const std::string& text);
    // 16 lower-case hex digits: the first 8 bytes of the MD5 of the file's contents, or
    // "ERROR GETTING FILE MD5" when the file cannot be read.
    static std::string fileMD5(const std::string& path);
    // 32 lower-case hex digits of the MD5 of the bytes.
    static std::string getMD5WithData(const fnd::Data& data);

    // 32 upper-case hex digits of the MD5 of the text's UTF-8 bytes.
    std::string md5(const std::string& text) const;
};
