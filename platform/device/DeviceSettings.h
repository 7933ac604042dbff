#pragma once

// Shared by the platform/device files only.

#include "platform/foundation/Json.h"

#include <optional>
#include <string>

namespace dev::settings {

// The settings file's object as it is now (an empty object when there is none or it is
// unusable). Read again only when the file changed since the last read; thread-safe.
fnd::Json current();

// A member that is a non-empty text.
std::optional<std::string> text(const fnd::Json& object, const char* key);

} // namespace dev::settings
