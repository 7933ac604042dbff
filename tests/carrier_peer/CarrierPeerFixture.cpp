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
    proxy = std::make_unique<carrierpeer::ForwardProxy>(carrierpeer::ForwardProxyOptions { 0, "", {}, sink });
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
    EXPECT_TRUE(fwtest::runMainUntil([&] { return queue->operationCount() == 0; }, 15)) << "requests still running";
    fwtest::flushMain();
}

} // namespace carriertest
