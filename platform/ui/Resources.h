#pragma once

#include <string>

namespace ui {

// The path of a bundle resource ("arrow.png", "Hud.bundle/error.png") when a regular
// file of that name exists in fnd::Paths::resourcesDirectory(), else "". Unlike
// fnd::Bundle::main(), the directory is looked up on every call, so a host or a test that
// points FLOWWALLET_RESOURCES elsewhere is followed at once; names that climb out of the
// directory find nothing.
std::string bundleResourcePath(const std::string& fileName);

} // namespace ui
