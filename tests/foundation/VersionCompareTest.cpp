/*
 * Runs a table of version pairs through the comparison in both argument orders, so a result that
 * holds in only one direction fails as well.
 */
#include "platform/foundation/VersionCompare.h"

#include <gtest/gtest.h>

namespace {

struct VersionPair {
    const char* a;
    const char* b;
    // Result for a against b. The swapped call must return its negation, so only -1, 0 and 1 are
    // usable here, and 0 stays 0.
    int expected;
};

TEST(VersionCompareTest, OrdersComponentByComponentAsNumbers) {
    const VersionPair cases[] = {
        { "2.1.0", "2.1.0", 0 },
        { "2.0.9", "2.1.0", -1 }, // deleting the zeros would make this 29 > 21
        { "2.1.1", "2.1.0", 1 },
        { "2.10", "2.9", 1 },
        { "2.1", "2.1.0", 0 },
        { "2.1.0.1", "2.1", 1 },
        { "V2.1.0", "2.1.0", 0 },
        { "v3", "2.99.99", 1 },
        { "10.0", "9.0", 1 },
        { "6.1.0-13-amd64", "7.0", -1 },
        { "", "0", 0 },
        { "", "0.0.1", -1 },
        { "99999999999999999999999", "1", 1 },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fnd::compareVersions(c.a, c.b), c.expected) << c.a << " vs " << c.b;
        EXPECT_EQ(fnd::compareVersions(c.b, c.a), -c.expected) << c.b << " vs " << c.a;
    }
}

} // namespace
