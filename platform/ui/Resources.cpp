/*
 * Joins a relative name to the resources directory, after turning away empty, absolute and ".."
 * names before the disk is asked.
 */
#include "platform/ui/Resources.h"

#include "platform/foundation/Paths.h"

#include <filesystem>
#include <system_error>

namespace ui {

std::string bundleResourcePath(const std::string& fileName) {
    std::filesystem::path relative(fileName);
    if (fileName.empty() || relative.is_absolute()) {
        return {};
    }
    for (const auto& part : relative) {
        if (part == "..") {
            return {};
        }
    }
    std::filesystem::path path = std::filesystem::path(fnd::Paths::resourcesDirectory()) / relative;
    std::error_code ec;
    // With an error_code a failed lookup counts as false and gives the empty string, not an
    // exception.
    return std::filesystem::is_regular_file(path, ec) ? path.string() : std::string {};
}

} // namespace ui
