#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Data.h"

namespace pnet {

// The outcome of a trust evaluation; the numbers are the platform's. A chain that holds
// up gives Unspecified (no one has marked it trusted or not by hand); Proceed is what a
// user's explicit trust gives.
enum class TrustResult {
    Invalid = 0,
    Proceed = 1,
    Deny = 3,
    Unspecified = 4,
    RecoverableTrustFailure = 5,
    FatalTrustFailure = 6,
    OtherError = 7,
};

// True for the two results that let a connection go on.
inline bool trustResultProceeds(TrustResult result) {
    return result == TrustResult::Proceed || result == TrustResult::Unspecified;
}

// What an evaluation checks. Ssl: the chain up to a trusted root, the certificates'
// dates and purpose, and that the leaf names the host. BasicX509: the chain and dates
// only, whatever names the leaf carries.
enum class TrustPolicy { Ssl, BasicX509 };

// The certificate chain a TLS server presented, to be judged by policy.
//
// Design notes:
//  1. The chain is kept as the server sent it, leaf first. Evaluation builds the path to
//     a root itself, so extra or missing intermediates are handled as OpenSSL does.
//  2. The roots are the system's (those the connection was configured with), unless
//     anchor certificates are set: then, by default, only the anchors count.
//  3. The policy starts as Ssl for the host the client connected to.
class ServerTrust {
public:
    // A trust for a chain given as DER or PEM certificates (leaf first), judged against the
    // system's roots; none when a certificate does not parse or the chain is empty.
    static std::shared_ptr<ServerTrust> make(const std::vector<fnd::Data>& chain, std::string host);

    const std::string& host() const;
    size_t certificateCount() const;
    // The certificate's DER bytes; empty past the end.
    fnd::Data certificateData(size_t index) const;
    // The certificate's common name, else its whole subject as one line.
    std::string subjectSummary(size_t index) const;

    void setPolicy(TrustPolicy policy);
    TrustPolicy policy() const;
    // Roots to trust (DER or PEM); false, and nothing changed, when one does not parse.
    bool setAnchorCertificates(const std::vector<fnd::Data>& anchors);
    // With anchors set: true (the default) trusts only them, false the system's roots too.
    void setAnchorCertificatesOnly(bool only);

    TrustResult evaluate();
    // Why the last evaluation failed, for logs; empty after a success.
    std::string failureReason() const;

    ~ServerTrust();
    ServerTrust(const ServerTrust&) = delete;
    ServerTrust& operator=(const ServerTrust&) = delete;

    struct Impl;
    explicit ServerTrust(std::unique_ptr<Impl> impl);

private:
    std::unique_ptr<Impl> m_impl;
};

// Decides about a server's chain during a TLS handshake; true accepts the server.
using TrustEvaluator = std::function<bool(const std::shared_ptr<ServerTrust>&)>;

namespace detail {
// Makes the TLS context (an OpenSSL SSL_CTX) judge server chains with `evaluator` for
// `host` instead of its own checks. Both must outlive every handshake of the context.
void installTrustEvaluator(void* tlsContext, const TrustEvaluator* evaluator, const std::string* host);
} // namespace detail

} // namespace pnet
