#include "platform/network/ClientIdentity.h"
#include "tests/net/integration/NetTestSupport.h"
#include "tests/support/http/HttpTestServer.h"

#include <chrono>
#include <csignal>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace fwtest;

namespace {

// Certificates made for the test with the openssl command: a root authority, an
// intermediate one under it, and client certificates issued by each; nothing is kept.
class ClientCertificateTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new TempDir();
        auto run = [](const std::string& command) {
            auto result = runCommand(command + " 2>&1");
            ASSERT_EQ(result.status, 0) << command << "\n" << result.output;
        };
        auto key = [&](const std::string& name) {
            run("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " + dir->file(name + ".key"));
        };
        auto authority = [&](const std::string& name) {
            key(name);
            run("openssl req -x509 -new -days 2 -subj /CN=" + name + " -key " + dir->file(name + ".key") +
                " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign -out " +
                dir->file(name + ".pem"));
        };
        auto issue = [&](const std::string& name, const std::string& issuer, bool isAuthority) {
            key(name);
            run("openssl req -new -subj /CN=" + name + " -key " + dir->file(name + ".key") + " -out " +
                dir->file(name + ".csr"));
            std::string extensions = dir->file(name + ".ext");
            writeFile(extensions, isAuthority ? "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign\n"
                                              : "extendedKeyUsage=clientAuth\n");
            run("openssl x509 -req -days 2 -in " + dir->file(name + ".csr") + " -CA " + dir->file(issuer + ".pem") +
                " -CAkey " + dir->file(issuer + ".key") + " -CAcreateserial -extfile " + extensions + " -out " +
                dir->file(name + ".pem"));
        };
        authority("root");
        authority("stranger");
        issue("intermediate", "root", true);
        issue("alice", "root", false);
        issue("bob", "intermediate", false);
        issue("mallory", "stranger", false);
        ASSERT_TRUE(makeSelfSignedCertificate(dir->file("server.pem"), dir->file("server.key")));
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    void SetUp() override {
        server =
            std::make_unique<HttpTestServer>(dir->file("server.pem"), dir->file("server.key"), dir->file("root.pem"));
        server->on("GET", "/who",
                   [](const ServedRequest& request, ServedResponse& r) { r.body = request.clientCertificateName; });
        server->start();
    }
    static std::shared_ptr<const pnet::ClientIdentity> identity(const std::string& name) {
        auto made = pnet::ClientIdentity::makeFromFiles(dir->file(name + ".pem"), dir->file(name + ".key"));
        EXPECT_TRUE(made) << name;
        return made;
    }
    HcRequestPtr who() {
        auto r = HcHTTPRequest::requestWithURL(urlOf(server->url("/who")));
        r->setValidatesSecureCertificate(false);
        return r;
    }

    static TempDir* dir;
    std::unique_ptr<HttpTestServer> server;
};

TempDir* ClientCertificateTest::dir = nullptr;

TEST_F(ClientCertificateTest, TheServerAdmitsOnlyAnIdentityItsAuthorityIssued) {
    struct Case {
        const char* identity;           // nullptr: none
        std::vector<std::string> extra; // further certificates sent after it
        const char* admitted;           // nullptr: refused in the handshake
    } cases[] = {
        { nullptr, {}, nullptr },
        { "alice", {}, "alice" },
        { "mallory", {}, nullptr },
        { "bob", {}, nullptr },               // the server cannot link it to its root...
        { "bob", { "intermediate" }, "bob" }, // ...unless the intermediate comes along
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.identity ? c.identity : "none");
        auto r = who();
        if (c.identity) {
            r->setClientCertificateIdentity(identity(c.identity));
            std::vector<fnd::Data> extra;
            for (const auto& name : c.extra) {
                extra.push_back(fnd::dataFromString(readFile(dir->file(name + ".pem"))));
            }
            r->setClientCertificates(extra);
        }
        runToEnd(r);
        if (c.admitted) {
            EXPECT_FALSE(r->error()) << r->error()->debugDescription();
            EXPECT_EQ(r->responseString(), c.admitted);
        } else {
            EXPECT_ERROR(r->error(), HcHTTPRequestErrorDomain, hcerror::kConnectionFailure);
        }
    }

    // The identity stays with the request's copies, and a request after one with an
    // identity does not inherit its connection.
    auto withIdentity = who();
    withIdentity->setClientCertificateIdentity(identity("alice"));
    auto copy = withIdentity->HEADRequest();
    EXPECT_EQ(copy->clientCertificateIdentity(), withIdentity->clientCertificateIdentity());
    runToEnd(withIdentity);
    EXPECT_EQ(withIdentity->responseString(), "alice");
    auto without = who();
    runToEnd(without);
    EXPECT_ERROR(without->error(), HcHTTPRequestErrorDomain, hcerror::kConnectionFailure);
}

TEST_F(ClientCertificateTest, AnIdentityNeedsAReadableCertificateAndItsOwnKey) {
    writeFile(dir->file("empty.pem"), "no certificate here\n");
    struct Case {
        std::string certificate;
        std::string key;
        int64_t code;
    } cases[] = {
        { dir->file("missing.pem"), dir->file("alice.key"), 1 },
        { dir->file("alice.pem"), dir->file("missing.key"), 1 },
        { dir->file("empty.pem"), dir->file("alice.key"), 2 },
        { dir->file("alice.pem"), dir->file("alice.pem"), 3 },
        { dir->file("alice.pem"), dir->file("bob.key"), 4 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.certificate + " " + c.key);
        std::optional<fnd::Error> error;
        EXPECT_FALSE(pnet::ClientIdentity::makeFromFiles(c.certificate, c.key, &error));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain, pnet::kClientIdentityErrorDomain);
        EXPECT_EQ(error->code, c.code);
    }
    auto alice = identity("alice");
    ASSERT_TRUE(alice);
    EXPECT_EQ(alice->subjectSummary(), "alice");
    EXPECT_EQ(alice->privateKeyPem().find("-----BEGIN PRIVATE KEY-----"), 0u);
}

// OpenSSL left to itself asks for the pass-phrase of an encrypted key on the terminal,
// and the caller blocks until someone types it. The identity is made in a child that has
// a terminal: a prompt on it is noted (and answered, so that the test cannot hang), and
// the key must be refused without one, with an error that says why.
TEST_F(ClientCertificateTest, AnEncryptedKeyIsRefusedWithoutAskingForItsPassPhrase) {
    auto made = runCommand("openssl pkey -in " + dir->file("alice.key") + " -aes256 -passout pass:secret -out " +
                           dir->file("alice-locked.key") + " 2>&1");
    ASSERT_EQ(made.status, 0) << made.output;
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    int terminal = -1;
    pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(report[0]);
        std::optional<fnd::Error> error;
        auto identity =
            pnet::ClientIdentity::makeFromFiles(dir->file("alice.pem"), dir->file("alice-locked.key"), &error);
        std::string outcome =
            identity ? std::string("made") : std::to_string(error->code) + " " + error->localizedDescription;
        ssize_t written = write(report[1], outcome.data(), outcome.size());
        _exit(written == ssize_t(outcome.size()) ? 0 : 1);
    }
    close(report[1]);
    bool prompted = false;
    std::string screen;
    std::string outcome;
    pollfd watched[2] = { { terminal, POLLIN, 0 }, { report[0], POLLIN, 0 } };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60); // the watchdog
    for (bool reported = false; !reported && std::chrono::steady_clock::now() < deadline;) {
        if (poll(watched, 2, 1000) < 0) {
            break;
        }
        char buffer[256];
        if (watched[0].revents) {
            ssize_t n = read(terminal, buffer, sizeof buffer);
            if (n <= 0) {
                watched[0].fd = -1; // the child closed its terminal
            } else {
                screen.append(buffer, size_t(n));
                if (!prompted && screen.find("pass phrase") != std::string::npos) {
                    prompted = true;
                    EXPECT_EQ(write(terminal, "secret\n", 7), 7);
                }
            }
        }
        if (watched[1].revents) {
            ssize_t n = read(report[0], buffer, sizeof buffer);
            reported = n <= 0;
            if (n > 0) {
                outcome.append(buffer, size_t(n));
            }
        }
    }
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    close(report[0]);
    close(terminal);
    EXPECT_FALSE(prompted) << screen;
    EXPECT_EQ(outcome,
              "3 The private key in " + dir->file("alice-locked.key") + " is encrypted: give it without a pass-phrase");
}

} // namespace
