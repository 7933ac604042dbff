#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/Result.h"
#include "storage/CsModels.h"

// The settings a client is built with.
class CsClientConfiguration {
    CS_PROPERTY(uint32_t, maxRetryCount, MaxRetryCount, 3)
    CS_PROPERTY(bool, enableBackgroundTransmitService, EnableBackgroundTransmitService, false)
    CS_PROPERTY(std::string, backgroundSesseionIdentifier, BackgroundSesseionIdentifier,
                "cn.flowcloud.cs.backgroundsession")
    CS_PROPERTY(double, timeoutIntervalForRequest, TimeoutIntervalForRequest, 15)
    CS_PROPERTY(double, timeoutIntervalForResource, TimeoutIntervalForResource, 604800)
    CS_PROPERTY(CsText, proxyHost, ProxyHost)
    CS_PROPERTY(std::optional<int>, proxyPort, ProxyPort)
};

// The networking's copy of the settings; starts empty (no retries, no time-outs).
class CsNetworkingConfiguration {
public:
    bool hasProxy() const { return m_proxyHost.has_value() && m_proxyPort.has_value(); }

    CS_PROPERTY(uint32_t, maxRetryCount, MaxRetryCount, 0)
    CS_PROPERTY(bool, enableBackgroundTransmitService, EnableBackgroundTransmitService, false)
    CS_PROPERTY(std::string, backgroundSessionIdentifier, BackgroundSessionIdentifier)
    CS_PROPERTY(double, timeoutIntervalForRequest, TimeoutIntervalForRequest, 0)
    CS_PROPERTY(double, timeoutIntervalForResource, TimeoutIntervalForResource, 0)
    CS_PROPERTY(CsText, proxyHost, ProxyHost)
    CS_PROPERTY(std::optional<int>, proxyPort, ProxyPort)
};

// A temporary credential.
class CsFederationToken {
public:
    int64_t expirationTimeInMilliSecond() const { return m_expirationMs.load(); }
    void setExpirationTimeInMilliSecond(int64_t milliseconds) { m_expirationMs = milliseconds; }
    CsText expirationTimeInGMTFormat() const;
    void setExpirationTimeInGMTFormat(CsText text);
    // "<CsFederationToken: expiration=<ms>>": no key id, secret or token.
    std::string description() const;

    CS_PROPERTY(CsText, tAccessKey, TAccessKey)
    CS_PROPERTY(CsText, tSecretKey, TSecretKey)
    CS_PROPERTY(CsText, tToken, TToken)

private:
    std::atomic<int64_t> m_expirationMs { 0 };
    mutable std::mutex m_mutex; // guards m_expirationText
    CsText m_expirationText;
};

// Turns a string to sign into the value of the Authorization header.
class CsCredentialProvider {
public:
    virtual ~CsCredentialProvider() = default;
    virtual fnd::Result<std::string> sign(const std::string& content) = 0;
};

class CsPlainTextAKSKPairCredentialProvider : public CsCredentialProvider {
public:
    CsPlainTextAKSKPairCredentialProvider(CsText accessKey, CsText secretKey)
        : m_accessKey(std::move(accessKey)), m_secretKey(std::move(secretKey)) {}
    fnd::Result<std::string> sign(const std::string& content) override;

    CS_PROPERTY(CsText, accessKey, AccessKey)
    CS_PROPERTY(CsText, secretKey, SecretKey)
};

// The caller's function gives the whole Authorization value, or fills the error.
using CsSignContentFunction = std::function<std::optional<std::string>(const std::string&, std::optional<fnd::Error>&)>;

class CsCustomSignerCredentialProvider : public CsCredentialProvider {
public:
    explicit CsCustomSignerCredentialProvider(CsSignContentFunction signContent)
        : m_signContent(std::move(signContent)) {}
    fnd::Result<std::string> sign(const std::string& content) override;

private:
    std::mutex m_mutex; // held around the caller's function
    CsSignContentFunction m_signContent;
};

using CsFederationTokenGetter = std::function<std::shared_ptr<CsFederationToken>()>;

// Signs with a temporary credential that a caller's getter supplies, cached until it is
// within 15 s of expiry.
class CsFederationCredentialProvider : public CsCredentialProvider {
public:
    explicit CsFederationCredentialProvider(CsFederationTokenGetter getter)
        : m_federationTokenGetter(std::move(getter)) {}
    fnd::Result<std::string> sign(const std::string& content) override;
    fnd::Result<std::shared_ptr<CsFederationToken>> getToken();
    // The process-wide count of token fetches.
    uint64_t currentTagNumber();

private:
    void fetch();

    std::mutex m_mutex; // guards the cache and serialises getToken()
    CsFederationTokenGetter m_federationTokenGetter;
    std::shared_ptr<CsFederationToken> m_cachedToken;
};

// The skew-corrected clock: one process-wide skew, local time minus service time.
void cs_setClockSkew(double seconds);
double cs_clockSkew();
// Seconds since 1970, corrected by the skew.
double cs_clockSkewFixedDate();
// "EEE, dd MMM yyyy HH:mm:ss z" in GMT, English names.
std::optional<double> cs_dateFromString(const std::string& text);
std::string cs_asStringValue(double date);
