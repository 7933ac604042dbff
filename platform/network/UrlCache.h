#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/foundation/Cache.h"
#include "platform/foundation/Data.h"
#include "platform/network/UrlRequest.h"
#include "platform/network/UrlResponse.h"

namespace pnet {

// Where a response may be cached; the numbers are the platform's.
enum class UrlCacheStoragePolicy { Allowed = 0, AllowedInMemoryOnly = 1, NotAllowed = 2 };

// A response with its body as the cache keeps it.
struct CachedUrlResponse {
    UrlResponse response;
    std::shared_ptr<const fnd::Data> data;
    UrlCacheStoragePolicy storagePolicy { UrlCacheStoragePolicy::Allowed };
    double storedAt { 0 }; // seconds since 1970, when the response arrived
};

// Responses to GET requests by URL (without fragment), in memory, within a byte budget.
// Thread-safe. Loads decide what is storable and how fresh an entry is; the cache only
// keeps and finds entries.
class UrlCache {
public:
    static constexpr uint64_t kDefaultMemoryCapacity = 4 * 1024 * 1024;

    // The cache loads use by default (replaceable, for tests and for hosts).
    static std::shared_ptr<UrlCache> shared();
    static void setShared(std::shared_ptr<UrlCache> cache);
    static std::shared_ptr<UrlCache> make(uint64_t memoryCapacity = kDefaultMemoryCapacity);

    std::optional<CachedUrlResponse> cachedResponse(const UrlRequest& request);
    // Kept only for a GET request with a URL, when the policy allows it and the body
    // takes at most a twentieth of the capacity (a capacity of 0 keeps nothing).
    void storeCachedResponse(const CachedUrlResponse& cached, const UrlRequest& request);
    void removeCachedResponse(const UrlRequest& request);
    void removeAllCachedResponses();

    uint64_t memoryCapacity() const { return m_entries.totalCostLimit(); }
    void setMemoryCapacity(uint64_t bytes) {
        m_entries.setTotalCostLimit(bytes);
        if (bytes == 0) {
            m_entries.removeAllObjects();
        }
    }
    uint64_t currentMemoryUsage() const { return m_entries.totalCost(); }

private:
    explicit UrlCache(uint64_t memoryCapacity);
    static std::optional<std::string> keyFor(const UrlRequest& request);

    fnd::Cache<CachedUrlResponse> m_entries;
};

} // namespace pnet
