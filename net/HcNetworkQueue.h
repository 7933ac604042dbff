#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "net/HcHTTPRequest.h"
#include "platform/foundation/OperationQueue.h"

class HcNetworkQueue;

// A delegate method that takes the queue: `void D::queueFinished(const
// std::shared_ptr<HcNetworkQueue>&)`.
class HcQueueSelector {
public:
    HcQueueSelector() = default;
    template <class D>
    HcQueueSelector(void (D::*method)(const std::shared_ptr<HcNetworkQueue>&)) { // NOLINT: like a selector
        m_call = [method](HcHTTPRequestDelegate& target, const std::shared_ptr<HcNetworkQueue>& queue) {
            if (auto* receiver = dynamic_cast<D*>(&target)) {
                (receiver->*method)(queue);
            }
        };
    }
    explicit operator bool() const { return static_cast<bool>(m_call); }
    void invoke(HcHTTPRequestDelegate& target, const std::shared_ptr<HcNetworkQueue>& queue) const {
        if (m_call) {
            m_call(target, queue);
        }
    }

private:
    std::function<void(HcHTTPRequestDelegate&, const std::shared_ptr<HcNetworkQueue>&)> m_call;
};

// Adding anything but an HcHTTPRequest to a network queue is a programming error.
class HcInvalidRequestException : public std::logic_error {
public:
    HcInvalidRequestException()
        : std::logic_error("Attempted to add an object that was not an HcHTTPRequest to an HcNetworkQueue") {}
    static constexpr const char* name = "AttemptToAddInvalidRequest";
};

// An operation queue for HTTP requests: sums their progress, forwards their events to one
// delegate through settable methods, says when the last one is done, and by default
// cancels the rest when one fails.
//
// Design notes:
//  1. A new queue is suspended and runs at most four requests at a time; nothing starts
//     before go().
//  2. The counters and the delegate are used on the main thread only, where every event
//     and progress report of a request arrives.
//  3. With accurate progress, a GET added before go() first has a HEAD request run ahead
//     of it (priority above every other) whose Content-Length sizes the download;
//     without it each request counts one step of upload and one of download.
class HcNetworkQueue : public HcHTTPRequestDelegate,
                       public HcProgressDelegate,
                       public std::enable_shared_from_this<HcNetworkQueue> {
public:
    static std::shared_ptr<HcNetworkQueue> queue();
    ~HcNetworkQueue() override;
    std::shared_ptr<HcNetworkQueue> copy() const;

    void go();
    void setSuspended(bool suspended);
    bool isSuspended() const;
    void reset();
    void cancelAllOperations();
    // Throws HcInvalidRequestException for anything that is not an HcHTTPRequest.
    void addOperation(const std::shared_ptr<fnd::Operation>& operation);
    std::vector<std::shared_ptr<fnd::Operation>> operations() const;
    void setMaxConcurrentOperationCount(int count);
    int maxConcurrentOperationCount() const;

    template <class D>
    void setDelegate(const std::shared_ptr<D>& delegate) {
        m_delegate = {};
        m_delegate.weak = delegate;
        m_delegate.implemented = hcImplementedMethods<D>();
    }
    void setDelegate(std::nullptr_t) { m_delegate = {}; }
    std::shared_ptr<HcHTTPRequestDelegate> delegate() const { return m_delegate.get(); }

    template <class D>
    void setUploadProgressDelegate(const std::shared_ptr<D>& receiver) {
        setProgressSlot(m_uploadProgressDelegate, receiver, hcImplementedMethods<D>());
    }
    void setUploadProgressDelegate(std::nullptr_t) { setProgressSlot(m_uploadProgressDelegate, nullptr, 0); }
    template <class D>
    void setDownloadProgressDelegate(const std::shared_ptr<D>& receiver) {
        setProgressSlot(m_downloadProgressDelegate, receiver, hcImplementedMethods<D>());
    }
    void setDownloadProgressDelegate(std::nullptr_t) { setProgressSlot(m_downloadProgressDelegate, nullptr, 0); }
    std::shared_ptr<HcProgressDelegate> uploadProgressDelegate() const { return m_uploadProgressDelegate.get(); }
    std::shared_ptr<HcProgressDelegate> downloadProgressDelegate() const { return m_downloadProgressDelegate.get(); }

    HcRequestSelector requestDidStartSelector;
    HcHeadersSelector requestDidReceiveResponseHeadersSelector;
    HcRedirectSelector requestWillRedirectSelector;
    HcRequestSelector requestDidFinishSelector;
    HcRequestSelector requestDidFailSelector;
    HcQueueSelector queueDidFinishSelector;

    uint64_t bytesUploadedSoFar() const { return m_bytesUploadedSoFar; }
    uint64_t totalBytesToUpload() const { return m_totalBytesToUpload; }
    uint64_t bytesDownloadedSoFar() const { return m_bytesDownloadedSoFar; }
    uint64_t totalBytesToDownload() const { return m_totalBytesToDownload; }
    void setBytesUploadedSoFar(uint64_t value) { m_bytesUploadedSoFar = value; }
    void setTotalBytesToUpload(uint64_t value) { m_totalBytesToUpload = value; }
    void setBytesDownloadedSoFar(uint64_t value) { m_bytesDownloadedSoFar = value; }
    void setTotalBytesToDownload(uint64_t value) { m_totalBytesToDownload = value; }
    bool shouldCancelAllRequestsOnFailure() const { return m_shouldCancelAllRequestsOnFailure; }
    void setShouldCancelAllRequestsOnFailure(bool value) { m_shouldCancelAllRequestsOnFailure = value; }
    int requestsCount() const { return m_requestsCount; }
    bool showAccurateProgress() const { return m_showAccurateProgress; }
    void setShowAccurateProgress(bool value) { m_showAccurateProgress = value; }
    std::map<std::string, std::any> userInfo() const { return m_userInfo; }
    void setUserInfo(std::map<std::string, std::any> info) { m_userInfo = std::move(info); }

    // Events of the requests (main thread).
    void requestStarted(const HcRequestPtr& request) override;
    void request_didReceiveResponseHeaders(const HcRequestPtr& request, const HcHeaders& headers) override;
    void request_willRedirectToURL(const HcRequestPtr& request, const HcURL& url) override;
    void requestFinished(const HcRequestPtr& request) override;
    void requestFailed(const HcRequestPtr& request) override;
    void authenticationNeededForRequest(const HcRequestPtr& request) override;
    void proxyAuthenticationNeededForRequest(const HcRequestPtr& request) override;
    void request_didReceiveBytes(const HcRequestPtr& request, int64_t bytes) override;
    void request_didSendBytes(const HcRequestPtr& request, int64_t bytes) override;
    void request_incrementDownloadSizeBy(const HcRequestPtr& request, int64_t bytes) override;
    void request_incrementUploadSizeBy(const HcRequestPtr& request, int64_t bytes) override;

    // A request asks for credentials or a redirect confirmation only where the delegate
    // can give one.
    std::optional<bool> respondsToMethod(HcMethod method) const override;

protected:
    HcNetworkQueue();

private:
    void addHEADOperation(const std::shared_ptr<HcHTTPRequest>& request);
    void setProgressSlot(HcReceiver<HcProgressDelegate>& slot, const std::shared_ptr<HcProgressDelegate>& receiver,
                         uint32_t implemented);
    static void resetProgressDelegate(const HcReceiver<HcProgressDelegate>& slot);
    static void updateProgress(const HcReceiver<HcProgressDelegate>& slot, uint64_t soFar, uint64_t total);
    bool delegateAnswers(HcMethod method) const;

    std::shared_ptr<fnd::OperationQueue> m_operations;
    HcReceiver<HcHTTPRequestDelegate> m_delegate;
    HcReceiver<HcProgressDelegate> m_uploadProgressDelegate;
    HcReceiver<HcProgressDelegate> m_downloadProgressDelegate;
    uint64_t m_bytesUploadedSoFar { 0 };
    uint64_t m_totalBytesToUpload { 0 };
    uint64_t m_bytesDownloadedSoFar { 0 };
    uint64_t m_totalBytesToDownload { 0 };
    bool m_shouldCancelAllRequestsOnFailure { true };
    int m_requestsCount { 0 };
    bool m_showAccurateProgress { false };
    std::map<std::string, std::any> m_userInfo;
};
