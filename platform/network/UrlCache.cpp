/*
 * Keeps GET responses in memory under their URL and hands out one process-wide cache that can be
 * swapped. Lookup, store and removal share one key function, so a request without a key misses on
 * lookup and is ignored by the other two. The mutex here guards the shared pointer, not the
 * entries.
 */
#include "platform/network/UrlCache.h"

#include <mutex>

namespace pnet {

namespace {

std::mutex s_sharedMutex;
std::shared_ptr<UrlCache> s_shared;

} // namespace

UrlCache::UrlCache(uint64_t memoryCapacity) : m_entries("url-cache") {
    m_entries.setTotalCostLimit(memoryCapacity);
}

std::shared_ptr<UrlCache> UrlCache::shared() {
    std::lock_guard lock(s_sharedMutex);
    if (!s_shared) {
        s_shared = make();
    }
    return s_shared;
}

// After a null is set, the next shared() builds a new cache of default capacity.
void UrlCache::setShared(std::shared_ptr<UrlCache> cache) {
    std::lock_guard lock(s_sharedMutex);
    s_shared = std::move(cache);
}

std::shared_ptr<UrlCache> UrlCache::make(uint64_t memoryCapacity) {
    return std::shared_ptr<UrlCache>(new UrlCache(memoryCapacity));
}

std::optional<std::string> UrlCache::keyFor(const UrlRequest& request) {
    if (!request.url() || request.httpMethod() != "GET") {
        return std::nullopt;
    }
    std::string text = request.url()->absoluteString();
    // With no '#', find gives npos and substr keeps the whole text; "/list?p=2#top" becomes
    // "/list?p=2".
    return text.substr(0, text.find('#'));
}

std::optional<CachedUrlResponse> UrlCache::cachedResponse(const UrlRequest& request) {
    auto key = keyFor(request);
    return key ? m_entries.object(*key) : std::nullopt;
}

void UrlCache::storeCachedResponse(const CachedUrlResponse& cached, const UrlRequest& request) {
    auto key = keyFor(request);
    uint64_t size = cached.data ? cached.data->size() : 0;
    uint64_t capacity = m_entries.totalCostLimit();
    // At the default 4 MiB, bodies above 209715 bytes are refused. Capacity 0 needs its own test
    // because 0 > 0 is false for an empty body. A refused store leaves any entry already under the
    // key untouched.
    if (!key || cached.storagePolicy == UrlCacheStoragePolicy::NotAllowed || capacity == 0 || size > capacity / 20) {
        return;
    }
    // Every entry costs at least one byte, so that empty bodies count against the budget.
    m_entries.setObject(*key, cached, size + 1);
}

void UrlCache::removeCachedResponse(const UrlRequest& request) {
    if (auto key = keyFor(request)) {
        m_entries.removeObject(*key);
    }
}

void UrlCache::removeAllCachedResponses() {
    m_entries.removeAllObjects();
}

} // namespace pnet
