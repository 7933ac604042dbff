#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "net/HcFormDataRequest.h"
#include "net/HcHTTPRequest.h"
#include "net/HcHTTPRequestInternal.h"
#include "platform/crypto/Crypto.h"
#include "platform/foundation/Data.h"
#include "platform/foundation/RunLoop.h"
#include "platform/network/HttpAuthentication.h"
#include "tests/support/TestSupport.h"

namespace fwtest {

// Every request of the program waits for its peer as long as the watchdog does. The
// client's own default, ten seconds without a byte, is real time, which a busy machine
// can spend before a loopback peer answers (a sanitizer build, a large body, a proxy
// script run in a child): the request would then fail where the test waits for its end.
// A test of the time-out sets one of its own.
class RequestTimeOutEnvironment : public ::testing::Environment {
public:
    void SetUp() override { HcHTTPRequest::setDefaultTimeOutSeconds(kWatchdogSeconds); }
};
inline ::testing::Environment* const kRequestTimeOutEnvironment =
    ::testing::AddGlobalTestEnvironment(new RequestTimeOutEnvironment);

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

// Starts `request` with a recording delegate and the watchdog's time-out, and once
// `bytes` of its answer are in (a peer that then falls silent), moves the request's clock
// past the time-out and runs the main loop until the request ended. However slowly a busy
// machine serves those bytes, the silence after them is what times out.
inline std::shared_ptr<RecordingDelegate> runToTimeOutAfter(const HcRequestPtr& request, uint64_t bytes) {
    request->setTimeOutSeconds(kWatchdogSeconds);
    auto received = std::make_shared<uint64_t>(0); // the block outlives this call
    request->setBytesReceivedBlock([received](int64_t size, uint64_t) { *received += static_cast<uint64_t>(size); });
    auto delegate = std::make_shared<RecordingDelegate>();
    request->setDelegate(delegate);
    request->startAsynchronous();
    EXPECT_TRUE(runMainUntil([&] { return *received >= bytes; })) << "the first " << bytes << " bytes never came";
    hcShiftClockForTesting(kWatchdogSeconds + 1);
    runMainUntil([&] { return delegate->ended() > 0; });
    return delegate;
}

// As runToEnd, with `answering` as the delegate when `answers` is set, else a recording
// delegate that answers no question. The methods a delegate answers are read from its
// class, so it is set with its own type.
template <class Delegate>
std::shared_ptr<RecordingDelegate> runToEndAnswering(const HcRequestPtr& request,
                                                     const std::shared_ptr<Delegate>& answering, bool answers) {
    if (!answers) {
        return runToEnd(request);
    }
    request->setDelegate(answering);
    request->startAsynchronous();
    runMainUntil([&] { return answering->ended() > 0; });
    return answering;
}

// Waits until the network thread has handled everything it was given so far, then runs
// on the main loop what it posted there: whatever the request still owed has arrived, so
// a test can then check that nothing more came.
inline void settleNetwork(const HcHTTPRequest& request) {
    HcHTTPRequest::threadForRequest(request)->runLoop()->perform([] {}, true);
    flushMain();
}

inline std::string md5Hex(const std::string& text) {
    auto digest = pcrypto::md5(pcrypto::Bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    return fnd::hexString(digest.data(), digest.size());
}

// Whether an (Proxy-)Authorization value is alice's Digest answer (password "s3cret", qop
// "auth") to the challenge of `realm` with nonce "n0nce" and opaque "0paque", for the
// request `method target` as the peer read it: a peer checks it the way a server does,
// from the password it knows.
inline bool isDigestAnswer(const std::string& value, const std::string& method, const std::string& target,
                           const std::string& realm) {
    auto challenges = pnet::HttpAuthentication::parseChallenges(value);
    if (challenges.size() != 1 || challenges[0].scheme != "Digest") {
        return false;
    }
    auto& p = challenges[0].params;
    if (p["username"] != "alice" || p["realm"] != realm || p["nonce"] != "n0nce" || p["qop"] != "auth" ||
        p["opaque"] != "0paque" || p["uri"] != target) {
        return false;
    }
    std::string ha1 = md5Hex("alice:" + realm + ":s3cret");
    std::string ha2 = md5Hex(method + ":" + p["uri"]);
    return p["response"] == md5Hex(ha1 + ":n0nce:" + p["nc"] + ":" + p["cnonce"] + ":auth:" + ha2);
}

inline std::string text(const std::optional<fnd::Data>& data) {
    return data ? std::string(data->begin(), data->end()) : std::string("<none>");
}

} // namespace fwtest
