#pragma once

#include "platform/foundation/Data.h"

#include <optional>
#include <string>

namespace homeui {

// The bundle's "<name>.gif", or nothing when there is none or it cannot be read.
std::optional<fnd::Data> loadingGifData(const std::string& name);

} // namespace homeui
