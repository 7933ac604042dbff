/*
 * Feeds hand-built 401 heads to HttpAuthentication and checks whether an object results and which
 * Authorization value it writes into a request. A challenge string becomes a head, the head an
 * object, and the object then answers with the shared credentials. The cases cover the Digest
 * algorithms taken, a later challenge that ends an object, and control characters in challenges
 * and user names.
 */
#include "platform/network/HttpAuthentication.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace pnet;

HttpResponseHead challenge(const std::string& value) {
    HttpResponseHead head;
    head.statusCode = 401;
    head.fields.push_back({ "WWW-Authenticate", value });
    return head;
}

const HttpCredentials kCredentials { { kHttpAuthenticationUsername, "u" }, { kHttpAuthenticationPassword, "p" } };

// The Authorization header the object writes for `head`, or nothing when it takes no
// challenge from it or cannot answer.
std::optional<std::string> answer(const HttpResponseHead& head) {
    // False reads the server's WWW-Authenticate field and answers in Authorization; a proxy's
    // challenge is read with true.
    auto authentication = HttpAuthentication::createFromResponse(head, false);
    HttpRequestMessage message;
    // Digest hashes the method and the request URI into its response, so both are set before the
    // credentials are applied.
    message.method = "GET";
    message.url = "http://h/p";
    if (!authentication || !authentication->applyCredentials(message, kCredentials)) {
        return std::nullopt;
    }
    return message.header("Authorization");
}

TEST(HttpAuthenticationTest, DigestTakesOnlyTheAlgorithmsItComputesAndNamesThemItself) {
    // An empty `written` means an answer that names no algorithm. "md5-SESS" must come back as
    // MD5-sess, and the quoted value is refused because, copied without its quotes, it would add a
    // qop parameter.
    struct Case {
        const char* algorithm;
        const char* written; // nullptr: the challenge is not taken
    } cases[] = {
        { nullptr, "" },        { "MD5", ", algorithm=MD5" },         { "md5-SESS", ", algorithm=MD5-sess" },
        { "SHA-256", nullptr }, { "\"MD5, qop=auth-int\"", nullptr },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.algorithm ? c.algorithm : "none");
        std::string value = "Digest realm=\"r\", nonce=\"n\"";
        if (c.algorithm) {
            value += std::string(", algorithm=") + c.algorithm;
        }
        auto header = answer(challenge(value));
        if (!c.written) {
            // *header is evaluated only if the expectation fails, which is when there is a value
            // to print.
            EXPECT_FALSE(header) << *header;
            continue;
        }
        ASSERT_TRUE(header);
        EXPECT_EQ(header->find("algorithm") == std::string::npos, *c.written == '\0');
        if (*c.written) {
            EXPECT_NE(header->find(c.written), std::string::npos) << *header;
        }
    }
}

TEST(HttpAuthenticationTest, AStaleChallengeWithAnotherAlgorithmEndsTheObject) {
    auto authentication = HttpAuthentication::createFromResponse(challenge("Digest realm=\"r\", nonce=\"1\""), false);
    ASSERT_TRUE(authentication);
    HttpRequestMessage message;
    message.url = "http://h/";
    ASSERT_TRUE(authentication->applyCredentials(message, kCredentials));
    authentication->updateFromResponse(challenge("Digest realm=\"r\", nonce=\"2\", stale=true, algorithm=SHA-512-256"));
    EXPECT_FALSE(authentication->isValid()) << "an algorithm not built here is no fresh nonce";
    // Passes on a refusal or on an answer without SHA; after a refusal the && skips reading the
    // header.
    EXPECT_FALSE(authentication->applyCredentials(message, kCredentials) &&
                 message.header("Authorization")->find("SHA") != std::string::npos);
}

TEST(HttpAuthenticationTest, ControlCharactersInAChallengeRefuseIt) {
    // The length 41 counts the NUL; without it the string would stop after 38 bytes, just before
    // the NUL it is meant to carry.
    const std::string cases[] = {
        std::string("Digest realm=\"a\rb\", nonce=\"n\""),
        std::string("Digest realm=\"r\", nonce=\"n\nX-Injected: 1\""),
        std::string("Digest realm=\"r\", nonce=\"n\", opaque=\"o\0p\"", 41),
        std::string("Basic realm=\"r\x7f\""),
    };
    for (const auto& value : cases) {
        SCOPED_TRACE(fnd::hexString(fnd::dataFromString(value)));
        EXPECT_FALSE(HttpAuthentication::createFromResponse(challenge(value), false));
    }
    // A tab is white space, and an escaped quote an ordinary character.
    auto header = answer(challenge("Digest realm=\"a\tb \\\"c\\\"\", nonce=\"n\""));
    ASSERT_TRUE(header);
    EXPECT_NE(header->find("realm=\"a\tb \\\"c\\\"\""), std::string::npos) << *header;

    // A user name with a line break is not written into a Digest header.
    auto authentication = HttpAuthentication::createFromResponse(challenge("Digest realm=\"r\", nonce=\"n\""), false);
    HttpRequestMessage message;
    message.url = "http://h/";
    EXPECT_FALSE(authentication->applyCredentials(
        message, { { kHttpAuthenticationUsername, "u\r\nX: 1" }, { kHttpAuthenticationPassword, "p" } }));
}

} // namespace
