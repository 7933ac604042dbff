#pragma once

#include <optional>
#include <string>

#include "platform/foundation/Data.h"

// The content type of encoded image bytes, from their first byte: "image/jpeg",
// "image/png", "image/gif", "image/tiff" or "image/webp"; none for empty data and for
// anything else.
std::optional<std::string> pic_contentTypeForImageData(const fnd::Data& data);

// The older name of the same.
std::optional<std::string> contentTypeForImageData(const fnd::Data& data);
