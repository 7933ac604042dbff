#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Cache.h"
#include "platform/foundation/Data.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/ui/Image.h"

// Where an image handed to a caller came from.
enum PicImageCacheSource : int {
    PicImageCacheSourceNone = 0,
    PicImageCacheSourceDisk = 1,
    PicImageCacheSourceMemory = 2,
};

using PicImageCacheQueryBlock = std::function<void(std::shared_ptr<ui::Image> image, PicImageCacheSource source)>;
using PicImageCacheCheckBlock = std::function<void(bool exists)>;
using PicImageCacheSizeBlock = std::function<void(uint64_t fileCount, uint64_t totalSize)>;
using PicImageNoParamsBlock = std::function<void()>;

// The cost of an image in the memory level: its pixels (points times scale, squared).
uint64_t PicImageMemoryCost(const ui::Image& image);
// True when the bytes start with the eight bytes of the PNG signature.
bool PicDataHasPNGSignature(const fnd::Data& data);

// A memory cache that empties itself when the application is short of memory.
class AutoPurgeCache : public fnd::Cache<std::shared_ptr<ui::Image>> {
public:
    explicit AutoPurgeCache(std::string name = {});
    ~AutoPurgeCache();
    AutoPurgeCache(const AutoPurgeCache&) = delete;
    AutoPurgeCache& operator=(const AutoPurgeCache&) = delete;

private:
    fnd::NotificationCenter::Token m_observer;
};

// Decoded images under text keys, in memory and on disk.
//
// Design notes:
//  1. Two levels: the memory level (a pixel-weighted cache the platform empties under
//     memory pressure) and the disk level, one file per key in diskCachePath, named by
//     the MD5 digest of the key and the key's extension. Read-only directories may be
//     added; they are searched after diskCachePath and never written.
//  2. All disk work of the cache runs on its serial I/O queue in submission order, so a
//     store followed by a query of the same key finds the file. Only the synchronous
//     reads touch the disk on the caller's thread.
//  3. Memory hits and missing keys answer at once on the caller's thread; every other
//     answer is posted to the main queue.
//  4. Files older than maxCacheAge go at each clean (on terminate, and in a background
//     task when the application enters the background); with a maxCacheSize, the clean
//     then deletes the oldest files until half that size is left.
//  5. A removed key is gone from disk under both of its file names, so a file stored
//     without an extension is not served again after the removal.
//  6. The memory level holds at most kDefaultMaxMemoryCost pixels unless told otherwise:
//     the least recently used images leave first, and a memory warning still empties it.
class PicImageCache : public std::enable_shared_from_this<PicImageCache> {
public:
    // The process-wide cache, namespace "default".
    static std::shared_ptr<PicImageCache> sharedImageCache();
    // A cache of its own over the shared cache's directory (namespace "default").
    static std::shared_ptr<PicImageCache> init();
    static std::shared_ptr<PicImageCache> initWithNamespace(const std::string& ns);
    // `directory` none: the caches directory joined with the namespace.
    static std::shared_ptr<PicImageCache> initWithNamespace(const std::string& ns,
                                                            const std::optional<std::string>& directory);

    // The caches directory joined with `name`.
    std::string makeDiskCachePath(const std::string& name) const;
    void addReadOnlyCachePath(const std::string& path);

    // Storing. `data`, when given, is written as it is unless `recalculate` asks for a
    // fresh encoding of the image.
    void storeImage(const std::shared_ptr<ui::Image>& image, bool recalculate,
                    const std::shared_ptr<const fnd::Data>& data, const std::string& key, bool toDisk);
    void storeImage(const std::shared_ptr<ui::Image>& image, const std::string& key);
    void storeImage(const std::shared_ptr<ui::Image>& image, const std::string& key, bool toDisk);

    // Reading. The synchronous ones read the disk on the calling thread.
    std::shared_ptr<ui::Image> imageFromMemoryCacheForKey(const std::string& key);
    std::shared_ptr<ui::Image> imageFromDiskCacheForKey(const std::string& key);
    std::optional<fnd::Data> diskImageDataBySearchingAllPathsForKey(const std::string& key);
    std::shared_ptr<ui::Image> diskImageForKey(const std::string& key);
    std::shared_ptr<ui::Image> scaledImageForKey(const std::string& key, const std::shared_ptr<ui::Image>& image);
    // Answers a memory hit at once; otherwise returns a token whose cancel() stops the
    // answer (and the disk read, if not begun yet). None without `done`.
    std::shared_ptr<fnd::Operation> queryDiskCacheForKey(const std::string& key, PicImageCacheQueryBlock done);
    bool diskImageExistsWithKey(const std::string& key);
    void diskImageExistsWithKey(const std::string& key, PicImageCacheCheckBlock completion);

    // Removing. Without fromDisk the completion runs at once on the calling thread.
    void removeImageForKey(const std::string& key);
    void removeImageForKey(const std::string& key, PicImageNoParamsBlock completion);
    void removeImageForKey(const std::string& key, bool fromDisk);
    void removeImageForKey(const std::string& key, bool fromDisk, PicImageNoParamsBlock completion);

    // Limits and housekeeping.
    uint64_t maxMemoryCost() const { return m_memCache->totalCostLimit(); }
    void setMaxMemoryCost(uint64_t cost) { m_memCache->setTotalCostLimit(cost); }
    uint64_t maxMemoryCountLimit() const { return m_memCache->countLimit(); }
    void setMaxMemoryCountLimit(uint64_t count) { m_memCache->setCountLimit(count); }
    void clearMemory();
    void clearDisk();
    void clearDiskOnCompletion(PicImageNoParamsBlock completion);
    void cleanDisk();
    void cleanDiskWithCompletionBlock(PicImageNoParamsBlock completion);
    void backgroundCleanDisk();
    // Both wait for the I/O queue: never call them from it.
    uint64_t getSize();
    uint64_t getDiskCount();
    void calculateSizeWithCompletionBlock(PicImageCacheSizeBlock completion);

    // File names.
    std::string cachedFileNameForKey(const std::string& key) const;
    std::string cachePathForKey(const std::string& key, const std::string& directory) const;
    std::string defaultCachePathForKey(const std::string& key) const;

    bool shouldDecompressImages() const { return m_shouldDecompressImages; }
    void setShouldDecompressImages(bool decompress) { m_shouldDecompressImages = decompress; }
    bool shouldDisableiCloud() const { return m_shouldDisableiCloud; }
    void setShouldDisableiCloud(bool disable) { m_shouldDisableiCloud = disable; }
    bool shouldCacheImagesInMemory() const { return m_shouldCacheImagesInMemory; }
    void setShouldCacheImagesInMemory(bool cache) { m_shouldCacheImagesInMemory = cache; }
    int64_t maxCacheAge() const { return m_maxCacheAge; }
    void setMaxCacheAge(int64_t seconds) { m_maxCacheAge = seconds; }
    uint64_t maxCacheSize() const { return m_maxCacheSize; }
    void setMaxCacheSize(uint64_t bytes) { m_maxCacheSize = bytes; }
    AutoPurgeCache& memCache() { return *m_memCache; }
    const std::string& diskCachePath() const { return m_diskCachePath; }
    std::vector<std::string> customPaths() const;
    const std::shared_ptr<fnd::DispatchQueue>& ioQueue() const { return m_ioQueue; }

    // The memory level's cost limit at creation, in pixels: 64 MiB of decoded bitmaps (four
    // bytes a pixel), some sixteen screens of a phone at scale 2.
    static constexpr uint64_t kDefaultMaxMemoryCost = 16 * 1024 * 1024;
    // The reverse-domain prefix of the namespaces and queue labels.
    static constexpr const char* kNamespacePrefix = "com.flowwallet.";

    ~PicImageCache();
    PicImageCache(const PicImageCache&) = delete;
    PicImageCache& operator=(const PicImageCache&) = delete;

private:
    PicImageCache(const std::string& ns, const std::optional<std::string>& directory);
    void subscribe();
    void storeMemory(const std::shared_ptr<ui::Image>& image, const std::string& key);
    std::optional<fnd::Data> readFirstOf(const std::string& path);
    void cleanDiskNow();

    std::atomic<bool> m_shouldDecompressImages { true };
    std::atomic<bool> m_shouldDisableiCloud { true };
    std::atomic<bool> m_shouldCacheImagesInMemory { true };
    std::atomic<int64_t> m_maxCacheAge { 604800 };
    std::atomic<uint64_t> m_maxCacheSize { 0 };
    std::unique_ptr<AutoPurgeCache> m_memCache;
    std::string m_diskCachePath;
    mutable std::mutex m_customPathsMutex; // guards m_customPaths
    std::optional<std::vector<std::string>> m_customPaths;
    std::shared_ptr<fnd::DispatchQueue> m_ioQueue;
    std::vector<fnd::NotificationCenter::Token> m_observers;
};
