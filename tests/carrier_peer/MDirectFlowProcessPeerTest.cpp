/*
 * Runs the set-up calls of MDirectFlowSDK against the loopback proxy and token service of the
 * fixture, and checks both what the delegate receives and what the peers saw. A test starts a
 * call, runs the main loop with waitFor until a recorder or a peer's counter shows the expected
 * state, and only then reads the results. Unusable proxy settings are the exception, as they are
 * reported inside the call. The process object and the HTTP client's queue are shared between
 * calls, so waitIdle drains the queue where a late answer could spoil a count or the next case.
 */
#include "tests/carrier_peer/CarrierPeerFixture.h"

#include "carrier/MDirectFlowProcess.h"
#include "carrier/MDirectFlowSDK.h"
#include "core/KQDataStorage.h"
#include "net/HcHTTPRequest.h"
#include "net/HcHTTPRequestInternal.h"
#include "platform/foundation/Log.h"

namespace carriertest {
namespace {

using Process = MDirectFlowProcess;

class MDirectFlowMobileUnicomTest : public CarrierPeerFixture {};
class MDirectFlowTeleTest : public CarrierPeerFixture {};

TEST_F(MDirectFlowMobileUnicomTest, ProbeThroughTheProxyWithTheCardAndTheMixedCaseMethod) {
    fnd::LogCapture log;
    MDirectFlowSDK::initMobileUnicom("127.0.0.1", proxy->port(), "8986001234", recorder);
    ASSERT_TRUE(waitFor([&] { return recorder->mu.size() == 1; }));
    const auto& result = *recorder->mu[0];
    EXPECT_FALSE(result.failed()) << result.errorText();
    EXPECT_EQ(result.proxyIp, "127.0.0.1");
    EXPECT_EQ(result.proxyPort, proxy->port());
    // The card comes back with its prefix already on: "8986001234" goes in, "MToken1/8986001234"
    // comes out, the same text the proxy saw as the User-Agent.
    EXPECT_EQ(result.MCardNumer, "MToken1/8986001234");
    auto seen = proxy->stats();
    EXPECT_EQ(seen.requests, 1);
    // HTTP methods are case-sensitive, so the spelling is compared as the proxy received it: a
    // client that turned it into "GET" would fail here.
    EXPECT_EQ(seen.lastMethod, "Get");
    EXPECT_EQ(seen.lastTarget, kProbeUrl);
    EXPECT_EQ(seen.lastUserAgent, "MToken1/8986001234");
    // Finding the success message also shows that the capture was working, without which the
    // missing card below would prove nothing.
    EXPECT_TRUE(log.contains("代理设置成功!!!"));
    EXPECT_FALSE(log.contains("8986001234")) << "the card reached the log";
}

TEST_F(MDirectFlowMobileUnicomTest, ProxyFailuresAreReportedAsFailures) {
    struct Case {
        const char* name;
        carrierpeer::ProxyMode mode;
        bool closedPort;
        const char* errorHas; // in the error text; null: an error object of the HTTP layer
    };
    const Case cases[] = {
        { "502 page", carrierpeer::ProxyMode::BadGateway, false, "502 Bad Gateway" },
        { "403", carrierpeer::ProxyMode::Forbidden, false, "HTTP 403" },
        { "refused connection", carrierpeer::ProxyMode::Portal, true, nullptr },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        proxy->setMode(c.mode);
        // A receiver for each case keeps a late report of an earlier case out of this one's count.
        auto receiver = std::make_shared<Recorder>();
        // The refused connection needs a port where nobody listens. The proxy itself stays up, and
        // its mode plays no part in that case.
        int port = c.closedPort ? fwtest::closedLoopbackPort() : proxy->port();
        MDirectFlowSDK::initMobileUnicom("127.0.0.1", port, "8986001234", receiver);
        ASSERT_TRUE(waitFor([&] { return receiver->mu.size() == 1; }));
        // The wait above ends at the first report. Draining the queue gives a wrong second one the
        // time to arrive before the count is checked again.
        waitIdle();
        ASSERT_EQ(receiver->mu.size(), 1u);
        const auto& result = *receiver->mu[0];
        // This has to stop the case on failure, because the error is dereferenced below.
        ASSERT_TRUE(result.failed());
        EXPECT_TRUE(result.proxyIp.empty());
        EXPECT_TRUE(result.MCardNumer.empty());
        // The error holds either a text or an fnd::Error. An HTTP answer such as the 403 gives a
        // text to search, while a connection that never opened gives the error object.
        if (c.errorHas) {
            EXPECT_NE(result.errorText().find(c.errorHas), std::string::npos) << result.errorText();
        } else {
            EXPECT_TRUE(std::holds_alternative<fnd::Error>(*result.error));
        }
    }
}

TEST_F(MDirectFlowMobileUnicomTest, UnusableSettingsFailAtOnceWithoutTraffic) {
    struct Case {
        const char* host;
        // Must be 64 bits wide: 4294975376 is 2^32 + 8080, and a 32-bit field would turn that case
        // into the valid port 8080 before the call is even made.
        int64_t port;
        const char* card;
    };
    const Case cases[] = {
        { "127.0.0.1", 0, "1" },
        { "127.0.0.1", 65536, "1" },
        { "127.0.0.1", -8080, "1" },
        { "127.0.0.1", 4294975376, "1" }, // 8080 once cut to 32 bits: refused, not narrowed
        { "", 8080, "1" },
        { "127.0.0.1", 8080, "" },
    };
    for (const auto& c : cases) {
        auto receiver = std::make_shared<Recorder>();
        MDirectFlowSDK::initMobileUnicom(c.host, c.port, c.card, receiver);
        // Before the call returned, on this thread.
        ASSERT_EQ(receiver->mu.size(), 1u) << c.host << ":" << c.port << " " << c.card;
        EXPECT_EQ(receiver->mu[0]->errorText(), "设置代理失败");
        // The delegate is registered even when the set-up fails at once.
        EXPECT_EQ(Process::defaultMDirectFlowProcess()->muDelegate().lock(), receiver);
    }
    // Checked without draining the queue first, so a request merely started by one of the cases
    // would still show up here.
    EXPECT_EQ(HcHTTPRequest::sharedQueue()->operationCount(), 0u);
    EXPECT_EQ(proxy->stats().requests, 0);
}

TEST_F(MDirectFlowMobileUnicomTest, TwoSetUpsInFlightReportTheirOwnValuesToTheirOwnCaller) {
    auto second = std::make_shared<Recorder>();
    carrierpeer::ForwardProxy otherProxy({ 0, "", carrierpeer::ProxyMode::Portal, {} });
    ASSERT_TRUE(otherProxy.start());
    MDirectFlowSDK::initMobileUnicom("127.0.0.1", proxy->port(), "111", recorder);
    // The main loop has not run since the first call, so the first caller still waits for its
    // report. Both hosts reach loopback but differ as text, which lets a mixed-up proxyIp show.
    MDirectFlowSDK::initMobileUnicom("localhost", otherProxy.port(), "222", second);
    auto process = Process::defaultMDirectFlowProcess();
    // The shared process holds just the latest user agent and delegate. Each request therefore has
    // to carry its own values: if the first answer were reported from the process, "MToken1/222"
    // would go to the wrong caller.
    EXPECT_EQ(process->curUserAgent(), "MToken1/222");
    EXPECT_EQ(process->muDelegate().lock(), second);
    ASSERT_TRUE(waitFor([&] { return recorder->mu.size() == 1 && second->mu.size() == 1; }));
    EXPECT_EQ(recorder->mu[0]->proxyIp, "127.0.0.1");
    EXPECT_EQ(recorder->mu[0]->proxyPort, proxy->port());
    EXPECT_EQ(recorder->mu[0]->MCardNumer, "MToken1/111");
    EXPECT_EQ(second->mu[0]->proxyIp, "localhost");
    EXPECT_EQ(second->mu[0]->proxyPort, otherProxy.port());
    EXPECT_EQ(second->mu[0]->MCardNumer, "MToken1/222");
    waitIdle();
}

TEST_F(MDirectFlowMobileUnicomTest, AGoneDelegateIsNotCalled) {
    auto receiver = std::make_shared<Recorder>();
    MDirectFlowSDK::initMobileUnicom("127.0.0.1", proxy->port(), "111", receiver);
    std::weak_ptr<Recorder> watch = receiver;
    // Drops the test's own reference while the request is under way. The weak pointer then tells
    // whether anything else holds the receiver.
    receiver.reset();
    // With no receiver left to watch, the proxy's counter shows that the request got through.
    ASSERT_TRUE(waitFor([&] { return proxy->stats().requests == 1; }));
    waitIdle();
    // Holds only if neither the process nor the finished request kept a strong reference to its
    // delegate.
    EXPECT_TRUE(watch.expired());
}

TEST_F(MDirectFlowTeleTest, TheTokenServiceChecksTheSignedRequestAndGrants) {
    fnd::LogCapture log;
    MDirectFlowSDK::initTele(kAppKey, kSecret, kMobile, true, recorder);
    ASSERT_TRUE(waitFor([&] { return recorder->tele.size() == 1; }));
    auto seen = token->stats();
    EXPECT_EQ(seen.granted, 1) << seen.lastRefusal;
    EXPECT_EQ(seen.lastMobile, kMobile);
    const auto& result = *recorder->tele[0];
    EXPECT_TRUE(result.isGranted());
    EXPECT_EQ(result.port, "8081");
    EXPECT_EQ(result.msg, "success");
    // An empty token would fail this loop too, since searching for an empty string succeeds at
    // position 0.
    for (const auto& line : log.lines()) {
        EXPECT_EQ(line.find(result.token), std::string::npos) << "the token reached the log: " << line;
        EXPECT_EQ(line.find(kSecret), std::string::npos) << "the secret reached the log: " << line;
    }
}

TEST_F(MDirectFlowTeleTest, TheFlagChoosesHostNameOrNumericAddress) {
    // The token service listens only where the flag's setting points.
    std::string closed = "127.0.0.1:" + std::to_string(fwtest::closedLoopbackPort());
    std::string live = "127.0.0.1:" + std::to_string(token->port());
    // In each round the setting that must not be used points at a closed port, so the arrival of a
    // result is proof enough: true has to read the host setting, false the address setting.
    for (bool isDis : { true, false }) {
        SCOPED_TRACE(isDis ? "host name" : "address");
        KQDataStorage::saveInfo(isDis ? live : closed, Process::kTokenHostSetting);
        KQDataStorage::saveInfo(isDis ? closed : live, Process::kTokenAddressSetting);
        auto receiver = std::make_shared<Recorder>();
        MDirectFlowSDK::initTele(kAppKey, kSecret, kMobile, isDis, receiver);
        ASSERT_TRUE(waitFor([&] { return receiver->tele.size() == 1; }));
    }
    // Without a port of its own: the host name on the default port, the address on 8080.
    KQDataStorage::saveInfo("tok.example", Process::kTokenHostSetting);
    KQDataStorage::saveInfo("10.1.2.3", Process::kTokenAddressSetting);
    EXPECT_EQ(Process::teleTokenUrl(true), "http://tok.example/api/server/getToken.do");
    EXPECT_EQ(Process::teleTokenUrl(false), "http://10.1.2.3:8080/api/server/getToken.do");
    KQDataStorage::saveInfo("", Process::kTokenHostSetting);
    KQDataStorage::saveInfo("", Process::kTokenAddressSetting);
    EXPECT_EQ(Process::teleTokenUrl(true), "http://token.example.com/api/server/getToken.do");
    EXPECT_EQ(Process::teleTokenUrl(false), "http://192.0.2.1:8080/api/server/getToken.do");
}

TEST_F(MDirectFlowTeleTest, FailedAnswersAreNotDeliveredButRefusalsAre) {
    struct Case {
        const char* name;
        carrierpeer::TokenMode mode;
        // Whether the delegate is called at all. A refusal is a valid answer of the service and is
        // passed on; the other cases end without a call.
        bool delivered;
    };
    const Case cases[] = {
        { "500", carrierpeer::TokenMode::ServerError, false },
        { "no JSON", carrierpeer::TokenMode::NotJson, false },
        { "no answer", carrierpeer::TokenMode::Silent, false },
        { "refusal", carrierpeer::TokenMode::Refuse, true },
    };
    // The service's counter runs on across the cases, so the expected value grows by one with
    // each.
    int requests = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        token->setMode(c.mode);
        auto receiver = std::make_shared<Recorder>();
        MDirectFlowSDK::initTele(kAppKey, kSecret, kMobile, true, receiver);
        ++requests;
        // Waits on the service and not on the receiver, which in three of the four cases hears
        // nothing.
        ASSERT_TRUE(waitFor([&] { return token->stats().requests == requests; }));
        if (c.mode == carrierpeer::TokenMode::Silent) {
            // Once the client has counted the form as sent, the last it heard of the service,
            // its clock moves past the time-out: half as long again, as for a body that may
            // still wait in the first upload buffer. However slowly a busy machine sends it,
            // the silence after it is what times out.
            auto running = HcHTTPRequest::sharedQueue()->operations();
            // The previous case left the queue idle, so the one operation in it is this case's
            // request.
            ASSERT_EQ(running.size(), 1u);
            auto request = std::dynamic_pointer_cast<HcHTTPRequest>(running.front());
            ASSERT_TRUE(request);
            ASSERT_TRUE(waitFor([&] { return request->totalBytesSent() == request->postLength(); }));
            hcShiftClockForTesting(1.5 * fwtest::kWatchdogSeconds + 1);
        }
        // For the silent service this returns once the shifted clock has made the request time
        // out; the other answers end it by themselves.
        waitIdle();
        ASSERT_EQ(receiver->tele.size(), c.delivered ? 1u : 0u);
        if (c.delivered) {
            EXPECT_FALSE(receiver->tele[0]->isGranted());
            EXPECT_EQ(receiver->tele[0]->result, 1001);
        }
    }
    // A wrong secret is refused by the service and that refusal is delivered.
    token->setMode(carrierpeer::TokenMode::Grant);
    // The loop used receivers of its own, so the recorder is still empty and its first entry
    // belongs to this request.
    MDirectFlowSDK::initTele(kAppKey, "another secret", kMobile, true, recorder);
    ASSERT_TRUE(waitFor([&] { return recorder->tele.size() == 1; }));
    EXPECT_EQ(token->stats().lastRefusal, "sign");
    EXPECT_FALSE(recorder->tele[0]->isGranted());
}

// Without a secret the call neither sends nor reports anything, unlike the proxy set-up, which
// reports unusable settings as a failure. The queue is drained first so that a late request or
// report would be noticed.
TEST_F(MDirectFlowTeleTest, NoSecretNoRequest) {
    MDirectFlowSDK::initTele(kAppKey, "", kMobile, true, recorder);
    waitIdle();
    EXPECT_EQ(token->stats().requests, 0);
    EXPECT_TRUE(recorder->tele.empty());
}

} // namespace
} // namespace carriertest
