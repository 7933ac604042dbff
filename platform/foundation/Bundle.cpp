/*
 * Reads the text facts of Info.json once, at construction, and answers infoString from that map;
 * pathForResource asks the disk on each call, so it works even when the facts failed to load.
 */
#include "platform/foundation/Bundle.h"

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"

#include <filesystem>

namespace fnd {

const Bundle& Bundle::main() {
    // Never deleted, so the reference stays valid while other statics are destroyed at exit.
    static const Bundle* shared = new Bundle(Paths::resourcesDirectory());
    return *shared;
}

Bundle::Bundle(std::string resourcesDirectory) : m_resourcesDirectory(std::move(resourcesDirectory)) {
    std::string path = (std::filesystem::path(m_resourcesDirectory) / "Info.json").string();
    auto contents = FileManager::readTextFile(path);
    if (!contents) {
        logf("bundle: %s", contents.error()->localizedDescription.c_str());
        return;
    }
    auto json = parseJson(*contents);
    if (!json || !json->is_object()) {
        logf("bundle: %s holds no JSON object", path.c_str());
        return;
    }
    for (const auto& [key, value] : json->items()) {
        // A buildVersion written as 7 rather than "7" is skipped and reads as absent.
        if (value.is_string()) {
            m_info.emplace(key, value.get<std::string>());
        }
    }
}

std::optional<std::string> Bundle::infoString(const std::string& key) const {
    auto it = m_info.find(key);
    if (it == m_info.end()) {
        return std::nullopt;
    }
    return it->second;
}

std::optional<std::string> Bundle::pathForResource(const std::string& name) const {
    // Joining an absolute name would discard the resources directory, and ".." could climb out of
    // it; the test is textual, so "a..b.png" is refused too.
    if (name.empty() || name.front() == '/' || name.find("..") != std::string::npos) {
        return std::nullopt;
    }
    std::string path = (std::filesystem::path(m_resourcesDirectory) / name).string();
    if (!FileManager::fileExists(path) || FileManager::isDirectory(path)) {
        return std::nullopt;
    }
    return path;
}

} // namespace fnd
