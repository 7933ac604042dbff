#pragma once

#include "carrier/MUTDelegate.h"
#include "tools/carrierpeer/CarrierPeer.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace carriertest {

inline constexpr const char* kAppKey = "K";
inline constexpr const char* kSecret = "dx-Key-42";
inline constexpr const char* kAppSign = "com.example.app.abcdefgh";
inline constexpr const char* kMobile = "13800000000";
inline constexpr const char* kProbeUrl = "http://portal.test/";

// Keeps every result it is handed.
class Recorder : public MUTDelegate {
public:
    void initMobileUnicomResult(const std::shared_ptr<MUProxyResult>& result) override { mu.push_back(result); }
    void initTeleResult(const std::shared_ptr<TeleProxyResult>& result) override { tele.push_back(result); }

    std::vector<std::shared_ptr<MUProxyResult>> mu;
    std::vector<std::shared_ptr<TeleProxyResult>> tele;
};

// The stand-in carrier peer on loopback, and the settings that point the component at it:
// the probe target (answered by the proxy itself), the token server by host name and by
// address, and the application identifier the token service expects.
class CarrierPeerFixture : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs the main loop until every request of the HTTP client has ended and reported.
    void waitIdle();
    bool waitFor(const std::function<bool()>& condition) { return fwtest::runMainUntil(condition); }

    std::unique_ptr<carrierpeer::TokenService> token;
    std::unique_ptr<carrierpeer::ForwardProxy> proxy;
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    std::vector<std::string> peerLog; // guarded by peerLogMutex
    std::mutex peerLogMutex;

private:
    double savedTimeOut { 0 }; // the client's default time-out, given back after the test
};

} // namespace carriertest
