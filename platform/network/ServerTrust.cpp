/*
 * Judges a TLS server's certificate chain with OpenSSL, either for a caller holding DER or PEM
 * bytes or from inside a handshake. Both routes fill an Impl with the chain, host and root store,
 * then wrap it in a ServerTrust. Policy and anchors must be set before evaluate(), which reads
 * them afresh on each call and leaves its explanation for failureReason(). In a handshake,
 * installTrustEvaluator() hooks verifyChain() into the SSL_CTX, and the evaluator's answer
 * replaces OpenSSL's built-in verification.
 */
#include "platform/network/ServerTrust.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>

namespace pnet {

namespace {

// Tries DER first, then PEM. The caller owns the returned certificate; null means empty input or
// neither format. d2i_X509 advances only the local cursor, so the PEM attempt still starts at the
// first byte.
X509* parseCertificate(const fnd::Data& bytes) {
    if (bytes.empty()) {
        return nullptr;
    }
    const unsigned char* cursor = bytes.data();
    if (X509* der = d2i_X509(nullptr, &cursor, static_cast<long>(bytes.size()))) {
        return der;
    }
    // A failed DER attempt is normal for PEM input. Its errors must not stay in the thread's
    // OpenSSL queue, where a later TLS call could take them for its own.
    ERR_clear_error();
    BIO* bio = BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()));
    X509* pem = bio ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(bio);
    ERR_clear_error();
    return pem;
}

bool isIpLiteral(const std::string& host) {
    unsigned char buffer[16];
    return inet_pton(AF_INET, host.c_str(), buffer) == 1 || inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

} // namespace

struct ServerTrust::Impl {
    std::string host;
    STACK_OF(X509) * chain { nullptr };  // leaf first, owned
    X509_STORE* systemStore { nullptr }; // owned reference
    // Owned. Null means no anchors were set and systemStore is used; an empty but non-null stack
    // counts as set, so with anchorsOnly nothing is left to trust.
    STACK_OF(X509) * anchors { nullptr };
    bool anchorsOnly { true };
    TrustPolicy policy { TrustPolicy::Ssl };
    std::string failure;

    // Releases one reference per certificate, so whoever fills the stacks must hand over a
    // reference of its own. The free functions accept null, which lets a half-filled Impl be
    // dropped.
    ~Impl() {
        sk_X509_pop_free(chain, X509_free);
        sk_X509_pop_free(anchors, X509_free);
        X509_STORE_free(systemStore);
    }
};

ServerTrust::ServerTrust(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
ServerTrust::~ServerTrust() = default;

std::shared_ptr<ServerTrust> ServerTrust::make(const std::vector<fnd::Data>& chain, std::string host) {
    auto impl = std::make_unique<Impl>();
    impl->host = std::move(host);
    impl->chain = sk_X509_new_null();
    for (const auto& bytes : chain) {
        X509* certificate = parseCertificate(bytes);
        if (!certificate) {
            return nullptr;
        }
        // The stack takes over the reference from parseCertificate, so an early return on a later
        // bad certificate frees the earlier ones through Impl.
        sk_X509_push(impl->chain, certificate);
    }
    if (sk_X509_num(impl->chain) == 0) {
        return nullptr;
    }
    impl->systemStore = X509_STORE_new();
    X509_STORE_set_default_paths(impl->systemStore);
    return std::make_shared<ServerTrust>(std::move(impl));
}

const std::string& ServerTrust::host() const {
    return m_impl->host;
}

size_t ServerTrust::certificateCount() const {
    return static_cast<size_t>(sk_X509_num(m_impl->chain));
}

fnd::Data ServerTrust::certificateData(size_t index) const {
    if (index >= certificateCount()) {
        return {};
    }
    X509* certificate = sk_X509_value(m_impl->chain, static_cast<int>(index));
    // The first call only measures. The second writes and moves its cursor past the end, which is
    // why it gets a copy of the pointer.
    int length = i2d_X509(certificate, nullptr);
    if (length <= 0) {
        return {};
    }
    fnd::Data bytes(static_cast<size_t>(length));
    unsigned char* cursor = bytes.data();
    i2d_X509(certificate, &cursor);
    return bytes;
}

std::string ServerTrust::subjectSummary(size_t index) const {
    if (index >= certificateCount()) {
        return {};
    }
    X509_NAME* subject = X509_get_subject_name(sk_X509_value(m_impl->chain, static_cast<int>(index)));
    char text[256] = {};
    if (X509_NAME_get_text_by_NID(subject, NID_commonName, text, sizeof text) > 0) {
        return text;
    }
    // With a null buffer OpenSSL allocates the string, so it must be released with OPENSSL_free.
    char* line = X509_NAME_oneline(subject, nullptr, 0);
    std::string summary = line ? line : "";
    OPENSSL_free(line);
    return summary;
}

void ServerTrust::setPolicy(TrustPolicy policy) {
    m_impl->policy = policy;
}

TrustPolicy ServerTrust::policy() const {
    return m_impl->policy;
}

bool ServerTrust::setAnchorCertificates(const std::vector<fnd::Data>& anchors) {
    // Everything is parsed into a separate stack first, so a bad certificate leaves the earlier
    // anchors in force.
    STACK_OF(X509)* parsed = sk_X509_new_null();
    for (const auto& bytes : anchors) {
        X509* certificate = parseCertificate(bytes);
        if (!certificate) {
            sk_X509_pop_free(parsed, X509_free);
            return false;
        }
        sk_X509_push(parsed, certificate);
    }
    sk_X509_pop_free(m_impl->anchors, X509_free);
    m_impl->anchors = parsed;
    return true;
}

void ServerTrust::setAnchorCertificatesOnly(bool only) {
    m_impl->anchorsOnly = only;
}

TrustResult ServerTrust::evaluate() {
    Impl& impl = *m_impl;
    X509_STORE* store = nullptr;
    // Only a store built here for the anchors is freed at the end; systemStore stays with Impl for
    // the next evaluation.
    bool ownStore = false;
    if (impl.anchors) {
        store = X509_STORE_new();
        ownStore = true;
        if (!impl.anchorsOnly) {
            X509_STORE_set_default_paths(store);
        }
        for (int i = 0; i < sk_X509_num(impl.anchors); ++i) {
            X509_STORE_add_cert(store, sk_X509_value(impl.anchors, i));
        }
    } else {
        store = impl.systemStore;
    }
    X509_STORE_CTX* context = X509_STORE_CTX_new();
    // The copy is shallow: shifting the leaf off leaves impl.chain whole, and cleanup frees only
    // the stack, not the certificates in it.
    STACK_OF(X509)* untrusted = sk_X509_dup(impl.chain);
    X509* leaf = sk_X509_shift(untrusted);
    TrustResult result = TrustResult::OtherError;
    if (context && store && leaf && X509_STORE_CTX_init(context, store, leaf, untrusted) == 1) {
        X509_VERIFY_PARAM* parameters = X509_STORE_CTX_get0_param(context);
        if (impl.policy == TrustPolicy::Ssl) {
            X509_VERIFY_PARAM_set_purpose(parameters, X509_PURPOSE_SSL_SERVER);
            // An address is matched against the certificate's IP entries, a name against its DNS
            // names, so each needs its own parameter. BasicX509 skips both this and the purpose
            // check.
            if (isIpLiteral(impl.host)) {
                X509_VERIFY_PARAM_set1_ip_asc(parameters, impl.host.c_str());
            } else {
                X509_VERIFY_PARAM_set1_host(parameters, impl.host.c_str(), impl.host.size());
            }
        }
        if (X509_verify_cert(context) == 1) {
            result = TrustResult::Unspecified;
            impl.failure.clear();
        } else {
            result = TrustResult::RecoverableTrustFailure;
            impl.failure = X509_verify_cert_error_string(X509_STORE_CTX_get_error(context));
        }
    } else {
        impl.failure = "the chain could not be evaluated";
    }
    ERR_clear_error();
    sk_X509_free(untrusted);
    X509_STORE_CTX_free(context);
    if (ownStore) {
        X509_STORE_free(store);
    }
    return result;
}

std::string ServerTrust::failureReason() const {
    return m_impl->failure;
}

namespace detail {

namespace {

// Borrowed pointers, read at each handshake; deleting the binding leaves their targets alone.
struct EvaluatorBinding {
    const TrustEvaluator* evaluator;
    const std::string* host;
};

// Returns 1 to accept and 0 to refuse. No chain check runs here by itself: the evaluator gets one
// by calling evaluate() on the trust.
int verifyChain(X509_STORE_CTX* handshake, void* argument) {
    auto* binding = static_cast<EvaluatorBinding*>(argument);
    auto impl = std::make_unique<ServerTrust::Impl>();
    impl->host = *binding->host;
    impl->chain = sk_X509_new_null();
    if (X509* leaf = X509_STORE_CTX_get0_cert(handshake)) {
        // The handshake keeps its own reference, so Impl needs another; this also lets the
        // evaluator hold on to the trust after the handshake.
        X509_up_ref(leaf);
        sk_X509_push(impl->chain, leaf);
    }
    if (STACK_OF(X509)* sent = X509_STORE_CTX_get0_untrusted(handshake)) {
        for (int i = 0; i < sk_X509_num(sent); ++i) {
            X509* certificate = sk_X509_value(sent, i);
            // The list the server sent normally includes the leaf, already pushed first, so it is
            // skipped to avoid a duplicate.
            if (certificate != X509_STORE_CTX_get0_cert(handshake)) {
                X509_up_ref(certificate);
                sk_X509_push(impl->chain, certificate);
            }
        }
    }
    impl->systemStore = X509_STORE_CTX_get0_store(handshake);
    // get0 lends the store without a reference, while Impl's destructor releases one.
    X509_STORE_up_ref(impl->systemStore);
    bool accepted = false;
    if (sk_X509_num(impl->chain) > 0) {
        auto trust = std::make_shared<ServerTrust>(std::move(impl));
        accepted = (*binding->evaluator)(trust);
    }
    if (!accepted) {
        // Gives the failed handshake a verification error to report; with no certificates the
        // evaluator is not asked and the result is the same refusal.
        X509_STORE_CTX_set_error(handshake, X509_V_ERR_APPLICATION_VERIFICATION);
        return 0;
    }
    return 1;
}

} // namespace

void installTrustEvaluator(void* tlsContext, const TrustEvaluator* evaluator, const std::string* host) {
    auto* context = static_cast<SSL_CTX*>(tlsContext);
    // The binding belongs to the context: kept in its ex-data, whose free callback deletes
    // it when the context goes.
    static int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr,
                                                [](void*, void* pointer, CRYPTO_EX_DATA*, int, long, void*) {
                                                    delete static_cast<EvaluatorBinding*>(pointer);
                                                });
    auto* binding = new EvaluatorBinding { evaluator, host };
    SSL_CTX_set_ex_data(context, index, binding);
    SSL_CTX_set_cert_verify_callback(context, verifyChain, binding);
}

} // namespace detail

} // namespace pnet
