/*
 * Lists everything below a directory with its file details, and keeps a backup mark on single
 * files as an extended attribute. The walk holds a stack of directory levels; each pass takes one
 * name from the top level, records it and, for a directory, pushes a new level. A parent therefore
 * comes just before its contents, with names sorted inside each level. Only a failure to open the
 * top directory is an error; entries that cannot be read further down are passed over.
 */
#include "platform/foundation/DirectoryWalk.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace fnd {

namespace {

constexpr const char* kBackupAttribute = "user.xdg.robots.backup";

// Names in one directory, sorted; none when it cannot be opened.
std::optional<std::vector<std::string>> namesIn(const std::string& directory) {
    DIR* dir = ::opendir(directory.c_str());
    if (!dir) {
        return std::nullopt;
    }
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            names.emplace_back(entry->d_name);
        }
    }
    ::closedir(dir);
    // readdir promises no order; sorting by bytes makes the walk repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

Result<std::vector<DirectoryEntry>> walkDirectory(const std::string& directory, WalkOptions options) {
    auto top = namesIn(directory);
    if (!top) {
        return posixError(errno, "cannot read the directory " + directory).withInfo(kFilePathKey, directory);
    }
    bool skipHidden = (static_cast<unsigned>(options) & static_cast<unsigned>(WalkOptions::SkipHiddenFiles)) != 0;
    std::string base = directory;
    // "/tmp/a//" becomes "/tmp/a", so that joined paths get a single slash. A lone "/" is kept.
    while (base.size() > 1 && base.back() == '/') {
        base.pop_back();
    }

    std::vector<DirectoryEntry> entries;
    // Directories still to visit, each with its names; walked without recursion so that a
    // deep tree cannot exhaust the stack.
    struct Pending {
        std::string relative;
        std::vector<std::string> names;
        size_t next;
    };
    std::vector<Pending> stack;
    stack.push_back({ "", std::move(*top), 0 });
    while (!stack.empty()) {
        // A reference into the stack: the push_back at the end of the pass may move the storage,
        // so level must not be used after it.
        Pending& level = stack.back();
        if (level.next == level.names.size()) {
            stack.pop_back();
            continue;
        }
        const std::string& name = level.names[level.next++];
        // A hidden directory is skipped with everything below it, since it is not pushed.
        if (skipHidden && name.front() == '.') {
            continue;
        }
        DirectoryEntry entry;
        entry.relativePath = level.relative.empty() ? name : level.relative + "/" + name;
        entry.path = base + "/" + entry.relativePath;
        struct stat info;
        // lstat describes a link itself, not its target. A link to a directory is listed but not
        // entered, so links cannot lead the walk in a circle.
        if (::lstat(entry.path.c_str(), &info) != 0) {
            continue; // gone since it was listed
        }
        entry.isDirectory = S_ISDIR(info.st_mode);
        entry.isSymbolicLink = S_ISLNK(info.st_mode);
        entry.fileSize = static_cast<uint64_t>(info.st_size);
        // st_blocks counts units of 512 bytes whatever the file system's block size: 8 blocks are
        // 4096 bytes.
        entry.allocatedSize = static_cast<uint64_t>(info.st_blocks) * 512;
        entry.modificationDate = double(info.st_mtim.tv_sec) + double(info.st_mtim.tv_nsec) / 1e9;
        // Copied before the entry is moved into the list, which leaves its strings unspecified.
        std::string relative = entry.relativePath;
        std::string path = entry.path;
        bool descend = entry.isDirectory;
        entries.push_back(std::move(entry));
        if (descend) {
            auto names = namesIn(path);
            // A subdirectory that cannot be opened stays in the list, without contents.
            if (names) {
                stack.push_back({ relative, std::move(*names), 0 });
            }
        }
    }
    return entries;
}

std::optional<Error> setExcludedFromBackup(const std::string& path, bool excluded) {
    int status = excluded ? ::setxattr(path.c_str(), kBackupAttribute, "false", 5, 0)
                          : ::removexattr(path.c_str(), kBackupAttribute);
    // Removing a mark that is not there fails with ENODATA; the file is then already in the wanted
    // state, so this counts as success.
    if (status != 0 && !(errno == ENODATA && !excluded)) {
        return posixError(errno, "cannot mark " + path + " for backups").withInfo(kFilePathKey, path);
    }
    return std::nullopt;
}

bool isExcludedFromBackup(const std::string& path) {
    char value[8] = {};
    // A missing attribute, or a value longer than the seven bytes offered, returns -1 and so reads
    // as not excluded.
    ssize_t length = ::getxattr(path.c_str(), kBackupAttribute, value, sizeof value - 1);
    return length == 5 && std::memcmp(value, "false", 5) == 0;
}

} // namespace fnd
