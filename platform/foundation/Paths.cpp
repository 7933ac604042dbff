#include "platform/foundation/Paths.h"

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <pwd.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fnd {

namespace fs = std::filesystem;

namespace {

std::string userHome() {
    if (const char* home = std::getenv("HOME"); home && *home) {
        return home;
    }
    std::vector<char> buffer(16384);
    passwd entry {};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir) {
        return found->pw_dir;
    }
    return fs::temp_directory_path().string();
}

// Says, once in a process, that a folder of the home is a link.
void tellLinkedFolder(const std::string& link) {
    static std::mutex mutex;
    static std::set<std::string> told; // guarded by mutex
    std::lock_guard lock(mutex);
    if (told.insert(link).second) {
        logf("paths: %s is a symbolic link; it is used as it is, and nothing in it is narrowed", link.c_str());
    }
}

// The folder, made owner-only when missing. One of the application's own folders inside
// the home that an earlier version left open to others is narrowed to its owner (the home
// itself may be a folder the user chose, and keeps its permissions). A folder of the home
// that is a link, or lies in one, is used as it is: what the link leads to is not the
// application's to change.
std::string ensureDirectory(const fs::path& path, bool ownFolder = true) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        if (auto error = FileManager::createDirectory(path.string())) {
            logf("paths: %s", error->localizedDescription.c_str());
        }
    } else if (!ownFolder) {
        return path.string();
    } else if (auto link = FileManager::symbolicLinkOnTheWay(path.string())) {
        tellLinkedFolder(*link);
    } else if ((info.st_mode & 077) != 0) {
        (void)FileManager::narrowPermissions(path.string(), 0700);
    }
    return path.string();
}

std::string executableDirectory() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.parent_path().string();
}

} // namespace

std::string Paths::homePath(const std::string& given) {
    if (!given.empty()) {
        return given;
    }
    if (const char* home = std::getenv("FLOWWALLET_HOME"); home && *home) {
        return home;
    }
    return (fs::path(userHome()) / ".local" / "share" / "flowwallet").string();
}

std::string Paths::homeDirectory() {
    return ensureDirectory(homePath(), false);
}

std::string Paths::documentsDirectory() {
    return ensureDirectory(fs::path(homeDirectory()) / "Documents");
}

std::string Paths::libraryDirectory() {
    return ensureDirectory(fs::path(homeDirectory()) / "Library");
}

std::string Paths::cachesDirectory() {
    return ensureDirectory(fs::path(homeDirectory()) / "Library" / "Caches");
}

std::string Paths::preferencesDirectory() {
    return ensureDirectory(fs::path(homeDirectory()) / "Library" / "Preferences");
}

std::string Paths::temporaryDirectory() {
    return ensureDirectory(fs::path(homeDirectory()) / "tmp");
}

std::string Paths::resourcesDirectory() {
    if (const char* resources = std::getenv("FLOWWALLET_RESOURCES"); resources && *resources) {
        return resources;
    }
    std::error_code ec;
    std::string exeDir = executableDirectory();
    if (!exeDir.empty()) {
        for (const fs::path& candidate :
             { fs::path(exeDir) / "resources", fs::path(exeDir) / ".." / "share" / "flowwallet" / "resources" }) {
            if (fs::is_directory(candidate, ec)) {
                return fs::weakly_canonical(candidate, ec).string();
            }
        }
    }
    return FW_SOURCE_RESOURCES_DIR;
}

} // namespace fnd
