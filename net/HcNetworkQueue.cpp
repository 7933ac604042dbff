/*
 * Runs HTTP requests on a wrapped operation queue and stands between them and one delegate.
 * addOperation counts a request, adds its share to the progress totals and makes this object its
 * queue. The request's events then come back here and are passed on through the selectors; a
 * finish or a failure also lowers the count, and the one that brings it to zero reports the queue
 * as done. Byte reports move the sums shown by the two progress delegates. The accurate-progress
 * flag is read as a request is added, so it must be set before that.
 */
#include "net/HcNetworkQueue.h"

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Thread.h"

namespace {

// Runs ahead of everything the platform's priorities can name (very high is 8).
constexpr auto kHEADPriority = static_cast<fnd::OperationQueuePriority>(10);

// Runs the task at once when already on the main thread, so its effect is in place when the caller
// goes on. From another thread it is only queued and may run after the caller has returned.
void onMain(std::function<void()> task) {
    if (fnd::isMainThread()) {
        task();
    } else {
        fnd::DispatchQueue::main()->async(std::move(task));
    }
}

} // namespace

HcNetworkQueue::HcNetworkQueue() : m_operations(fnd::OperationQueue::make("HcNetworkQueue")) {
    m_operations->setMaxConcurrentOperationCount(4);
    m_operations->setSuspended(true);
}

std::shared_ptr<HcNetworkQueue> HcNetworkQueue::queue() {
    // Not make_shared, which cannot reach the protected constructor. Shared ownership is required:
    // adding requests and handling their end both use shared_from_this().
    return std::shared_ptr<HcNetworkQueue>(new HcNetworkQueue());
}

HcNetworkQueue::~HcNetworkQueue() {
    // No request may call back into a queue that is gone.
    for (const auto& operation : m_operations->operations()) {
        if (auto request = std::dynamic_pointer_cast<HcHTTPRequest>(operation)) {
            request->setQueue(nullptr);
        }
    }
}

// Copies settings, not work: the new queue has no requests and zero counters, is suspended, and
// runs four at a time whatever limit this one was given. Both queues then report to the same
// delegate and progress receivers.
std::shared_ptr<HcNetworkQueue> HcNetworkQueue::copy() const {
    auto other = queue();
    other->m_delegate = m_delegate;
    other->requestDidStartSelector = requestDidStartSelector;
    other->requestDidReceiveResponseHeadersSelector = requestDidReceiveResponseHeadersSelector;
    other->requestWillRedirectSelector = requestWillRedirectSelector;
    other->requestDidFinishSelector = requestDidFinishSelector;
    other->requestDidFailSelector = requestDidFailSelector;
    other->queueDidFinishSelector = queueDidFinishSelector;
    other->m_uploadProgressDelegate = m_uploadProgressDelegate;
    other->m_downloadProgressDelegate = m_downloadProgressDelegate;
    other->m_shouldCancelAllRequestsOnFailure = m_shouldCancelAllRequestsOnFailure;
    other->m_showAccurateProgress = m_showAccurateProgress;
    other->m_userInfo = m_userInfo;
    return other;
}

void HcNetworkQueue::go() {
    setSuspended(false);
}

void HcNetworkQueue::setSuspended(bool suspended) {
    m_operations->setSuspended(suspended);
}

bool HcNetworkQueue::isSuspended() const {
    return m_operations->isSuspended();
}

void HcNetworkQueue::setMaxConcurrentOperationCount(int count) {
    m_operations->setMaxConcurrentOperationCount(count);
}

int HcNetworkQueue::maxConcurrentOperationCount() const {
    return m_operations->maxConcurrentOperationCount();
}

std::vector<std::shared_ptr<fnd::Operation>> HcNetworkQueue::operations() const {
    return m_operations->operations();
}

// Cancels the work, drops the receivers and waits for go() again. The old progress receivers are
// let go without being set to zero, so they keep the last value they were given.
void HcNetworkQueue::reset() {
    cancelAllOperations();
    m_delegate = {};
    m_uploadProgressDelegate = {};
    m_downloadProgressDelegate = {};
    requestDidStartSelector = {};
    requestDidReceiveResponseHeadersSelector = {};
    requestDidFailSelector = {};
    requestDidFinishSelector = {};
    queueDidFinishSelector = {};
    setSuspended(true);
}

void HcNetworkQueue::cancelAllOperations() {
    // Only the byte counters are cleared here. The request count goes down in requestFinished and
    // requestFailed alone.
    m_bytesUploadedSoFar = 0;
    m_totalBytesToUpload = 0;
    m_bytesDownloadedSoFar = 0;
    m_totalBytesToDownload = 0;
    m_operations->cancelAllOperations();
}

void HcNetworkQueue::addOperation(const std::shared_ptr<fnd::Operation>& operation) {
    auto request = std::dynamic_pointer_cast<HcHTTPRequest>(operation);
    // Checked before anything is counted, so a rejected operation, null included, leaves the queue
    // as it was.
    if (!request) {
        throw HcInvalidRequestException();
    }
    ++m_requestsCount;
    if (m_showAccurateProgress) {
        request->buildPostBody();
        if (request->requestMethod() == "GET" && isSuspended()) {
            auto head = request->HEADRequest();
            addHEADOperation(head);
            // Priority only decides what starts first; with several running at once the GET could
            // still start beside its HEAD. The dependency makes it wait until the HEAD has ended.
            request->addDependency(head);
            if (request->shouldResetDownloadProgress()) {
                resetProgressDelegate(m_downloadProgressDelegate);
                request->setShouldResetDownloadProgress(false);
            }
        }
        request->buildPostBody();
        m_totalBytesToUpload += request->postLength();
    } else {
        // One step stands for a whole request: after three requests both totals are 3, so one step
        // reported moves the progress to a third.
        m_totalBytesToDownload += 1;
        m_totalBytesToUpload += 1;
    }
    if (request->shouldResetUploadProgress()) {
        resetProgressDelegate(m_uploadProgressDelegate);
        request->setShouldResetUploadProgress(false);
    }
    // Set before the request is handed over: a queue that is already running may start it on
    // another thread straight away.
    request->setShowAccurateProgress(m_showAccurateProgress);
    request->setQueue(shared_from_this());
    m_operations->addOperation(request);
}

// Goes round addOperation, so a HEAD is not in the request count and adds nothing to the upload
// total. It reports accurate progress whatever the queue's own setting.
void HcNetworkQueue::addHEADOperation(const std::shared_ptr<HcHTTPRequest>& request) {
    request->setRequestMethod("HEAD");
    request->setQueuePriority(kHEADPriority);
    request->setShowAccurateProgress(true);
    request->setQueue(shared_from_this());
    m_operations->addOperation(request);
}

void HcNetworkQueue::setProgressSlot(HcReceiver<HcProgressDelegate>& slot,
                                     const std::shared_ptr<HcProgressDelegate>& receiver, uint32_t implemented) {
    // Emptied first so that nothing of the previous receiver is left in the slot; the new one then
    // starts from zero.
    slot = {};
    slot.weak = receiver;
    slot.implemented = implemented;
    resetProgressDelegate(slot);
}

void HcNetworkQueue::resetProgressDelegate(const HcReceiver<HcProgressDelegate>& slot) {
    auto held = slot.hold();
    if (!held.answers(HcMethod::SetProgress)) {
        return;
    }
    // The receiver is captured by value: the one found now is called, even if the slot is changed
    // before the task runs.
    onMain([held] { held.object->setProgress(0); });
}

void HcNetworkQueue::updateProgress(const HcReceiver<HcProgressDelegate>& slot, uint64_t soFar, uint64_t total) {
    auto held = slot.hold();
    if (held.answers(HcMethod::SetProgress)) {
        // A total of 0 gives 0 instead of a division by zero. The division is made in double,
        // since whole numbers would give 0 until the end: 512 of 2048 gives 0.25.
        held.object->setProgress(total > 0 ? static_cast<float>(static_cast<double>(soFar) / total) : 0.0f);
    }
}

// ---- Events ------------------------------------------------------------------------------

void HcNetworkQueue::requestStarted(const HcRequestPtr& request) {
    if (auto delegate = m_delegate.get(); delegate && requestDidStartSelector) {
        requestDidStartSelector.invoke(*delegate, request);
    }
}

void HcNetworkQueue::request_didReceiveResponseHeaders(const HcRequestPtr& request, const HcHeaders& headers) {
    if (auto delegate = m_delegate.get(); delegate && requestDidReceiveResponseHeadersSelector) {
        requestDidReceiveResponseHeadersSelector.invoke(*delegate, request, headers);
    }
}

void HcNetworkQueue::request_willRedirectToURL(const HcRequestPtr& request, const HcURL& url) {
    if (auto delegate = m_delegate.get(); delegate && requestWillRedirectSelector) {
        requestWillRedirectSelector.invoke(*delegate, request, url);
    }
}

void HcNetworkQueue::requestFinished(const HcRequestPtr& request) {
    // Holds the queue through the callbacks, in which the delegate may let go of its last
    // reference.
    auto keep = shared_from_this();
    --m_requestsCount;
    // Fetched once, so both calls below go to the same delegate even if the first one sets
    // another.
    auto delegate = m_delegate.get();
    if (delegate && requestDidFinishSelector) {
        requestDidFinishSelector.invoke(*delegate, request);
    }
    // Tested after the delegate's callback, which may add more work. If the last request ends and
    // the callback adds another, the count goes from 0 back to 1 and the queue is not yet reported
    // as done.
    if (m_requestsCount == 0 && delegate && queueDidFinishSelector) {
        queueDidFinishSelector.invoke(*delegate, keep);
    }
}

void HcNetworkQueue::requestFailed(const HcRequestPtr& request) {
    auto keep = shared_from_this();
    --m_requestsCount;
    auto delegate = m_delegate.get();
    if (delegate && requestDidFailSelector) {
        requestDidFailSelector.invoke(*delegate, request);
    }
    if (m_requestsCount == 0 && delegate && queueDidFinishSelector) {
        queueDidFinishSelector.invoke(*delegate, keep);
    }
    // Comes last, after the delegate has heard of the failure that causes it. With three requests
    // counted, the first failure leaves 2 and cancels them; when it was the last one there is
    // nothing left to cancel.
    if (m_shouldCancelAllRequestsOnFailure && m_requestsCount > 0) {
        cancelAllOperations();
    }
}

void HcNetworkQueue::authenticationNeededForRequest(const HcRequestPtr& request) {
    // Authentication has no settable selector: the delegate's own method is called, and only if it
    // is marked as implemented.
    auto held = m_delegate.hold();
    if (held.answers(HcMethod::AuthenticationNeeded)) {
        held.object->authenticationNeededForRequest(request);
    }
}

void HcNetworkQueue::proxyAuthenticationNeededForRequest(const HcRequestPtr& request) {
    auto held = m_delegate.hold();
    if (held.answers(HcMethod::ProxyAuthenticationNeeded)) {
        held.object->proxyAuthenticationNeededForRequest(request);
    }
}

bool HcNetworkQueue::delegateAnswers(HcMethod method) const {
    return m_delegate.hold().answers(method);
}

// Answers for the methods where merely having a queue proves nothing; nullopt leaves the decision
// to the caller. A redirect needs three things: a selector that is set, a delegate that is still
// alive, and a delegate that answers that selector.
std::optional<bool> HcNetworkQueue::respondsToMethod(HcMethod method) const {
    switch (method) {
    case HcMethod::AuthenticationNeeded:
    case HcMethod::ProxyAuthenticationNeeded:
        return delegateAnswers(method);
    case HcMethod::WillRedirectToURL: {
        auto delegate = m_delegate.get();
        return static_cast<bool>(requestWillRedirectSelector) && delegate &&
               requestWillRedirectSelector.answeredBy(*delegate, m_delegate.implemented);
    }
    default:
        return std::nullopt;
    }
}

// ---- Progress -----------------------------------------------------------------------------

void HcNetworkQueue::request_didReceiveBytes(const HcRequestPtr&, int64_t bytes) {
    // The cast wraps and so does the addition, which makes it a subtraction: 100 so far and a
    // report of -30 give 70.
    m_bytesDownloadedSoFar += static_cast<uint64_t>(bytes); // a negative amount takes progress back
    updateProgress(m_downloadProgressDelegate, m_bytesDownloadedSoFar, m_totalBytesToDownload);
}

void HcNetworkQueue::request_didSendBytes(const HcRequestPtr&, int64_t bytes) {
    // Negative amounts work as they do for downloads.
    m_bytesUploadedSoFar += static_cast<uint64_t>(bytes);
    updateProgress(m_uploadProgressDelegate, m_bytesUploadedSoFar, m_totalBytesToUpload);
}

void HcNetworkQueue::request_incrementDownloadSizeBy(const HcRequestPtr&, int64_t bytes) {
    // Only the total changes here. The progress delegate sees the new proportion at the next byte
    // report.
    m_totalBytesToDownload += static_cast<uint64_t>(bytes);
}

void HcNetworkQueue::request_incrementUploadSizeBy(const HcRequestPtr&, int64_t bytes) {
    m_totalBytesToUpload += static_cast<uint64_t>(bytes);
}
