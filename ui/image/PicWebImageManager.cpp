/*
 * Carries a load through three stages that may run on different threads: downloadImageWithURL
 * refuses it or starts a cache query, answerFromCache delivers a hit or starts a download, and
 * downloadStep stores and delivers what arrives. The combined operation ties the stages together,
 * since its cancel flag is tested along the way and its cancel block is replaced as the work
 * changes hands. The running list owns the operation, so a load goes on when the caller drops the
 * handle. Settings are copied out under their lock and used after it is released.
 */
#include "ui/image/PicWebImageManager.h"

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/MainThreadRef.h"
#include "platform/foundation/RunLoop.h"
#include "platform/network/UrlError.h"

#include <algorithm>

namespace {

// True for a failure that trying again will not mend.
bool failsForGood(const fnd::Error& error) {
    if (error.domain == PicWebImageErrorDomain) {
        return true; // the bytes were no image
    }
    // Status codes and URL error codes share this one field, and the range is tested without
    // looking at the domain. So 404 returns true here, while 408 and 429 return false without
    // reaching the loop.
    int64_t code = error.code;
    if (code >= 400 && code < 500) {
        return code != 408 && code != 429;
    }
    using pnet::UrlErrorCode;
    for (UrlErrorCode permanent : { UrlErrorCode::BadUrl, UrlErrorCode::UnsupportedUrl, UrlErrorCode::FileDoesNotExist,
                                    UrlErrorCode::FileIsDirectory, UrlErrorCode::NoPermissionsToReadFile,
                                    UrlErrorCode::DataLengthExceedsMaximum }) {
        if (code == static_cast<int64_t>(permanent)) {
            return true;
        }
    }
    return false;
}

// The two option sets are numbered independently, so each flag is carried over by name and never
// by casting the bits. Flags with no counterpart here, such as PicImageLoadRetryFailed and
// PicImageLoadMemoryCacheOnly, are read by the manager itself from the original options.
PicImageDownloadOptions downloadOptionsFor(PicImageLoadOptions options) {
    PicImageDownloadOptions mapped = 0;
    if (options & PicImageLoadLowPriority) {
        mapped |= PicImageDownloadLowPriority;
    }
    if (options & PicImageLoadProgressive) {
        mapped |= PicImageDownloadProgressive;
    }
    if (options & PicImageLoadRefreshCached) {
        mapped |= PicImageDownloadUseURLCache;
    }
    if (options & PicImageLoadContinueInBackground) {
        mapped |= PicImageDownloadContinueInBackground;
    }
    if (options & PicImageLoadHandleCookies) {
        mapped |= PicImageDownloadHandleCookies;
    }
    if (options & PicImageLoadAllowInvalidCertificates) {
        mapped |= PicImageDownloadAllowInvalidCertificates;
    }
    if (options & PicImageLoadHighPriority) {
        mapped |= PicImageDownloadHighPriority;
    }
    return mapped;
}

// A caller's block may keep views or their controller alive, and its copies end on the
// cache's, the downloads' and the transforms' threads: the block made here holds the
// caller's through a reference that the last copy lets go on the main thread.
template <class Block>
Block heldOnMainThread(Block block) {
    // An empty block is passed back as it is: wrapped, it would test as non-empty and then fail
    // when called.
    if (!block) {
        return block;
    }
    // All copies of the returned block share this one original, so copying the wrapper from thread
    // to thread does not copy the caller's captures.
    fnd::MainThreadRef<const Block> held(std::make_shared<const Block>(std::move(block)));
    return [held](auto&&... arguments) { return (*held)(std::forward<decltype(arguments)>(arguments)...); };
}

} // namespace

// The thread test is needed because a synchronous hop from the main thread to its own queue would
// wait for itself forever. Callers must hold no lock that the main thread may want, since they
// block here until the step has run.
void PicRunOnMainSync(const std::function<void()>& step) {
    if (fnd::isMainThread()) {
        step();
    } else {
        fnd::DispatchQueue::main()->sync(step);
    }
}

void PicRunOnMainAsync(std::function<void()> step) {
    if (fnd::isMainThread()) {
        step();
    } else {
        fnd::DispatchQueue::main()->async(std::move(step));
    }
}

void PicWebImageCombinedOperation::cancel() {
    // The flag is raised before the fields are emptied, so that a setCancelBlock call coming later
    // sees it and runs its block at once.
    m_cancelled = true;
    std::shared_ptr<fnd::Operation> query;
    std::function<void()> block;
    {
        std::lock_guard lock(m_mutex);
        // Both are moved out under the lock and used after it is released, because the block calls
        // back into the manager and takes other locks. A second cancel finds nothing left to run.
        query = std::move(m_cacheOperation);
        block = std::move(m_cancelBlock);
        m_cacheOperation = nullptr;
        // A moved-from std::function may still hold something, so it is emptied explicitly.
        m_cancelBlock = nullptr;
    }
    if (query) {
        query->cancel();
    }
    if (block) {
        block();
    }
}

void PicWebImageCombinedOperation::setCancelBlock(std::function<void()> block) {
    if (m_cancelled) {
        if (block) {
            block();
        }
        std::lock_guard lock(m_mutex);
        m_cancelBlock = nullptr;
        return;
    }
    std::lock_guard lock(m_mutex);
    m_cancelBlock = std::move(block);
}

// Returns a shared reference, so the query stays valid for the caller even if cancel empties the
// field right after.
std::shared_ptr<fnd::Operation> PicWebImageCombinedOperation::cacheOperation() const {
    std::lock_guard lock(m_mutex);
    return m_cacheOperation;
}

void PicWebImageCombinedOperation::setCacheOperation(std::shared_ptr<fnd::Operation> operation) {
    std::lock_guard lock(m_mutex);
    m_cacheOperation = std::move(operation);
}

std::shared_ptr<PicWebImageManager> PicWebImageManager::sharedManager() {
    // The language runs this initializer once, even when several threads make the first call
    // together.
    static std::shared_ptr<PicWebImageManager> manager = make();
    return manager;
}

std::shared_ptr<PicWebImageManager> PicWebImageManager::make() {
    // The constructor is private, which rules out std::make_shared. Creating managers only here
    // means each has a shared owner, which shared_from_this and weak_from_this rely on.
    return std::shared_ptr<PicWebImageManager>(new PicWebImageManager());
}

PicWebImageManager::PicWebImageManager()
    : m_imageCache(PicImageCache::sharedImageCache()), m_imageDownloader(PicWebImageDownloader::sharedDownloader()) {}

// The manager does not keep its delegate alive: the result is null once the delegate is gone, and
// otherwise it holds the delegate for as long as the caller keeps it.
std::shared_ptr<PicWebImageManagerDelegate> PicWebImageManager::delegate() const {
    std::lock_guard lock(m_settingsMutex);
    return m_delegate.lock();
}

void PicWebImageManager::setDelegate(std::weak_ptr<PicWebImageManagerDelegate> delegate) {
    std::lock_guard lock(m_settingsMutex);
    m_delegate = std::move(delegate);
}

std::shared_ptr<PicImageCache> PicWebImageManager::imageCache() const {
    std::lock_guard lock(m_settingsMutex);
    return m_imageCache;
}

// Each stage asks for the cache anew, so a load under way stores its image in whichever cache is
// set by then, under the key worked out at its start. The cache must not be null, as the other
// methods use it without a test.
void PicWebImageManager::setImageCache(std::shared_ptr<PicImageCache> cache) {
    std::lock_guard lock(m_settingsMutex);
    m_imageCache = std::move(cache);
}

std::shared_ptr<PicWebImageDownloader> PicWebImageManager::imageDownloader() const {
    std::lock_guard lock(m_settingsMutex);
    return m_imageDownloader;
}

void PicWebImageManager::setImageDownloader(std::shared_ptr<PicWebImageDownloader> downloader) {
    std::lock_guard lock(m_settingsMutex);
    m_imageDownloader = std::move(downloader);
}

PicImageCacheKeyFilter PicWebImageManager::cacheKeyFilter() const {
    std::lock_guard lock(m_settingsMutex);
    return m_cacheKeyFilter;
}

void PicWebImageManager::setCacheKeyFilter(PicImageCacheKeyFilter filter) {
    std::lock_guard lock(m_settingsMutex);
    m_cacheKeyFilter = std::move(filter);
}

std::string PicWebImageManager::cacheKeyForURL(const std::optional<fnd::Url>& url) const {
    if (!url) {
        return {};
    }
    // The filter is copied and then called with no lock held, so it may itself call the manager's
    // accessors. Replacing the filter changes the keys of later lookups, and images stored under
    // the old keys are then no longer found by URL.
    PicImageCacheKeyFilter filter = cacheKeyFilter();
    return filter ? filter(*url) : url->absoluteString();
}

bool PicWebImageManager::cachedImageExistsForURL(const std::optional<fnd::Url>& url) {
    std::string key = cacheKeyForURL(url);
    return imageCache()->imageFromMemoryCacheForKey(key) != nullptr || imageCache()->diskImageExistsWithKey(key);
}

// Memory is not consulted, so an image held only there counts as absent.
bool PicWebImageManager::diskImageExistsForURL(const std::optional<fnd::Url>& url) {
    return imageCache()->diskImageExistsWithKey(cacheKeyForURL(url));
}

void PicWebImageManager::cachedImageExistsForURL(const std::optional<fnd::Url>& url,
                                                 PicImageCacheCheckBlock completion) {
    std::string key = cacheKeyForURL(url);
    if (imageCache()->imageFromMemoryCacheForKey(key)) {
        if (completion) {
            // Queued even when already on the main thread, so a caller there gets the answer after
            // this method has returned and never in the middle of the call.
            fnd::DispatchQueue::main()->async([completion] { completion(true); });
        }
        return;
    }
    imageCache()->diskImageExistsWithKey(key, [completion](bool exists) {
        if (completion) {
            completion(exists);
        }
    });
}

void PicWebImageManager::diskImageExistsForURL(const std::optional<fnd::Url>& url, PicImageCacheCheckBlock completion) {
    imageCache()->diskImageExistsWithKey(cacheKeyForURL(url), [completion](bool exists) {
        if (completion) {
            completion(exists);
        }
    });
}

// Failed URLs are remembered by their full text, not by cache key, so two URLs that a filter maps
// to one key are barred separately.
bool PicWebImageManager::isFailedURL(const fnd::Url& url) const {
    std::lock_guard lock(m_failedMutex);
    return m_failedURLs.count(url.absoluteString()) > 0;
}

// Finds the load by address and does nothing when it is no longer listed, so a cancel and the
// normal end of a load may both call this.
void PicWebImageManager::removeRunning(const PicWebImageCombinedOperation* operation) {
    std::lock_guard lock(m_runningMutex);
    std::erase_if(m_runningOperations, [operation](const auto& running) { return running.get() == operation; });
}

std::shared_ptr<PicWebImageCombinedOperation>
PicWebImageManager::downloadImageWithURL(const PicImageURL& url, PicImageLoadOptions options,
                                         PicImageDownloadProgressBlock progress,
                                         PicImageLoadCompletionBlock completed) {
    auto operation = std::make_shared<PicWebImageCombinedOperation>();
    std::string text = url.url ? url.url->absoluteString() : std::string();
    bool failedBefore = false;
    if (!text.empty()) {
        std::lock_guard lock(m_failedMutex);
        failedBefore = m_failedURLs.count(text) > 0;
    }
    // A missing URL is refused whatever the options say, while PicImageLoadRetryFailed lets a
    // barred URL through. The completion has already run when the operation is returned, and that
    // operation never enters the running list.
    if (text.empty() || (failedBefore && !(options & PicImageLoadRetryFailed))) {
        auto imageURL = url.url;
        PicRunOnMainSync([&] {
            if (completed) {
                completed(nullptr,
                          fnd::Error::make(pnet::kUrlErrorDomain,
                                           static_cast<int64_t>(pnet::UrlErrorCode::FileDoesNotExist),
                                           "The image URL is missing or failed before"),
                          PicImageCacheSourceNone, true, imageURL);
            }
        });
        return operation;
    }
    progress = heldOnMainThread(std::move(progress));
    completed = heldOnMainThread(std::move(completed));
    {
        std::lock_guard lock(m_runningMutex);
        // Listed before the query starts, so that an early answer finds the load there to remove.
        m_runningOperations.push_back(operation);
    }
    // Until a download starts, a cancel only has to take the load off the running list.
    std::weak_ptr<PicWebImageManager> weakSelf = weak_from_this();
    std::weak_ptr<PicWebImageCombinedOperation> weakOperation = operation;
    operation->setCancelBlock([weakSelf, weakOperation] {
        auto self = weakSelf.lock();
        auto cancelled = weakOperation.lock();
        if (self && cancelled) {
            self->removeRunning(cancelled.get());
        }
    });
    fnd::Url target = *url.url;
    // Worked out once and handed through all stages, so the image is stored under the same key
    // that was looked up, even if the filter changes meanwhile.
    std::string key = cacheKeyForURL(target);
    auto self = shared_from_this();
    // The closure holds the manager and the operation strongly, so both outlive the query even if
    // their other owners let go.
    auto query =
        imageCache()->queryDiskCacheForKey(key, [self, operation, target, key, options, progress, completed](
                                                    std::shared_ptr<ui::Image> image, PicImageCacheSource source) {
            self->answerFromCache(operation, target, key, options, progress, completed, std::move(image), source);
        });
    operation->setCacheOperation(query);
    return operation;
}

void PicWebImageManager::answerFromCache(const std::shared_ptr<PicWebImageCombinedOperation>& operation,
                                         const fnd::Url& url, const std::string& key, PicImageLoadOptions options,
                                         PicImageDownloadProgressBlock progress,
                                         const PicImageLoadCompletionBlock& completed,
                                         std::shared_ptr<ui::Image> cachedImage, PicImageCacheSource source) {
    if (operation->isCancelled()) {
        removeRunning(operation.get());
        return;
    }
    // The delegate may be a view controller that the main thread lets go meanwhile: this
    // step runs on the cache's thread.
    fnd::MainThreadRef<PicWebImageManagerDelegate> hooks = delegate();
    // The delegate is asked only when a download is otherwise due: a plain cache hit without
    // PicImageLoadRefreshCached never reaches it.
    bool wantsDownload = (!cachedImage || (options & PicImageLoadRefreshCached)) &&
                         (!hooks || hooks->imageManager_shouldDownloadImageForURL(*this, url));
    if (wantsDownload) {
        // On a refresh the caller gets the cached image first, already marked finished, and may be
        // called again when the download brings a new one.
        if (cachedImage) {
            PicRunOnMainSync([&] { completed(cachedImage, std::nullopt, source, true, url); });
        }
        PicImageDownloadOptions downloadOptions = downloadOptionsFor(options);
        // With a cached image on show, partial images would be a step back, so progressive
        // delivery is dropped. For example, RefreshCached with Progressive (16 + 8 = 24) becomes
        // UseURLCache with IgnoreCachedResponse on a hit, but UseURLCache with Progressive on a
        // miss.
        if (cachedImage && (options & PicImageLoadRefreshCached)) {
            downloadOptions &= ~PicImageDownloadProgressive;
            downloadOptions |= PicImageDownloadIgnoreCachedResponse;
        }
        auto self = shared_from_this();
        // Weak, because the operation's cancel block will hold the download: a strong reference in
        // the download's completion could close a ring.
        std::weak_ptr<PicWebImageCombinedOperation> weakOperation = operation;
        bool hadCachedImage = cachedImage != nullptr;
        auto download = imageDownloader()->downloadImageWithURL(
            url, downloadOptions, progress,
            [self, weakOperation, url, key, options, hadCachedImage,
             completed](std::shared_ptr<ui::Image> image, std::shared_ptr<const fnd::Data> data,
                        std::optional<fnd::Error> error, bool finished) {
                self->downloadStep(weakOperation, url, key, options, hadCachedImage, completed, std::move(image),
                                   std::move(data), std::move(error), finished);
            });
        std::weak_ptr<PicWebImageManager> weakSelf = self;
        // Replaces the block that only left the running list. If the load was cancelled while the
        // download was being started, setCancelBlock runs this one at once and the new download is
        // stopped.
        operation->setCancelBlock([download, weakSelf, weakOperation] {
            if (download) {
                download->cancel();
            }
            auto manager = weakSelf.lock();
            auto cancelled = weakOperation.lock();
            if (manager && cancelled) {
                manager->removeRunning(cancelled.get());
            }
        });
        return;
    }
    PicRunOnMainSync([&] {
        if (!operation->isCancelled()) {
            if (cachedImage) {
                completed(cachedImage, std::nullopt, source, true, url);
            } else {
                // Reached when the delegate refused the download: no image and no error, yet
                // finished, so a caller must not take a missing error for success.
                completed(nullptr, std::nullopt, PicImageCacheSourceNone, true, url);
            }
        }
    });
    removeRunning(operation.get());
}

void PicWebImageManager::downloadStep(const std::weak_ptr<PicWebImageCombinedOperation>& weakOperation,
                                      const fnd::Url& url, const std::string& key, PicImageLoadOptions options,
                                      bool hadCachedImage, const PicImageLoadCompletionBlock& completed,
                                      std::shared_ptr<ui::Image> image, std::shared_ptr<const fnd::Data> data,
                                      std::optional<fnd::Error> error, bool finished) {
    auto operation = weakOperation.lock();
    // Capturing by reference is sound only because PicRunOnMainSync waits: the locals are still
    // alive when the step runs. Making this hop asynchronous would need copies.
    auto deliver = [&](std::shared_ptr<ui::Image> delivered, std::optional<fnd::Error> failure) {
        PicRunOnMainSync([&] {
            auto current = weakOperation.lock();
            if (current && !current->isCancelled()) {
                completed(delivered, failure, PicImageCacheSourceNone, finished, url);
            }
        });
    };
    if (operation && !operation->isCancelled()) {
        if (error) {
            // Barred before the caller hears of it, so that a load it starts in answer is refused.
            if (failsForGood(*error)) {
                // The lock ends with this block, before deliver. The completion may start a new
                // load, which takes the same lock on the main thread while this thread waits for
                // it.
                std::lock_guard lock(m_failedMutex);
                m_failedURLs.insert(url.absoluteString());
            }
            deliver(nullptr, error);
        } else {
            // A success lifts the bar only for loads that asked to retry, so later loads without
            // the flag are accepted again.
            if (options & PicImageLoadRetryFailed) {
                std::lock_guard lock(m_failedMutex);
                m_failedURLs.erase(url.absoluteString());
            }
            bool toDisk = !(options & PicImageLoadMemoryCacheOnly);
            // On the download's thread, and then in the transform's closure: let go on the
            // main thread, as the delegate may be a view controller.
            fnd::MainThreadRef<PicWebImageManagerDelegate> hooks = delegate();
            if ((options & PicImageLoadRefreshCached) && hadCachedImage && !image) {
                // The URL cache answered: the image delivered from the cache stands.
            } else if (image && (!image->isAnimated() || (options & PicImageLoadTransformAnimatedImage)) && hooks) {
                auto self = shared_from_this();
                auto cache = imageCache();
                // The transform holds the load: it leaves the running list now, and a caller
                // that kept no handle still gets the transformed image.
                fnd::DispatchQueue::global(fnd::QueuePriority::High)
                    ->async([self, hooks, cache, operation, url, key, toDisk, finished, completed, image, data] {
                        auto transformed = hooks->imageManager_transformDownloadedImage_withURL(*self, image, url);
                        // No answer from the hook keeps the downloaded image. An answer that holds
                        // a null image is delivered as null and is not stored.
                        std::shared_ptr<ui::Image> result = transformed ? *transformed : image;
                        if (result && finished) {
                            // The downloaded bytes describe the image before the transform, so
                            // they are passed on only when the hook left it unchanged. Otherwise
                            // the cache gets no data and is told to recalculate.
                            bool recalculate = result != image;
                            cache->storeImage(result, recalculate, recalculate ? nullptr : data, key, toDisk);
                        }
                        PicRunOnMainSync([&] {
                            if (!operation->isCancelled()) {
                                completed(result, std::nullopt, PicImageCacheSourceNone, finished, url);
                            }
                        });
                    });
            } else {
                // Partial images of a progressive load are delivered but not stored; only the
                // finished one goes to the cache.
                if (image && finished) {
                    imageCache()->storeImage(image, false, data, key, toDisk);
                }
                deliver(image, std::nullopt);
            }
        }
    }
    // A step that is not the last keeps the load listed, so that isRunning and cancelAll still see
    // it between partial images.
    if (finished && operation) {
        removeRunning(operation.get());
    }
}

std::shared_ptr<PicWebImageCombinedOperation>
PicWebImageManager::downloadWithURL(const PicImageURL& url, PicImageLoadOptions options,
                                    PicImageDownloadProgressBlock progress,
                                    PicImageLoadLegacyCompletionBlock completed) {
    // The wrapper drops the URL and tests the caller's block at each call, so this form accepts a
    // null completion.
    return downloadImageWithURL(url, options, std::move(progress),
                                [completed](std::shared_ptr<ui::Image> image, std::optional<fnd::Error> error,
                                            PicImageCacheSource source, bool finished, std::optional<fnd::Url>) {
                                    if (completed) {
                                        completed(std::move(image), std::move(error), source, finished);
                                    }
                                });
}

void PicWebImageManager::saveImageToCache(const std::shared_ptr<ui::Image>& image, const std::optional<fnd::Url>& url) {
    if (image && url) {
        imageCache()->storeImage(image, cacheKeyForURL(url), true);
    }
}

void PicWebImageManager::cancelAll() {
    std::vector<std::shared_ptr<PicWebImageCombinedOperation>> snapshot;
    {
        std::lock_guard lock(m_runningMutex);
        // Cancelling works on a copy because each cancel block calls removeRunning, which takes
        // this same non-recursive lock.
        snapshot = m_runningOperations;
    }
    for (const auto& operation : snapshot) {
        operation->cancel();
    }
    std::lock_guard lock(m_runningMutex);
    // Only loads from the copy are taken out. If A and B were listed and C started during the
    // loop, A and B go and C keeps running.
    std::erase_if(m_runningOperations, [&](const auto& running) {
        return std::find(snapshot.begin(), snapshot.end(), running) != snapshot.end();
    });
}

bool PicWebImageManager::isRunning() const {
    std::lock_guard lock(m_runningMutex);
    return !m_runningOperations.empty();
}
