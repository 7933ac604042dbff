#include "analytics/AnWorker.h"

#include "analytics/AnUtil.h"
#include "analytics/AnWorkDispatch.h"
#include "analytics/TallyApp.h"
#include "analytics/TallyConfig.h"
#include "analytics/TallyEnvelope.h"
#include "analytics/TallyInternal.h"
#include "analytics/TallyJob.h"
#include "analytics/TallySession.h"
#include "analytics/TallyUtility.h"
#include "analytics/TallyWire.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/network/UrlConnection.h"

#include <atomic>
#include <cmath>
#include <strings.h>
#include <unistd.h>

// Design notes.
//  1. A file is deleted once the collector has answered it: a status-200 reply of type
//     "application/x-tagged-binary" whose body reads whole as a response with a code.
//     With response code 1 it was taken; with any other it was read and refused, and
//     would be refused again, so it goes too and the run moves on to the next file (a
//     refused file kept first in line blocked every later one). Every other outcome (no
//     answer, another status, another type, no body, a body that is not a whole
//     response, a transfer that did not complete, an exchange past its deadline) failed in
//     transit: the file stays for a later run, whatever the defence level, and the run
//     stops.
//  2. A status-413 answer says the file is too large for the collector: it is split in two
//     (TallyInternal::splitEnvelopeFile) instead of being dropped or kept in the way.
//  3. The last-post time moves only after a post succeeded, so the send gate's waiting
//     rules count from the last delivery.
//  4. Every post has a time-out for silence and a deadline for the whole exchange, and the
//     running mark is cleared however the run ends.
//  5. A file is read once, and only bytes that read back as an envelope the program writes
//     (TallyEnvelope::envelopeFault) are sent: those very bytes, to either host, and those
//     are what a 413 splits. Whatever else stands under an envelope's name is removed unsent,
//     in one line; nothing put in the file's place after the read is sent.

namespace {

struct JobRunningReset {
    ~JobRunningReset() { TallyJob::sharedInstance().setJobRunning(false); }
};

std::atomic<double> s_postDeadlineForTesting { 0 };
std::atomic<double> s_requestTimeoutForTesting { 0 };

} // namespace

void AnWorker::setPostDeadlineForTesting(double seconds) {
    s_postDeadlineForTesting = seconds;
}

void AnWorker::setRequestTimeoutForTesting(double seconds) {
    s_requestTimeoutForTesting = seconds;
}

std::vector<std::string> AnWorker::logHostUrls() {
    const std::string primary = TallyConfig::stringWithKey(kPrimaryHostKey).value_or(kDefaultPrimaryHost);
    const std::string fallback = TallyConfig::stringWithKey(kFallbackHostKey).value_or(kDefaultFallbackHost);
    return { "http://" + primary + "/app_logs", "http://" + fallback + "/app_logs" };
}

void AnWorker::main() {
    JobRunningReset reset;
    if (TallyApp::sharedInstance().backgroundTaskEnabled()) {
        AnWorkDispatch::onMain([] { TallyApp::sharedInstance().activeBackgroundTask(); });
    }
    while (!envelopeFilePaths.empty() && !isCancelled()) {
        if (!postDataWithFile(envelopeFilePaths.front())) {
            break;
        }
        if (TallySession::sharedInstance().appInBackGround() && !TallyApp::sharedInstance().backgroundTaskEnabled()) {
            break;
        }
    }
}

bool AnWorker::postDataWithFile(const std::string& path) {
    // Read once: the bytes checked are the bytes posted to each host and, when the collector
    // finds them too large, the bytes split, whatever stands in the file's place meanwhile.
    auto body = TallyUtility::readOwnFile(path, TallyUtility::kMaxEnvelopeBytes);
    if (!body) {
        // Gone (a run of another process took it), or no longer what the program wrote (the
        // next upload's check tells it): nothing to send, drop it from the list.
        std::erase(envelopeFilePaths, path);
        return true;
    }
    if (auto fault = TallyEnvelope::envelopeFault(*body)) {
        // A file named like an envelope (a hard link to any file of the home, say) that the
        // program did not write as one.
        fnd::log("ANLOG: " + path + " is no envelope the program wrote (" + *fault + "); it is removed unsent");
        (void)::unlink(path.c_str());
        std::erase(envelopeFilePaths, path);
        return true;
    }
    for (const auto& url : logHostUrls()) {
        if (postDataToServer(url, path, *body)) {
            return true;
        }
    }
    return false;
}

pnet::UrlRequest AnWorker::setupRequest(const std::string& url) const {
    auto request = pnet::UrlRequest::withUrlString(url);
    request.setCachePolicy(pnet::UrlRequestCachePolicy::ReloadIgnoringLocalCacheData);
    const double timeout = s_requestTimeoutForTesting.load();
    request.setTimeoutInterval(timeout > 0 ? timeout : kRequestTimeoutSeconds);
    request.setHttpShouldHandleCookies(false);
    request.setValue("envelope", "Msg-Type");
    request.setValue("envelope", "Content-Type");
    const std::string sdk = "iOS/3.6.7 " + AnUtil::urlEncode(AnUtil::appDisplayNameString()) + "/" +
                            AnUtil::urlEncode(AnUtil::appVersionString()) + " " + AnUtil::deviceModelString() + "/" +
                            AnUtil::osVersionString() + " " +
                            AnUtil::md5(TallyApp::sharedInstance().appid().value_or(""));
    request.setValue(sdk, "X-Tally-Sdk");
    request.setValue(std::to_string(static_cast<long long>(fnd::now() * 1000)), "X-Tally-UTC");
    return request;
}

bool AnWorker::postDataToServer(const std::string& url, const std::string& path, const fnd::Data& body) {
    auto request = setupRequest(url);
    request.setHttpBody(body);
    request.setHttpMethod("POST");
    const double started = fnd::monotonicNow();
    const double deadline = s_postDeadlineForTesting > 0 ? s_postDeadlineForTesting.load() : kPostDeadlineSeconds;
    const auto result = pnet::UrlConnection::sendSynchronousRequest(request, deadline);
    const auto spentMs = static_cast<int32_t>(std::trunc((fnd::monotonicNow() - started) * 1000));

    std::optional<std::string> contentType;
    if (result.response) {
        for (const auto& [name, value] : result.response->headerFields) {
            if (strcasecmp(name.c_str(), "Content-Type") == 0) {
                contentType = value;
            }
        }
    }
    if (!result.error && result.response && result.response->statusCode == 413) {
        // Too large for this collector: remade as two smaller ones on the main thread, which
        // go with a later run; this one goes on with the next file.
        anLog("(Response Applog) {\"fail\": \"too large\"}");
        TallyConfig::incrementRequest(false, spentMs);
        AnWorkDispatch::onMain([path, body] { TallyInternal::sharedInstance().splitEnvelopeFile(path, body); });
        std::erase(envelopeFilePaths, path); // last: the path may be the list's own
        return true;
    }
    // An answer whose transfer did not complete is no answer, even when the bytes that came
    // happen to read as one.
    const bool accepted =
        !result.error && result.response && !result.data.empty() && contentType == "application/x-tagged-binary";
    if (!accepted) {
        TallyConfig::incrementRequest(false, spentMs);
        if (result.error) {
            anLog("(Error   Applog) %s", result.error->debugDescription().c_str());
        }
        return false;
    }
    const int status = result.response->statusCode.value_or(0);
    if (status != 200) {
        anLog("(Response Applog) {\"fail\": \"statusCode\":%d}", status);
        TallyConfig::incrementRequest(false, spentMs);
        return false;
    }
    const auto reply = TallyWire::sharedInstance().verifyResponseData(result.data);
    if (reply == TallyWire::Reply::NotAnAnswer) {
        anLog("(Response Applog) {\"fail\": \"not an answer\"}");
        TallyConfig::incrementRequest(false, spentMs);
        return false;
    }
    // Answered: the file goes first, before the settings are written, so that a kill in
    // between cannot leave it to be sent again.
    TallyUtility::removeFile(path);
    std::erase(envelopeFilePaths, path);
    if (reply == TallyWire::Reply::Taken) {
        anLog("(Response Applog) {\"success\": \"ok\"}");
        TallyConfig::setLastPostDate();
        TallyWire::sharedInstance().saveIdTracking();
        TallyConfig::incrementRequest(true, spentMs);
    } else {
        anLog("(Response Applog) {\"fail\": \"error\"}");
        TallyConfig::incrementRequest(false, spentMs);
    }
    return true;
}
