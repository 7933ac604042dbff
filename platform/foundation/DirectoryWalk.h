#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/Result.h"

namespace fnd {

// One entry met by walkDirectory(), with the facts a cache clean needs read in the same
// pass, so that the walk never opens a file.
struct DirectoryEntry {
    std::string path;         // the walked directory joined with relativePath
    std::string relativePath; // "a/b.png" below the walked directory
    bool isDirectory { false };
    bool isSymbolicLink { false }; // listed, never followed
    uint64_t fileSize { 0 };       // bytes of content
    uint64_t allocatedSize { 0 };  // bytes of disk blocks the entry occupies
    double modificationDate { 0 }; // seconds since 1970
};

enum class WalkOptions : unsigned {
    None = 0,
    SkipHiddenFiles = 1, // entries whose name starts with "." are left out, hidden directories unvisited
};

// Every entry below `directory`, depth first, each directory before its contents,
// entries of one directory in name order. A subdirectory that cannot be read is listed
// and its contents left out; only a `directory` that cannot be read is an error.
Result<std::vector<DirectoryEntry>> walkDirectory(const std::string& directory,
                                                  WalkOptions options = WalkOptions::None);

// Marks a file or directory as one that backups leave out (the shared extended
// attribute "user.xdg.robots.backup"), or clears the mark. File systems without user
// extended attributes report an error.
std::optional<Error> setExcludedFromBackup(const std::string& path, bool excluded);
bool isExcludedFromBackup(const std::string& path);

} // namespace fnd
