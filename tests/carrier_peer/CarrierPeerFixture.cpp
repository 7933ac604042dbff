#include "tests/carrier_peer/CarrierPeerFixture.h"

#include "carrier/MDirectFlowProcess.h"
#include "core/KQDataStorage.h"
#include "net/HcHTTPRequest.h"

namespace carriertest {

void CarrierPeerFixture::SetUp() {
    auto sink = [this](const std::string& line) {
        std::lock_guard lock(peerLogMutex);
        peerLog.push_back(line);
    };
    carrierpeer::ForwardProxyOptions proxyOptions;
    proxyOptions.log = sink;
    proxy = std::make_unique<carrierpeer::ForwardProxy>(proxyOptions);
    ASSERT_TRUE(proxy->start());
    carrierpeer::TokenServiceOptions options;
    options.appKey = kAppKey;
    options.secret = kSecret;
    options.appSign = kAppSign;
    options.proxyPort = "8081";
    options.silentSeconds = 5;
    options.log = sink;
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
