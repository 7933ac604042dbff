#pragma once

#include "carrier/MUTDelegate.h"

#include "net/HcHTTPRequestDelegate.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The worker behind MDirectFlowSDK: the China Mobile and China Unicom proxy probe and the
// China Telecom token request. One shared instance; main thread only (the HTTP client
// reports there). See MDirectFlowProcess.cpp for the design notes.
class MDirectFlowProcess : public HcHTTPRequestDelegate, public std::enable_shared_from_this<MDirectFlowProcess> {
public:
    // Settings (defaults store keys) with their defaults. The probe target is the plain
    // HTTP home page of a public portal; the token server is reached by host name on port
    // 80 or by numeric address on port 8080, unless the setting names a port ("host:port").
    static constexpr const char* kProbeUrlSetting = "carrierProbeUrl";
    static constexpr const char* kDefaultProbeUrl = "http://www.example.com";
    static constexpr const char* kTokenHostSetting = "carrierTokenHost";
    static constexpr const char* kDefaultTokenHost = "token.example.com";
    static constexpr const char* kTokenAddressSetting = "carrierTokenAddress";
    static constexpr const char* kDefaultTokenAddress = "192.0.2.1";
    // The application identifier the token server knows the client by (24 characters).
    static constexpr const char* kAppSignSetting = "carrierAppSign";
    static constexpr const char* kDefaultAppSign = "com.example.flowwallet.a";
    static constexpr const char* kTokenPath = "/api/server/getToken.do";
    // The one failure text of a set-up with unusable settings.
    static constexpr const char* kSetupFailedText = "设置代理失败";

    // Created on first use, once, also when first used from several threads at once.
    static std::shared_ptr<MDirectFlowProcess> defaultMDirectFlowProcess();

    // ---- China Mobile and China Unicom ----------------------------------------------------
    // Stores the delegate, then checks host, port (1 to 65535) and card: unusable ones
    // are reported at once, before this returns; otherwise the probe starts.
    void initMobileUnicom(const std::string& proxyIp, int64_t proxyPort, const std::string& cardNumber,
                          const std::weak_ptr<MUTDelegate>& delegate);
    // Fetches the probe target through the proxy with the "MToken1/" + card User-Agent.
    void beginProxyHttp_MU(const std::string& proxyIp, int32_t proxyPort, const std::string& cardNumber);
    // The proxy answered: a 2xx answer that is no "502 Bad Gateway" page is success.
    void beginProxyFinished_MU(const HcRequestPtr& request);
    // The exchange failed at the HTTP layer.
    void beginPorxyFailed_MU(const HcRequestPtr& request);

    // ---- China Telecom --------------------------------------------------------------------
    void initTele(const std::string& appKey, const std::string& secret, const std::string& mobileNumber, bool isDis,
                  const std::weak_ptr<MUTDelegate>& delegate);
    void beginProxyHttp_Tele(const std::string& appKey, const std::string& secret, const std::string& mobileNumber,
                             bool isDis);
    // A 2xx answer holding a JSON object reaches the delegate; any other answer is logged.
    void proxyInitFinished(const HcRequestPtr& request);
    void proxyInitFailed(const HcRequestPtr& request);

    // The form fields of a token request, in their order: appId, clientType, format,
    // version, paras (the XXTEA of the parameter text under the secret, lower-case hex),
    // sign (HMAC-SHA1 under the secret, upper-case hex). Nothing without a secret.
    using Fields = std::vector<std::pair<std::string, std::string>>;
    static std::optional<Fields> teleTokenFields(const std::string& appKey, const std::string& secret,
                                                 const std::string& mobileNumber, const std::string& appSign);
    // The token server's URL for the flag, from the settings.
    static std::string teleTokenUrl(bool isDis);

    // ---- Accessors ------------------------------------------------------------------------
    // The most recent probe and the most recent caller of either set-up. Each exchange
    // answers from its own values and to its own caller, not from these.
    const std::string& curProxyIp() const { return m_curProxyIp; }
    int32_t curProxyPort() const { return m_curProxyPort; }
    const std::string& curUserAgent() const { return m_curUserAgent; }
    std::weak_ptr<MUTDelegate> muDelegate() const { return m_muDelegate; }
    void setMuDelegate(std::weak_ptr<MUTDelegate> delegate) { m_muDelegate = std::move(delegate); }

    MDirectFlowProcess() = default;

private:
    void reportMobileUnicom(const std::weak_ptr<MUTDelegate>& delegate, const std::shared_ptr<MUProxyResult>& result);

    std::string m_curProxyIp;
    int32_t m_curProxyPort { 0 };
    std::string m_curUserAgent;
    std::weak_ptr<MUTDelegate> m_muDelegate;
};
