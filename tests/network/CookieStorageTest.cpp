#include "platform/network/CookieStorage.h"

#include "platform/foundation/Clock.h"
#include "tests/support/TestSupport.h"

using pnet::Cookie;
using pnet::CookieStorage;
using pnet::UrlComponents;

namespace {

constexpr double kNow = 1767225600.0; // 2026-01-01 00:00:00 UTC

UrlComponents urlOf(const char* text) {
    auto parts = UrlComponents::parse(text);
    EXPECT_TRUE(parts.has_value()) << text;
    return parts.value_or(UrlComponents());
}

TEST(CookieParsing, AttributesAndDefaults) {
    struct Case {
        const char* header;
        const char* url;
        bool accepted;
        const char* domain;
        const char* path;
        bool hostOnly;
        bool secure;
        std::optional<double> expires;
    };
    const Case cases[] = {
        { "a=1", "http://example.com/dir/page", true, "example.com", "/dir", true, false, std::nullopt },
        { "a=1; Path=/x", "http://example.com/dir/page", true, "example.com", "/x", true, false, std::nullopt },
        { "a=1; Path=relative", "http://example.com/dir/page", true, "example.com", "/dir", true, false, std::nullopt },
        { "a=1; Domain=.Example.com", "http://www.example.com/", true, "example.com", "/", false, false, std::nullopt },
        { "a=1; Domain=other.com", "http://www.example.com/", false, "", "", false, false, std::nullopt },
        { "a=1; Domain=com", "http://www.example.com/", false, "", "", false, false, std::nullopt },
        // A public suffix is no domain of its own: its cookie would go to every site under it.
        { "a=1; Domain=co.uk", "http://a.b.co.uk/", false, "", "", false, false, std::nullopt },
        { "a=1; Domain=github.io", "http://me.github.io/", false, "", "", false, false, std::nullopt },
        { "a=1; Domain=b.co.uk", "http://a.b.co.uk/", true, "b.co.uk", "/", false, false, std::nullopt },
        // Written with the root's trailing dot, a suffix is the same suffix; a domain under
        // one is still a domain.
        { "a=1; Domain=github.io.", "http://evil.github.io./", false, "", "", false, false, std::nullopt },
        { "a=1; Domain=com.", "http://evil.com./", false, "", "", false, false, std::nullopt },
        { "a=1; Domain=example.com.", "http://www.example.com./", true, "example.com.", "/", false, false,
          std::nullopt },
        // ...unless it is the host that sets it: the cookie is then that host's alone.
        { "a=1; Domain=github.io", "http://github.io/", true, "github.io", "/", true, false, std::nullopt },
        { "a=1; Domain=.CO.UK", "http://co.uk/", true, "co.uk", "/", true, false, std::nullopt },
        { "a=1; Domain=github.io.", "http://github.io./", true, "github.io.", "/", true, false, std::nullopt },
        { "a=1; Domain=localhost", "http://localhost/", true, "localhost", "/", true, false, std::nullopt },
        { "a=1; Secure; HttpOnly", "https://example.com/", true, "example.com", "/", true, true, std::nullopt },
        { "a=1; Secure", "http://example.com/", false, "", "", false, false, std::nullopt },
        { "a=1; Max-Age=60", "http://example.com/", true, "example.com", "/", true, false, kNow + 60 },
        { "a=1; Max-Age=60; Expires=Wed, 09 Jun 2021 10:18:14 GMT", "http://example.com/", true, "example.com", "/",
          true, false, kNow + 60 },
        { "a=1; Expires=Wed, 09 Jun 2021 10:18:14 GMT", "http://example.com/", true, "example.com", "/", true, false,
          1623233894.0 },
        { "a=1; Max-Age=-5", "http://example.com/", true, "example.com", "/", true, false, 0.0 },
        { "novalue", "http://example.com/", false, "", "", false, false, std::nullopt },
        { "=1", "http://example.com/", false, "", "", false, false, std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        auto cookie = Cookie::parseSetCookie(c.header, urlOf(c.url), kNow);
        ASSERT_EQ(cookie.has_value(), c.accepted);
        if (!cookie) {
            continue;
        }
        EXPECT_EQ(cookie->domain, c.domain);
        EXPECT_EQ(cookie->path, c.path);
        EXPECT_EQ(cookie->hostOnly, c.hostOnly);
        EXPECT_EQ(cookie->secure, c.secure);
        EXPECT_EQ(cookie->expiresDate, c.expires);
    }
}

TEST(CookieParsing, OversizedCookieIsRefused) {
    std::string header = "big=" + std::string(5000, 'x');
    EXPECT_FALSE(Cookie::parseSetCookie(header, urlOf("http://example.com/"), kNow));
}

TEST(CookieParsing, DatesInTheLooseForms) {
    EXPECT_EQ(pnet::parseCookieDate("Wed, 09 Jun 2021 10:18:14 GMT"), 1623233894.0);
    EXPECT_EQ(pnet::parseCookieDate("Wednesday, 09-Jun-21 10:18:14 GMT"), 1623233894.0);
    EXPECT_EQ(pnet::parseCookieDate("Wed Jun  9 10:18:14 2021"), 1623233894.0);
    EXPECT_FALSE(pnet::parseCookieDate("yesterday"));
    EXPECT_FALSE(pnet::parseCookieDate("Wed, 32 Jun 2021 10:18:14 GMT"));
}

TEST(CookieMatching, DomainAndPathRules) {
    EXPECT_TRUE(pnet::domainMatches("www.example.com", "example.com"));
    EXPECT_TRUE(pnet::domainMatches("example.com", "example.com"));
    EXPECT_FALSE(pnet::domainMatches("badexample.com", "example.com"));
    EXPECT_FALSE(pnet::domainMatches("1.2.3.4", "2.3.4"));
    EXPECT_TRUE(pnet::pathMatches("/dir/page", "/dir"));
    EXPECT_TRUE(pnet::pathMatches("/dir/", "/dir/"));
    EXPECT_FALSE(pnet::pathMatches("/directory", "/dir"));
}

class CookieStorageTest : public ::testing::Test {
protected:
    void SetUp() override { CookieStorage::shared().deleteAll(); }
    void TearDown() override { CookieStorage::shared().deleteAll(); }

    void store(const char* header, const char* url) {
        auto cookie = Cookie::parseSetCookie(header, urlOf(url), fnd::now());
        ASSERT_TRUE(cookie) << header;
        CookieStorage::shared().setCookie(*cookie, pnet::cookieChannelOf(urlOf(url)));
    }
    static std::vector<std::string> namesFor(const char* url) {
        std::vector<std::string> names;
        for (const auto& cookie : CookieStorage::shared().cookiesForUrl(url)) {
            names.push_back(cookie.name + "=" + cookie.value);
        }
        return names;
    }
};

TEST_F(CookieStorageTest, SendsWhatMatchesDomainPathAndScheme) {
    store("host=1", "http://example.com/");
    store("wide=2; Domain=example.com", "http://example.com/");
    store("deep=3; Path=/a/b", "http://example.com/a/b/c");
    store("safe=4; Secure", "https://example.com/");
    EXPECT_EQ(namesFor("http://example.com/a/b/x"), (std::vector<std::string> { "deep=3", "host=1", "wide=2" }));
    EXPECT_EQ(namesFor("http://www.example.com/"), (std::vector<std::string> { "wide=2" }));
    EXPECT_EQ(namesFor("https://example.com/"), (std::vector<std::string> { "host=1", "wide=2", "safe=4" }));
    EXPECT_TRUE(namesFor("http://other.com/").empty());
}

// A cookie for a whole public suffix, its name written with the root's trailing dot, is
// kept for no one: the site beside the one that set it never gets it.
TEST_F(CookieStorageTest, NoCookieForAPublicSuffixWithItsTrailingDot) {
    for (const char* suffix : { "github.io.", "co.uk.", "appspot.com." }) {
        SCOPED_TRACE(suffix);
        CookieStorage::shared().deleteAll();
        const std::string from = std::string("http://evil.") + suffix + "/";
        const std::string to = std::string("http://victim.") + suffix + "/";
        auto cookie = Cookie::parseSetCookie(std::string("t=1; Domain=") + suffix, urlOf(from.c_str()), fnd::now());
        if (cookie) {
            CookieStorage::shared().setCookie(*cookie, pnet::cookieChannelOf(urlOf(from.c_str())));
        }
        EXPECT_EQ(namesFor(to.c_str()), std::vector<std::string> {});
    }
}

TEST_F(CookieStorageTest, PlainHttpNeitherReplacesNorShadowsASecureCookie) {
    struct Case {
        const char* header; // from http://www.example.com/a/page
        bool taken;
        std::vector<std::string> sentOverHttps; // to https://www.example.com/a/b/page
    };
    const Case cases[] = {
        { "sec=evil; Path=/", false, { "sec=1" } },
        { "sec=evil; Path=/a/b", false, { "sec=1" } },
        { "sec=evil; Domain=example.com; Path=/", false, { "sec=1" } },
        { "sec=gone; Path=/; Max-Age=0", false, { "sec=1" } },
        { "other=2; Path=/", true, { "sec=1", "other=2" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        CookieStorage::shared().deleteAll();
        store("sec=1; Path=/; Secure", "https://www.example.com/");
        auto cookie = Cookie::parseSetCookie(c.header, urlOf("http://www.example.com/a/page"), fnd::now());
        ASSERT_TRUE(cookie);
        EXPECT_EQ(CookieStorage::shared().setCookie(*cookie, pnet::CookieChannel::Insecure), c.taken);
        EXPECT_EQ(namesFor("https://www.example.com/a/b/page"), c.sentOverHttps);
    }
    // Over https the same cookie replaces it.
    store("sec=2; Path=/", "https://www.example.com/");
    EXPECT_EQ(namesFor("https://www.example.com/"), (std::vector<std::string> { "sec=2", "other=2" }));
}

TEST_F(CookieStorageTest, ReplacesAndExpires) {
    store("a=1", "http://example.com/");
    store("a=2", "http://example.com/");
    EXPECT_EQ(namesFor("http://example.com/"), (std::vector<std::string> { "a=2" }));
    store("a=gone; Max-Age=0", "http://example.com/");
    EXPECT_TRUE(namesFor("http://example.com/").empty());
}

TEST_F(CookieStorageTest, DeletesOneCookie) {
    store("a=1", "http://example.com/");
    store("b=2", "http://example.com/");
    auto all = CookieStorage::shared().cookies();
    ASSERT_EQ(all.size(), 2u);
    CookieStorage::shared().deleteCookie(all[0]);
    EXPECT_EQ(namesFor("http://example.com/"), (std::vector<std::string> { "b=2" }));
}

TEST_F(CookieStorageTest, KeepsAtMostFiftyPerDomain) {
    for (int i = 0; i < 60; ++i) {
        store(("c" + std::to_string(i) + "=v").c_str(), "http://example.com/");
    }
    EXPECT_EQ(CookieStorage::shared().cookies().size(), CookieStorage::kMaxCookiesPerDomain);
    EXPECT_EQ(namesFor("http://example.com/").back(), "c59=v");
}

TEST(CookieResponse, EverySetCookieFieldCounts) {
    pnet::HttpResponseHead head;
    ASSERT_TRUE(pnet::parseStatusLine("HTTP/1.1 200 OK", head));
    pnet::addHeaderLine("Set-Cookie: a=1; Expires=Wed, 09 Jun 2031 10:18:14 GMT", head);
    pnet::addHeaderLine("Set-Cookie: b=2", head);
    auto cookies = Cookie::cookiesFromResponse(head, "http://example.com/", kNow);
    ASSERT_EQ(cookies.size(), 2u);
    EXPECT_EQ(cookies[0].name, "a");
    EXPECT_EQ(cookies[1].name, "b");
}

} // namespace
