#include "carrier/MDirectFlowProcess.h"

#include "carrier/codec/FGAPIUtil_dd.h"
#include "carrier/codec/FGEncryptorXXTEA_dd.h"

#include "core/KQDataStorage.h"
#include "net/HcFormDataRequest.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UrlEscape.h"

#include <algorithm>
#include <any>
#include <cctype>
#include <mutex>

// Design notes:
//  1. Every entry call starts one independent exchange. What an exchange answers from (the
//     probed host, port and User-Agent) and whom it answers (the caller's delegate) travel
//     with its own request, so two set-ups in flight each report their own values to
//     their own caller. The cur... fields and the delegate slot only mirror the most
//     recent call.
//  2. A China Mobile or China Unicom exchange ends in exactly one initMobileUnicomResult:
//     unusable settings at once, inside the entry call; a probe answer or an HTTP failure
//     later, on the main thread. A China Telecom exchange ends in one initTeleResult for
//     a 2xx answer holding a JSON object, else in a log line only.
//  3. The probe counts as set up only on a 2xx answer that is no "502 Bad Gateway" page:
//     a proxy that refuses (403, 407), fails (5xx) or rejects the method token has not
//     shown that it carries the subscriber's traffic.
//  4. Nothing secret reaches the log: not the secret, the card, the token answer's body
//     (it holds the token) nor the signed fields.
namespace {

constexpr const char* kExchangeKey = "MDirectFlowExchange";

// What one exchange answers from and to.
struct Exchange {
    std::string proxyIp;
    int32_t proxyPort { 0 };
    std::string userAgent;
    std::weak_ptr<MUTDelegate> delegate;
};

std::shared_ptr<Exchange> exchangeOf(const HcRequestPtr& request) {
    auto info = request->userInfo();
    auto found = info.find(kExchangeKey);
    if (found == info.end()) {
        return nullptr;
    }
    const auto* exchange = std::any_cast<std::shared_ptr<Exchange>>(&found->second);
    return exchange ? *exchange : nullptr;
}

std::string setting(const char* key, const char* fallback) {
    auto value = KQDataStorage::readInfo(key);
    return value && !value->empty() ? *value : fallback;
}

bool isSuccessStatus(int status) {
    return status >= 200 && status < 300;
}

// The answer body as text: decoded by its charset, else its bytes as they are.
std::string bodyText(const HcHTTPRequest& request) {
    if (auto text = request.responseString()) {
        return *text;
    }
    auto data = request.responseData();
    return data ? fnd::stringFromData(*data) : std::string();
}

std::string statusText(const HcHTTPRequest& request) {
    std::string text = fnd::stringFormat("HTTP %d", request.responseStatusCode());
    if (auto message = request.responseStatusMessage(); message && !message->empty()) {
        text += " " + *message;
    }
    return text;
}

} // namespace

std::shared_ptr<MDirectFlowProcess> MDirectFlowProcess::defaultMDirectFlowProcess() {
    static std::once_flag once;
    static std::shared_ptr<MDirectFlowProcess> shared;
    std::call_once(once, [] { shared = std::make_shared<MDirectFlowProcess>(); });
    return shared;
}

// ---- China Mobile and China Unicom ---------------------------------------------------------

void MDirectFlowProcess::initMobileUnicom(const std::string& proxyIp, int64_t proxyPort, const std::string& cardNumber,
                                          const std::weak_ptr<MUTDelegate>& delegate) {
    m_muDelegate = delegate;
    // NOTE: a port outside 1 to 65535 would be cut to another port when narrowed; it is
    // refused like port 0.
    if (proxyIp.empty() || proxyPort < 1 || proxyPort > 65535 || cardNumber.empty()) {
        reportMobileUnicom(delegate, MUProxyResult::initWithDic(fnd::Json { { "error", kSetupFailedText } }));
        return;
    }
    beginProxyHttp_MU(proxyIp, static_cast<int32_t>(proxyPort), cardNumber);
}

void MDirectFlowProcess::beginProxyHttp_MU(const std::string& proxyIp, int32_t proxyPort,
                                           const std::string& cardNumber) {
    auto exchange = std::make_shared<Exchange>();
    exchange->proxyIp = proxyIp;
    exchange->proxyPort = proxyPort;
    exchange->userAgent = "MToken1/" + cardNumber;
    exchange->delegate = m_muDelegate;
    m_curProxyIp = exchange->proxyIp;
    m_curProxyPort = exchange->proxyPort;
    m_curUserAgent = exchange->userAgent;

    auto request = HcFormDataRequest::requestWithURL(fnd::Url::parse(setting(kProbeUrlSetting, kDefaultProbeUrl)));
    request->setProxyHost(proxyIp);
    request->setProxyPort(proxyPort);
    request->setUserAgentString(exchange->userAgent);
    // The carrier's proxy is checked with this exact token, not "GET".
    request->setRequestMethod("Get");
    request->setUserInfo({ { kExchangeKey, exchange } });
    request->setDelegate(shared_from_this());
    request->setDidFinishSelector(&MDirectFlowProcess::beginProxyFinished_MU);
    request->setDidFailSelector(&MDirectFlowProcess::beginPorxyFailed_MU);
    request->startAsynchronous();
}

void MDirectFlowProcess::beginProxyFinished_MU(const HcRequestPtr& request) {
    auto exchange = exchangeOf(request);
    if (!exchange) {
        return;
    }
    std::string body = bodyText(*request);
    std::shared_ptr<MUProxyResult> result;
    if (body.find("502 Bad Gateway") != std::string::npos) {
        result = MUProxyResult::initWithDic(fnd::Json { { "error", body } });
    } else if (!isSuccessStatus(request->responseStatusCode())) {
        result = MUProxyResult::initWithDic(fnd::Json { { "error", statusText(*request) } });
    } else {
        fnd::debugLog("代理设置成功!!!");
        result = MUProxyResult::initWithDic(fnd::Json { { "proxyIp", exchange->proxyIp },
                                                        { "proxyPort", fnd::stringFormat("%d", exchange->proxyPort) },
                                                        { "MCardNumer", exchange->userAgent } });
    }
    reportMobileUnicom(exchange->delegate, result);
}

void MDirectFlowProcess::beginPorxyFailed_MU(const HcRequestPtr& request) {
    auto exchange = exchangeOf(request);
    if (!exchange) {
        return;
    }
    auto result = std::make_shared<MUProxyResult>();
    result->error = request->error().value_or(fnd::Error::make("MDirectFlow", 0, "the proxy check failed"));
    reportMobileUnicom(exchange->delegate, result);
}

void MDirectFlowProcess::reportMobileUnicom(const std::weak_ptr<MUTDelegate>& delegate,
                                            const std::shared_ptr<MUProxyResult>& result) {
    if (auto receiver = delegate.lock()) {
        receiver->initMobileUnicomResult(result);
    }
}

// ---- China Telecom ---------------------------------------------------------------------------

void MDirectFlowProcess::initTele(const std::string& appKey, const std::string& secret, const std::string& mobileNumber,
                                  bool isDis, const std::weak_ptr<MUTDelegate>& delegate) {
    m_muDelegate = delegate;
    beginProxyHttp_Tele(appKey, secret, mobileNumber, isDis);
}

std::optional<MDirectFlowProcess::Fields> MDirectFlowProcess::teleTokenFields(const std::string& appKey,
                                                                              const std::string& secret,
                                                                              const std::string& mobileNumber,
                                                                              const std::string& appSign) {
    // NOTE: the values are escaped, so an "&" or "=" in the key or the number cannot add
    // parameters of its own; the usual values (letters, digits, dots) stay as they are.
    std::string parameters = fnd::formUrlEncode(
        { { "clientId", appKey }, { "mobile", mobileNumber }, { "proxyType", "1" }, { "appSign", appSign } });
    auto paras = FGEncryptorXXTEA_dd::fg_XXTEAEncryptStr(parameters, secret);
    if (!paras) {
        return std::nullopt;
    }
    std::string signedText;
    signedText.reserve(appKey.size() + 9 + paras->size());
    signedText.append(appKey).append("2").append("json").append("v1.0").append(*paras);
    std::string sign = FGAPIUtil_dd::fg_hmac_sha1(signedText, secret);
    std::transform(sign.begin(), sign.end(), sign.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return Fields { { "appId", appKey },   { "clientType", "2" }, { "format", "json" },
                    { "version", "v1.0" }, { "paras", *paras },   { "sign", sign } };
}

std::string MDirectFlowProcess::teleTokenUrl(bool isDis) {
    if (isDis) {
        return "http://" + setting(kTokenHostSetting, kDefaultTokenHost) + kTokenPath;
    }
    std::string address = setting(kTokenAddressSetting, kDefaultTokenAddress);
    if (address.find(':') == std::string::npos) {
        address += ":8080";
    }
    return "http://" + address + kTokenPath;
}

void MDirectFlowProcess::beginProxyHttp_Tele(const std::string& appKey, const std::string& secret,
                                             const std::string& mobileNumber, bool isDis) {
    auto fields = teleTokenFields(appKey, secret, mobileNumber, setting(kAppSignSetting, kDefaultAppSign));
    if (!fields) {
        // Without a secret nothing can be encrypted or signed; the server would only refuse.
        fnd::log("directed flow: no carrier secret, no token request");
        return;
    }
    auto exchange = std::make_shared<Exchange>();
    exchange->delegate = m_muDelegate;
    auto request = HcFormDataRequest::requestWithURL(fnd::Url::parse(teleTokenUrl(isDis)));
    request->setShouldAttemptPersistentConnection(false);
    request->setRequestMethod("POST");
    for (const auto& [name, value] : *fields) {
        bool derived = name == "paras" || name == "sign";
        request->setPostValue(value, name, derived ? HcFieldLogging::Secret : HcFieldLogging::Plain);
    }
    request->setUserInfo({ { kExchangeKey, exchange } });
    request->setDelegate(shared_from_this());
    request->setDidFinishSelector(&MDirectFlowProcess::proxyInitFinished);
    request->setDidFailSelector(&MDirectFlowProcess::proxyInitFailed);
    request->startAsynchronous();
}

void MDirectFlowProcess::proxyInitFinished(const HcRequestPtr& request) {
    auto exchange = exchangeOf(request);
    if (!exchange) {
        return;
    }
    // NOTE: a failed answer is no answer: a 5xx page or a body that is no JSON object
    // would otherwise arrive as an empty result that the receiver stores as its token.
    if (!isSuccessStatus(request->responseStatusCode())) {
        fnd::logf("directed flow: token server answered %s", statusText(*request).c_str());
        return;
    }
    auto data = request->responseData();
    auto parsed = fnd::parseJson(data ? fnd::stringFromData(*data) : std::string());
    if (!parsed || !parsed->is_object()) {
        fnd::log("directed flow: the token answer is no JSON object");
        return;
    }
    auto result = TeleProxyResult::initWithDic(*parsed);
    fnd::debugLogf("directed flow: token answer, result %lld", static_cast<long long>(result->result));
    if (auto receiver = exchange->delegate.lock()) {
        receiver->initTeleResult(result);
    }
}

void MDirectFlowProcess::proxyInitFailed(const HcRequestPtr& request) {
    auto error = request->error();
    fnd::logf("directed flow: token request failed: %s", error ? error->localizedDescription.c_str() : "");
}
