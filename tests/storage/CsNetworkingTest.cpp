/*
 * Checks how a storage request decides whether to retry and whether to accept a server's
 * certificate. The first test feeds the default retry handler a table of attempt counts, optional
 * HTTP statuses and errors, then reads its delays and ends with a retry limit of zero. The second
 * makes a short-lived certificate with the openssl command and evaluates it as its own trust
 * anchor, under a matching and a different host name, then without an anchor.
 */
#include <gtest/gtest.h>

#include "platform/network/ServerTrust.h"
#include "storage/CsLog.h"
#include "storage/CsNetworking.h"
#include "tests/support/TestSupport.h"

namespace {

pnet::UrlResponse responseWithStatus(int status) {
    pnet::UrlResponse response;
    response.statusCode = status;
    return response;
}

TEST(CsNetworkingTest, RetryDecisionTable) {
    auto handler = CsURLRequestRetryHandler::defaultRetryHandler();
    EXPECT_EQ(handler->maxRetryCount(), 3u);
    // Both errors have the same domain and code, so only the Code entry separates a skewed clock,
    // which is corrected and retried, from a refusal, which is not retried.
    fnd::Error skewed = fnd::Error::make(kCsServerErrorDomain, -403, "").withInfo("Code", "RequestTimeTooSkewed");
    fnd::Error denied = fnd::Error::make(kCsServerErrorDomain, -403, "").withInfo("Code", "AccessDenied");
    struct Case {
        uint32_t count;
        std::optional<int> status;
        fnd::Error error;
        CsNetworkingRetryType type;
    } cases[] = {
        { 0, std::nullopt, csClientError(CsClientErrorCode::NetworkError, "lost"), CsNetworkingRetryType::ShouldRetry },
        { 3, std::nullopt, csClientError(CsClientErrorCode::NetworkError, "lost"),
          CsNetworkingRetryType::ShouldNotRetry },
        { 0, std::nullopt, csClientError(CsClientErrorCode::TaskCancelled, "x"),
          CsNetworkingRetryType::ShouldNotRetry },
        { 0, 403, skewed, CsNetworkingRetryType::ShouldCorrectClockSkewAndRetry },
        { 0, 403, denied, CsNetworkingRetryType::ShouldNotRetry },
        { 0, 503, fnd::Error::make(kCsServerErrorDomain, -503, ""), CsNetworkingRetryType::ShouldNotRetry },
    };
    for (const auto& c : cases) {
        std::optional<pnet::UrlResponse> response;
        // A row without a status leaves the response empty, as when the connection fails before an
        // answer arrives.
        if (c.status) {
            response = responseWithStatus(*c.status);
        }
        EXPECT_EQ(handler->shouldRetry(c.count, response, c.error), c.type) << c.error.debugDescription();
    }
    // Both values fit a base of 0.2 doubled per earlier retry: 0.2 * 2^0 = 0.2 and 0.2 * 2^2 =
    // 0.8.
    EXPECT_DOUBLE_EQ(handler->timeIntervalForRetry(0, CsNetworkingRetryType::ShouldRetry), 0.2);
    EXPECT_DOUBLE_EQ(handler->timeIntervalForRetry(2, CsNetworkingRetryType::ShouldRetry), 0.8);
    EXPECT_DOUBLE_EQ(handler->timeIntervalForRetry(2, CsNetworkingRetryType::ShouldCorrectClockSkewAndRetry), 0);
    // With a limit of 0 a count of 0 is already at the limit, like count 3 under the default limit
    // in the table.
    handler->setMaxRetryCount(0);
    EXPECT_EQ(handler->shouldRetry(0, std::nullopt, csClientError(CsClientErrorCode::NetworkError, "x")),
              CsNetworkingRetryType::ShouldNotRetry);
}

TEST(CsNetworkingTest, ServerTrustNeedsTheHostNameOnTheCertificate) {
    fwtest::TempDir dir;
    std::string certificate = dir.file("cert.pem");
    auto made = fwtest::runCommand("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=store.test "
                                   "-addext subjectAltName=DNS:store.test -keyout '" +
                                   dir.file("key.pem") + "' -out '" + certificate + "' >/dev/null 2>&1");
    if (made.status != 0) {
        GTEST_SKIP() << "openssl cannot make a certificate here";
    }
    auto pem = fnd::dataFromString(fwtest::readFile(certificate));
    for (const auto& [host, accepted] : { std::pair { "store.test", true }, std::pair { "other.test", false } }) {
        auto trust = pnet::ServerTrust::make({ pem }, host);
        ASSERT_TRUE(trust);
        ASSERT_TRUE(trust->setAnchorCertificates({ pem }));
        EXPECT_EQ(CsNetworking::evaluateServerTrust(trust), accepted) << host;
    }
    // The host name is the one accepted above, so the absent anchor alone makes the difference.
    auto untrusted = pnet::ServerTrust::make({ pem }, "store.test");
    EXPECT_FALSE(CsNetworking::evaluateServerTrust(untrusted)) << "a chain to no trusted root";
}

} // namespace
