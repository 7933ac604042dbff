/*
 * Keeps images in two layers, a memory cache limited by pixel count and a directory of files named
 * by the hash of their key. Lookups try memory first, then the cache's own directory, then the
 * added read-only ones, and an image found on disk is put into memory. Queued file work runs on
 * one serial queue, so stores, removals and cleanups happen in the order they were asked for,
 * while the direct lookups read files on the calling thread. Completions of queued work are
 * delivered on the main queue. Application notifications trigger the memory purge and the disk
 * cleanup.
 */
#include "ui/image/PicImageCache.h"

#include "platform/crypto/Crypto.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/DirectoryWalk.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Paths.h"
#include "platform/ui/Application.h"
#include "ui/image/ForceDecode.h"
#include "ui/image/ImageKeyScale.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

namespace {

constexpr uint8_t kPngSignature[8] = { 0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A };

// The extension of a key read as a path: after the last dot of its last path component,
// the query and fragment left out. Only short alphanumeric extensions count, so a file
// name never takes odd characters from a key.
std::string keyExtension(const std::string& key) {
    // The query is cut first because it may hold slashes and dots of its own:
    // "pics/cat.png?v=1.2/b" gives "png", not something from the query.
    std::string last = key.substr(0, key.find_first_of("?#"));
    size_t slash = last.find_last_of('/');
    if (slash != std::string::npos) {
        last = last.substr(slash + 1);
    }
    size_t dot = last.find_last_of('.');
    // A name that merely starts with its only dot, such as ".png", has no extension.
    if (dot == std::string::npos || dot == 0) {
        return {};
    }
    std::string extension = last.substr(dot + 1);
    bool plain = !extension.empty() && extension.size() <= 8 &&
                 std::all_of(extension.begin(), extension.end(), [](unsigned char c) { return std::isalnum(c); });
    return plain ? extension : std::string();
}

// The path without the extension its file name was given.
std::string withoutExtension(const std::string& path) {
    size_t slash = path.find_last_of('/');
    size_t dot = path.find_last_of('.');
    // A dot before the last slash belongs to a directory. The cache directory's own name contains
    // one, so without this test a file stored with no extension would be cut back to part of its
    // directory's path.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return path;
    }
    return path.substr(0, dot);
}

std::string joinPath(const std::string& directory, const std::string& name) {
    if (directory.empty()) {
        return name;
    }
    return directory.back() == '/' ? directory + name : directory + "/" + name;
}

bool hasAlpha(const ui::Image& image) {
    auto bitmap = image.bitmap();
    // An animated image without a bitmap of its own is judged by its first frame; with no bitmap
    // at all the answer is no alpha.
    if (!bitmap && image.isAnimated() && !image.frames().empty()) {
        bitmap = image.frames().front()->bitmap();
    }
    if (!bitmap) {
        return false;
    }
    auto info = bitmap->alphaInfo;
    return !(info == ui::AlphaInfo::None || info == ui::AlphaInfo::NoneSkipLast ||
             info == ui::AlphaInfo::NoneSkipFirst);
}

// The step is queued even when the caller is already on the main thread, so it never runs inside
// the call that asked for it.
void onMain(std::function<void()> step) {
    fnd::DispatchQueue::main()->async(std::move(step));
}

// The token of a disk query: only its cancel flag is used.
class QueryToken : public fnd::Operation {};

} // namespace

// The cost is a number of pixels, not bytes: 100x50 points at scale 2 cost 100 * 50 * 2 * 2 =
// 20000. Sizes that are not finite or not positive cost 0, as converting them to an unsigned
// integer would be meaningless or undefined.
uint64_t PicImageMemoryCost(const ui::Image& image) {
    ui::Size size = image.size();
    double cost = size.width * size.height * image.scale() * image.scale();
    return (std::isfinite(cost) && cost > 0) ? static_cast<uint64_t>(cost) : 0;
}

bool PicDataHasPNGSignature(const fnd::Data& data) {
    return data.size() >= 8 && std::memcmp(data.data(), kPngSignature, 8) == 0;
}

AutoPurgeCache::AutoPurgeCache(std::string name) : fnd::Cache<std::shared_ptr<ui::Image>>(std::move(name)) {
    // The handler holds a bare pointer to this object, so the destructor has to remove the
    // observer before the object goes away.
    m_observer = fnd::NotificationCenter::defaultCenter().addObserver(
        ui::kApplicationDidReceiveMemoryWarningNotification, nullptr,
        [this](const fnd::Notification&) { removeAllObjects(); });
}

AutoPurgeCache::~AutoPurgeCache() {
    fnd::NotificationCenter::defaultCenter().removeObserver(m_observer);
}

std::shared_ptr<PicImageCache> PicImageCache::sharedImageCache() {
    // The static is initialised once, even when several threads make the first call together.
    static std::shared_ptr<PicImageCache> cache = init();
    return cache;
}

std::shared_ptr<PicImageCache> PicImageCache::init() {
    return initWithNamespace("default");
}

std::shared_ptr<PicImageCache> PicImageCache::initWithNamespace(const std::string& ns) {
    std::string directory = fnd::Paths::cachesDirectory() + "/" + ns;
    return initWithNamespace(ns, directory);
}

std::shared_ptr<PicImageCache> PicImageCache::initWithNamespace(const std::string& ns,
                                                                const std::optional<std::string>& directory) {
    auto cache = std::shared_ptr<PicImageCache>(new PicImageCache(ns, directory));
    // Subscribing needs a weak pointer to the cache, which exists only once a shared_ptr owns it,
    // so it cannot be done in the constructor.
    cache->subscribe();
    return cache;
}

PicImageCache::PicImageCache(const std::string& ns, const std::optional<std::string>& directory) {
    std::string fullNamespace = std::string(kNamespacePrefix) + "PicWebImageCache." + ns;
    m_ioQueue = fnd::DispatchQueue::makeSerial(std::string(kNamespacePrefix) + "PicWebImageCache");
    m_memCache = std::make_unique<AutoPurgeCache>(fullNamespace);
    m_memCache->setTotalCostLimit(kDefaultMaxMemoryCost);
    // A given directory gets the full namespace as a subdirectory; without one the files go
    // straight into a directory named after the short namespace, under the caches directory.
    m_diskCachePath = directory ? joinPath(*directory, fullNamespace) : makeDiskCachePath(ns);
}

PicImageCache::~PicImageCache() {
    for (auto token : m_observers) {
        fnd::NotificationCenter::defaultCenter().removeObserver(token);
    }
}

void PicImageCache::subscribe() {
    // The handlers hold the cache weakly, so a subscription does not keep it alive and a late
    // notification finds nothing to do.
    std::weak_ptr<PicImageCache> weak = weak_from_this();
    auto& center = fnd::NotificationCenter::defaultCenter();
    m_observers.push_back(center.addObserver(ui::kApplicationDidReceiveMemoryWarningNotification, nullptr,
                                             [weak](const fnd::Notification&) {
                                                 if (auto self = weak.lock()) {
                                                     self->clearMemory();
                                                 }
                                             }));
    m_observers.push_back(
        center.addObserver(ui::kApplicationWillTerminateNotification, nullptr, [weak](const fnd::Notification&) {
            if (auto self = weak.lock()) {
                self->cleanDisk();
            }
        }));
    m_observers.push_back(
        center.addObserver(ui::kApplicationDidEnterBackgroundNotification, nullptr, [weak](const fnd::Notification&) {
            if (auto self = weak.lock()) {
                self->backgroundCleanDisk();
            }
        }));
}

std::string PicImageCache::makeDiskCachePath(const std::string& name) const {
    return joinPath(fnd::Paths::cachesDirectory(), name);
}

void PicImageCache::addReadOnlyCachePath(const std::string& path) {
    std::lock_guard lock(m_customPathsMutex);
    if (!m_customPaths) {
        m_customPaths.emplace();
    }
    // A repeated path is ignored, so it keeps its first place; the order of adding is the order of
    // searching.
    if (std::find(m_customPaths->begin(), m_customPaths->end(), path) == m_customPaths->end()) {
        m_customPaths->push_back(path);
    }
}

std::vector<std::string> PicImageCache::customPaths() const {
    std::lock_guard lock(m_customPathsMutex);
    // Callers get a copy, so the lock is not held while the directories are searched.
    return m_customPaths.value_or(std::vector<std::string>());
}

std::string PicImageCache::cachedFileNameForKey(const std::string& key) const {
    // The hash covers the whole key, query included, so keys that differ only in their query get
    // different files even though the extension ignores it.
    pcrypto::Md5Digest digest = pcrypto::md5(pcrypto::bytesOf(key));
    std::string name = fnd::hexString(digest.data(), digest.size());
    std::string extension = keyExtension(key);
    return extension.empty() ? name : name + "." + extension;
}

std::string PicImageCache::cachePathForKey(const std::string& key, const std::string& directory) const {
    return joinPath(directory, cachedFileNameForKey(key));
}

std::string PicImageCache::defaultCachePathForKey(const std::string& key) const {
    return cachePathForKey(key, m_diskCachePath);
}

void PicImageCache::storeMemory(const std::shared_ptr<ui::Image>& image, const std::string& key) {
    if (m_shouldCacheImagesInMemory) {
        m_memCache->setObject(key, image, PicImageMemoryCost(*image));
    }
}

void PicImageCache::storeImage(const std::shared_ptr<ui::Image>& image, bool recalculate,
                               const std::shared_ptr<const fnd::Data>& data, const std::string& key, bool toDisk) {
    if (!image || key.empty()) {
        return;
    }
    // The memory store happens before the call returns, so the image can be found at once while
    // the file is still waiting to be written.
    storeMemory(image, key);
    if (!toDisk) {
        return;
    }
    std::weak_ptr<PicImageCache> weak = weak_from_this();
    m_ioQueue->async([weak, image, recalculate, data, key] {
        // If the cache is gone by the time the block runs, the write is dropped.
        auto self = weak.lock();
        if (!self) {
            return;
        }
        std::optional<fnd::Data> encoded;
        // Original bytes are written unchanged unless the caller asks for re-encoding, which
        // avoids a lossy second compression and keeps all the frames of an animation.
        if (data && !recalculate) {
            encoded = *data;
        } else {
            bool png = hasAlpha(*image);
            // The format of the original bytes outranks the alpha test: an opaque image that came
            // from a PNG is encoded as PNG again. Data too short to hold a signature leaves the
            // decision to alpha, because JPEG cannot store it.
            if (data && data->size() >= 8) {
                png = PicDataHasPNGSignature(*data);
            }
            encoded = png ? image->pngData() : image->jpegData(1.0);
        }
        if (!encoded) {
            return;
        }
        // The directory is made on the first write, not when the cache is created.
        if (!fnd::FileManager::fileExists(self->m_diskCachePath)) {
            fnd::FileManager::createDirectory(self->m_diskCachePath);
        }
        std::string path = self->defaultCachePathForKey(key);
        if (fnd::FileManager::writeAtomically(path, *encoded, 0600, fnd::FileManager::Durability::Cache)) {
            return;
        }
        if (self->m_shouldDisableiCloud) {
            fnd::setExcludedFromBackup(path, true);
        }
    });
}

void PicImageCache::storeImage(const std::shared_ptr<ui::Image>& image, const std::string& key) {
    storeImage(image, true, nullptr, key, true);
}

void PicImageCache::storeImage(const std::shared_ptr<ui::Image>& image, const std::string& key, bool toDisk) {
    storeImage(image, true, nullptr, key, toDisk);
}

std::shared_ptr<ui::Image> PicImageCache::imageFromMemoryCacheForKey(const std::string& key) {
    return m_memCache->object(key).value_or(nullptr);
}

std::shared_ptr<ui::Image> PicImageCache::imageFromDiskCacheForKey(const std::string& key) {
    if (auto image = imageFromMemoryCacheForKey(key)) {
        return image;
    }
    // This reads and decodes on the calling thread and does not wait for the queue, so a store
    // still waiting there is not seen.
    auto image = diskImageForKey(key);
    if (image) {
        storeMemory(image, key);
    }
    return image;
}

std::optional<fnd::Data> PicImageCache::readFirstOf(const std::string& path) {
    // The second candidate finds files stored under the bare hash. For a key without an extension
    // both candidates are the same path, so a miss tries it twice.
    for (const std::string& candidate : { path, withoutExtension(path) }) {
        if (auto data = ui::Image::readFile(candidate, "taken as not cached")) {
            return data;
        }
    }
    return std::nullopt;
}

std::optional<fnd::Data> PicImageCache::diskImageDataBySearchingAllPathsForKey(const std::string& key) {
    if (auto data = readFirstOf(defaultCachePathForKey(key))) {
        return data;
    }
    for (const auto& directory : customPaths()) {
        if (auto data = readFirstOf(cachePathForKey(key, directory))) {
            return data;
        }
    }
    return std::nullopt;
}

std::shared_ptr<ui::Image> PicImageCache::diskImageForKey(const std::string& key) {
    auto data = diskImageDataBySearchingAllPathsForKey(key);
    if (!data) {
        return nullptr;
    }
    // The key is passed along because it also decides the scale of the decoded image.
    return PicDecodedImageWithData(*data, key, m_shouldDecompressImages);
}

std::shared_ptr<ui::Image> PicImageCache::scaledImageForKey(const std::string& key,
                                                            const std::shared_ptr<ui::Image>& image) {
    return PicImageWithKeyScale(key, image);
}

std::shared_ptr<fnd::Operation> PicImageCache::queryDiskCacheForKey(const std::string& key,
                                                                    PicImageCacheQueryBlock done) {
    if (!done) {
        return nullptr;
    }
    // An empty key and a memory hit are answered inside this call, and the null return tells the
    // caller that there is nothing to cancel.
    if (key.empty()) {
        done(nullptr, PicImageCacheSourceNone);
        return nullptr;
    }
    if (auto image = imageFromMemoryCacheForKey(key)) {
        done(image, PicImageCacheSourceMemory);
        return nullptr;
    }
    auto token = std::make_shared<QueryToken>();
    std::weak_ptr<PicImageCache> weak = weak_from_this();
    m_ioQueue->async([weak, token, key, done = std::move(done)] {
        auto self = weak.lock();
        // Cancellation is looked at once, before the read. A query cancelled by then never calls
        // back; one cancelled later still delivers its image.
        if (!self || token->isCancelled()) {
            return;
        }
        auto image = self->diskImageForKey(key);
        if (image) {
            self->storeMemory(image, key);
        }
        // A miss is reported from here too, with a null image and the disk source, so callers must
        // test the image and not the source.
        onMain([image, done] { done(image, PicImageCacheSourceDisk); });
    });
    return token;
}

// Looks only in the cache's own directory, under both file names; an image held just in memory or
// in an added read-only directory is not reported.
bool PicImageCache::diskImageExistsWithKey(const std::string& key) {
    std::string path = defaultCachePathForKey(key);
    return fnd::FileManager::fileExists(path) || fnd::FileManager::fileExists(withoutExtension(path));
}

void PicImageCache::diskImageExistsWithKey(const std::string& key, PicImageCacheCheckBlock completion) {
    std::weak_ptr<PicImageCache> weak = weak_from_this();
    m_ioQueue->async([weak, key, completion = std::move(completion)] {
        auto self = weak.lock();
        // When the cache is gone the answer is false, so the completion still runs.
        bool exists = self && self->diskImageExistsWithKey(key);
        if (completion) {
            onMain([completion, exists] { completion(exists); });
        }
    });
}

void PicImageCache::removeImageForKey(const std::string& key) {
    removeImageForKey(key, true, nullptr);
}

void PicImageCache::removeImageForKey(const std::string& key, PicImageNoParamsBlock completion) {
    removeImageForKey(key, true, std::move(completion));
}

void PicImageCache::removeImageForKey(const std::string& key, bool fromDisk) {
    removeImageForKey(key, fromDisk, nullptr);
}

void PicImageCache::removeImageForKey(const std::string& key, bool fromDisk, PicImageNoParamsBlock completion) {
    // An empty key ends the call without running the completion.
    if (key.empty()) {
        return;
    }
    if (m_shouldCacheImagesInMemory) {
        m_memCache->removeObject(key);
    }
    // With no file work to wait for, the completion runs at once on the calling thread, not
    // through the main queue.
    if (!fromDisk) {
        if (completion) {
            completion();
        }
        return;
    }
    // The path is worked out before queueing, so the removal and its completion go ahead even if
    // the cache is destroyed in the meantime.
    std::string path = defaultCachePathForKey(key);
    m_ioQueue->async([path, completion = std::move(completion)] {
        fnd::FileManager::removeItem(path);
        std::string bare = withoutExtension(path);
        // Both names are removed because a lookup falls back to the bare one, which would
        // otherwise bring the image back. For a key without an extension they are equal and one
        // removal is enough.
        if (bare != path) {
            fnd::FileManager::removeItem(bare);
        }
        if (completion) {
            onMain(completion);
        }
    });
}

void PicImageCache::clearMemory() {
    m_memCache->removeAllObjects();
}

void PicImageCache::clearDisk() {
    clearDiskOnCompletion(nullptr);
}

void PicImageCache::clearDiskOnCompletion(PicImageNoParamsBlock completion) {
    std::string path = m_diskCachePath;
    m_ioQueue->async([path, completion = std::move(completion)] {
        // Writes queued before this block are wiped with the directory; later ones land in the
        // new, empty one.
        fnd::FileManager::removeItem(path);
        fnd::FileManager::createDirectory(path);
        if (completion) {
            onMain(completion);
        }
    });
}

void PicImageCache::cleanDisk() {
    cleanDiskWithCompletionBlock(nullptr);
}

void PicImageCache::cleanDiskWithCompletionBlock(PicImageNoParamsBlock completion) {
    std::weak_ptr<PicImageCache> weak = weak_from_this();
    m_ioQueue->async([weak, completion = std::move(completion)] {
        // The completion sits outside this test, so it runs even when the cache is gone; the
        // background task relies on it to end.
        if (auto self = weak.lock()) {
            self->cleanDiskNow();
        }
        if (completion) {
            onMain(completion);
        }
    });
}

// Works in two passes: files past their age go first, then, if the rest is still over the size
// limit, the oldest of them. It must run on the serial queue so that it does not cross with
// writes.
void PicImageCache::cleanDiskNow() {
    auto entries = fnd::walkDirectory(m_diskCachePath, fnd::WalkOptions::SkipHiddenFiles);
    if (!entries) {
        return;
    }
    // With a maximum age of 600 s at time 10000, files last modified at 9400 or earlier have
    // expired.
    double expiration = fnd::now() - static_cast<double>(m_maxCacheAge.load());
    uint64_t currentSize = 0;
    std::vector<fnd::DirectoryEntry> kept;
    for (auto& entry : *entries) {
        if (entry.isDirectory) {
            continue;
        }
        if (entry.modificationDate <= expiration) {
            fnd::FileManager::removeItem(entry.path);
            continue;
        }
        currentSize += entry.allocatedSize;
        kept.push_back(std::move(entry));
    }
    uint64_t limit = m_maxCacheSize;
    // A limit of 0 means no size limit, so only age removes files.
    if (limit == 0 || currentSize <= limit) {
        return;
    }
    // Trimming goes down to below half the limit, not just under it, so that the next few stores
    // do not start another trim. With a limit of 100 and 120 in use, it goes on until less than 50
    // is left.
    uint64_t target = limit / 2;
    std::sort(kept.begin(), kept.end(),
              [](const auto& a, const auto& b) { return a.modificationDate < b.modificationDate; });
    for (const auto& entry : kept) {
        if (!fnd::FileManager::removeItem(entry.path)) {
            // The subtraction is capped at the current total, since an unsigned value would
            // otherwise wrap round to a huge number and the loop would not stop.
            currentSize -= std::min(currentSize, entry.allocatedSize);
            if (currentSize < target) {
                break;
            }
        }
    }
}

void PicImageCache::backgroundCleanDisk() {
    auto& application = ui::Application::shared();
    // The identifier is shared between the two copies of the end step, which outlive this call:
    // the system may run one when time is up, and the cleanup runs the other when it finishes.
    auto task = std::make_shared<std::atomic<ui::BackgroundTaskIdentifier>>(ui::kInvalidBackgroundTask);
    auto end = [task] {
        // Swapping in the invalid value lets only the first caller see the real identifier, so the
        // task is ended once even if both arrive together.
        auto identifier = task->exchange(ui::kInvalidBackgroundTask);
        if (identifier != ui::kInvalidBackgroundTask) {
            ui::Application::shared().endBackgroundTask(identifier);
        }
    };
    // The identifier is stored before the cleanup is queued, so the cleanup's completion finds it
    // in place.
    task->store(application.beginBackgroundTask(end));
    cleanDiskWithCompletionBlock(end);
}

uint64_t PicImageCache::getSize() {
    uint64_t size = 0;
    // The caller blocks until the work queued earlier is done, so the total includes stores
    // already asked for; waiting is also what makes capturing locals by reference valid.
    m_ioQueue->sync([&] {
        if (auto entries = fnd::walkDirectory(m_diskCachePath)) {
            for (const auto& entry : *entries) {
                size += entry.fileSize;
            }
        }
    });
    return size;
}

uint64_t PicImageCache::getDiskCount() {
    uint64_t count = 0;
    m_ioQueue->sync([&] {
        if (auto entries = fnd::walkDirectory(m_diskCachePath)) {
            // This is the number of walked entries, and directories are not filtered out.
            count = entries->size();
        }
    });
    return count;
}

void PicImageCache::calculateSizeWithCompletionBlock(PicImageCacheSizeBlock completion) {
    std::string path = m_diskCachePath;
    m_ioQueue->async([path, completion = std::move(completion)] {
        uint64_t count = 0;
        uint64_t size = 0;
        // Hidden files are skipped here, as in the cleanup. If the directory cannot be walked, the
        // completion still gets a count and a size of 0.
        if (auto entries = fnd::walkDirectory(path, fnd::WalkOptions::SkipHiddenFiles)) {
            count = entries->size();
            for (const auto& entry : *entries) {
                size += entry.fileSize;
            }
        }
        if (completion) {
            onMain([completion, count, size] { completion(count, size); });
        }
    });
}
