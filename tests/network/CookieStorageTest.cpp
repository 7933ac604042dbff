/*
 * Checks cookies from header to disk: parsing a Set-Cookie header against the URL it came from,
 * choosing which stored cookies go to a URL, and keeping the lasting ones in a file. The parsing
 * tests pass the time in; the storage tests use the shared jar, emptied around each test; the file
 * tests make jars of their own on a temporary path under a virtual clock. In those, a second jar
 * opened on the same path shows what really reached the file. Cookies are compared as "name=value"
 * lists, so order counts as well as content.
 */
#include "platform/network/CookieStorage.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "tests/support/TestSupport.h"

#include <filesystem>

#include <sys/stat.h>

using pnet::Cookie;
using pnet::CookieStorage;
using pnet::UrlComponents;

namespace {

// A fixed time makes the expected expiry dates exact sums. The file tests start their virtual
// clock here too.
constexpr double kNow = 1767225600.0; // 2026-01-01 00:00:00 UTC

// A bad URL records a failure and yields empty components. It has to be EXPECT here, because
// ASSERT cannot be used in a function that returns a value.
UrlComponents urlOf(const char* text) {
    auto parts = UrlComponents::parse(text);
    EXPECT_TRUE(parts.has_value()) << text;
    return parts.value_or(UrlComponents());
}

TEST(CookieParsing, AttributesAndDefaults) {
    struct Case {
        const char* header;
        const char* url;
        // When false, the remaining columns are fillers that are never compared.
        bool accepted;
        const char* domain;
        // Without a usable Path attribute this is the directory of the URL's path: /dir/page gives
        // /dir. "Path=relative" does not start with a slash and so falls back to the same default.
        const char* path;
        // True when the cookie goes back to the exact host alone: with no Domain attribute, or
        // with one that names a public suffix which is itself the host.
        bool hostOnly;
        bool secure;
        // No value means a session cookie, which is not the same as 0.0, a date long past.
        std::optional<double> expires;
    };
    // The expiry rows show the order of precedence: Max-Age=60 beside an Expires in 2021 still
    // gives kNow + 60, and a negative Max-Age gives 0.0, already expired but still parsed as a
    // cookie. Secure is refused from a plain http URL.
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
        // A refusal that was expected has nothing more to compare.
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
    // A value of 5000 characters is over the limit, while one of 4000 is accepted in the file
    // bound test further down.
    std::string header = "big=" + std::string(5000, 'x');
    EXPECT_FALSE(Cookie::parseSetCookie(header, urlOf("http://example.com/"), kNow));
}

TEST(CookieParsing, DatesInTheLooseForms) {
    // The three forms are the usual HTTP date, the older one with a two-digit year, where 21 means
    // 2021, and the C asctime layout. All name the same second.
    EXPECT_EQ(pnet::parseCookieDate("Wed, 09 Jun 2021 10:18:14 GMT"), 1623233894.0);
    EXPECT_EQ(pnet::parseCookieDate("Wednesday, 09-Jun-21 10:18:14 GMT"), 1623233894.0);
    EXPECT_EQ(pnet::parseCookieDate("Wed Jun  9 10:18:14 2021"), 1623233894.0);
    EXPECT_FALSE(pnet::parseCookieDate("yesterday"));
    // A day out of range is refused, not carried over into July.
    EXPECT_FALSE(pnet::parseCookieDate("Wed, 32 Jun 2021 10:18:14 GMT"));
}

TEST(CookieMatching, DomainAndPathRules) {
    EXPECT_TRUE(pnet::domainMatches("www.example.com", "example.com"));
    EXPECT_TRUE(pnet::domainMatches("example.com", "example.com"));
    // A suffix matches only from a dot onwards, so a longer name that merely ends the same is
    // another domain.
    EXPECT_FALSE(pnet::domainMatches("badexample.com", "example.com"));
    // An IP address has no parent domains; its tail must not match as a name's would.
    EXPECT_FALSE(pnet::domainMatches("1.2.3.4", "2.3.4"));
    EXPECT_TRUE(pnet::pathMatches("/dir/page", "/dir"));
    EXPECT_TRUE(pnet::pathMatches("/dir/", "/dir/"));
    // A path prefix has to end at a slash: /dir covers /dir/page but not /directory.
    EXPECT_FALSE(pnet::pathMatches("/directory", "/dir"));
}

class CookieStorageTest : public ::testing::Test {
protected:
    // The jar is one shared object for the whole process, so it is emptied before each test and
    // again after it.
    void SetUp() override { CookieStorage::shared().deleteAll(); }
    void TearDown() override { CookieStorage::shared().deleteAll(); }

    void store(const char* header, const char* url) {
        auto cookie = Cookie::parseSetCookie(header, urlOf(url), fnd::now());
        ASSERT_TRUE(cookie) << header;
        // The channel comes from the URL's scheme. The jar needs it because a cookie set over
        // plain http may not touch a secure one.
        CookieStorage::shared().setCookie(*cookie, pnet::cookieChannelOf(urlOf(url)));
    }
    // Keeps the order in which the cookies would be sent, which the tests compare as well.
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
    // The longer path goes first although deep was stored third; the two cookies on / follow in
    // the order they were stored. The secure one is held back from http.
    EXPECT_EQ(namesFor("http://example.com/a/b/x"), (std::vector<std::string> { "deep=3", "host=1", "wide=2" }));
    // host=1 had no Domain attribute and stays with example.com, while wide=2 reaches the
    // subdomain.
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
        // The cookie may be refused by the parser or by the jar. The test accepts either, and
        // checks the outcome that matters: the neighbouring site is sent nothing.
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
    // Four ways for http to get at the secure cookie: overwrite it, be sent ahead of it from a
    // deeper path, set the same name on the parent domain, or expire it. The last row has another
    // name and must be let in, so the rule cannot simply refuse everything.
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
        // These headers carry no Secure attribute, so they parse even from http; the refusal has
        // to come from setCookie, whose result tells whether the cookie was taken.
        EXPECT_EQ(CookieStorage::shared().setCookie(*cookie, pnet::CookieChannel::Insecure), c.taken);
        EXPECT_EQ(namesFor("https://www.example.com/a/b/page"), c.sentOverHttps);
    }
    // Over https the same cookie replaces it.
    store("sec=2; Path=/", "https://www.example.com/");
    // other=2 is left over from the last case of the loop. sec=2 still comes first, so a
    // replacement keeps the place of the cookie it replaces.
    EXPECT_EQ(namesFor("https://www.example.com/"), (std::vector<std::string> { "sec=2", "other=2" }));
}

TEST_F(CookieStorageTest, ReplacesAndExpires) {
    store("a=1", "http://example.com/");
    store("a=2", "http://example.com/");
    EXPECT_EQ(namesFor("http://example.com/"), (std::vector<std::string> { "a=2" }));
    // A server deletes a cookie by setting it again already expired; the new value does not
    // matter.
    store("a=gone; Max-Age=0", "http://example.com/");
    EXPECT_TRUE(namesFor("http://example.com/").empty());
}

TEST_F(CookieStorageTest, DeletesOneCookie) {
    store("a=1", "http://example.com/");
    store("b=2", "http://example.com/");
    auto all = CookieStorage::shared().cookies();
    ASSERT_EQ(all.size(), 2u);
    // The first in the list is a=1, the first stored, so b=2 must be what remains.
    CookieStorage::shared().deleteCookie(all[0]);
    EXPECT_EQ(namesFor("http://example.com/"), (std::vector<std::string> { "b=2" }));
}

TEST_F(CookieStorageTest, KeepsAtMostFiftyPerDomain) {
    // Sixty is ten over the cap, so some have to be dropped on the way.
    for (int i = 0; i < 60; ++i) {
        store(("c" + std::to_string(i) + "=v").c_str(), "http://example.com/");
    }
    EXPECT_EQ(CookieStorage::shared().cookies().size(), CookieStorage::kMaxCookiesPerDomain);
    // The newest is still there, so the jar makes room by dropping others and does not turn the
    // new cookie away.
    EXPECT_EQ(namesFor("http://example.com/").back(), "c59=v");
}

// A jar on a file, as the application's is: its lasting cookies outlive the process.
class CookieFileTest : public ::testing::Test {
protected:
    // The Cookies folder is not made here: a test that writes the file itself creates the folder
    // first, and otherwise the jar has to.
    std::string path() const { return m_dir.file("Cookies/cookies.json"); }
    static void store(CookieStorage& jar, const char* header, const char* url = "http://example.com/app/x") {
        auto cookie = Cookie::parseSetCookie(header, urlOf(url), fnd::now());
        ASSERT_TRUE(cookie) << header;
        jar.setCookie(*cookie, pnet::cookieChannelOf(urlOf(url)));
    }
    // Lists everything in the jar whatever its URL, unlike namesFor, which asks what would be
    // sent.
    static std::vector<std::string> held(const CookieStorage& jar) {
        std::vector<std::string> names;
        for (const auto& cookie : jar.cookies()) {
            names.push_back(cookie.name + "=" + cookie.value);
        }
        return names;
    }

    // fnd::now() follows this clock, so a test makes cookies expire by advancing it instead of
    // waiting.
    fwtest::VirtualClockScope m_clock { kNow };
    fwtest::TempDir m_dir;
};

TEST_F(CookieFileTest, LastingCookiesOutliveTheJarAndNothingElseDoes) {
    {
        // The jar lives in a block of its own, so it is gone before the file is examined, as when
        // a process ends.
        CookieStorage jar(path());
        store(jar, "device=d1; Max-Age=2592000; HttpOnly; Path=/app");
        store(jar, "session=s1; Path=/app");
        store(jar, "brief=b1; Max-Age=60");
        store(jar, "gone=g1; Max-Age=600");
        store(jar, "gone=g1; Max-Age=0"); // removed by its server
        // Sent from https because a Secure cookie from http would not parse. Its Domain makes it
        // the one cookie here that is not host-only.
        store(jar, "wide=w1; Domain=example.com; Expires=Wed, 09 Jun 2027 10:18:14 GMT; Secure",
              "https://www.example.com/");
        m_clock.advance(30);
        store(jar, "device=d2; Max-Age=2592000; HttpOnly; Path=/app"); // replaced, keeping its age
    }
    struct stat info {};
    ASSERT_EQ(::stat(path().c_str(), &info), 0);
    // The mask strips the file type bits. The file must be readable and writable by its owner
    // alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // 30 and 31 seconds make 61, one past the 60 that brief was given at the start.
    m_clock.advance(31); // past the brief one's end
    CookieStorage again(path());
    // The session cookie was never written, gone was deleted and brief has run out. device is
    // still first despite its replacement.
    ASSERT_EQ(held(again), (std::vector<std::string> { "device=d2", "wide=w1" }));
    const Cookie device = again.cookies()[0];
    EXPECT_EQ(device.domain, "example.com");
    EXPECT_EQ(device.path, "/app");
    EXPECT_TRUE(device.httpOnly && device.hostOnly && !device.secure);
    // The replacement came at kNow + 30, yet the creation time is the first cookie's. The expiry
    // below does count from the replacement.
    EXPECT_EQ(device.creationTime, kNow);
    EXPECT_EQ(device.expiresDate, kNow + 30 + 2592000);
    const Cookie wide = again.cookies()[1];
    EXPECT_TRUE(wide.secure && !wide.hostOnly);
    EXPECT_EQ(pnet::CookieStorage().cookies().size(), 0u) << "a jar on no file";

    // Deleting them empties the file too.
    again.deleteAll();
    EXPECT_TRUE(held(CookieStorage(path())).empty());
}

TEST_F(CookieFileTest, ADamagedFileIsAnEmptyJarSaidInOneLine) {
    // The two raw strings join into one JSON text. Its expiry of 1893456000 lies after kNow, so
    // the cookie is live when the file is read.
    const std::string good = R"({"cookies":[{"name":"a","value":"1","domain":"example.com","path":"/",)"
                             R"("expires":1893456000,"secure":false,"httpOnly":false,"hostOnly":true,"created":1}]})";
    // FIFO and LINK are markers for the loop, not contents. The replace calls each spoil one
    // member of the good text: the value becomes a number, the path loses its slash. The oversized
    // case is the good text followed by spaces, so its size alone is at fault.
    const struct {
        const char* name;
        std::string contents;
    } cases[] = {
        { "not JSON", "{\"cookies\":[" },
        { "no list", "[]" },
        { "a member of another kind", std::string(good).replace(good.find("\"1\""), 3, "1") },
        { "a path that is no path", std::string(good).replace(good.find("\"/\""), 3, "\"x\"") },
        { "beyond the bound", good + std::string(CookieStorage::kMaxFileBytes, ' ') },
        { "a pipe in its place", "FIFO" },
        // Its cookies would be sent as the jar's own (a device cookie another number knows).
        { "a link to another jar in its place", "LINK" },
    };
    std::filesystem::create_directories(m_dir.file("Cookies"));
    fwtest::writeFile(path(), good);
    // The unspoiled file does load, so an empty jar below is due to the case's own change.
    ASSERT_EQ(held(CookieStorage(path())), (std::vector<std::string> { "a=1" }));
    const std::string otherJar = m_dir.file("other-jar.json");
    fwtest::writeFile(otherJar, good);
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // Removing a symbolic link removes the link and not its target, so the other jar survives
        // this step.
        std::filesystem::remove(path());
        if (test.contents == "FIFO") {
            // Opening a pipe for reading normally blocks until someone writes to it, so a jar that
            // simply opened its path would hang here.
            ASSERT_EQ(::mkfifo(path().c_str(), 0600), 0);
        } else if (test.contents == "LINK") {
            std::filesystem::create_symlink(otherJar, path());
        } else {
            fwtest::writeFile(path(), test.contents);
            ::chmod(path().c_str(), 0600); // as the jar writes it: a file open to others is said too
        }
        // Capturing starts before the jar is made, because the file is read, and the complaint
        // logged, in the constructor.
        fnd::LogCapture log;
        CookieStorage jar(path());
        EXPECT_TRUE(jar.cookies().empty());
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_NE(log.lines()[0].find(path()), std::string::npos) << log.lines()[0];
        // A damaged file must not stop the jar from working: the next lasting cookie replaces
        // whatever stood at the path.
        store(jar, "fresh=1; Max-Age=60");
        EXPECT_EQ(held(CookieStorage(path())), (std::vector<std::string> { "fresh=1" })) << "written anew";
    }
    // In the link case the new file took the place of the link; had the jar written through it,
    // this other jar would have changed.
    EXPECT_EQ(fwtest::readFile(otherJar), good);
}

// A jar made where a process was killed while it wrote the file: the temporary file it left
// (the whole jar, the device token with it) goes. A jar and its folder open to others (an
// earlier version, a umask of 000) are narrowed to the owner, each said in one line. Before,
// the temporary files stayed for good and the jar was read without a word.
TEST_F(CookieFileTest, AKilledWritesFileGoesAndAJarOpenToOthersIsNarrowedAndSaidSo) {
    const std::string good = R"({"cookies":[{"name":"a","value":"1","domain":"example.com","path":"/",)"
                             R"("expires":1893456000,"secure":false,"httpOnly":false,"hostOnly":true,"created":1}]})";
    const std::string folder = m_dir.file("Cookies");
    std::filesystem::create_directories(folder);
    fwtest::writeFile(path(), good);
    // A leftover as a killed write would leave it: hidden, named after the jar, with a random
    // ending.
    fwtest::writeFile(folder + "/.cookies.json.a1B2c3", good);
    // The modes are set explicitly, since the umask would trim them if they were left to the
    // file's creation.
    ASSERT_EQ(::chmod(path().c_str(), 0666), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    fnd::LogCapture log;
    CookieStorage jar(path());
    EXPECT_EQ(held(jar), (std::vector<std::string> { "a=1" }));
    // No cookie was stored in between, so opening the jar is enough to clear the leftover and
    // narrow the modes.
    EXPECT_FALSE(std::filesystem::exists(folder + "/.cookies.json.a1B2c3"));
    struct stat info {};
    ASSERT_EQ(::stat(path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // Two lines and no more, the folder first and then the jar; the removed leftover is not
    // logged.
    ASSERT_EQ(log.lines().size(), 2u) << testing::PrintToString(log.lines());
    EXPECT_NE(log.lines()[0].find(folder + " was open to others"), std::string::npos) << log.lines()[0];
    EXPECT_NE(log.lines()[1].find(path() + " was open to others"), std::string::npos) << log.lines()[1];
}

// The jar's folder as a link to a folder outside: the jar there is read and written as it
// is, and neither it nor the folder is narrowed, which is said once. Before, the jar the
// link led to was narrowed to 0600 without a word.
TEST_F(CookieFileTest, AFolderThatIsALinkIsUsedAsItIsAndNothingThereIsNarrowed) {
    const std::string good = R"({"cookies":[{"name":"a","value":"1","domain":"example.com","path":"/",)"
                             R"("expires":1893456000,"secure":false,"httpOnly":false,"hostOnly":true,"created":1}]})";
    const std::string outside = m_dir.file("outside");
    std::filesystem::create_directories(outside);
    fwtest::writeFile(outside + "/cookies.json", good);
    ASSERT_EQ(::chmod((outside + "/cookies.json").c_str(), 0666), 0);
    ASSERT_EQ(::chmod(outside.c_str(), 0777), 0);
    // The link stands exactly where the jar expects its folder, so path() leads to the file
    // outside.
    std::filesystem::create_symlink(outside, m_dir.file("Cookies"));
    fnd::LogCapture log;
    CookieStorage jar(path());
    EXPECT_EQ(held(jar), (std::vector<std::string> { "a=1" }));
    // Both modes are asked for at the real location and must still be the wide ones set above.
    EXPECT_EQ(fnd::FileManager::attributes(outside + "/cookies.json")->permissions, 0666u);
    EXPECT_EQ(fnd::FileManager::attributes(outside)->permissions, 0777u);
    // The whole log is compared, so a second line, for the jar file for instance, would fail the
    // test.
    EXPECT_EQ(log.lines(), (std::vector<std::string> { "cookies: " + m_dir.file("Cookies") +
                                                       " is a symbolic link; it is used as it is, and the jar in "
                                                       "it is not narrowed" }));
}

// What changes the file: a lasting cookie's change rewrites it, with no cookie that has
// expired meanwhile; a session cookie's change leaves it as it is.
TEST_F(CookieFileTest, OnlyALastingCookiesChangeRewritesTheFileAndNoExpiredCookieIsInIt) {
    // The order of the cases matters, since they share one jar and each starts from the file the
    // one before left.
    const struct {
        const char* what;
        const char* header;
        bool rewrites;
    } cases[] = {
        // First, while the expired one is still held: setting a new cookie drops it.
        { "a lasting cookie changed after another one expired", "device=d2; Max-Age=2592000; Path=/app", true },
        { "a session cookie set", "s=1; Path=/app", false },
        { "a session cookie changed", "s=2; Path=/app", false },
    };
    CookieStorage jar(path());
    store(jar, "device=d1; Max-Age=2592000; Path=/app");
    store(jar, "brief=b1; Max-Age=60");
    // One second past the end of brief. It is still in the file at this point, as nothing has
    // rewritten it since.
    m_clock.advance(61);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The file as the jar wrote it, with a mark of its own: a rewrite takes the mark away.
        const std::string marked = fwtest::readFile(path()) + " ";
        // A trailing space leaves the JSON valid, and the jar is not told of it. If the jar writes
        // again the space is lost; if not, the file stays equal to marked.
        fwtest::writeFile(path(), marked);
        store(jar, c.header);
        const std::string now = fwtest::readFile(path());
        // Compares the full text, so a session cookie must leave the file untouched to the last
        // byte.
        EXPECT_EQ(now != marked, c.rewrites) << now;
        if (c.rewrites) {
            EXPECT_EQ(now.find("brief"), std::string::npos) << now;
        }
    }
    // The session cookie s was in the jar's memory only, so a jar opened anew does not have it.
    EXPECT_EQ(held(CookieStorage(path())), (std::vector<std::string> { "device=d2" }));
}

// However many cookies a jar holds, its file stays within its bound, keeping the newest.
TEST_F(CookieFileTest, TheFileKeepsTheNewestCookiesWithinItsBound) {
    std::vector<Cookie> many;
    for (int i = 0; i < 1100; ++i) {
        // Fifty cookies to a site, c0 to c49 on site0 and so on up to site21, so that the cap per
        // domain drops none of them.
        auto url = urlOf(("http://site" + std::to_string(i / 50) + ".example.com/").c_str());
        // Each cookie is parsed one second later than the one before, which gives them a clear
        // order of age. The values alone come to 4.4 million characters.
        auto cookie = Cookie::parseSetCookie("c" + std::to_string(i) + "=" + std::string(4000, 'v') + "; Max-Age=600",
                                             url, kNow + i);
        ASSERT_TRUE(cookie);
        many.push_back(*cookie);
    }
    CookieStorage jar(path());
    jar.setCookies(many, pnet::CookieChannel::Secure);
    // The bound applies to the file; the jar in memory still holds all 1100.
    EXPECT_EQ(jar.cookies().size(), many.size());
    EXPECT_LE(fwtest::readFile(path()).size(), CookieStorage::kMaxFileBytes);
    auto kept = CookieStorage(path()).cookies();
    // The lower limit guards against a jar that meets its bound by throwing away far more than it
    // must.
    ASSERT_GT(kept.size(), 900u);
    EXPECT_LT(kept.size(), many.size());
    EXPECT_EQ(kept.back().name, "c1099");
    // What is kept is an unbroken run up to the newest: if 1000 of the 1100 were kept, the first
    // would be c100.
    EXPECT_EQ(kept.front().name, "c" + std::to_string(many.size() - kept.size()));
}

TEST(CookieResponse, EverySetCookieFieldCounts) {
    pnet::HttpResponseHead head;
    ASSERT_TRUE(pnet::parseStatusLine("HTTP/1.1 200 OK", head));
    // The date contains a comma, so joining the two fields into one comma-separated value would
    // make them hard to split again. They have to stay separate.
    pnet::addHeaderLine("Set-Cookie: a=1; Expires=Wed, 09 Jun 2031 10:18:14 GMT", head);
    pnet::addHeaderLine("Set-Cookie: b=2", head);
    auto cookies = Cookie::cookiesFromResponse(head, "http://example.com/", kNow);
    ASSERT_EQ(cookies.size(), 2u);
    EXPECT_EQ(cookies[0].name, "a");
    EXPECT_EQ(cookies[1].name, "b");
}

} // namespace
