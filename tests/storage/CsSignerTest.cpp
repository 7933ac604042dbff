/*
 * Checks how request messages are turned into signed ones and what may go wrong on the way.
 * Messages are built with a fixed date so that the text to sign is predictable; a signer
 * interceptor then takes a credential provider, derives that text and writes the Authorization
 * header back into the same message. Further tests cover failing providers, parameter validation,
 * and the interceptors that set the user agent and the date. The last one captures the log while
 * signing and presigning, and searches it for credentials.
 */
#include <gtest/gtest.h>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UrlEscape.h"
#include "storage/CsClient.h"
#include "storage/CsLog.h"
#include "storage/CsSigner.h"
#include "tests/support/TestSupport.h"

namespace {

constexpr const char* kDate = "Thu, 17 Nov 2005 18:49:58 GMT";

// An absent value (nullopt) and an empty string are different inputs here: the bucket list row
// passes no bucket, while the avatar row passes an empty md5. The date is always kDate, which the
// expected strings repeat.
CsAllRequestNeededMessage message(std::string method, CsText bucket, CsText key, CsHeaderMap headers = {},
                                  CsHeaderMap query = {}, CsText contentType = std::nullopt,
                                  CsText md5 = std::nullopt) {
    return CsAllRequestNeededMessage("http://cs.flowcloud.cn", std::move(method), std::move(bucket), std::move(key),
                                     std::move(contentType), std::move(md5), std::nullopt, kDate, std::move(headers),
                                     std::move(query));
}

// A signer that records what it was asked to sign.
std::shared_ptr<CsCustomSignerCredentialProvider> recordingSigner(std::vector<std::string>& seen) {
    // The returned signer keeps a reference to the vector, so the vector must outlive it.
    return std::make_shared<CsCustomSignerCredentialProvider>(
        [&seen](const std::string& content, std::optional<fnd::Error>&) -> std::optional<std::string> {
            seen.push_back(content);
            return "CS id:sig";
        });
}

// The expected text is the method, md5, content type and date on a line each, then the x-cs-
// headers, then the resource. Headers are sorted by name, matched in lower case only and not
// trimmed, so " 1 " keeps its blanks and X-Cs-Meta-Upper is left out. The resource takes only
// certain query parameters, also sorted: uploadId and partNumber give ?partNumber=3&uploadId=X
// while max-parts is dropped. An empty value leaves the bare name, as in ?uploads, and a bucket
// without a key ends in a slash.
TEST(CsSignerTest, StringToSignVectors) {
    struct Case {
        const char* name;
        CsAllRequestNeededMessage message;
        std::string expected;
    } cases[] = {
        { "avatar put",
          message("PUT", "avatars", "csheadImg/0123456789abcdef.png", { { "x-cs-security-token", "" } }, {},
                  "image/png", ""),
          std::string("PUT\n\nimage/png\n") + kDate +
              "\nx-cs-security-token:\n/avatars/csheadImg/0123456789abcdef.png" },
        { "get with blank in key", message("GET", "b", "a/b c.png"),
          std::string("GET\n\n\n") + kDate + "\n/b/a/b c.png" },
        { "signed sub-resources only",
          message("GET", "b", "k", {}, { { "uploadId", "X" }, { "partNumber", "3" }, { "max-parts", "5" } }),
          std::string("GET\n\n\n") + kDate + "\n/b/k?partNumber=3&uploadId=X" },
        { "bare sub-resource", message("POST", "b", "k", {}, { { "uploads", "" } }),
          std::string("POST\n\n\n") + kDate + "\n/b/k?uploads" },
        { "sorted meta headers",
          message("PUT", "b", "k",
                  { { "x-cs-meta-b", "2" },
                    { "x-cs-meta-a", " 1 " },
                    { "Content-Disposition", "inline" },
                    { "X-Cs-Meta-Upper", "no" } },
                  {}, "text/plain", "md5=="),
          std::string("PUT\nmd5==\ntext/plain\n") + kDate + "\nx-cs-meta-a: 1 \nx-cs-meta-b:2\n/b/k" },
        { "bucket list", message("GET", std::nullopt, std::nullopt), std::string("GET\n\n\n") + kDate + "\n/" },
        { "bucket only", message("GET", "b", std::nullopt, {}, { { "acl", "" } }),
          std::string("GET\n\n\n") + kDate + "\n/b/?acl" },
    };
    // The loop variable is not const because the interceptor writes its header into the message.
    for (auto& c : cases) {
        EXPECT_EQ(CsSignerInterceptor::stringToSign(c.message), c.expected) << c.name;
        std::vector<std::string> seen;
        CsSignerInterceptor signer(recordingSigner(seen));
        auto outcome = signer.interceptRequestMessage(c.message);
        EXPECT_FALSE(outcome->error()) << c.name;
        // One signing request per message: a second call to the signer would show up as a second
        // entry.
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0], c.expected) << c.name;
        EXPECT_EQ(c.message.headerParams["Authorization"], "CS id:sig");
    }
}

TEST(CsSignerTest, FederationSignsTheAvatarPutWithTheTokenAndResignsAfterAFetch) {
    int fetches = 0;
    auto provider = std::make_shared<CsFederationCredentialProvider>([&] {
        ++fetches;
        auto token = std::make_shared<CsFederationToken>();
        token->setTAccessKey(std::string("access"));
        token->setTSecretKey(std::string("secret"));
        // The security token is set but empty, which counts as present; a token that was not set
        // at all makes signing throw, as a later test shows.
        token->setTToken(std::string());
        token->setExpirationTimeInGMTFormat(std::string());
        return token;
    });
    // No x-cs-security-token header is passed in. The interceptor has to add it before it builds
    // the text to sign, which then equals that of the "avatar put" row.
    auto put = message("PUT", "avatars", "csheadImg/0123456789abcdef.png", {}, {}, "image/png", "");
    uint64_t before = provider->currentTagNumber();
    CsSignerInterceptor signer(provider);
    EXPECT_FALSE(signer.interceptRequestMessage(put)->error());
    EXPECT_EQ(fetches, 1);
    // The tag number rises by one with the fetch, so a caller can tell that the token has been
    // replaced.
    EXPECT_EQ(provider->currentTagNumber(), before + 1);
    EXPECT_EQ(put.headerParams["x-cs-security-token"], "");
    EXPECT_EQ(put.headerParams["Authorization"], "CS access:oHPJJVrspiaAtxyQ5mF+O5bglQI=");
}

TEST(CsSignerTest, SignerFailuresAndMissingValues) {
    // A missing access key is reported as an error in the returned task, not thrown, unlike the
    // two cases below.
    auto plain = std::make_shared<CsPlainTextAKSKPairCredentialProvider>(std::nullopt, std::string("s"));
    auto get = message("GET", "b", "k");
    auto outcome = CsSignerInterceptor(plain).interceptRequestMessage(get);
    EXPECT_ERROR(outcome->error(), kCsClientErrorDomain, 1);
    EXPECT_EQ(outcome->error()->userInfo.at("ErrorMessage"), "accessKey or secretKey can't be null");

    auto noToken = std::make_shared<CsFederationCredentialProvider>([] {
        auto token = std::make_shared<CsFederationToken>();
        token->setTAccessKey(std::string("a"));
        token->setTSecretKey(std::string("s"));
        return token; // no security token at all
    });
    EXPECT_THROW(CsSignerInterceptor(noToken).interceptRequestMessage(get), CsException);

    // This signer returns no signature and leaves the error unset, so there is no error to hand on
    // and the interceptor throws.
    auto silent = std::make_shared<CsCustomSignerCredentialProvider>(
        [](const std::string&, std::optional<fnd::Error>&) -> std::optional<std::string> { return std::nullopt; });
    EXPECT_THROW(CsSignerInterceptor(silent).interceptRequestMessage(get), CsException);
}

// The numeric operation type decides which fields are required: type 0 passes without bucket and
// key, type 4 without a key. When several are missing, the message names the last one checked:
// with type 6 and nothing set, that is the object key and not the endpoint.
TEST(CsSignerTest, ValidationNamesTheLastMissingField) {
    struct Case {
        CsText endpoint;
        CsText bucket;
        CsText key;
        int64_t type;
        const char* message;
    } cases[] = {
        { std::nullopt, "b", "k", 7, "Endpoint should not be nil" },
        { "http://h", std::nullopt, "k", 3, "Bucket name should not be nil" },
        { "http://h", std::nullopt, std::nullopt, 0, nullptr },
        { std::nullopt, std::nullopt, std::nullopt, 6, "Object key should not be nil" },
        { "http://h", "b", std::nullopt, 4, nullptr },
    };
    for (const auto& c : cases) {
        CsAllRequestNeededMessage m(c.endpoint, "GET", c.bucket, c.key, std::nullopt, std::nullopt, std::nullopt, kDate,
                                    {}, {});
        auto error = m.validateRequestParamsInOperationType(c.type)->error();
        if (!c.message) {
            EXPECT_FALSE(error);
            continue;
        }
        EXPECT_ERROR(error, kCsClientErrorDomain, 3);
        EXPECT_EQ(error->userInfo.at("ErrorMessage"), c.message);
    }
}

TEST(CsSignerTest, InterceptorsSetUserAgentAndSkewFixedDate) {
    auto m = message("GET", "b", "k", { { "User-Agent", "old" } });
    CsUASettingInterceptor().interceptRequestMessage(m);
    // A result of 0 from rfind with position 0 means the text starts with this prefix.
    EXPECT_EQ(m.headerParams["User-Agent"].rfind("cs-sdk-ios/2.0.2/", 0), 0u);
    // The prefix holds two of the four slashes, so exactly two more must follow it.
    EXPECT_EQ(std::count(m.headerParams["User-Agent"].begin(), m.headerParams["User-Agent"].end(), '/'), 4);

    // With the clock held at kTestEpoch the skewed date is exact. The skew is subtracted from it:
    // 600 seconds before midnight on 1 January 2026 is 23:50 on 31 December 2025.
    fwtest::VirtualClockScope clock(fnd::kTestEpoch);
    cs_setClockSkew(600);
    CsTimeSkewedFixingInterceptor().interceptRequestMessage(m);
    EXPECT_EQ(m.date(), cs_asStringValue(fnd::kTestEpoch - 600));
    EXPECT_EQ(m.date(), "Wed, 31 Dec 2025 23:50:00 GMT");
    // The skew is set through a free function and outlives this test's objects, so it goes back to
    // zero for the tests that follow.
    cs_setClockSkew(0);
    EXPECT_EQ(cs_stringByAppendingPathComponentForURL("", "k"), "/k");
    EXPECT_EQ(cs_stringByAppendingPathComponentForURL("/b/", "k"), "/b/k");
}

TEST(CsSignerTest, NoKeyIdSecretTokenOrSignatureReachesTheLog) {
    const std::string keyId = "STSKEYID42";
    const std::string secret = "topsecret";
    const std::string securityToken = "sessiontoken";
    auto token = std::make_shared<CsFederationToken>();
    token->setTAccessKey(keyId);
    token->setTSecretKey(secret);
    token->setTToken(securityToken);
    auto provider = std::make_shared<CsFederationCredentialProvider>([token] { return token; });
    CsLog::enableLog();
    fnd::LogCapture capture;
    auto m = message("GET", "b", "k");
    CsSignerInterceptor(provider).interceptRequestMessage(m);
    CsClient client("http://cs.flowcloud.cn", provider, nullptr);
    auto presigned = client.presignConstrainURLWithBucketName("b", "k", 60);
    fnd::log("get token: " + token->description()); // as the avatar store does
    CsLog::disableLog();

    const std::string& authorization = m.headerParams["Authorization"];
    // Shows that the key id was really used in signing; otherwise its absence from the log would
    // prove nothing.
    ASSERT_EQ(authorization.rfind("CS " + keyId + ":", 0), 0u);
    ASSERT_FALSE(presigned->error());
    auto url = std::any_cast<std::string>(presigned->result());
    // "&Signature=" is 11 characters long, so this is where its value starts. The value is
    // unescaped below because the log could hold the signature in its raw form, which differs from
    // the escaped one.
    auto from = url.find("&Signature=") + 11;
    const std::string urlSignature = *fnd::percentUnescape(url.substr(from, url.find('&', from) - from));
    // These two lines must have been logged, or the search below would pass on an empty capture.
    EXPECT_TRUE(capture.contains("string to sign"));
    EXPECT_TRUE(capture.contains("string: "));
    for (const auto& line : capture.lines()) {
        for (const std::string& secretText :
             { keyId, secret, securityToken, authorization.substr(authorization.find(':') + 1), urlSignature }) {
            EXPECT_EQ(line.find(secretText), std::string::npos) << line;
        }
    }
}

} // namespace
