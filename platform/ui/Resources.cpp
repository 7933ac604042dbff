#include "platform/ui/Resources.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace ui {

std::string bundleResourcesDirectory() {
    const char* fromEnvironment = std::getenv("FLOWWALLET_RESOURCES");
    if (fromEnvironment && *fromEnvironment) {
        return fromEnvironment;
    }
    return FW_SOURCE_RESOURCES_DIR;
}

std::string bundleResourcePath(const std::string& fileName) {
    // A resource name may name a file in a sub-bundle ("Some.bundle/name.png") but never
    // climbs out of the resources directory.
    std::filesystem::path relative(fileName);
    if (fileName.empty() || relative.is_absolute()) {
        return {};
    }
    for (const auto& part : relative) {
        if (part == "..") {
            return {};
        }
    }
    std::filesystem::path path = std::filesystem::path(bundleResourcesDirectory()) / relative;
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec) ? path.string() : std::string {};
}

} // namespace ui
