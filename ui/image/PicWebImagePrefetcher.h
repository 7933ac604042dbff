#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "platform/foundation/Dispatch.h"
#include "ui/image/PicWebImageManager.h"

using PicPrefetchCompletionBlock = std::function<void(uint64_t finishedCount, uint64_t skippedCount)>;
using PicPrefetchProgressBlock = std::function<void(uint64_t finishedCount, uint64_t totalCount)>;

class PicWebImagePrefetcher;

// Optional reports of a prefetcher.
class PicWebImagePrefetcherDelegate {
public:
    virtual ~PicWebImagePrefetcherDelegate() = default;
    // After each finished load, whether it gave an image or not.
    virtual void imagePrefetcher_didPrefetchURL(PicWebImagePrefetcher&, const std::optional<fnd::Url>& url,
                                                uint64_t finishedCount, uint64_t totalCount) {
        (void)url, (void)finishedCount, (void)totalCount;
    }
    // At the end of a list: the URLs less the skipped ones, and the skipped ones.
    virtual void imagePrefetcher_didFinishWithTotalCount(PicWebImagePrefetcher&, uint64_t totalCount,
                                                         uint64_t skippedCount) {
        (void)totalCount, (void)skippedCount;
    }
};

// Warms the image cache for a list of URLs: loads them through a manager, a few at a
// time at low priority, counts what succeeded and what was skipped, and reports.
//
// Design notes:
//  1. At most maxConcurrentDownloads entries are in flight; each finished load starts
//     the next entry, and the list ends when the last started load has finished.
//  2. A new list cancels the running one; a cancelled list reports no end, and the
//     starts it had already scheduled start nothing of the new list.
//  3. The counters are touched by the finish step (main thread) and the starts
//     (prefetcherQueue, the main queue unless set otherwise) without a lock.
class PicWebImagePrefetcher : public std::enable_shared_from_this<PicWebImagePrefetcher> {
public:
    static std::shared_ptr<PicWebImagePrefetcher> sharedImagePrefetcher();
    // With a manager of its own (over the shared cache and downloader).
    static std::shared_ptr<PicWebImagePrefetcher> make();
    // Sets the manager's downloader to 3 concurrent downloads.
    static std::shared_ptr<PicWebImagePrefetcher> initWithImageManager(std::shared_ptr<PicWebImageManager> manager);

    void prefetchURLs(const std::vector<PicImageURL>& urls);
    void prefetchURLs(const std::vector<PicImageURL>& urls, PicPrefetchProgressBlock progress,
                      PicPrefetchCompletionBlock completed);
    void cancelPrefetching();
    void startPrefetchingAtIndex(uint64_t index);
    void reportStatus();

    const std::shared_ptr<PicWebImageManager>& manager() const { return m_manager; }
    PicImageLoadOptions options() const { return m_options; }
    void setOptions(PicImageLoadOptions options) { m_options = options; }
    const std::shared_ptr<fnd::DispatchQueue>& prefetcherQueue() const { return m_prefetcherQueue; }
    void setPrefetcherQueue(std::shared_ptr<fnd::DispatchQueue> queue) { m_prefetcherQueue = std::move(queue); }
    std::shared_ptr<PicWebImagePrefetcherDelegate> delegate() const { return m_delegate.lock(); }
    void setDelegate(std::weak_ptr<PicWebImagePrefetcherDelegate> delegate) { m_delegate = std::move(delegate); }
    int maxConcurrentDownloads() const { return m_manager->imageDownloader()->maxConcurrentDownloads(); }
    void setMaxConcurrentDownloads(int count) { m_manager->imageDownloader()->setMaxConcurrentDownloads(count); }
    const std::vector<PicImageURL>& prefetchURLs() const { return m_prefetchURLs; }
    uint64_t requestedCount() const { return m_requestedCount; }
    uint64_t skippedCount() const { return m_skippedCount; }
    uint64_t finishedCount() const { return m_finishedCount; }
    double startedTime() const { return m_startedTime; }
    // The callbacks of the current list; both are cleared when the list ends.
    const PicPrefetchCompletionBlock& completionBlock() const { return m_completionBlock; }
    void setCompletionBlock(PicPrefetchCompletionBlock block) { m_completionBlock = std::move(block); }
    const PicPrefetchProgressBlock& progressBlock() const { return m_progressBlock; }
    void setProgressBlock(PicPrefetchProgressBlock block) { m_progressBlock = std::move(block); }

private:
    explicit PicWebImagePrefetcher(std::shared_ptr<PicWebImageManager> manager);
    void finished(uint64_t index, uint64_t list, const std::shared_ptr<ui::Image>& image, bool done);

    std::shared_ptr<PicWebImageManager> m_manager;
    PicImageLoadOptions m_options { PicImageLoadLowPriority };
    std::shared_ptr<fnd::DispatchQueue> m_prefetcherQueue;
    std::weak_ptr<PicWebImagePrefetcherDelegate> m_delegate;
    std::vector<PicImageURL> m_prefetchURLs;
    uint64_t m_requestedCount { 0 };
    uint64_t m_skippedCount { 0 };
    uint64_t m_finishedCount { 0 };
    double m_startedTime { 0 };
    PicPrefetchCompletionBlock m_completionBlock;
    PicPrefetchProgressBlock m_progressBlock;
    uint64_t m_list { 0 }; // which list the running loads belong to
};
