// Credential providers and the skew-corrected clock.
//
// Design notes:
//  1. A federation provider caches one token. getToken() (under the provider's lock)
//     fetches when nothing is cached, turns an expiry text into milliseconds once, and,
//     when the cached token has less than 15 s left, fetches again; a token fetched since
//     the last extension that is already that close to expiry (a getter that gives no
//     usable expiry) is kept for 45 s more instead, so a getter is asked at most once per
//     call and about once per 45 s.
//  2. The fetch counter is process-wide; the signer compares it before and after signing
//     to notice that the token changed under it.
#include "storage/CsCredential.h"

#include <algorithm>
#include <cmath>

#include "platform/foundation/Clock.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/TimeZone.h"
#include "storage/CsLog.h"
#include "storage/CsTask.h"
#include "storage/CsUtil.h"

namespace {

constexpr double kRefreshMarginSeconds = 15.0;
constexpr int64_t kExtensionMs = 45000;

std::atomic<bool> s_justFetched { false };
std::atomic<uint64_t> s_tagNumber { 0 };

std::mutex s_skewMutex;
double s_skewSeconds = 0;

fnd::Result<std::string> signWithKeyPair(const std::string& keyId, const std::string& secret,
                                         const std::string& content) {
    return "CS " + keyId + ":" + CsUtil::calBase64Sha1WithData(content, secret);
}

} // namespace

// ---- Clock

void cs_setClockSkew(double seconds) {
    std::lock_guard lock(s_skewMutex);
    s_skewSeconds = seconds;
}

double cs_clockSkew() {
    std::lock_guard lock(s_skewMutex);
    return s_skewSeconds;
}

double cs_clockSkewFixedDate() {
    return fnd::now() - cs_clockSkew();
}

std::optional<double> cs_dateFromString(const std::string& text) {
    static const fnd::DateFormatter formatter("EEE, dd MMM yyyy HH:mm:ss z", fnd::TimeZone::utc());
    return formatter.date(text);
}

std::string cs_asStringValue(double date) {
    static const fnd::DateFormatter formatter("EEE, dd MMM yyyy HH:mm:ss z", fnd::TimeZone::utc());
    // Every request formats the current time, which changes its text once a second.
    thread_local double lastSecond = -1;
    thread_local std::string lastText;
    double second = std::floor(date);
    if (second != lastSecond) {
        lastText = formatter.string(second);
        lastSecond = second;
    }
    return lastText;
}

// ---- Token

CsText CsFederationToken::expirationTimeInGMTFormat() const {
    std::lock_guard lock(m_mutex);
    return m_expirationText;
}

void CsFederationToken::setExpirationTimeInGMTFormat(CsText text) {
    std::lock_guard lock(m_mutex);
    m_expirationText = std::move(text);
}

std::string CsFederationToken::description() const {
    // Neither the key id, the secret nor the security token: the text goes to logs.
    return "<CsFederationToken: expiration=" + std::to_string(expirationTimeInMilliSecond()) + ">";
}

// ---- Providers

fnd::Result<std::string> CsPlainTextAKSKPairCredentialProvider::sign(const std::string& content) {
    if (!m_accessKey || !m_secretKey) {
        return csClientError(CsClientErrorCode::SignFailed, "accessKey or secretKey can't be null");
    }
    return signWithKeyPair(*m_accessKey, *m_secretKey, content);
}

fnd::Result<std::string> CsCustomSignerCredentialProvider::sign(const std::string& content) {
    std::lock_guard lock(m_mutex);
    std::optional<fnd::Error> error;
    auto value = m_signContent ? m_signContent(content, error) : std::nullopt;
    if (error) {
        fnd::Error copied = fnd::Error::make(kCsClientErrorDomain, static_cast<int64_t>(CsClientErrorCode::SignFailed),
                                             error->localizedDescription);
        copied.userInfo = error->userInfo;
        return copied;
    }
    if (!value) {
        // An absent header value cannot enter the request: the attempt fails as an exception.
        throw CsException("InvalidArgumentException", "the custom signer returned no signature");
    }
    return *value;
}

void CsFederationCredentialProvider::fetch() {
    m_cachedToken = m_federationTokenGetter ? m_federationTokenGetter() : nullptr;
    s_justFetched = true;
    s_tagNumber.fetch_add(1);
}

fnd::Result<std::shared_ptr<CsFederationToken>> CsFederationCredentialProvider::getToken() {
    std::lock_guard lock(m_mutex);
    if (!m_cachedToken) {
        fetch();
    }
    if (m_cachedToken) {
        if (auto text = m_cachedToken->expirationTimeInGMTFormat()) {
            static const fnd::DateFormatter parser("yyyy-MM-dd'T'HH:mm:ssZ", fnd::TimeZone::device());
            auto date = parser.date(*text);
            m_cachedToken->setExpirationTimeInMilliSecond(date ? static_cast<int64_t>(*date * 1000) : 0);
            m_cachedToken->setExpirationTimeInGMTFormat(std::nullopt);
            csLogf(CsLogColour::Debug, "Transform GMT date to expirationTimeInMilliSecond: %lld",
                   static_cast<long long>(m_cachedToken->expirationTimeInMilliSecond()));
        }
        double now = cs_clockSkewFixedDate();
        double remaining = static_cast<double>(m_cachedToken->expirationTimeInMilliSecond() / 1000) - now;
        if (remaining < kRefreshMarginSeconds) {
            csLogf(CsLogColour::Debug, "get federation token, but after %lf second it would be expired", remaining);
            if (!s_justFetched.load()) {
                fetch();
            } else {
                // Counted from now when the token's own expiry has already passed.
                int64_t base = std::max(m_cachedToken->expirationTimeInMilliSecond(),
                                        static_cast<int64_t>(std::floor(now * 1000)));
                m_cachedToken->setExpirationTimeInMilliSecond(base + kExtensionMs);
                m_cachedToken->setExpirationTimeInGMTFormat(std::nullopt);
                s_justFetched = false;
            }
        }
    }
    if (!m_cachedToken) {
        return csClientError(CsClientErrorCode::SignFailed, "Can't get a federation token");
    }
    return m_cachedToken;
}

uint64_t CsFederationCredentialProvider::currentTagNumber() {
    std::lock_guard lock(m_mutex);
    return s_tagNumber.load();
}

fnd::Result<std::string> CsFederationCredentialProvider::sign(const std::string& content) {
    auto token = getToken();
    if (!token) {
        return *token.error();
    }
    const auto& value = *token;
    if (!value->tAccessKey() || !value->tSecretKey()) {
        return csClientError(CsClientErrorCode::SignFailed, "accessKey or secretKey can't be null");
    }
    return signWithKeyPair(*value->tAccessKey(), *value->tSecretKey(), content);
}
