#pragma once

#include "platform/foundation/Data.h"
#include "platform/foundation/Result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The envelope file store in the caches directory: paths, naming, listing and the validity
// filter.
class TallyUtility {
public:
    static constexpr uint64_t kMaxEnvelopeBytes = 262144; // a valid file is shorter
    static constexpr uint64_t kMinEnvelopeBytes = 10;     // and longer
    static constexpr int64_t kMaxEnvelopeAgeSeconds = 1209600;
    static constexpr size_t kMaxFilesPerUpload = 10;

    static bool isExistAtPath(const std::string& path);
    static bool makeAbsDir(const std::string& path);
    // Writes atomically, only when there are bytes and nothing exists at the path.
    static bool saveData(const fnd::Data& bytes, const std::string& path);
    static void removeFile(const std::string& path);
    // Reads a file of the store whose bytes are sent on (an envelope, a crash file, the cache
    // file) as the program wrote it: from the home down (from a caches directory that tests
    // give outside the home) no symbolic link is followed, neither in the file's place nor in
    // a folder's (fnd::FileManager::readRegularFileBeneath).
    static fnd::Result<fnd::Data> readOwnFile(const std::string& path, size_t maxBytes);
    // Whether readOwnFile refused the path for a link among the folders above it, not in its
    // own place: what lies in such a folder is not the program's to read, move or remove.
    static bool inLinkedFolder(const fnd::Error& refusal, const std::string& path);
    // The first symbolic link on the way readOwnFile takes to the envelope directory, the
    // directory itself included; none when there is none. Where one leads, no envelope is
    // read or sent, so none is written there either.
    static std::optional<std::string> linkToTallyDirectory();
    // Makes the names made, moved and removed in the envelope directory as lasting as the
    // files' bytes: a power cut after this cannot take them back.
    static void syncTallyDirectory();
    static std::string cacheDirectory();
    static std::string tallyDirectory();
    static std::string cacheFilePath();
    static std::string bgCacheFilePath();
    static std::string envelopeFilePath();
    static std::string exchangeIdentityPath();
    static std::vector<std::string> itemsInAbsDir(const std::string& directory);
    static std::vector<std::string> envelopeFiles();
    static std::string generateEnvelopeFileNameWithTS(const std::string& ts);
    static void sortFileWithCreatedTime(std::vector<std::string>& paths);
    static double durationNowWith1970TimeInterval(double seconds);
    // Exists, 10 < size < 262,144 bytes, at most 14 days old.
    static bool isValidEnvelopeFile(const std::string& path);
    // Seconds since the file was made (its modification time on this platform).
    static std::optional<double> creationDate(const std::string& path);

    // Tests point the store elsewhere; empty restores the caches directory.
    static void setCacheDirectoryForTesting(const std::string& directory);
};
