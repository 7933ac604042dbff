#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "net/HcFormDataRequest.h"
#include "net/HcHTTPRequest.h"
#include "platform/foundation/RunLoop.h"
#include "tests/support/TestSupport.h"

namespace fwtest {

inline HcURL urlOf(const std::string& text) {
    auto url = HcURL::parse(text);
    EXPECT_TRUE(url.has_value()) << text;
    return url.value_or(HcURL());
}

// Records every event it gets, in order, and whether each came on the main thread.
class RecordingDelegate : public HcHTTPRequestDelegate {
public:
    void requestStarted(const HcRequestPtr&) override { note("started"); }
    void request_didReceiveResponseHeaders(const HcRequestPtr&, const HcHeaders& headers) override {
        note("headers");
        lastHeaders = headers;
    }
    void requestFinished(const HcRequestPtr&) override {
        note("finished");
        ++finished;
    }
    void requestFailed(const HcRequestPtr& request) override {
        note("failed");
        ++failed;
        lastError = request->error();
    }
    void requestRedirected(const HcRequestPtr&) override { note("redirected"); }

    int ended() const { return finished + failed; }

    std::vector<std::string> events;
    bool allOnMainThread { true };
    int finished { 0 };
    int failed { 0 };
    HcHeaders lastHeaders;
    std::optional<fnd::Error> lastError;

protected:
    void note(const std::string& event) {
        events.push_back(event);
        if (!fnd::isMainThread()) {
            allOnMainThread = false;
        }
    }
};

// Starts `request` asynchronously with a recording delegate and runs the main loop until
// it finished or failed (watchdog: `timeout` seconds).
inline std::shared_ptr<RecordingDelegate> runToEnd(const HcRequestPtr& request, double timeout = kWatchdogSeconds) {
    auto delegate = std::make_shared<RecordingDelegate>();
    request->setDelegate(delegate);
    request->startAsynchronous();
    runMainUntil([&] { return delegate->ended() > 0; }, timeout);
    return delegate;
}

// Waits until the network thread has handled everything it was given so far, then runs
// on the main loop what it posted there: whatever the request still owed has arrived, so
// a test can then check that nothing more came.
inline void settleNetwork(const HcHTTPRequest& request) {
    HcHTTPRequest::threadForRequest(request)->runLoop()->perform([] {}, true);
    flushMain();
}

inline std::string text(const std::optional<fnd::Data>& data) {
    return data ? std::string(data->begin(), data->end()) : std::string("<none>");
}

} // namespace fwtest
