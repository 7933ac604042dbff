#include "platform/foundation/Url.h"
#include "platform/foundation/UrlEscape.h"
#include "tests/support/TestSupport.h"

using fnd::Url;

namespace {

struct ParseCase {
    const char* text;
    const char* scheme;
    const char* user;     // nullptr: absent
    const char* password; // nullptr: absent
    const char* host;     // nullptr: no authority
    int port;             // -1: none
    const char* path;
    const char* query;    // nullptr: absent
    const char* fragment; // nullptr: absent
};

void expectOptional(const std::optional<std::string>& actual, const char* expected, const char* what,
                    const char* text) {
    if (expected) {
        EXPECT_EQ(actual, std::optional<std::string>(expected)) << what << " of " << text;
    } else {
        EXPECT_FALSE(actual.has_value()) << what << " of " << text << " is " << actual.value_or("");
    }
}

} // namespace

TEST(UrlTest, ParsesComponentsAndPrintsThemBack) {
    const ParseCase cases[] = {
        { "http://user:pa%20ss@example.com:8080/a/b?x=1&y=2#frag", "http", "user", "pa%20ss", "example.com", 8080,
          "/a/b", "x=1&y=2", "frag" },
        { "http://192.168.1.10:9099/svc/APP/100021", "http", nullptr, nullptr, "192.168.1.10", 9099, "/svc/APP/100021",
          nullptr, nullptr },
        { "http://[::1]:9099/x", "http", nullptr, nullptr, "::1", 9099, "/x", nullptr, nullptr },
        { "https://[2001:db8::7]/", "https", nullptr, nullptr, "2001:db8::7", -1, "/", nullptr, nullptr },
        { "http://[fe80::1%25eth0]/", "http", nullptr, nullptr, "fe80::1%25eth0", -1, "/", nullptr, nullptr },
        { "file:///tmp/x", "file", nullptr, nullptr, "", -1, "/tmp/x", nullptr, nullptr },
        { "mailto:someone@example.com", "mailto", nullptr, nullptr, nullptr, -1, "someone@example.com", nullptr,
          nullptr },
        { "http://h?", "http", nullptr, nullptr, "h", -1, "", "", nullptr },
        { "http://h:/p#", "http", nullptr, nullptr, "h", -1, "/p", nullptr, "" },
        { "HTTP://Example.COM", "HTTP", nullptr, nullptr, "Example.COM", -1, "", nullptr, nullptr },
        { "//cdn.example.com/a.png", "", nullptr, nullptr, "cdn.example.com", -1, "/a.png", nullptr, nullptr },
        { "../img/a.png?v=2", "", nullptr, nullptr, nullptr, -1, "../img/a.png", "v=2", nullptr },
        { "http://h/search?q=[1]#x[2]", "http", nullptr, nullptr, "h", -1, "/search", "q=[1]", "x[2]" },
        { "http://u@h/%E4%B8%AD", "http", "u", nullptr, "h", -1, "/%E4%B8%AD", nullptr, nullptr },
    };
    for (const auto& c : cases) {
        auto url = Url::parse(c.text);
        ASSERT_TRUE(url) << c.text;
        EXPECT_EQ(url->scheme(), c.scheme) << c.text;
        expectOptional(url->user(), c.user, "user", c.text);
        expectOptional(url->password(), c.password, "password", c.text);
        expectOptional(url->host(), c.host, "host", c.text);
        EXPECT_EQ(url->port(), c.port < 0 ? std::nullopt : std::optional<int>(c.port)) << c.text;
        EXPECT_EQ(url->path(), c.path) << c.text;
        expectOptional(url->query(), c.query, "query", c.text);
        expectOptional(url->fragment(), c.fragment, "fragment", c.text);
        EXPECT_EQ(url->absoluteString(), c.text);
    }
}

TEST(UrlTest, RefusesTextsThatAreNoUrl) {
    const char* cases[] = {
        "http://exa mple.com/",
        "http://h/a b",
        "http://h/\xE4\xB8\xAD",
        "http://h/%zz",
        "http://h/%4",
        "http://h:65536/",
        "http://h:12a/",
        "http://h:123456/",
        "http://[::g]/",
        "http://[::1/",
        "http://[::1]x/",
        "http://h/\"q\"",
        "http://h/<a>",
        "http://h/a\\b",
        "http://h/{x}",
        "http://h/a|b",
        "http://h/^",
        "http://h/`",
        "1a:b",
        "http://h/#a#b",
        "http://h/\n",
        "http://[v1]/",
        "http://a[b]/",
    };
    for (const char* text : cases) {
        EXPECT_FALSE(Url::parse(text)) << text;
    }
}

TEST(UrlTest, ResolvesReferencesAgainstABase) {
    auto base = Url::parse("http://a/b/c/d;p?q");
    ASSERT_TRUE(base);
    const std::pair<const char*, const char*> cases[] = {
        { "g:h", "g:h" },
        { "g", "http://a/b/c/g" },
        { "./g", "http://a/b/c/g" },
        { "g/", "http://a/b/c/g/" },
        { "/g", "http://a/g" },
        { "//g", "http://g" },
        { "?y", "http://a/b/c/d;p?y" },
        { "g?y", "http://a/b/c/g?y" },
        { "#s", "http://a/b/c/d;p?q#s" },
        { "g#s", "http://a/b/c/g#s" },
        { "g?y#s", "http://a/b/c/g?y#s" },
        { ";x", "http://a/b/c/;x" },
        { "g;x", "http://a/b/c/g;x" },
        { "", "http://a/b/c/d;p?q" },
        { ".", "http://a/b/c/" },
        { "./", "http://a/b/c/" },
        { "..", "http://a/b/" },
        { "../", "http://a/b/" },
        { "../g", "http://a/b/g" },
        { "../..", "http://a/" },
        { "../../", "http://a/" },
        { "../../g", "http://a/g" },
        { "../../../g", "http://a/g" },
        { "../../../../g", "http://a/g" },
        { "/./g", "http://a/g" },
        { "/../g", "http://a/g" },
        { "g.", "http://a/b/c/g." },
        { ".g", "http://a/b/c/.g" },
        { "g..", "http://a/b/c/g.." },
        { "..g", "http://a/b/c/..g" },
        { "./../g", "http://a/b/g" },
        { "./g/.", "http://a/b/c/g/" },
        { "g/./h", "http://a/b/c/g/h" },
        { "g/../h", "http://a/b/c/h" },
        { "g;x=1/./y", "http://a/b/c/g;x=1/y" },
        { "g;x=1/../y", "http://a/b/c/y" },
        { "g?y/./x", "http://a/b/c/g?y/./x" },
        { "g#s/../x", "http://a/b/c/g#s/../x" },
        { "http:g", "http:g" },
        { "//[::1]:80/../x", "http://[::1]:80/x" },
    };
    for (const auto& [reference, expected] : cases) {
        auto resolved = Url::parse(reference, *base);
        ASSERT_TRUE(resolved) << reference;
        EXPECT_EQ(resolved->absoluteString(), expected) << reference;
    }
    // A base with an authority and an empty path merges under "/".
    EXPECT_EQ(Url::parse("g", *Url::parse("http://h"))->absoluteString(), "http://h/g");
    EXPECT_FALSE(Url::parse("a b", *base));
}

TEST(UrlTest, APathStartingWithTwoSlashesNeverReadsAsAnAuthority) {
    struct Case {
        const char* base;
        const char* reference;
        const char* expected;
        std::optional<std::string> host;
    };
    const Case cases[] = {
        // No authority anywhere: the path is written so that it reads back as itself.
        { "t:/", ".//:y", "t:/.//:y", std::nullopt },
        { "t:/a", "t:/..//b", "t:/.//b", std::nullopt },
        // The reference repeats the base's scheme: it stays on the base's host.
        { "http://app.example/a/b", "http:/..//other.example/x", "http://app.example//other.example/x", "app.example" },
        { "http://app.example/a/b", "HTTP:/..//other.example/x", "http://app.example//other.example/x", "app.example" },
        // Another scheme has no host to take.
        { "https://app.example/a/b", "http:/..//other.example/x", "http:/.//other.example/x", std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.reference) + " against " + c.base);
        auto resolved = Url::parse(c.reference, *Url::parse(c.base));
        ASSERT_TRUE(resolved);
        EXPECT_EQ(resolved->absoluteString(), c.expected);
        EXPECT_EQ(resolved->host(), c.host);
        auto reread = Url::parse(resolved->absoluteString());
        ASSERT_TRUE(reread);
        EXPECT_EQ(reread->host(), c.host) << "the text reads back as the same place";
    }
}

TEST(UrlTest, PathAndQueryNamesTheRequestTarget) {
    EXPECT_EQ(Url::parse("http://h")->pathAndQuery(), "/");
    EXPECT_EQ(Url::parse("http://h/a/b?c=d#e")->pathAndQuery(), "/a/b?c=d");
}

TEST(UrlEscapeTest, EscapesTextIntoALegalUrlString) {
    const std::pair<const char*, const char*> cases[] = {
        // Pretty-printed JSON with Chinese text: quotes, braces, the line break and every
        // UTF-8 byte are escaped; the colon and comma stay.
        { "{\n  \"uname\" : \"\xE5\xBC\xA0\xE4\xB8\x89\",\n  \"code\" : \"100021\"\n}",
          "%7B%0A%20%20%22uname%22%20:%20%22%E5%BC%A0%E4%B8%89%22,%0A%20%20%22code%22%20:%20%22100021%22%0A%7D" },
        { "a b%c", "a%20b%25c" },
        { "-_.!~*'();/?:@&=+$,#[]", "-_.!~*'();/?:@&=+$,#[]" },
        { "<>\\^`{|}\"", "%3C%3E%5C%5E%60%7B%7C%7D%22" },
        { "\t\x7F\r", "%09%7F%0D" },
        { "http://10.0.0.1:9099/svc/APP/100021", "http://10.0.0.1:9099/svc/APP/100021" },
        { "", "" },
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(fnd::escapeUrlString(text), expected) << text;
        EXPECT_EQ(fnd::percentUnescape(expected), std::optional<std::string>(text)) << expected;
    }
    EXPECT_EQ(fnd::escapeUrlString(std::string("a\0b", 3)), "a%00b");
}

TEST(UrlEscapeTest, EscapesFormComponents) {
    EXPECT_EQ(fnd::escapeFormComponent("a+b/c=d e~*'()!"), "a%2Bb%2Fc%3Dd%20e%7E%2A%27%28%29%21");
    EXPECT_EQ(fnd::escapeFormComponent("AZaz09-_."), "AZaz09-_.");
    EXPECT_EQ(fnd::formUrlEncode({ { "param", "U2Fs+dGVk/X1=" }, { "name", "\xE4\xB8\xAD" } }),
              "param=U2Fs%2BdGVk%2FX1%3D&name=%E4%B8%AD");
    EXPECT_EQ(fnd::formUrlEncode({}), "");
}

TEST(UrlEscapeTest, UnescapingRefusesBrokenEscapesAndBrokenUtf8) {
    EXPECT_EQ(fnd::percentUnescape("%E5%BC%A0+%20x"), std::optional<std::string>("\xE5\xBC\xA0+ x"));
    EXPECT_EQ(fnd::percentUnescape("%e5%bc%a0"), std::optional<std::string>("\xE5\xBC\xA0"));
    EXPECT_FALSE(fnd::percentUnescape("%4"));
    EXPECT_FALSE(fnd::percentUnescape("abc%"));
    EXPECT_FALSE(fnd::percentUnescape("%zz"));
    EXPECT_FALSE(fnd::percentUnescape("%FF")) << "not UTF-8";
    EXPECT_FALSE(fnd::percentUnescape("%E5%BC")) << "cut UTF-8 sequence";
    EXPECT_EQ(fnd::percentUnescapeBytes("%FF%00"), std::optional<std::string>(std::string("\xFF\0", 2)));
}
