/*
 * Checks the HTTP-DNS resolver from three sides: the asynchronous lookup against a running local
 * store, the JSON answer parser fed by hand, and the table that admits hosts and keeps their
 * addresses. The parser cases admit a host, hand over an answer for it and read the table back,
 * with no store started. Resolver, parser and table are process-wide, so the cases rely on the
 * fixture emptying the table first.
 */
#include "platform/foundation/Clock.h"
#include "storage/CsHTTPDNS.h"
#include "tests/storage/integration/StoreFixture.h"

namespace {

class CsHTTPDNSTest : public cstest::StoreTest {};

auto& table() {
    return CsHTTPDNSCacheTable::sharedInstanceManage();
}

TEST_F(CsHTTPDNSTest, FillStaleAndExpiry) {
    ObjectStoreOptions options;
    options.dnsTtlSeconds = 60;
    startStore(options);
    // Set before the first lookup, so that the expiry filed with the answer and the later advances
    // count on the same clock.
    fwtest::VirtualClockScope clock(fnd::now());
    auto& resolver = CsHTTPDNSMini::sharedInstance();
    const std::string host = "fill.cs.flowcloud.cn";

    EXPECT_FALSE(resolver.getIpByHostAsync(host)) << "the first lookup never waits";
    // Waits on the table and not by repeating the lookup, so the wait itself asks the resolver for
    // nothing before the query count is checked.
    ASSERT_TRUE(fwtest::runMainUntil([&] { return table().getOriginByHost(host).has_value(); }));
    EXPECT_EQ(resolver.getIpByHostAsync(host), "127.0.0.1");
    EXPECT_EQ(m_store->dnsQueryCount(), 1);

    // The name service goes away: what is cached ages on the virtual clock.
    m_store->stop();
    clock.advance(61);
    EXPECT_EQ(resolver.getIpByHostAsync(host), "127.0.0.1") << "stale, served while a re-query runs";
    // 61 + 598 = 659 s after the fill is 599 s past the 60 s TTL, and still served; 2 s more make
    // 601 s past it, and the address is refused.
    clock.advance(598);
    EXPECT_EQ(resolver.getIpByHostAsync(host), "127.0.0.1");
    clock.advance(2);
    EXPECT_FALSE(resolver.getIpByHostAsync(host)) << "beyond the stale window";
    // The re-queries above run on the resolver's queue; none may outlive the test.
    resolver.waitUntilIdle();
}

TEST_F(CsHTTPDNSTest, AnswersAreFiledOnlyUnderTheHostAskedAndNeverEraseWithoutTtl) {
    auto& tools = CsHTTPDNSTools::sharedInstance();
    ASSERT_TRUE(table().addHost("asked.example"));
    tools.getIpFromJson(fnd::dataFromString(R"({"host":"asked.example","ips":["10.0.0.1","1.2.3.256"],"ttl":300})"),
                        "asked.example");
    ASSERT_TRUE(table().getOriginByHost("asked.example"));
    EXPECT_EQ(table().getOriginByHost("asked.example")->getIPString(), "10.0.0.1");

    // An answer naming another host moves nothing.
    tools.getIpFromJson(fnd::dataFromString(R"({"host":"victim.example","ips":["6.6.6.6"],"ttl":300})"),
                        "asked.example");
    EXPECT_FALSE(table().getOriginByHost("victim.example"));
    EXPECT_EQ(table().getOriginByHost("asked.example")->getIPString(), "10.0.0.1");

    // Without "ttl", or malformed, the working address stays.
    for (const char* body : { R"({"host":"asked.example","ips":["10.0.0.2"]})", "not json", "{}", "[1]" }) {
        tools.getIpFromJson(fnd::dataFromString(body), "asked.example");
        EXPECT_EQ(table().getOriginByHost("asked.example")->getIPString(), "10.0.0.1") << body;
    }
}

TEST_F(CsHTTPDNSTest, TtlIsCutSoTheExpiryCannotOverflow) {
    fwtest::VirtualClockScope clock(fnd::now());
    auto& tools = CsHTTPDNSTools::sharedInstance();
    const int64_t now = CsHTTPDNSTools::currentTimeInSec();
    // The second ttl is the largest int64_t, which would overflow when added to now; the third
    // fits only an unsigned 64-bit integer and must be cut too, not read as negative. The negative
    // one counts as zero.
    struct Case {
        const char* ttl;
        int64_t expiry;
    } cases[] = {
        { "60", now + 60 },
        { "9223372036854775807", now + CsHTTPDNSTools::kMaxTtlSeconds },
        { "18446744073709551615", now + CsHTTPDNSTools::kMaxTtlSeconds },
        { "-9223372036854775808", now },
    };
    for (const auto& c : cases) {
        const std::string host = std::string("ttl-") + c.ttl + ".example";
        ASSERT_TRUE(table().addHost(host)) << host;
        tools.getIpFromJson(
            fnd::dataFromString(std::string(R"({"host":")") + host + R"(","ips":["10.0.0.1"],"ttl":)" + c.ttl + "}"),
            host);
        auto origin = table().getOriginByHost(host);
        ASSERT_TRUE(origin) << c.ttl;
        EXPECT_EQ(origin->getTimetoLive(), c.expiry) << c.ttl;
    }
}

TEST_F(CsHTTPDNSTest, HostsAreCheckedAndAdmissionIsCapped) {
    struct Case {
        const char* text;
        bool host;
        bool ip;
    } cases[] = {
        { "a.b-c.example", true, false },
        { "under_score.example", false, false },
        { "-lead.example", false, false },
        { "trail-.example", false, false },
        { "a..b", false, false },
        { "a.", false, false },
        { ".a", false, false },
        { "", false, false },
        { "10.0.0.255", true, true },
        { "255.255.255.255", true, true },
        { "0.0.0.0", true, true },
        { "1.2.3.256", true, false },
        { "01.2.3.4", true, false },
        { "1.2.3", true, false },
        { "1.2.3.4.5", true, false },
        { "1.2.3.-4", false, false },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CsHTTPDNSTools::isLegalHost(c.text), c.host) << c.text;
        EXPECT_EQ(CsHTTPDNSTools::isLegalIP(c.text), c.ip) << c.text;
    }
    EXPECT_FALSE(table().addHost("under_score.example"));

    int admitted = 0;
    // The table starts empty and the refused name above took no place in it, so exactly 50 of
    // these 60 get in.
    for (int i = 0; i < 60; ++i) {
        admitted += table().addHost("cap-" + std::to_string(i) + ".example") ? 1 : 0;
    }
    EXPECT_EQ(admitted, 50);
    EXPECT_FALSE(table().addHost("one-more.example")) << "the 51st distinct host is never admitted";
    EXPECT_FALSE(CsHTTPDNSMini::sharedInstance().getIpByHostAsync("one-more.example"));
}

} // namespace
