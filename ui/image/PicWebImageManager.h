#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/ui/Image.h"
#include "ui/image/PicImageCache.h"
#include "ui/image/PicWebImageDownloader.h"
#include "ui/image/PicWebImageOperation.h"

// Options of one load (a bit set).
using PicImageLoadOptions = uint64_t;
inline constexpr PicImageLoadOptions PicImageLoadRetryFailed = 1;
inline constexpr PicImageLoadOptions PicImageLoadLowPriority = 2;
inline constexpr PicImageLoadOptions PicImageLoadMemoryCacheOnly = 4;
inline constexpr PicImageLoadOptions PicImageLoadProgressive = 8;
inline constexpr PicImageLoadOptions PicImageLoadRefreshCached = 16;
inline constexpr PicImageLoadOptions PicImageLoadContinueInBackground = 32;
inline constexpr PicImageLoadOptions PicImageLoadHandleCookies = 64;
inline constexpr PicImageLoadOptions PicImageLoadAllowInvalidCertificates = 128;
inline constexpr PicImageLoadOptions PicImageLoadHighPriority = 256;
inline constexpr PicImageLoadOptions PicImageLoadDelayPlaceholder = 512;
inline constexpr PicImageLoadOptions PicImageLoadTransformAnimatedImage = 1024;
inline constexpr PicImageLoadOptions PicImageLoadAvoidAutoSetImage = 2048;

using PicImageLoadCompletionBlock =
    std::function<void(std::shared_ptr<ui::Image> image, std::optional<fnd::Error> error, PicImageCacheSource source,
                       bool finished, std::optional<fnd::Url> imageURL)>;
using PicImageLoadLegacyCompletionBlock = std::function<void(
    std::shared_ptr<ui::Image> image, std::optional<fnd::Error> error, PicImageCacheSource source, bool finished)>;
using PicImageCacheKeyFilter = std::function<std::string(const fnd::Url& url)>;

class PicWebImageManager;

// Optional hooks of a manager; the defaults behave as if there were none.
class PicWebImageManagerDelegate {
public:
    virtual ~PicWebImageManagerDelegate() = default;
    // Asked before every download; false ends the load without one.
    virtual bool imageManager_shouldDownloadImageForURL(PicWebImageManager&, const fnd::Url&) { return true; }
    // Replaces each downloaded image before it is stored and delivered (on a
    // high-priority global queue); none: no transform.
    virtual std::optional<std::shared_ptr<ui::Image>>
    imageManager_transformDownloadedImage_withURL(PicWebImageManager&, const std::shared_ptr<ui::Image>&,
                                                  const fnd::Url&) {
        return std::nullopt;
    }
};

// What a load returns: cancelling it stops the cache query or the download part.
class PicWebImageCombinedOperation : public PicWebImageOperation {
public:
    bool isCancelled() const { return m_cancelled; }
    void cancel() override;
    // On an operation already cancelled, the block runs at once instead.
    void setCancelBlock(std::function<void()> block);
    std::shared_ptr<fnd::Operation> cacheOperation() const;
    void setCacheOperation(std::shared_ptr<fnd::Operation> operation);

private:
    std::atomic<bool> m_cancelled { false };
    mutable std::mutex m_mutex; // guards the fields below
    std::function<void()> m_cancelBlock;
    std::shared_ptr<fnd::Operation> m_cacheOperation;
};

// Turns a request for the image of a URL into one cancellable load: the cache first,
// the downloader when the cache has nothing (or when asked to refresh), what was
// downloaded stored in the cache, and every answer on the main thread.
//
// Design notes:
//  1. A load runs from the cache query until its last answer, its cancel or cancelAll;
//     a load refused at once (no URL, a URL that failed for good) never runs.
//  2. Answers reach the completion on the main thread: at once there, else by a
//     synchronous hop that the answering thread waits for; the cancel check is made on
//     the main thread just before each call, so a cancelled load says nothing more.
//  3. A URL is refused without a try only after a failure that will not change by
//     trying again: a client error status (4xx but 408 and 429), an unusable URL or
//     file, data too large or no image at all. Network trouble, time-outs, server errors
//     and TLS failures leave the URL free for the next load.
//  4. failedURLs and runningOperations each have a lock of their own; none is held while
//     the other is taken.
class PicWebImageManager : public std::enable_shared_from_this<PicWebImageManager> {
public:
    static std::shared_ptr<PicWebImageManager> sharedManager();
    // A manager over the shared cache and the shared downloader.
    static std::shared_ptr<PicWebImageManager> make();

    std::string cacheKeyForURL(const std::optional<fnd::Url>& url) const;
    bool cachedImageExistsForURL(const std::optional<fnd::Url>& url);
    bool diskImageExistsForURL(const std::optional<fnd::Url>& url);
    void cachedImageExistsForURL(const std::optional<fnd::Url>& url, PicImageCacheCheckBlock completion);
    void diskImageExistsForURL(const std::optional<fnd::Url>& url, PicImageCacheCheckBlock completion);

    std::shared_ptr<PicWebImageCombinedOperation> downloadImageWithURL(const PicImageURL& url,
                                                                       PicImageLoadOptions options,
                                                                       PicImageDownloadProgressBlock progress,
                                                                       PicImageLoadCompletionBlock completed);
    // The older form: the completion hears no URL.
    std::shared_ptr<PicWebImageCombinedOperation> downloadWithURL(const PicImageURL& url, PicImageLoadOptions options,
                                                                  PicImageDownloadProgressBlock progress,
                                                                  PicImageLoadLegacyCompletionBlock completed);

    void saveImageToCache(const std::shared_ptr<ui::Image>& image, const std::optional<fnd::Url>& url);
    void cancelAll();
    bool isRunning() const;

    std::shared_ptr<PicWebImageManagerDelegate> delegate() const;
    void setDelegate(std::weak_ptr<PicWebImageManagerDelegate> delegate);
    std::shared_ptr<PicImageCache> imageCache() const;
    void setImageCache(std::shared_ptr<PicImageCache> cache);
    std::shared_ptr<PicWebImageDownloader> imageDownloader() const;
    void setImageDownloader(std::shared_ptr<PicWebImageDownloader> downloader);
    PicImageCacheKeyFilter cacheKeyFilter() const;
    void setCacheKeyFilter(PicImageCacheKeyFilter filter);
    bool isFailedURL(const fnd::Url& url) const;

    PicWebImageManager(const PicWebImageManager&) = delete;
    PicWebImageManager& operator=(const PicWebImageManager&) = delete;

private:
    PicWebImageManager();
    void answerFromCache(const std::shared_ptr<PicWebImageCombinedOperation>& operation, const fnd::Url& url,
                         const std::string& key, PicImageLoadOptions options, PicImageDownloadProgressBlock progress,
                         const PicImageLoadCompletionBlock& completed, std::shared_ptr<ui::Image> cachedImage,
                         PicImageCacheSource source);
    void downloadStep(const std::weak_ptr<PicWebImageCombinedOperation>& weakOperation, const fnd::Url& url,
                      const std::string& key, PicImageLoadOptions options, bool hadCachedImage,
                      const PicImageLoadCompletionBlock& completed, std::shared_ptr<ui::Image> image,
                      std::shared_ptr<const fnd::Data> data, std::optional<fnd::Error> error, bool finished);
    void removeRunning(const PicWebImageCombinedOperation* operation);

    mutable std::mutex m_settingsMutex; // guards the four fields below
    std::weak_ptr<PicWebImageManagerDelegate> m_delegate;
    std::shared_ptr<PicImageCache> m_imageCache;
    std::shared_ptr<PicWebImageDownloader> m_imageDownloader;
    PicImageCacheKeyFilter m_cacheKeyFilter;

    mutable std::mutex m_failedMutex; // guards m_failedURLs
    std::set<std::string> m_failedURLs;
    mutable std::mutex m_runningMutex; // guards m_runningOperations
    std::vector<std::shared_ptr<PicWebImageCombinedOperation>> m_runningOperations;
};

// Runs `step` on the main thread and waits for it (at once when already there).
void PicRunOnMainSync(const std::function<void()>& step);
// Runs `step` on the main thread without waiting (at once when already there).
void PicRunOnMainAsync(std::function<void()> step);
