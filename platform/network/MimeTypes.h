#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pnet {

// The preferred MIME type for a file name extension (without the dot, any case), or
// none when the table does not know it.
std::optional<std::string> mimeTypeForExtension(std::string_view extension);

} // namespace pnet
