/*
 * Checks which entries a cache drops under its cost and count limits, and how its total cost
 * follows. Entries carry a cost given by the caller, and a limit of 0 means none. Reading an entry
 * renews it, so the order of reads and writes before an eviction decides what survives.
 */
#include "platform/foundation/Cache.h"

#include "tests/support/TestSupport.h"

#include <memory>
#include <vector>

using Cache = fnd::Cache<std::shared_ptr<int>>;

namespace {

// Looks keys up with object(), which also renews those found, so call it after the evictions under
// test.
std::vector<std::string> keysIn(Cache& cache, const std::vector<std::string>& candidates) {
    std::vector<std::string> present;
    for (const auto& key : candidates) {
        if (cache.object(key)) {
            present.push_back(key);
        }
    }
    return present;
}

} // namespace

TEST(CacheTest, LimitsEvictTheLeastRecentlyUsed) {
    struct Case {
        const char* name;
        uint64_t costLimit;
        uint64_t countLimit;
        std::vector<std::string> expected; // after a, b, c (cost 4 each), a read, the limits, then d
    };
    // After the read the order, oldest first, is b, c, a. In the last case cost 8 holds two
    // entries of 4, so b and c go; count 3 alone would have kept c.
    const Case cases[] = {
        { "no limits", 0, 0, { "a", "b", "c", "d" } },
        { "cost 12 keeps three", 12, 0, { "a", "c", "d" } },
        { "count 2", 0, 2, { "a", "d" } },
        { "both, cost binding", 8, 3, { "a", "d" } },
    };
    for (const auto& c : cases) {
        Cache cache;
        for (const char* key : { "a", "b", "c" }) {
            cache.setObject(key, std::make_shared<int>(1), 4);
        }
        cache.object("a"); // a becomes the most recently used
        cache.setTotalCostLimit(c.costLimit);
        cache.setCountLimit(c.countLimit);
        cache.setObject("d", std::make_shared<int>(1), 4);
        // Reading in this order changes recency only among survivors, after the check.
        EXPECT_EQ(keysIn(cache, { "a", "b", "c", "d" }), c.expected) << c.name;
        EXPECT_EQ(cache.totalCost(), 4 * c.expected.size()) << c.name;
    }
}

TEST(CacheTest, ReplacingLoweringAndClearing) {
    Cache cache;
    cache.setTotalCostLimit(10);
    cache.setObject("big", std::make_shared<int>(1), 11);
    EXPECT_FALSE(cache.object("big")) << "an entry above the whole limit is not kept";

    cache.setObject("k", std::make_shared<int>(1), 6);
    cache.setObject("k", std::make_shared<int>(2), 3);
    EXPECT_EQ(**cache.object("k"), 2);
    EXPECT_EQ(cache.totalCost(), 3u) << "a replaced entry's cost is given back";

    cache.setObject("j", std::make_shared<int>(3), 3);
    // The total is 3 + 3 = 6, so lowering the limit to 4 evicts k, the older, without another
    // insertion.
    cache.setTotalCostLimit(4);
    EXPECT_EQ(cache.count(), 1u);
    EXPECT_TRUE(cache.object("j"));

    cache.removeAllObjects();
    EXPECT_EQ(cache.count(), 0u);
    EXPECT_EQ(cache.totalCost(), 0u);
}
