#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/network/UrlCredential.h"
#include "ui/image/PicWebImageDownloaderOperation.h"

enum PicImageDownloadExecutionOrder : int {
    PicImageDownloadFIFO = 0, // downloads start in the order requested
    PicImageDownloadLIFO = 1, // the newest download starts first
};

using PicHTTPHeaders = std::map<std::string, std::string>;
using PicImageDownloadHeadersFilter = std::function<PicHTTPHeaders(const fnd::Url& url, const PicHTTPHeaders& headers)>;
// Makes the operation of a new download (in place of the operation class).
using PicImageDownloadOperationFactory = std::function<std::shared_ptr<PicWebImageDownloaderOperation>(
    const pnet::UrlRequest& request, PicImageDownloadOptions options, PicImageDownloadProgressBlock progress,
    PicImageDownloadCompletionBlock completed, PicImageDownloadCancelBlock cancelled)>;

// Turns image URLs into downloads on an operation queue, one download per URL however
// many ask for it.
//
// Design notes:
//  1. The first request for a URL creates and queues its operation; later requests for
//     it while it runs only add their callbacks. Every requester hears every progress
//     report (on the main queue) and the completion (on the thread that delivers it).
//  2. Each requester gets a handle of its own. Cancelling a handle drops only that
//     requester's callbacks; the download itself is cancelled when its last requester
//     has gone, so one view leaving does not take the image from the others.
//  3. The table of waiting callbacks is guarded by a reader-writer lock: progress reports
//     read it together, registrations, completions and cancels change it alone. (A
//     concurrent queue with barrier blocks gives the same order, but every block on it is
//     a trip to a worker thread and back, several per picture.) The first request's
//     operation is created and queued while the lock is held, so a second request for
//     the URL finds it. A finished or cancelled download removes its URL only while the
//     table still names that same download, so a new download that started for the URL
//     in the meantime keeps its requesters.
class PicWebImageDownloader : public std::enable_shared_from_this<PicWebImageDownloader> {
public:
    static std::shared_ptr<PicWebImageDownloader> sharedDownloader();
    static std::shared_ptr<PicWebImageDownloader> make();

    // None for a missing URL (after its completion heard (none, none, none, false)).
    std::shared_ptr<PicWebImageOperation> downloadImageWithURL(const std::optional<fnd::Url>& url,
                                                               PicImageDownloadOptions options,
                                                               PicImageDownloadProgressBlock progress,
                                                               PicImageDownloadCompletionBlock completed);

    // None removes the header.
    void setValue(const std::optional<std::string>& value, const std::string& field);
    std::optional<std::string> valueForHTTPHeaderField(const std::string& field) const;

    int maxConcurrentDownloads() const { return m_downloadQueue->maxConcurrentOperationCount(); }
    void setMaxConcurrentDownloads(int count) { m_downloadQueue->setMaxConcurrentOperationCount(count); }
    size_t currentDownloadCount() const { return m_downloadQueue->operationCount(); }
    void setSuspended(bool suspended) { m_downloadQueue->setSuspended(suspended); }
    // None restores the default operation.
    void setOperationClass(PicImageDownloadOperationFactory factory);

    bool shouldDecompressImages() const { return m_shouldDecompressImages; }
    void setShouldDecompressImages(bool decompress) { m_shouldDecompressImages = decompress; }
    // Seconds; 0 is taken as 15.
    double downloadTimeout() const { return m_downloadTimeout; }
    void setDownloadTimeout(double seconds) { m_downloadTimeout = seconds; }
    // Seconds a whole download may take, however steadily its bytes come; 0 or less is
    // taken as kDefaultDownloadTimeLimit.
    double downloadTimeLimit() const { return m_downloadTimeLimit; }
    void setDownloadTimeLimit(double seconds) { m_downloadTimeLimit = seconds; }
    static constexpr double kDefaultDownloadTimeLimit = 60.0;
    PicImageDownloadExecutionOrder executionOrder() const { return m_executionOrder; }
    void setExecutionOrder(PicImageDownloadExecutionOrder order) { m_executionOrder = order; }
    std::optional<pnet::UrlCredential> urlCredential() const;
    void setUrlCredential(std::optional<pnet::UrlCredential> credential);
    void setUsername(std::optional<std::string> username);
    void setPassword(std::optional<std::string> password);
    void setHeadersFilter(PicImageDownloadHeadersFilter filter);

    ~PicWebImageDownloader();
    PicWebImageDownloader(const PicWebImageDownloader&) = delete;
    PicWebImageDownloader& operator=(const PicWebImageDownloader&) = delete;

    class Token;

private:
    PicWebImageDownloader();

    struct CallbackEntry {
        uint64_t id;
        PicImageDownloadProgressBlock progress;
        PicImageDownloadCompletionBlock completed;
    };
    struct UrlDownload {
        std::vector<CallbackEntry> callbacks;
        std::weak_ptr<PicWebImageDownloaderOperation> operation;
        uint64_t generation { 0 };
    };

    struct Registration {
        uint64_t id;
        uint64_t generation; // of the URL's download
    };
    // Registers the callbacks; runs `create` (with the table locked) when the URL had no
    // download.
    Registration addProgressCallback(
        PicImageDownloadProgressBlock progress, PicImageDownloadCompletionBlock completed, const std::string& url,
        const std::function<std::shared_ptr<PicWebImageDownloaderOperation>(uint64_t generation)>& create);
    std::shared_ptr<PicWebImageDownloaderOperation>
    createOperation(const fnd::Url& url, const std::string& key, PicImageDownloadOptions options, uint64_t generation);
    void cancelRequest(const std::string& url, uint64_t generation, uint64_t id);

    std::shared_ptr<fnd::OperationQueue> m_downloadQueue;
    mutable std::shared_mutex m_callbacksMutex; // guards the three fields below
    std::map<std::string, UrlDownload> m_urlCallbacks;
    uint64_t m_nextId { 1 };
    uint64_t m_nextGeneration { 1 };

    mutable std::mutex m_mutex; // guards the settings below
    std::weak_ptr<fnd::Operation> m_lastAddedOperation;
    PicImageDownloadOperationFactory m_operationFactory;
    PicHTTPHeaders m_httpHeaders;
    PicImageDownloadHeadersFilter m_headersFilter;
    std::optional<pnet::UrlCredential> m_urlCredential;
    std::optional<std::string> m_username;
    std::optional<std::string> m_password;
    std::atomic<bool> m_shouldDecompressImages { true };
    std::atomic<double> m_downloadTimeout { 15.0 };
    std::atomic<double> m_downloadTimeLimit { kDefaultDownloadTimeLimit };
    std::atomic<PicImageDownloadExecutionOrder> m_executionOrder { PicImageDownloadFIFO };
};
