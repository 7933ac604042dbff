/*
 * Tells image formats apart by the first byte alone, except for WebP, whose container tag is
 * shared with other formats and needs a longer look.
 */
#include "ui/image/ImageContentType.h"

#include <cstring>

std::optional<std::string> pic_contentTypeForImageData(const fnd::Data& data) {
    if (data.empty()) {
        return std::nullopt;
    }
    switch (data[0]) {
    case 0xFF:
        return "image/jpeg";
    case 0x89:
        return "image/png";
    case 0x47:
        return "image/gif";
    case 0x49:
    case 0x4D:
        return "image/tiff";
    case 0x52:
        // "RIFF", the four bytes of the chunk size (any value), "WEBP".
        if (data.size() >= 12 && std::memcmp(data.data(), "RIFF", 4) == 0 &&
            std::memcmp(data.data() + 8, "WEBP", 4) == 0) {
            return "image/webp";
        }
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

std::optional<std::string> contentTypeForImageData(const fnd::Data& data) {
    return pic_contentTypeForImageData(data);
}
