#pragma once

#include <string>

namespace fnd {

// Where the application keeps its files.
//
// Everything the application writes lives under one home directory: the environment
// variable FLOWWALLET_HOME, else ~/.local/share/flowwallet. Inside it:
//   Documents/            user files (the list cache, the advert image)
//   Library/              stores of the platform (secrets file)
//   Library/Caches/       data that may be rebuilt
//   Library/Preferences/  the defaults store
//   tmp/                  temporary files
// Each accessor creates its directory (and the ones above it) when missing, owner-only,
// so callers can write at once; a directory that cannot be created is logged and still
// returned, and the write that follows reports the failure. The folders inside the home
// are narrowed to their owner when found open to others (an earlier version made them so).
// One that is a symbolic link, or lies in one, is used as it is and said once in a line;
// nothing the program keeps through it has its permissions narrowed (FileManager::
// narrowPermissions takes no link on the way from the home).
// Everything the application keeps here is its user's alone, as on the phone.
//
// Read-only bundle resources (images and the bundle facts file) come from the first of:
// the environment variable FLOWWALLET_RESOURCES; resources/ next to the executable;
// share/flowwallet/resources beside the executable's bin/; the source tree's resources/.
class Paths {
public:
    // The home directory's path, not made: `given` when it is not empty, else
    // FLOWWALLET_HOME, else ~/.local/share/flowwallet.
    static std::string homePath(const std::string& given = {});
    static std::string homeDirectory();
    static std::string documentsDirectory();
    static std::string libraryDirectory();
    static std::string cachesDirectory();
    static std::string preferencesDirectory();
    static std::string temporaryDirectory();

    static std::string resourcesDirectory();
};

} // namespace fnd
