/*
 * Checks how credential providers sign content, how the federation provider keeps or replaces its
 * token, and how dates and clock skew are handled. The federation tests pass a getter that counts
 * its calls, so a reused token can be told from a fetched one. Where the remaining lifetime
 * matters, a virtual clock holds time still until the test moves it.
 */
#include <gtest/gtest.h>

#include "platform/foundation/Clock.h"
#include "storage/CsCredential.h"
#include "storage/CsLog.h"
#include "tests/support/TestSupport.h"

namespace {

// Builds a token with fixed keys, so tests vary only the expiry, given as text, as milliseconds,
// or both; 0 milliseconds means none was set.
std::shared_ptr<CsFederationToken> token(CsText expiryText, int64_t expiryMs = 0) {
    auto t = std::make_shared<CsFederationToken>();
    t->setTAccessKey(std::string("ak"));
    t->setTSecretKey(std::string("sk"));
    t->setTToken(std::string("tok"));
    t->setExpirationTimeInMilliSecond(expiryMs);
    t->setExpirationTimeInGMTFormat(std::move(expiryText));
    return t;
}

TEST(CsCredentialTest, KeyPairAndCustomSigners) {
    CsPlainTextAKSKPairCredentialProvider plain(std::string("key-id"), std::string("key"));
    auto signature = plain.sign("The quick brown fox jumps over the lazy dog");
    ASSERT_TRUE(signature);
    // The result is the prefix "CS ", the key id, a colon and the encoded signature, so a change
    // in layout or digest fails here.
    EXPECT_EQ(*signature, "CS key-id:3nybhbi3iqa8ino29wqQcBydtNk=");
    EXPECT_TRUE(CsPlainTextAKSKPairCredentialProvider(std::string(), std::string()).sign("x"))
        << "empty keys are accepted";

    CsCustomSignerCredentialProvider failing([](const std::string&, std::optional<fnd::Error>& error) {
        error = fnd::Error::make("caller", 42, "no").withInfo("why", "offline");
        return std::optional<std::string>();
    });
    auto failed = failing.sign("x");
    // The signer's own domain and code 42 are replaced by the client domain and code 1, but its
    // extra info is carried over.
    EXPECT_ERROR(failed.error(), kCsClientErrorDomain, 1);
    EXPECT_EQ(failed.error()->userInfo.at("why"), "offline");

    CsCustomSignerCredentialProvider passing(
        [](const std::string& content, std::optional<fnd::Error>&) { return std::optional("whole:" + content); });
    // A custom signer's text is returned whole, without the "CS key-id:" prefix of the key pair
    // provider.
    EXPECT_EQ(*passing.sign("x"), "whole:x");
}

TEST(CsCredentialTest, TokenWithoutUsableExpiryIsExtendedOnceThenRefetched) {
    fwtest::VirtualClockScope clock(fnd::kTestEpoch);
    int fetches = 0;
    CsFederationCredentialProvider provider([&] {
        ++fetches;
        return token(std::string(""));
    });
    // The tests compare with this starting tag, so they do not depend on its value; it rises with
    // a fetch, not with a call.
    uint64_t tag = provider.currentTagNumber();
    ASSERT_TRUE(provider.getToken());
    EXPECT_EQ(fetches, 1);
    EXPECT_EQ(provider.currentTagNumber(), tag + 1);
    EXPECT_EQ((*provider.getToken())->expirationTimeInMilliSecond(), int64_t(fnd::kTestEpoch * 1000) + 45000);
    EXPECT_EQ(fetches, 1) << "the extension is no fetch";

    // The extension ends 45 s after the start. After 29 s there are 16 s left and the token is
    // kept; after 31 s there are 14 s, below the margin of 15. It is not extended again, so the
    // getter runs a second time.
    clock.advance(29);
    provider.getToken();
    EXPECT_EQ(fetches, 1);
    clock.advance(2); // now 14 s left
    provider.getToken();
    EXPECT_EQ(fetches, 2);
    EXPECT_EQ(provider.currentTagNumber(), tag + 2);
}

TEST(CsCredentialTest, ExpiryTextAndTheFifteenSecondMargin) {
    fwtest::VirtualClockScope clock(fnd::kTestEpoch);
    int fetches = 0;
    // Exactly 15 s left: enough.
    CsFederationCredentialProvider provider([&] {
        ++fetches;
        return token(std::nullopt, int64_t(fnd::kTestEpoch + 15) * 1000);
    });
    provider.getToken();
    provider.getToken();
    EXPECT_EQ(fetches, 1);

    CsFederationCredentialProvider texted([] { return token(std::string("2026-01-01T01:00:00+0000")); });
    auto got = texted.getToken();
    ASSERT_TRUE(got);
    EXPECT_EQ((*got)->expirationTimeInMilliSecond(), int64_t(fnd::kTestEpoch + 3600) * 1000);
    // Once converted to milliseconds the text is dropped, leaving a single expiry in the token.
    EXPECT_FALSE((*got)->expirationTimeInGMTFormat());
}

TEST(CsCredentialTest, GetterWithoutTokenFailsAndIsAskedAgain) {
    int asked = 0;
    CsFederationCredentialProvider provider([&] {
        ++asked;
        return std::shared_ptr<CsFederationToken>();
    });
    for (int i = 0; i < 2; ++i) {
        auto got = provider.getToken();
        EXPECT_ERROR(got.error(), kCsClientErrorDomain, 1);
        EXPECT_EQ(got.error()->userInfo.at("ErrorMessage"), "Can't get a federation token");
    }
    // A failure is not remembered, so the getter runs again on the next call. The count is
    // compared before sign(), which needs a token too.
    EXPECT_EQ(asked, 2);
    EXPECT_FALSE(provider.sign("x"));
}

TEST(CsCredentialTest, SkewCorrectedClockAndDates) {
    fwtest::VirtualClockScope clock(fnd::kTestEpoch);
    cs_setClockSkew(120);
    // Skew is subtracted from the clock: with 120 set, the corrected time lies two minutes before
    // the current one.
    EXPECT_DOUBLE_EQ(cs_clockSkewFixedDate(), fnd::kTestEpoch - 120);
    // The skew is shared by the whole process, so it is put back to 0 for the code that runs
    // afterwards.
    cs_setClockSkew(0);
    EXPECT_EQ(cs_asStringValue(1132253398), "Thu, 17 Nov 2005 18:49:58 GMT");
    EXPECT_EQ(cs_dateFromString("Thu, 17 Nov 2005 18:49:58 GMT"), 1132253398);
    // A date without weekday and time is refused rather than filled in.
    EXPECT_FALSE(cs_dateFromString("17 Nov 2005"));

    CsClientConfiguration configuration;
    EXPECT_EQ(configuration.maxRetryCount(), 3u);
    EXPECT_EQ(configuration.timeoutIntervalForResource(), 604800);
    EXPECT_EQ(configuration.backgroundSesseionIdentifier(), "cn.flowcloud.cs.backgroundsession");
}

} // namespace
