/*
 * Downloads one image over a URL connection inside an operation, decodes it and reports the result
 * through callbacks and notifications. start() occupies its thread: it opens the connection there
 * and runs that thread's run loop, in which the delegate calls, the overall time limit and posted
 * cancels take their turn until one of them stops the loop. Bytes gather in m_imageData, may be
 * shown as partial images on the way, and are decoded as a whole when loading ends. m_lock guards
 * the callbacks, the connection and the thread's loop, while the buffer and the partial source
 * belong to the download thread. A process-wide list of running downloads lets an exit handler
 * cancel them and wait for them.
 */
#include "ui/image/PicWebImageDownloaderOperation.h"

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/network/UrlCache.h"
#include "platform/network/UrlError.h"
#include "platform/ui/ImageSource.h"
#include "platform/ui/Screen.h"
#include "ui/image/ForceDecode.h"
#include "ui/image/ImageKeyScale.h"
#include "ui/image/PicWebImageManager.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <initializer_list>
#include <map>
#include <vector>

namespace {

// Puts the loader's own failures in its own domain with code 0, apart from the network failures,
// which carry the URL error domain.
fnd::Error loaderError(const std::string& description) {
    return fnd::Error::make(PicWebImageErrorDomain, 0, description);
}

// True for the start of a PNG, JPEG or GIF whose end marker (the IEND chunk, the EOI
// marker, the trailer byte) has not come.
bool endsBeforeItsTrailer(const fnd::Data& data) {
    // The size test comes first: with data shorter than the tail, data.end() minus the tail's
    // length would point before the beginning.
    auto endsWith = [&data](std::initializer_list<uint8_t> tail) {
        return data.size() >= tail.size() &&
               std::equal(tail.begin(), tail.end(), data.end() - std::ptrdiff_t(tail.size()));
    };
    switch (ui::ImageSource::formatOf(data)) {
    case ui::ImageFormat::Png:
        return !endsWith({ 0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82 });
    case ui::ImageFormat::Jpeg:
        return !endsWith({ 0xFF, 0xD9 });
    case ui::ImageFormat::Gif:
        return !endsWith({ 0x3B });
    // A format without a known end marker is never called cut, so such data is reported as an
    // image of 0 pixels and not as a lost connection.
    default:
        return false;
    }
}

// The downloads whose start() runs now. When the process exits, the main loop closes and
// they are cancelled and waited for (kExitWaitSeconds at most) before static destruction
// reaches what their reports use; one that ends after the close reports to no one.
struct RunningDownloads {
    std::mutex mutex; // guards the list
    std::condition_variable ended;
    // Keyed by address for the removal; the weak pointer keeps the list from prolonging an
    // operation's life.
    std::map<const PicWebImageDownloaderOperation*, std::weak_ptr<PicWebImageDownloaderOperation>> operations;
};

RunningDownloads& runningDownloads() {
    static auto* running = new RunningDownloads(); // never destroyed: read at exit
    return *running;
}

constexpr double kExitWaitSeconds = 5;

void endDownloadsAtExit() {
    fnd::RunLoop::main().close(); // a report waiting on the main thread returns
    auto& running = runningDownloads();
    // Strong references are gathered first so that cancel() runs without the list's mutex.
    // cancel() takes the operation's own lock and may call a cancel block, and an ending start()
    // needs the mutex to take itself off the list.
    std::vector<std::shared_ptr<PicWebImageDownloaderOperation>> live;
    {
        std::lock_guard lock(running.mutex);
        for (const auto& [key, weak] : running.operations) {
            if (auto operation = weak.lock()) {
                live.push_back(std::move(operation));
            }
        }
    }
    // For a download in its run loop this only posts the cancel to the download thread, which is
    // why a wait has to follow.
    for (const auto& operation : live) {
        operation->cancel();
    }
    // The references go before the wait, so this function keeps no operation alive while it waits.
    live.clear();
    std::unique_lock lock(running.mutex);
    // The wait lets go of the mutex, so ending downloads can erase themselves. It returns at once
    // when the list is already empty, otherwise when the last entry goes or the time is up.
    running.ended.wait_for(lock, std::chrono::duration<double>(kExitWaitSeconds),
                           [&] { return running.operations.empty(); });
}

// Exit handlers and static destructors run in the reverse order of their making: what a
// report uses is made before the handler is registered, so it is destroyed after the
// handler has run.
void endDownloadsAtExitOnce() {
    static std::once_flag once;
    // Downloads may start on several threads at once: call_once makes the later ones wait until
    // the handler is registered, so none runs without it.
    std::call_once(once, [] {
        fnd::RunLoop::main();
        fnd::DispatchQueue::main();
        PicWebImageManager::sharedManager();
        pnet::UrlCache::shared();
        ui::Screen::main();
        ui::Application::shared();
        std::atexit(endDownloadsAtExit);
    });
}

// Lists the operation while its start() runs.
class RunningScope {
public:
    // The exit handler is registered before the operation is listed, so a listed operation always
    // has a handler that will look for it.
    explicit RunningScope(const std::shared_ptr<PicWebImageDownloaderOperation>& operation)
        : m_operation(operation.get()) {
        endDownloadsAtExitOnce();
        auto& running = runningDownloads();
        std::lock_guard lock(running.mutex);
        running.operations[m_operation] = operation;
    }
    // Runs on each way out of start(), the early return included. The entry is erased under the
    // mutex and the waiter woken after it is released, so the woken thread can take it straight
    // away.
    ~RunningScope() {
        auto& running = runningDownloads();
        {
            std::lock_guard lock(running.mutex);
            running.operations.erase(m_operation);
        }
        running.ended.notify_all();
    }
    RunningScope(const RunningScope&) = delete;
    RunningScope& operator=(const RunningScope&) = delete;

private:
    // Serves only as the map key and is not dereferenced.
    const PicWebImageDownloaderOperation* m_operation;
};

// The process is exiting: nothing is reported any more.
bool mainLoopClosed() {
    return fnd::RunLoop::main().isClosed();
}

} // namespace

// The operation must be owned by a shared_ptr from the beginning, since start(), cancel() and
// post() call shared_from_this(). The constructor is protected, so std::make_shared cannot reach
// it and plain new is used.
std::shared_ptr<PicWebImageDownloaderOperation> PicWebImageDownloaderOperation::initWithRequest(
    const pnet::UrlRequest& request, PicImageDownloadOptions options, PicImageDownloadProgressBlock progress,
    PicImageDownloadCompletionBlock completed, PicImageDownloadCancelBlock cancelled) {
    return std::shared_ptr<PicWebImageDownloaderOperation>(new PicWebImageDownloaderOperation(
        request, options, std::move(progress), std::move(completed), std::move(cancelled)));
}

PicWebImageDownloaderOperation::PicWebImageDownloaderOperation(const pnet::UrlRequest& request,
                                                               PicImageDownloadOptions options,
                                                               PicImageDownloadProgressBlock progress,
                                                               PicImageDownloadCompletionBlock completed,
                                                               PicImageDownloadCancelBlock cancelled)
    : m_request(request), m_options(options), m_progressBlock(std::move(progress)),
      m_completedBlock(std::move(completed)), m_cancelBlock(std::move(cancelled)) {}

std::optional<pnet::UrlCredential> PicWebImageDownloaderOperation::credential() const {
    std::lock_guard lock(m_lock);
    return m_credential;
}

void PicWebImageDownloaderOperation::setCredential(std::optional<pnet::UrlCredential> credential) {
    std::lock_guard lock(m_lock);
    m_credential = std::move(credential);
}

// Stays empty after a rejected status or an excessive declared length, because
// didReceiveResponse() returns before it stores the response.
std::optional<pnet::UrlResponse> PicWebImageDownloaderOperation::response() const {
    std::lock_guard lock(m_lock);
    return m_response;
}

// Returns a copy, so the caller can invoke it without holding m_lock, and a reset() that comes
// meanwhile does not destroy the function being run. After reset() the copy is empty, hence the
// test at each call.
PicImageDownloadProgressBlock PicWebImageDownloaderOperation::progressBlock() {
    std::lock_guard lock(m_lock);
    return m_progressBlock;
}

PicImageDownloadCompletionBlock PicWebImageDownloaderOperation::completedBlock() {
    std::lock_guard lock(m_lock);
    return m_completedBlock;
}

std::string PicWebImageDownloaderOperation::cacheKey() const {
    return PicWebImageManager::sharedManager()->cacheKeyForURL(m_request.url());
}

void PicWebImageDownloaderOperation::post(const char* name) {
    post(name, nullptr);
}

// Both names travel in one block, so they are posted one after the other in the given order. The
// block holds a strong reference that keeps the operation alive until the observers have been
// called. Only the pointers are captured, so the names must be constants that outlive the call.
// Nothing waits here, so callers may hold m_lock.
void PicWebImageDownloaderOperation::post(const char* first, const char* second) {
    auto self = std::static_pointer_cast<PicWebImageDownloaderOperation>(shared_from_this());
    fnd::DispatchQueue::main()->async([self, first, second] {
        for (const char* name : { first, second }) {
            if (name) {
                fnd::NotificationCenter::defaultCenter().post(name, std::any(self), {}, self.get());
            }
        }
    });
}

// Returns only when the download has ended, so the calling thread is taken up for the whole time.
void PicWebImageDownloaderOperation::start() {
    auto self = std::static_pointer_cast<PicWebImageDownloaderOperation>(shared_from_this());
    RunningScope running(self);
    std::shared_ptr<pnet::UrlConnection> connection;
    {
        std::lock_guard lock(m_lock);
        // Tested under the lock that cancel() also takes: a cancel either came earlier and is seen
        // here, or comes later and finds m_thread set. Without the shared lock it could fall
        // between the two and be lost.
        if (isCancelled() || mainLoopClosed()) {
            markFinished();
            reset();
            return;
        }
        if (shouldContinueWhenAppEntersBackground()) {
            std::weak_ptr<PicWebImageDownloaderOperation> weak = self;
            // The handler holds the operation weakly. It sets the identifier back to invalid under
            // m_lock, so the end of start() does not end the same task a second time.
            m_backgroundTaskId = ui::Application::shared().beginBackgroundTask([weak] {
                if (auto operation = weak.lock()) {
                    operation->cancel();
                    std::lock_guard expiring(operation->m_lock);
                    ui::Application::shared().endBackgroundTask(operation->m_backgroundTaskId);
                    operation->m_backgroundTaskId = ui::kInvalidBackgroundTask;
                }
            });
        }
        markExecuting(true);
        m_connection = pnet::UrlConnection::make(m_request, self);
        // From here on cancel() posts to this loop instead of doing the work on its caller's
        // thread.
        m_thread = fnd::RunLoop::currentShared();
        // reset() clears m_connection while the loop runs, but the connection is still needed
        // after the loop, so a local reference holds it.
        connection = m_connection;
    }
    if (connection) {
        // Scheduled before it is started, so that the delegate calls arrive on this thread's loop.
        connection->scheduleInRunLoop(fnd::RunLoop::currentShared(), fnd::kDefaultRunLoopMode);
        connection->start();
        if (auto progress = progressBlock()) {
            progress(0, -1);
        }
        post(PicWebImageDownloadStartNotification);
        std::shared_ptr<fnd::Timer> limit;
        if (m_downloadTimeLimit > 0) {
            std::weak_ptr<PicWebImageDownloaderOperation> weak = self;
            // A one-shot timer on the same loop, so reaching the limit cannot overlap a delegate
            // call. It holds the operation weakly.
            limit = fnd::Timer::make(m_downloadTimeLimit, false, [weak](fnd::Timer&) {
                if (auto operation = weak.lock()) {
                    operation->timeLimitReached();
                }
            });
            limit->schedule(fnd::RunLoop::current(), fnd::kDefaultRunLoopMode);
        }
        // Blocks until one of the ending methods calls stop(). That call is made from inside the
        // loop, so the ending method runs to its end before the lines below continue.
        fnd::RunLoop::current().run();
        if (limit) {
            // The worker thread's loop serves later downloads too.
            limit->invalidate();
        }
        // The loop came back although no ending method ran. The download is then reported as timed
        // out, so the completion block is still called and the operation still finishes.
        if (!isFinished()) {
            connection->cancel();
            didFailWithError(*connection, pnet::makeUrlError(pnet::UrlErrorCode::TimedOut, m_request.urlString()));
        }
    } else {
        if (auto completed = completedBlock()) {
            completed(nullptr, nullptr, fnd::Error::make(pnet::kUrlErrorDomain, 0, "Connection can't be initialized"),
                      true);
        }
        done();
    }
    // Reached by each path that may have begun a background task; the early return above leaves
    // before one is begun.
    std::lock_guard lock(m_lock);
    if (m_backgroundTaskId != ui::kInvalidBackgroundTask) {
        ui::Application::shared().endBackgroundTask(m_backgroundTaskId);
        m_backgroundTaskId = ui::kInvalidBackgroundTask;
    }
}

void PicWebImageDownloaderOperation::didReceiveResponse(pnet::UrlConnection&, const pnet::UrlResponse& response) {
    // Redirect codes below 400 other than 304 pass: 200 and 302 are accepted, 304 and 404 are not.
    // The status is dereferenced only for HTTP responses, and a rejected response is always one.
    bool accepted = !response.isHttp() || (*response.statusCode < 400 && *response.statusCode != 304);
    if (!accepted) {
        // A 304 too: this request asked for no revalidation, so it is an answer without image.
        fail(fnd::Error::make(pnet::kUrlErrorDomain, *response.statusCode,
                              "HTTP status " + std::to_string(*response.statusCode)));
        return;
    }
    // A missing or negative length becomes 0. That value turns off partial images in
    // progressiveStep() and lets didFinishLoading() look for a cut body.
    int64_t expected = response.expectedContentLength > 0 ? response.expectedContentLength : 0;
    // A declared length of exactly kMaxImageBytes (33,554,432) passes; one byte more fails.
    if (expected > static_cast<int64_t>(kMaxImageBytes)) {
        fail(pnet::makeUrlError(pnet::UrlErrorCode::DataLengthExceedsMaximum, m_request.urlString()));
        return;
    }
    m_expectedSize = expected;
    if (auto progress = progressBlock()) {
        progress(0, expected);
    }
    // Replaces a buffer left from an earlier response, so bytes of two bodies are not joined.
    m_imageData.emplace();
    // A declared 40,000 bytes reserves 40,000; a declared 10,000,000 reserves only 262,144, and
    // the buffer grows from there.
    m_imageData->reserve(std::min<size_t>(static_cast<size_t>(expected), kInitialReserveBytes));
    {
        std::lock_guard lock(m_lock);
        m_response = response;
    }
    post(PicWebImageDownloadReceiveResponseNotification);
}

// Ends the download by the operation's own decision, so the connection has to be cancelled here,
// unlike in didFailWithError(). It must run on the download thread, because it stops the current
// run loop. The completion block is called before done(), which drops it.
void PicWebImageDownloaderOperation::fail(const fnd::Error& error) {
    std::shared_ptr<pnet::UrlConnection> connection;
    {
        std::lock_guard lock(m_lock);
        connection = m_connection;
    }
    if (connection) {
        connection->cancel();
    }
    if (mainLoopClosed()) {
        endUnreported();
        return;
    }
    post(PicWebImageDownloadStopNotification);
    if (auto completed = completedBlock()) {
        completed(nullptr, nullptr, error, true);
    }
    fnd::RunLoop::current().stop();
    done();
}

void PicWebImageDownloaderOperation::timeLimitReached() {
    // The timer can fire when the download has already ended or been cancelled; a second report is
    // prevented here.
    if (!isFinished() && !isCancelled()) {
        fail(pnet::makeUrlError(pnet::UrlErrorCode::TimedOut, m_request.urlString()));
    }
}

void PicWebImageDownloaderOperation::didReceiveData(pnet::UrlConnection&, const fnd::Data& data) {
    if (!m_imageData) {
        m_imageData.emplace();
    }
    // Tested before the insertion, so the buffer never holds more than the limit. The return
    // matters too: fail() has dropped the buffer by then.
    if (m_imageData->size() + data.size() > kMaxImageBytes) {
        fail(pnet::makeUrlError(pnet::UrlErrorCode::DataLengthExceedsMaximum, m_request.urlString()));
        return;
    }
    m_imageData->insert(m_imageData->end(), data.begin(), data.end());
    // The buffer is still there afterwards: a cancel made while the main thread shows the partial
    // image is only posted to this thread's loop and waits for this method to return.
    progressiveStep();
    if (auto progress = progressBlock()) {
        progress(static_cast<int64_t>(m_imageData->size()), m_expectedSize);
    }
}

// Makes a partial image from the bytes so far. It needs the progressive option, a declared length
// and someone to hand the image to.
void PicWebImageDownloaderOperation::progressiveStep() {
    int64_t expected = m_expectedSize;
    if (!(m_options & PicImageDownloadProgressive) || expected <= 0 || !completedBlock()) {
        return;
    }
    size_t total = m_imageData->size();
    if (!m_partialSource) {
        m_partialSource = std::make_unique<ui::IncrementalImageSource>();
    }
    // Takes the whole buffer so far, not just the newest piece.
    m_partialSource->updateData(*m_imageData, static_cast<size_t>(expected), false);
    // Size and orientation are taken once, from the first bytes that reveal them. Until then both
    // sizes stay 0 and no image is made.
    if (m_width + m_height == 0) {
        if (auto properties = m_partialSource->properties()) {
            m_height = properties->pixelHeight;
            m_width = properties->pixelWidth;
            m_orientation = orientationFromPropertyValue(properties->exifOrientation.value_or(1));
        }
    }
    // With 1,000 bytes expected, a total of 400 gives a partial image, while 1,000 gives none, as
    // didFinishLoading() then decodes the complete data.
    if (m_width + m_height == 0 || static_cast<int64_t>(total) >= expected) {
        return;
    }
    auto bitmap = m_partialSource->frameBitmap();
    if (!bitmap) {
        return;
    }
    auto image = scaledImageForKey(cacheKey(), ui::Image::withBitmap(bitmap, 1.0, m_orientation));
    if (m_shouldDecompressImages) {
        image = decodedImageWithImage(image);
    }
    auto self = std::static_pointer_cast<PicWebImageDownloaderOperation>(shared_from_this());
    // Waits for the main thread, so m_lock must not be held here: completedBlock() takes it over
    // there, and a cancel() on the main thread needs it too. The block is looked up only on the
    // main thread, so one dropped meanwhile is not called.
    fnd::DispatchQueue::main()->sync([self, image] {
        if (auto completed = self->completedBlock()) {
            completed(image, nullptr, std::nullopt, false);
        }
    });
}

void PicWebImageDownloaderOperation::endUnreported() {
    {
        std::lock_guard lock(m_lock);
        fnd::RunLoop::current().stop();
        m_thread.reset();
        m_connection.reset();
    }
    // Cleared before done() marks the operation finished, so no completion block is left to run at
    // that point.
    setCompletionBlock(nullptr);
    done();
}

void PicWebImageDownloaderOperation::didFinishLoading(pnet::UrlConnection&) {
    if (mainLoopClosed()) {
        endUnreported();
        return;
    }
    // Copied before m_thread is cleared. A cancel() after that runs reset() on its caller's thread
    // and empties the member, but this copy can still deliver the result.
    auto completion = completedBlock();
    {
        std::lock_guard lock(m_lock);
        fnd::RunLoop::current().stop();
        // With m_thread empty, a later cancel() does not post to a loop that is no longer serving
        // this download.
        m_thread.reset();
        m_connection.reset();
        post(PicWebImageDownloadStopNotification, PicWebImageDownloadFinishNotification);
    }
    // The flag starts true and willCacheResponse() clears it. It therefore stays true only when
    // the cache holds an answer for this request and no new one was offered for storing.
    if (!pnet::UrlCache::shared()->cachedResponse(m_request)) {
        m_responseFromCached = false;
    }
    if (completion) {
        if ((m_options & PicImageDownloadIgnoreCachedResponse) && m_responseFromCached) {
            // Neither image nor error: this is how the caller learns that the answer came from the
            // cache it asked to ignore.
            completion(nullptr, nullptr, std::nullopt, true);
        } else if (m_imageData) {
            auto image = PicDecodedImageWithData(*m_imageData, cacheKey(), m_shouldDecompressImages);
            if (!image || (image->size().width == 0 && image->size().height == 0)) {
                // Take 900 JPEG bytes that do not decode and do not end in FF D9. Without a
                // declared length they count as a lost connection; with a declared length they are
                // reported as 0 pixels.
                bool cut = m_expectedSize == 0 && endsBeforeItsTrailer(*m_imageData);
                completion(nullptr, nullptr,
                           cut ? pnet::makeUrlError(pnet::UrlErrorCode::NetworkConnectionLost, m_request.urlString())
                               : loaderError("Downloaded image has 0 pixels"),
                           true);
            } else {
                // The image has been decoded by now, so the buffer can be moved out instead of
                // copied; done() discards what remains of it.
                completion(image, std::make_shared<const fnd::Data>(std::move(*m_imageData)), std::nullopt, true);
            }
        } else {
            completion(nullptr, nullptr, loaderError("Image data is nil"), true);
        }
    }
    setCompletionBlock(nullptr);
    done();
}

// Called by the connection, and by start() when the loop ended without a result. It does not
// cancel the connection: start() does that itself before calling.
void PicWebImageDownloaderOperation::didFailWithError(pnet::UrlConnection&, const fnd::Error& error) {
    if (mainLoopClosed()) {
        endUnreported();
        return;
    }
    {
        std::lock_guard lock(m_lock);
        fnd::RunLoop::current().stop();
        m_thread.reset();
        m_connection.reset();
        post(PicWebImageDownloadStopNotification);
    }
    if (auto completed = completedBlock()) {
        completed(nullptr, nullptr, error, true);
    }
    setCompletionBlock(nullptr);
    done();
}

std::optional<pnet::CachedUrlResponse>
PicWebImageDownloaderOperation::willCacheResponse(pnet::UrlConnection&, const pnet::CachedUrlResponse& proposed) {
    // Being asked to store an answer is taken as the sign that it did not come from the cache.
    m_responseFromCached = false;
    // A request that bypasses the local cache does not fill it either: returning nothing keeps the
    // answer from being stored.
    if (m_request.cachePolicy() == pnet::UrlRequestCachePolicy::ReloadIgnoringLocalCacheData) {
        return std::nullopt;
    }
    return proposed;
}

void PicWebImageDownloaderOperation::willSendRequestForAuthenticationChallenge(
    pnet::UrlConnection&, const pnet::UrlAuthenticationChallenge& challenge, pnet::ChallengeCompletion answer) {
    const auto& space = challenge.protectionSpace;
    if (space.authenticationMethod == pnet::kAuthenticationMethodServerTrust) {
        // Without the option the platform's default handling decides. With it, the trust the
        // server presented is accepted as it is.
        if (!(m_options & PicImageDownloadAllowInvalidCertificates)) {
            answer(pnet::AuthChallengeDisposition::PerformDefaultHandling, std::nullopt);
        } else {
            answer(pnet::AuthChallengeDisposition::UseCredential, pnet::UrlCredential::forTrust(space.serverTrust));
        }
        return;
    }
    auto stored = credential();
    // The stored credential is offered only once: after a failure the count is at least 1, and
    // sending the same credential again would just repeat the refusal.
    if (challenge.previousFailureCount == 0 && stored) {
        answer(pnet::AuthChallengeDisposition::UseCredential, stored);
    } else {
        // Go on without a credential: the server's answer is the response.
        answer(pnet::AuthChallengeDisposition::UseCredential, std::nullopt);
    }
}

void PicWebImageDownloaderOperation::cancel() {
    std::unique_lock lock(m_lock);
    if (m_thread) {
        std::weak_ptr<PicWebImageDownloaderOperation> weak =
            std::static_pointer_cast<PicWebImageDownloaderOperation>(shared_from_this());
        // The task holds the operation weakly, so one that is still queued after the operation has
        // gone does nothing.
        m_thread->post([weak] {
            if (auto operation = weak.lock()) {
                operation->cancelInternalAndStop();
            }
        });
    } else {
        // Under the lock, so that a start() that comes meanwhile finds the operation
        // cancelled and its cancel block taken.
        cancelInternal(lock);
    }
}

void PicWebImageDownloaderOperation::cancelInternalAndStop() {
    // The posted task may run after this download has ended, when the thread's loop already serves
    // another one. Without this test, stop() would end that other download's loop.
    if (isFinished()) {
        return;
    }
    std::unique_lock lock(m_lock);
    cancelInternal(lock);
    fnd::RunLoop::current().stop();
}

// Runs on the download thread while m_thread is set, otherwise on the thread that called cancel().
// `lock` must be held on entry; it is released on return unless the operation had already
// finished.
void PicWebImageDownloaderOperation::cancelInternal(std::unique_lock<std::recursive_mutex>& lock) {
    if (isFinished()) {
        return;
    }
    fnd::Operation::cancel();
    // Taken out of the member, so it is called once at most. A moved-from std::function has an
    // unspecified state, which is why the member is set to nullptr explicitly.
    PicImageDownloadCancelBlock cancelled = std::move(m_cancelBlock);
    m_cancelBlock = nullptr;
    std::shared_ptr<pnet::UrlConnection> connection = m_connection;
    // The cancel block takes the downloader's lock, which is held while operations are
    // made and configured (taking this lock): it is called with this one let go.
    lock.unlock();
    if (cancelled) {
        cancelled();
    }
    // Without a connection the operation is not marked finished here. One that has not started is
    // finished by its start(), and one already delivering its result by done().
    if (connection) {
        connection->cancel();
        post(PicWebImageDownloadStopNotification);
        markFinished();
    }
    reset();
}

// The order matters: reset() keeps the buffers while the operation is executing, so it has to be
// marked finished first.
void PicWebImageDownloaderOperation::done() {
    markFinished();
    reset();
}

void PicWebImageDownloaderOperation::reset() {
    // start() calls reset() with m_lock already held, which works because the mutex is recursive.
    std::lock_guard lock(m_lock);
    m_cancelBlock = nullptr;
    m_completedBlock = nullptr;
    m_progressBlock = nullptr;
    m_connection.reset();
    m_thread.reset();
    // A cancel() on another thread can get here while the download thread is still decoding in
    // didFinishLoading(). The buffers belong to that thread, so they are left alone until the
    // operation has finished.
    if (!isExecuting()) {
        m_imageData.reset();
        m_partialSource.reset();
    }
}

// Maps the EXIF orientation values 1 to 8. They do not follow the enumeration's order: 6 gives
// Right and 8 gives Left. A value outside the range, such as 0 or 9, is treated as upright.
ui::ImageOrientation PicWebImageDownloaderOperation::orientationFromPropertyValue(int value) {
    switch (value) {
    case 1:
        return ui::ImageOrientation::Up;
    case 2:
        return ui::ImageOrientation::UpMirrored;
    case 3:
        return ui::ImageOrientation::Down;
    case 4:
        return ui::ImageOrientation::DownMirrored;
    case 5:
        return ui::ImageOrientation::LeftMirrored;
    case 6:
        return ui::ImageOrientation::Right;
    case 7:
        return ui::ImageOrientation::RightMirrored;
    case 8:
        return ui::ImageOrientation::Left;
    default:
        return ui::ImageOrientation::Up;
    }
}

std::shared_ptr<ui::Image> PicWebImageDownloaderOperation::scaledImageForKey(const std::string& key,
                                                                             const std::shared_ptr<ui::Image>& image) {
    return PicImageWithKeyScale(key, image);
}
