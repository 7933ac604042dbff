#pragma once

// The JSON value type for headers that only name it; files that build, read or write
// JSON values include Json.h.
#include <nlohmann/json_fwd.hpp>

namespace fnd {
using Json = nlohmann::json;
} // namespace fnd
