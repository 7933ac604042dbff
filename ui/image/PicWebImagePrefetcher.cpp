/*
 * Loads a list of image URLs ahead of use through a rolling window of downloads. prefetchURLs
 * resets the state and starts the first entries; startPrefetchingAtIndex hands one entry to the
 * manager, whose callback enters finished, and that step counts, reports and queues the next start
 * until the list is used up. m_list ties a callback or a queued start to its list, and
 * m_requestedCount doubles as the index of the next entry.
 */
#include "ui/image/PicWebImagePrefetcher.h"

#include "platform/foundation/Clock.h"

std::shared_ptr<PicWebImagePrefetcher> PicWebImagePrefetcher::sharedImagePrefetcher() {
    static std::shared_ptr<PicWebImagePrefetcher> prefetcher = make();
    return prefetcher;
}

std::shared_ptr<PicWebImagePrefetcher> PicWebImagePrefetcher::make() {
    return initWithImageManager(PicWebImageManager::make());
}

std::shared_ptr<PicWebImagePrefetcher>
PicWebImagePrefetcher::initWithImageManager(std::shared_ptr<PicWebImageManager> manager) {
    auto prefetcher = std::shared_ptr<PicWebImagePrefetcher>(new PicWebImagePrefetcher(std::move(manager)));
    prefetcher->setMaxConcurrentDownloads(3);
    return prefetcher;
}

PicWebImagePrefetcher::PicWebImagePrefetcher(std::shared_ptr<PicWebImageManager> manager)
    : m_manager(std::move(manager)), m_prefetcherQueue(fnd::DispatchQueue::main()) {}

void PicWebImagePrefetcher::prefetchURLs(const std::vector<PicImageURL>& urls) {
    prefetchURLs(urls, nullptr, nullptr);
}

void PicWebImagePrefetcher::prefetchURLs(const std::vector<PicImageURL>& urls, PicPrefetchProgressBlock progress,
                                         PicPrefetchCompletionBlock completed) {
    // Has to come before the assignments below, since it clears the URLs and counters.
    cancelPrefetching();
    m_startedTime = fnd::now();
    m_prefetchURLs = urls;
    m_completionBlock = std::move(completed);
    m_progressBlock = std::move(progress);
    if (urls.empty()) {
        if (m_completionBlock) {
            m_completionBlock(0, 0);
        }
        return;
    }
    // With 5 URLs and a limit of 3 this starts entries 0 to 2; entries 3 and 4 are started from
    // finished.
    for (uint64_t index = 0; index < static_cast<uint64_t>(std::max(0, maxConcurrentDownloads())) &&
                             m_requestedCount < m_prefetchURLs.size();
         ++index) {
        startPrefetchingAtIndex(index);
    }
}

void PicWebImagePrefetcher::cancelPrefetching() {
    // Bumped before cancelAll, so a callback caused by the cancelling already fails the list test
    // in finished.
    ++m_list;
    m_prefetchURLs.clear();
    m_skippedCount = 0;
    m_requestedCount = 0;
    m_finishedCount = 0;
    m_manager->cancelAll();
}

void PicWebImagePrefetcher::startPrefetchingAtIndex(uint64_t index) {
    // Several finishes can queue starts before one runs: with 5 URLs and 3 requested, three queued
    // starts ask for 3, 4 and 5, and the last one stops here.
    if (index >= m_prefetchURLs.size()) {
        return;
    }
    ++m_requestedCount;
    std::weak_ptr<PicWebImagePrefetcher> weak = weak_from_this();
    uint64_t list = m_list;
    m_manager->downloadImageWithURL(m_prefetchURLs[index], m_options, nullptr,
                                    [weak, index, list](std::shared_ptr<ui::Image> image, std::optional<fnd::Error>,
                                                        PicImageCacheSource, bool done, std::optional<fnd::Url>) {
                                        if (auto self = weak.lock()) {
                                            self->finished(index, list, image, done);
                                        }
                                    });
}

void PicWebImagePrefetcher::finished(uint64_t index, uint64_t list, const std::shared_ptr<ui::Image>& image,
                                     bool done) {
    if (!done || list != m_list) {
        return;
    }
    ++m_finishedCount;
    uint64_t total = m_prefetchURLs.size();
    if (m_progressBlock) {
        m_progressBlock(m_finishedCount, total);
    }
    if (!image) {
        ++m_skippedCount;
    }
    if (auto reports = delegate()) {
        reports->imagePrefetcher_didPrefetchURL(*this, index < total ? m_prefetchURLs[index].url : std::nullopt,
                                                m_finishedCount, total);
    }
    if (total > m_requestedCount) {
        std::weak_ptr<PicWebImagePrefetcher> weak = weak_from_this();
        m_prefetcherQueue->async([weak, list] {
            auto self = weak.lock();
            if (self && list == self->m_list) {
                // The index is read when the block runs, not when it is queued, so two waiting
                // starts get different entries.
                self->startPrefetchingAtIndex(self->m_requestedCount);
            }
        });
    } else if (m_finishedCount == m_requestedCount) {
        reportStatus();
        // Moved out and nulled before the call, so a completion block set from inside the callback
        // is kept.
        if (auto completion = std::move(m_completionBlock)) {
            m_completionBlock = nullptr;
            completion(m_finishedCount, m_skippedCount);
        }
        m_progressBlock = nullptr;
    }
}

void PicWebImagePrefetcher::reportStatus() {
    uint64_t total = m_prefetchURLs.size();
    if (auto reports = delegate()) {
        // For 5 URLs with 2 skipped the delegate gets 3 and 2, while the completion block gets 5
        // and 2.
        reports->imagePrefetcher_didFinishWithTotalCount(*this, total - m_skippedCount, m_skippedCount);
    }
}
