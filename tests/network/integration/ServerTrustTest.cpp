/*
 * Checks how server certificates are judged, with a throwaway certificate authority made by the
 * openssl command line tool. One test loads from a TLS server while the delegate answers the trust
 * challenge in different ways, and looks at both the outcome of the load and whether the server
 * received a request. The others cover a load with no delegate and a certificate chain evaluated
 * without a connection. The tests share one set of certificate files, generated on first use.
 */
#include "platform/network/ServerTrust.h"
#include "platform/network/UrlConnection.h"
#include "platform/network/UrlError.h"

#include "tests/support/TestSupport.h"
#include "tests/support/http/HttpTestServer.h"

using pnet::AuthChallengeDisposition;
using pnet::TrustPolicy;
using pnet::UrlRequest;

namespace {

// A test certificate authority and two server certificates it signed: one for
// 127.0.0.1, one for another name.
struct TestPki {
    // Holds the keys and certificates on disk, so it must live as long as tests read them by path.
    fwtest::TempDir dir;
    // Stays false unless the whole script succeeds; tests assert it before they touch the files.
    bool ok = false;

    TestPki() {
        std::string d = dir.path().string();
        // The common names are just "right" and "wrong"; the identity to be checked is in
        // subjectAltName. The "|| exit 1" matters because a shell loop returns the status of its
        // last round, so a failure for "right" would be hidden by a success for "wrong". The
        // directory is put in single quotes, so its path must not contain one.
        std::string script =
            "cd '" + d +
            "' && "
            "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=Test-CA -keyout ca.key -out ca.pem && "
            "for name in right wrong; do "
            "  openssl req -newkey rsa:2048 -nodes -subj /CN=$name -keyout $name.key -out $name.csr && "
            "  if [ $name = right ]; then echo 'subjectAltName=IP:127.0.0.1' > $name.ext; "
            "  else echo 'subjectAltName=DNS:elsewhere.example' > $name.ext; fi && "
            "  openssl x509 -req -in $name.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 "
            "    -extfile $name.ext -out $name.pem || exit 1; "
            "done";
        // The parentheses make the redirection cover the whole script and confine its exit to a
        // subshell.
        ok = fwtest::runCommand("(" + script + ") >/dev/null 2>&1").status == 0;
    }
    std::string file(const std::string& name) const { return dir.file(name); }
    fnd::Data ca() const { return fnd::dataFromString(fwtest::readFile(file("ca.pem"))); }
};

// A local static is built once, on the first call, so the slow key generation is not repeated for
// each test.
const TestPki& pki() {
    static TestPki shared;
    return shared;
}

// Answers server-trust challenges as the test says, and notes what it was asked.
struct TrustDelegate : pnet::UrlConnectionDelegate {
    // Must be set before the load starts, since calling an empty std::function throws.
    std::function<void(const std::shared_ptr<pnet::ServerTrust>&, pnet::ChallengeCompletion)> decide;
    std::vector<std::string> hosts;
    bool done = false;
    std::optional<fnd::Error> error;
    std::string body;

    void willSendRequestForAuthenticationChallenge(pnet::UrlConnection&,
                                                   const pnet::UrlAuthenticationChallenge& challenge,
                                                   pnet::ChallengeCompletion answer) override {
        EXPECT_EQ(challenge.protectionSpace.authenticationMethod, pnet::kAuthenticationMethodServerTrust);
        auto trust = challenge.protectionSpace.serverTrust;
        EXPECT_TRUE(trust);
        // Every challenge adds an entry, so comparing the list also shows how often the delegate
        // was asked.
        hosts.push_back(trust->host());
        decide(trust, answer);
    }
    void didReceiveData(pnet::UrlConnection&, const fnd::Data& data) override { body.append(data.begin(), data.end()); }
    void didFinishLoading(pnet::UrlConnection&) override { done = true; }
    void didFailWithError(pnet::UrlConnection&, const fnd::Error& failure) override {
        error = failure;
        done = true;
    }
};

} // namespace

TEST(ServerTrustTest, DelegatesJudgeServersAndTheDefaultChecksChainAndName) {
    ASSERT_TRUE(pki().ok) << "openssl could not make the test certificates";
    // Builds a delegate answer that trusts only after evaluating against the test authority. The
    // policy is captured by value because the returned function outlives this call.
    auto anchored = [](TrustPolicy policy) {
        return [policy](const std::shared_ptr<pnet::ServerTrust>& trust, pnet::ChallengeCompletion answer) {
            trust->setPolicy(policy);
            ASSERT_TRUE(trust->setAnchorCertificates({ pki().ca() }));
            // Policy and anchors have to be in place before evaluate(), as they decide its result.
            if (pnet::trustResultProceeds(trust->evaluate())) {
                answer(AuthChallengeDisposition::UseCredential, pnet::UrlCredential::forTrust(trust));
            } else {
                answer(AuthChallengeDisposition::CancelAuthenticationChallenge, std::nullopt);
            }
        };
    };
    auto byDefault = [](const std::shared_ptr<pnet::ServerTrust>&, pnet::ChallengeCompletion answer) {
        answer(AuthChallengeDisposition::PerformDefaultHandling, std::nullopt);
    };
    // Accepts the trust without evaluating it, so neither the unknown root nor the wrong name
    // stops the load.
    auto optOut = [](const std::shared_ptr<pnet::ServerTrust>& trust, pnet::ChallengeCompletion answer) {
        answer(AuthChallengeDisposition::UseCredential, pnet::UrlCredential::forTrust(trust));
    };
    struct Case {
        const char* name;
        const char* certificate;
        std::function<void(const std::shared_ptr<pnet::ServerTrust>&, pnet::ChallengeCompletion)> decide;
        // Empty means the load is expected to succeed.
        std::optional<pnet::UrlErrorCode> failure;
    };
    // The two failures come from different places: ServerCertificateUntrusted from the default
    // handling, Cancelled from the delegate's own refusal. The last two rows use the same
    // certificate and differ only in policy, so they isolate the name check.
    const Case cases[] = {
        { "default handling, unknown root", "right", byDefault, pnet::UrlErrorCode::ServerCertificateUntrusted },
        { "explicit opt-out", "wrong", optOut, std::nullopt },
        { "own root, right name", "right", anchored(TrustPolicy::Ssl), std::nullopt },
        { "own root, wrong name", "wrong", anchored(TrustPolicy::Ssl), pnet::UrlErrorCode::Cancelled },
        { "own root, names not checked", "wrong", anchored(TrustPolicy::BasicX509), std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fwtest::HttpTestServer server(pki().file(std::string(c.certificate) + ".pem"),
                                      pki().file(std::string(c.certificate) + ".key"));
        server.on("GET", "/secret",
                  [](const fwtest::ServedRequest&, fwtest::ServedResponse& reply) { reply.body = "classified"; });
        server.start();
        auto delegate = std::make_shared<TrustDelegate>();
        delegate->decide = c.decide;
        auto connection = pnet::UrlConnection::make(UrlRequest::withUrlString(server.url("/secret")), delegate);
        connection->scheduleInRunLoop(fnd::RunLoop::mainShared(), fnd::kDefaultRunLoopMode);
        connection->start();
        ASSERT_TRUE(fwtest::runMainUntil([&] { return delegate->done; }));
        // One challenge per load, naming the host that was connected to and not a name from the
        // certificate.
        EXPECT_EQ(delegate->hosts, (std::vector<std::string> { "127.0.0.1" }));
        if (c.failure) {
            EXPECT_ERROR(delegate->error, pnet::kUrlErrorDomain, static_cast<int>(*c.failure));
            EXPECT_EQ(server.receivedCount(), 0u) << "nothing of the request reaches a refused server";
        } else {
            EXPECT_FALSE(delegate->error) << delegate->error->debugDescription();
            EXPECT_EQ(delegate->body, "classified");
        }
    }
}

TEST(ServerTrustTest, LoadsWithoutADelegateUseTheBuiltInChecks) {
    ASSERT_TRUE(pki().ok);
    fwtest::HttpTestServer server(pki().file("right.pem"), pki().file("right.key"));
    server.on("GET", "/", [](const fwtest::ServedRequest&, fwtest::ServedResponse& reply) { reply.body = "x"; });
    server.start();
    auto result = pnet::UrlConnection::sendSynchronousRequest(UrlRequest::withUrlString(server.url("/")));
    EXPECT_ERROR(result.error, pnet::kUrlErrorDomain, static_cast<int>(pnet::UrlErrorCode::SecureConnectionFailed));
}

TEST(ServerTrustTest, ChainsEvaluateOutsideAConnection) {
    ASSERT_TRUE(pki().ok);
    auto leaf = fnd::dataFromString(fwtest::readFile(pki().file("right.pem")));
    // Only the leaf is passed in; its issuer becomes known through the anchors set further down.
    auto trust = pnet::ServerTrust::make({ leaf }, "127.0.0.1");
    ASSERT_TRUE(trust);
    EXPECT_EQ(trust->certificateCount(), 1u);
    EXPECT_EQ(trust->subjectSummary(0), "right");
    EXPECT_FALSE(trust->certificateData(0).empty());
    EXPECT_EQ(trust->evaluate(), pnet::TrustResult::RecoverableTrustFailure) << "not a system root";
    EXPECT_FALSE(trust->failureReason().empty());
    ASSERT_TRUE(trust->setAnchorCertificates({ pki().ca() }));
    // The same object gives a new verdict once the anchor is set, so the earlier failure is not
    // kept.
    EXPECT_EQ(trust->evaluate(), pnet::TrustResult::Unspecified);
    // Bytes that are no certificate are refused, and so is an empty chain on the next line.
    EXPECT_FALSE(trust->setAnchorCertificates({ fnd::dataFromString("not a certificate") }));
    EXPECT_FALSE(pnet::ServerTrust::make({}, "h"));
}
