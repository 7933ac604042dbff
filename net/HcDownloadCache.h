#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "net/HcHTTPRequestDelegate.h"
#include "platform/foundation/Error.h"

namespace hccache {
// Where a stored response lives: for the session only, or until removed.
inline constexpr int kSessionStorage = 0;
inline constexpr int kPermanentStorage = 1;
} // namespace hccache

inline constexpr const char* HcDownloadCacheErrorDomain = "HcDownloadCacheErrorDomain";

// HTTP responses on disk, keyed by URL: a request may be answered from here, revalidated
// with the server, or fall back to a stored copy when the network fails.
//
// Design notes:
//  1. Under the root: "SessionStore" and "PermanentStore"; per URL a headers file (KEY +
//     ".cachedheaders", a property list of the response headers plus the expiry and the
//     status code) and a data file (KEY + "." + the URL's extension). KEY is the MD5 of
//     the URL text without one trailing "/", in upper-case hex.
//  2. The folders are made when the root is set. A file standing where a folder must be,
//     a folder that cannot be made, or a folder that cannot be listed or emptied is
//     reported as an error value: the root is then left unset (nothing is stored or
//     answered) rather than unwinding through the network thread that asked.
//  3. Entries never expire on disk; expiry only decides whether an entry is current.
//  4. Header names are case-insensitive: a server's "ETag" is the validator "Etag".
class HcDownloadCache : public HcCacheDelegate {
public:
    // A cache without a root: nothing is stored or answered until setStoragePath().
    static std::shared_ptr<HcDownloadCache> make();
    // The process-wide cache, under the user's caches directory + "HcHTTPRequestCache".
    static std::shared_ptr<HcDownloadCache> sharedCache();

    int defaultCachePolicy() const override;
    // 0 is stored as 4 (answer from the cache while the stored copy is current).
    void setDefaultCachePolicy(int policy);
    std::optional<std::string> storagePath() const;
    // Clears the session entries under the old root and the new one.
    std::optional<fnd::Error> setStoragePath(std::optional<std::string> path);
    bool shouldRespectCacheControlHeaders() const;
    void setShouldRespectCacheControlHeaders(bool value);
    std::recursive_mutex& accessLock() const { return m_accessLock; }

    void storeResponseForRequest(HcHTTPRequest& request, double maxAge) override;
    void updateExpiryForRequest(HcHTTPRequest& request, double maxAge) override;
    // Seconds since 1970, or none.
    std::optional<double> expiryDateForRequest(const HcHTTPRequest& request, double maxAge) const;
    bool canUseCachedDataForRequest(HcHTTPRequest& request) override;
    bool isCachedDataCurrentForRequest(HcHTTPRequest& request);

    std::optional<HcHeaders> cachedResponseHeadersForURL(const HcURL& url) override;
    std::optional<fnd::Data> cachedResponseDataForURL(const HcURL& url) override;
    std::optional<std::string> pathToCachedResponseHeadersForURL(const HcURL& url);
    std::optional<std::string> pathToCachedResponseDataForURL(const HcURL& url) override;
    std::optional<std::string> pathToStoreCachedResponseHeadersForRequest(const HcHTTPRequest& request);
    std::optional<std::string> pathToStoreCachedResponseDataForRequest(const HcHTTPRequest& request);

    void removeCachedDataForURL(const HcURL& url);
    void removeCachedDataForRequest(const HcHTTPRequest& request);
    std::optional<fnd::Error> clearCachedResponsesForStoragePolicy(int storagePolicy);

    static bool serverAllowsResponseCachingForRequest(const HcHTTPRequest& request);
    static std::optional<std::string> keyForURL(const HcURL& url);
    static const std::vector<std::string>& fileExtensionsToHandleAsHTML();

private:
    HcDownloadCache() = default;
    std::optional<std::string> pathToFile(const std::string& name);
    std::optional<std::string> pathToStore(const HcHTTPRequest& request, bool headers);

    mutable std::recursive_mutex m_accessLock;
    int m_defaultCachePolicy { hccache::kRevalidateWhenStale };
    std::optional<std::string> m_storagePath;
    bool m_shouldRespectCacheControlHeaders { true };
};
