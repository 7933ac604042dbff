#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/foundation/RunLoop.h"
#include "platform/network/UrlConnection.h"
#include "platform/ui/Application.h"
#include "platform/ui/Image.h"
#include "platform/ui/IncrementalImageSource.h"
#include "ui/image/PicWebImageOperation.h"

// Options of one download (a bit set).
using PicImageDownloadOptions = uint64_t;
inline constexpr PicImageDownloadOptions PicImageDownloadLowPriority = 1;
inline constexpr PicImageDownloadOptions PicImageDownloadProgressive = 2;
inline constexpr PicImageDownloadOptions PicImageDownloadUseURLCache = 4;
inline constexpr PicImageDownloadOptions PicImageDownloadIgnoreCachedResponse = 8;
inline constexpr PicImageDownloadOptions PicImageDownloadContinueInBackground = 16;
inline constexpr PicImageDownloadOptions PicImageDownloadHandleCookies = 32;
inline constexpr PicImageDownloadOptions PicImageDownloadAllowInvalidCertificates = 64;
inline constexpr PicImageDownloadOptions PicImageDownloadHighPriority = 128;

// Bytes received so far and the expected total: -1 before the response, 0 when the
// server names no length.
using PicImageDownloadProgressBlock = std::function<void(int64_t receivedSize, int64_t expectedSize)>;
// finished false marks a partial image of a progressive download; the last call has it true.
using PicImageDownloadCompletionBlock =
    std::function<void(std::shared_ptr<ui::Image> image, std::shared_ptr<const fnd::Data> data,
                       std::optional<fnd::Error> error, bool finished)>;
using PicImageDownloadCancelBlock = std::function<void()>;

// The image loader's own error domain.
inline constexpr const char* PicWebImageErrorDomain = "PicWebImageErrorDomain";

// Posted on the main queue with the operation as object.
inline constexpr const char* PicWebImageDownloadStartNotification = "PicWebImageDownloadStartNotification";
inline constexpr const char* PicWebImageDownloadReceiveResponseNotification =
    "PicWebImageDownloadReceiveResponseNotification";
inline constexpr const char* PicWebImageDownloadStopNotification = "PicWebImageDownloadStopNotification";
inline constexpr const char* PicWebImageDownloadFinishNotification = "PicWebImageDownloadFinishNotification";

// One image download: a concurrent operation that opens a URL connection on the
// queue's worker thread and runs that thread's run loop until the download has ended.
//
// Design notes:
//  1. States: created -> executing (start) -> finished (the end of loading, a failure,
//     a cancel of the running download, or the start of a cancelled one). Every end
//     passes through reset(), which drops the callbacks, the connection, the data and
//     the thread, so nothing is called back twice.
//  2. The connection's delegate calls, the progress and the final result come on the
//     download thread; partial images are handed over on the main thread while the
//     download thread waits. cancel() from another thread is carried to the download
//     thread, so the connection is only touched there.
//  3. Memory is bounded whatever the server claims: a length above kMaxImageBytes fails
//     at once, the buffer grows with the bytes that really come (its first reservation
//     is capped), and a body that outgrows the limit fails as soon as it does.
//  4. Every rejected status (a 304 included) completes with an error; a connection that
//     cannot be made completes with an error and finishes the operation.
//  5. Besides the request's idle time-out, which every byte restarts, a download has an
//     overall time limit from its start: a body that trickles in ends there with a
//     time-out, so that slow servers cannot hold the download slots for good.
//  6. A body without a declared length ends with the connection, so a cut looks like the
//     end. When such a body does not decode and stops short of its format's end marker,
//     the download failed on the network (a lost connection), not at the server's end:
//     it completes with that error, which does not bar the URL.
//  7. At exit the running downloads are cancelled and waited for before static
//     destruction begins on what they use; once the main loop has closed a download
//     ends without reporting, so a late answer reaches nothing that exit has destroyed.
class PicWebImageDownloaderOperation : public fnd::Operation,
                                       public PicWebImageOperation,
                                       public pnet::UrlConnectionDelegate {
public:
    // The most bytes one image may have.
    static constexpr size_t kMaxImageBytes = 32 * 1024 * 1024;
    // The most the buffer reserves before the bytes arrive.
    static constexpr size_t kInitialReserveBytes = 256 * 1024;

    static std::shared_ptr<PicWebImageDownloaderOperation> initWithRequest(const pnet::UrlRequest& request,
                                                                           PicImageDownloadOptions options,
                                                                           PicImageDownloadProgressBlock progress,
                                                                           PicImageDownloadCompletionBlock completed,
                                                                           PicImageDownloadCancelBlock cancelled);

    void start() override;
    void cancel() override;
    bool isConcurrent() const override { return true; }

    const pnet::UrlRequest& request() const { return m_request; }
    PicImageDownloadOptions options() const { return m_options; }
    bool shouldDecompressImages() const { return m_shouldDecompressImages; }
    void setShouldDecompressImages(bool decompress) { m_shouldDecompressImages = decompress; }
    bool shouldUseCredentialStorage() const { return m_shouldUseCredentialStorage; }
    void setShouldUseCredentialStorage(bool use) { m_shouldUseCredentialStorage = use; }
    // Seconds from the start to the end of the whole download; 0 or less: no limit.
    double downloadTimeLimit() const { return m_downloadTimeLimit; }
    void setDownloadTimeLimit(double seconds) { m_downloadTimeLimit = seconds; }
    std::optional<pnet::UrlCredential> credential() const;
    void setCredential(std::optional<pnet::UrlCredential> credential);
    int64_t expectedSize() const { return m_expectedSize; }
    std::optional<pnet::UrlResponse> response() const;
    bool shouldContinueWhenAppEntersBackground() const {
        return (m_options & PicImageDownloadContinueInBackground) != 0;
    }

    static ui::ImageOrientation orientationFromPropertyValue(int value);
    std::shared_ptr<ui::Image> scaledImageForKey(const std::string& key, const std::shared_ptr<ui::Image>& image);

    // The connection's delegate.
    void didReceiveResponse(pnet::UrlConnection&, const pnet::UrlResponse& response) override;
    void didReceiveData(pnet::UrlConnection&, const fnd::Data& data) override;
    void didFinishLoading(pnet::UrlConnection&) override;
    void didFailWithError(pnet::UrlConnection&, const fnd::Error& error) override;
    std::optional<pnet::CachedUrlResponse> willCacheResponse(pnet::UrlConnection&,
                                                             const pnet::CachedUrlResponse& proposed) override;
    bool shouldUseCredentialStorage(pnet::UrlConnection&) override { return m_shouldUseCredentialStorage; }
    void willSendRequestForAuthenticationChallenge(pnet::UrlConnection&, const pnet::UrlAuthenticationChallenge&,
                                                   pnet::ChallengeCompletion answer) override;

protected:
    PicWebImageDownloaderOperation(const pnet::UrlRequest& request, PicImageDownloadOptions options,
                                   PicImageDownloadProgressBlock progress, PicImageDownloadCompletionBlock completed,
                                   PicImageDownloadCancelBlock cancelled);

private:
    // With m_lock held by `lock`, which it lets go before it calls out.
    void cancelInternal(std::unique_lock<std::recursive_mutex>& lock);
    void cancelInternalAndStop();
    void done();
    // Ends the download without a report (the process is exiting).
    void endUnreported();
    void reset();
    void fail(const fnd::Error& error);
    void timeLimitReached();
    void progressiveStep();
    void post(const char* name);
    void post(const char* first, const char* second);
    std::string cacheKey() const;
    PicImageDownloadProgressBlock progressBlock();
    PicImageDownloadCompletionBlock completedBlock();

    const pnet::UrlRequest m_request;
    const PicImageDownloadOptions m_options;
    std::atomic<bool> m_shouldDecompressImages { true };
    std::atomic<bool> m_shouldUseCredentialStorage { true };
    std::atomic<int64_t> m_expectedSize { 0 };
    std::atomic<double> m_downloadTimeLimit { 0 };
    bool m_responseFromCached { true }; // download thread only

    mutable std::recursive_mutex m_lock; // the operation's own lock; guards the fields below
    PicImageDownloadProgressBlock m_progressBlock;
    PicImageDownloadCompletionBlock m_completedBlock;
    PicImageDownloadCancelBlock m_cancelBlock;
    std::optional<pnet::UrlCredential> m_credential;
    std::optional<pnet::UrlResponse> m_response;
    std::shared_ptr<pnet::UrlConnection> m_connection;
    std::shared_ptr<fnd::RunLoop> m_thread; // the download thread's loop while it runs
    ui::BackgroundTaskIdentifier m_backgroundTaskId { ui::kInvalidBackgroundTask };

    // Download thread only.
    std::optional<fnd::Data> m_imageData;
    int m_width { 0 };
    int m_height { 0 };
    ui::ImageOrientation m_orientation { ui::ImageOrientation::Up };
    std::unique_ptr<ui::IncrementalImageSource> m_partialSource;
};
