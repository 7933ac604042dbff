/*
 * Looks up a gif by name in the main bundle and reads it whole; a missing resource and a failed
 * read both give nullopt.
 */
#include "screens/home/LoadingGif.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"

namespace homeui {

std::optional<fnd::Data> loadingGifData(const std::string& name) {
    auto path = fnd::Bundle::main().pathForResource(name + ".gif");
    if (!path) {
        return std::nullopt;
    }
    auto data = fnd::FileManager::readFile(*path);
    if (!data) {
        return std::nullopt;
    }
    return std::move(*data);
}

} // namespace homeui
