#pragma once

#include <string_view>

namespace fnd {

// Orders two version texts the way people read them: component by component, each
// component as a whole number, so "2.1.0" is newer than "2.0.9" and "2.10" newer than
// "2.9". Components are separated by "."; a leading "V" or "v" is ignored; a missing
// component counts as 0 ("2.1" equals "2.1.0"); the digits at the start of a component
// are its value and anything after them is ignored ("3b" is 3; no digits is 0).
// Answers -1, 0 or 1 as `a` is older than, the same as or newer than `b`.
int compareVersions(std::string_view a, std::string_view b);

} // namespace fnd
