/*
 * Works out where the analytics store keeps its files and does the small file jobs around them:
 * create, save, read, list, sort, check and remove. Every path is built on the caches directory,
 * or on the one tests put in its place; the envelopes and the exchange identity go one level down,
 * in ".tally". That override and the computed ".tally" path are shared state under one mutex.
 * Envelope files are found by their name's ending, ordered by age and checked for size and age.
 */
#include "analytics/TallyUtility.h"

#include "analytics/AnUtil.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileDescriptor.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Paths.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <mutex>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Guards the two strings below. It is not recursive, so no function may call cacheDirectory() or
// tallyDirectory() while holding it.
std::mutex s_utilityMutex;
// Empty means no override: the platform's caches directory is used.
std::string s_cacheOverride;
std::string s_tallyDirectory; // computed once per store directory
} // namespace

void TallyUtility::setCacheDirectoryForTesting(const std::string& directory) {
    std::lock_guard lock(s_utilityMutex);
    s_cacheOverride = directory;
    // Without this, tallyDirectory() would go on returning the folder under the previous base.
    s_tallyDirectory.clear();
}

bool TallyUtility::isExistAtPath(const std::string& path) {
    return fnd::FileManager::fileExists(path);
}

bool TallyUtility::makeAbsDir(const std::string& path) {
    // True only when this call made the directory: one that already exists gives false, and
    // missing parents are not created.
    return ::mkdir(path.c_str(), 0700) == 0;
}

bool TallyUtility::saveData(const fnd::Data& bytes, const std::string& path) {
    // Empty data is not written, and a file already at the path is left as it is; both give false.
    if (bytes.empty() || isExistAtPath(path)) {
        return false;
    }
    return !fnd::FileManager::writeAtomically(path, bytes, 0600);
}

void TallyUtility::removeFile(const std::string& path) {
    if (isExistAtPath(path)) {
        fnd::FileManager::removeItem(path);
    }
}

namespace {

// Where the store's own folders start: the home, which holds the caches directory; a caches
// directory of its own that tests give elsewhere is taken as it is.
std::string storeBase() {
    const std::string caches = TallyUtility::cacheDirectory();
    std::string home = fnd::Paths::homeDirectory();
    while (home.size() > 1 && home.back() == '/') {
        home.pop_back();
    }
    // The added slash makes the match end at a whole folder name: with home "/home/al",
    // "/home/al/.cache" gives the home, while "/home/alan/.cache" is returned unchanged.
    return caches.rfind(home + "/", 0) == 0 ? home : caches;
}

} // namespace

fnd::Result<fnd::Data> TallyUtility::readOwnFile(const std::string& path, size_t maxBytes) {
    return fnd::FileManager::readRegularFileBeneath(storeBase(), path, maxBytes);
}

std::optional<std::string> TallyUtility::linkToTallyDirectory() {
    return fnd::FileManager::symbolicLinkOnTheWay(tallyDirectory(), storeBase());
}

bool TallyUtility::inLinkedFolder(const fnd::Error& refusal, const std::string& path) {
    const auto link = refusal.userInfo.find(fnd::kFilePathKey);
    // ELOOP reports a symbolic link. When the link named in the error is the path itself, the file
    // is the link; a different path means a folder on the way to it is.
    return refusal.code == ELOOP && link != refusal.userInfo.end() && link->second != path;
}

void TallyUtility::syncTallyDirectory() {
    // Syncing the directory itself makes created, renamed and removed entries last through a power
    // cut, which syncing a file's contents does not ensure. It is best effort: a failure is not
    // reported.
    fnd::FileDescriptor directory(::open(tallyDirectory().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() >= 0) {
        (void)::fsync(directory.get());
    }
}

std::string TallyUtility::cacheDirectory() {
    {
        std::lock_guard lock(s_utilityMutex);
        if (!s_cacheOverride.empty()) {
            return s_cacheOverride;
        }
    }
    return fnd::Paths::cachesDirectory();
}

std::string TallyUtility::tallyDirectory() {
    // Taken before the lock, because cacheDirectory() locks the same mutex and would otherwise
    // deadlock.
    const std::string base = cacheDirectory();
    std::lock_guard lock(s_utilityMutex);
    if (s_tallyDirectory.empty()) {
        s_tallyDirectory = base + "/.tally";
        // Runs only when the path is first computed or after the test override changes, so a
        // folder deleted later is not made again by this call.
        if (!fnd::FileManager::fileExists(s_tallyDirectory)) {
            ::mkdir(s_tallyDirectory.c_str(), 0700);
        }
    }
    return s_tallyDirectory;
}

std::string TallyUtility::cacheFilePath() {
    return cacheDirectory() + "/." + AnUtil::appPackageNameString() + "_tallyCache.plist";
}

std::string TallyUtility::bgCacheFilePath() {
    return cacheDirectory() + "/." + AnUtil::appPackageNameString() + "_tallybgCache.plist";
}

std::string TallyUtility::envelopeFilePath() {
    return cacheDirectory() + "/." + AnUtil::appPackageNameString() + "_tally_envelope.log";
}

std::string TallyUtility::exchangeIdentityPath() {
    return tallyDirectory() + "/exchangeIdentity.json";
}

std::vector<std::string> TallyUtility::itemsInAbsDir(const std::string& directory) {
    std::vector<std::string> out;
    auto names = fnd::FileManager::contentsOfDirectory(directory);
    // A directory that cannot be listed looks the same to the caller as an empty one.
    if (!names) {
        return out;
    }
    for (const auto& name : *names) {
        // Dot names are left out, so hidden files never show up in the result.
        if (!name.empty() && name[0] != '.') {
            out.push_back(directory + "/" + name);
        }
    }
    return out;
}

std::vector<std::string> TallyUtility::envelopeFiles() {
    std::vector<std::string> out;
    for (auto& path : itemsInAbsDir(tallyDirectory())) {
        // 13 is the length of "_envelope.log"; checking the size first keeps the subtraction from
        // wrapping around on shorter paths.
        if (path.size() >= 13 && path.compare(path.size() - 13, 13, "_envelope.log") == 0) {
            out.push_back(std::move(path));
        }
    }
    return out;
}

std::string TallyUtility::generateEnvelopeFileNameWithTS(const std::string& ts) {
    return tallyDirectory() + "/" + ts + "_envelope.log";
}

std::optional<double> TallyUtility::creationDate(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    // This is the last modification time, so rewriting a file makes it count as new. 5 s and
    // 250000000 ns give 5.25.
    return static_cast<double>(info.st_mtim.tv_sec) + info.st_mtim.tv_nsec / 1e9;
}

void TallyUtility::sortFileWithCreatedTime(std::vector<std::string>& paths) {
    // Read once, so that all ages are measured from the same moment and the order stays consistent
    // during the sort.
    const double now = fnd::now();
    auto age = [now](const std::string& path) {
        // Whole seconds: ages of 10.9 and 10.2 both become 10 and are then ordered by path. A file
        // whose time cannot be read gets age 0 and sorts among the newest.
        return static_cast<int64_t>(std::trunc(now - creationDate(path).value_or(now)));
    };
    std::stable_sort(paths.begin(), paths.end(), [&](const std::string& a, const std::string& b) {
        const int64_t ageA = age(a);
        const int64_t ageB = age(b);
        if (ageA != ageB) {
            // The greater age goes first, so the oldest file leads.
            return ageA > ageB;
        }
        return a < b; // same second: the names hold the milliseconds
    });
}

double TallyUtility::durationNowWith1970TimeInterval(double seconds) {
    return fnd::now() - seconds;
}

bool TallyUtility::isValidEnvelopeFile(const std::string& path) {
    auto size = fnd::FileManager::fileSize(path);
    auto created = creationDate(path);
    if (!size || !created) {
        return false;
    }
    const auto age = static_cast<int64_t>(std::trunc(fnd::now() - *created));
    // Both size limits are exclusive, while the age limit is inclusive and compared in whole
    // seconds, so a file stays valid until a full second past it.
    return *size<kMaxEnvelopeBytes&& * size> kMinEnvelopeBytes && age <= kMaxEnvelopeAgeSeconds;
}
