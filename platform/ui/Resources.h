#pragma once

#include <string>

namespace ui {

// The directory that holds the bundle's resources (images, fonts configuration):
// FLOWWALLET_RESOURCES when set, else the resources/ directory of the source tree.
std::string bundleResourcesDirectory();

// The path of a resource in that directory when a regular file of that name exists
// there, else "".
std::string bundleResourcePath(const std::string& fileName);

} // namespace ui
