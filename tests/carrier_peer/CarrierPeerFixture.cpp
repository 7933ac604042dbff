#include "tests/carrier_peer/CarrierPeerFixture.h"

#include "carrier/MDirectFlowProcess.h"
#include "core/KQDataStorage.h"
#include "net/HcHTTPRequest.h"

namespace carriertest {

namespace {

// The peers wait for a request's bytes, and for the client to take an answer's, as long
// as the watchdog: a busy machine can keep the client from either for longer than their
// own few seconds, and the connection would be closed under it.
void waitAsLongAsTheWatchdog(tools::HttpLimits& limits) {
    limits.readTimeoutSeconds = fwtest::kWatchdogSeconds;
    limits.writeTimeoutSeconds = fwtest::kWatchdogSeconds;
    limits.keepAliveTimeoutSeconds = fwtest::kWatchdogSeconds;
}

} // namespace

void CarrierPeerFixture::SetUp() {
    // The component's requests wait for the peers as long as the watchdog does, not for
    // the client's own ten seconds of real time.
    savedTimeOut = HcHTTPRequest::defaultTimeOutSeconds();
    HcHTTPRequest::setDefaultTimeOutSeconds(fwtest::kWatchdogSeconds);
    auto sink = [this](const std::string& line) {
        std::lock_guard lock(peerLogMutex);
        peerLog.push_back(line);
    };
    carrierpeer::ForwardProxyOptions proxyOptions;
    proxyOptions.log = sink;
    waitAsLongAsTheWatchdog(proxyOptions.http);
    proxy = std::make_unique<carrierpeer::ForwardProxy>(proxyOptions);
    ASSERT_TRUE(proxy->start());
    carrierpeer::TokenServiceOptions options;
    options.appKey = kAppKey;
    options.secret = kSecret;
    options.appSign = kAppSign;
    options.proxyPort = "8081";
    options.silentSeconds = 10 * fwtest::kWatchdogSeconds; // until the client gives up, or the service stops
    options.log = sink;
    waitAsLongAsTheWatchdog(options.http);
    token = std::make_unique<carrierpeer::TokenService>(options);
    ASSERT_TRUE(token->start());
    std::string tokenAddress = "127.0.0.1:" + std::to_string(token->port());
    KQDataStorage::saveInfo(kProbeUrl, MDirectFlowProcess::kProbeUrlSetting);
    KQDataStorage::saveInfo(tokenAddress, MDirectFlowProcess::kTokenHostSetting);
    KQDataStorage::saveInfo(tokenAddress, MDirectFlowProcess::kTokenAddressSetting);
    KQDataStorage::saveInfo(kAppSign, MDirectFlowProcess::kAppSignSetting);
}

void CarrierPeerFixture::TearDown() {
    waitIdle();
    token.reset();
    proxy.reset();
    HcHTTPRequest::setDefaultTimeOutSeconds(savedTimeOut);
}

void CarrierPeerFixture::waitIdle() {
    auto queue = HcHTTPRequest::sharedQueue();
    // An answer delivered by the flush may start a request that finishes at once, its own
    // answer then waiting behind the flush: idle is two quiet rounds in a row.
    int quietRounds = 0;
    for (int round = 0; round < 40 && quietRounds < 2; ++round) {
        EXPECT_TRUE(fwtest::runMainUntil([&] { return queue->operationCount() == 0; })) << "requests still running";
        fwtest::flushMain();
        quietRounds = queue->operationCount() == 0 ? quietRounds + 1 : 0;
    }
    EXPECT_EQ(quietRounds, 2) << "requests still running";
}

} // namespace carriertest
