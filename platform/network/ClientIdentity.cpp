/*
 * Reads a certificate file and a key file with OpenSSL, checks that they belong together and keeps
 * them as PEM text for TLS clients. makeFromFiles() works through the helpers above it and builds
 * the object as its last step, so a failure leaves no half-made identity. chainPem() later adds
 * certificates to a copy of the stored chain. OpenSSL keeps its errors in a queue per thread,
 * which is emptied here so that old entries are not taken for those of a later call.
 */
#include "platform/network/ClientIdentity.h"

#include <fstream>
#include <sstream>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace pnet {

namespace {
namespace identity { // apart from the other files' helpers, which share one unit in a unity build

struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct X509Free {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;

std::optional<std::string> readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        return std::nullopt;
    }
    return text.str();
}

// The pass-phrase callback for every PEM read: there is none to give. Without it OpenSSL
// would ask for one on the terminal (or read standard input) and block the caller.
// `asked` (a bool, or null) learns that a pass-phrase was wanted.
int noPassPhrase(char*, int, int, void* asked) {
    if (asked) {
        *static_cast<bool*>(asked) = true;
    }
    // The answer is the length of the pass-phrase: 0 gives an empty one, with which a key locked
    // by a real one does not open.
    return 0;
}

BioPtr memoryOf(const void* bytes, size_t length) {
    // The BIO reads the caller's bytes in place and does not copy them, so they must outlive it.
    return BioPtr(BIO_new_mem_buf(bytes, static_cast<int>(length)));
}

std::string pemOf(X509* certificate) {
    BioPtr out(BIO_new(BIO_s_mem()));
    if (!out || PEM_write_bio_X509(out.get(), certificate) != 1) {
        return {};
    }
    char* data = nullptr;
    long length = BIO_get_mem_data(out.get(), &data);
    // The data still belongs to the BIO and has no terminating zero, so it is copied by length
    // before `out` frees it.
    return std::string(data, static_cast<size_t>(length));
}

// A certificate from PEM or DER bytes.
X509Ptr parseCertificate(const fnd::Data& bytes) {
    auto bio = memoryOf(bytes.data(), bytes.size());
    X509Ptr certificate(PEM_read_bio_X509(bio.get(), nullptr, noPassPhrase, nullptr));
    if (!certificate) {
        // d2i_X509 moves the pointer it is given, so it gets one of its own.
        const unsigned char* at = bytes.data();
        certificate.reset(d2i_X509(nullptr, &at, static_cast<long>(bytes.size())));
    }
    ERR_clear_error();
    return certificate;
}

std::string summaryOf(X509* certificate) {
    X509_NAME* subject = X509_get_subject_name(certificate);
    char name[256] = {};
    // The common name is cut to the 255 bytes that fit; a missing or empty one leads to the
    // one-line subject below.
    if (X509_NAME_get_text_by_NID(subject, NID_commonName, name, sizeof name) > 0) {
        return name;
    }
    BioPtr out(BIO_new(BIO_s_mem()));
    X509_NAME_print_ex(out.get(), subject, 0, XN_FLAG_ONELINE);
    char* data = nullptr;
    long length = BIO_get_mem_data(out.get(), &data);
    return std::string(data, static_cast<size_t>(length));
}

} // namespace identity
} // namespace

// Checks nothing itself: the pair is tested in makeFromFiles(), whose make_shared needs a public
// constructor.
ClientIdentity::ClientIdentity(std::string certificatesPem, std::string keyPem, std::string subject)
    : m_certificatesPem(std::move(certificatesPem)), m_keyPem(std::move(keyPem)), m_subject(std::move(subject)) {}

std::shared_ptr<const ClientIdentity> ClientIdentity::makeFromFiles(const std::string& certificatePath,
                                                                    const std::string& keyPath,
                                                                    std::optional<fnd::Error>* error) {
    auto fail = [&](int code, const std::string& text) -> std::shared_ptr<const ClientIdentity> {
        ERR_clear_error();
        if (error) {
            *error = fnd::Error::make(kClientIdentityErrorDomain, code, text);
        }
        return nullptr;
    };
    // Both files are read before either is parsed, so an unreadable key gives code 1 even if the
    // certificate file holds no certificate.
    auto certificateText = identity::readWhole(certificatePath);
    if (!certificateText) {
        return fail(1, "Cannot read " + certificatePath);
    }
    auto keyText = identity::readWhole(keyPath);
    if (!keyText) {
        return fail(1, "Cannot read " + keyPath);
    }
    // Every certificate of the file, written again as PEM: nothing else of the file is kept.
    auto bio = identity::memoryOf(certificateText->data(), certificateText->size());
    std::string chain;
    identity::X509Ptr leaf;
    // Each read goes on where the last one stopped and passes over blocks of other kinds, such as
    // a key in the same file. The first certificate becomes the leaf; its text is added before the
    // pointer is moved away.
    while (identity::X509Ptr certificate { PEM_read_bio_X509(bio.get(), nullptr, identity::noPassPhrase, nullptr) }) {
        chain += identity::pemOf(certificate.get());
        if (!leaf) {
            leaf = std::move(certificate);
        }
    }
    if (!leaf) {
        return fail(2, "No certificate in " + certificatePath);
    }
    auto keyBio = identity::memoryOf(keyText->data(), keyText->size());
    bool encrypted = false;
    std::unique_ptr<EVP_PKEY, identity::KeyFree> key(
        PEM_read_bio_PrivateKey(keyBio.get(), nullptr, identity::noPassPhrase, &encrypted));
    if (!key) {
        return fail(3, encrypted ? "The private key in " + keyPath + " is encrypted: give it without a pass-phrase"
                                 : "No private key in " + keyPath);
    }
    // Only the first certificate is compared with the key, so a file that lists an intermediate
    // before the leaf ends here with code 4.
    if (X509_check_private_key(leaf.get(), key.get()) != 1) {
        return fail(4, "The key in " + keyPath + " does not belong to the certificate in " + certificatePath);
    }
    identity::BioPtr keyOut(BIO_new(BIO_s_mem()));
    // No cipher is given, so the key comes out as unencrypted PEM.
    if (!keyOut || PEM_write_bio_PrivateKey(keyOut.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        return fail(3, "No private key in " + keyPath);
    }
    char* data = nullptr;
    long length = BIO_get_mem_data(keyOut.get(), &data);
    std::string keyPem(data, static_cast<size_t>(length));
    ERR_clear_error();
    return std::make_shared<const ClientIdentity>(std::move(chain), std::move(keyPem), identity::summaryOf(leaf.get()));
}

std::string ClientIdentity::chainPem(const std::vector<fnd::Data>& extra) const {
    std::string chain = m_certificatesPem;
    // The additions keep their order and come out as PEM even if they went in as DER.
    for (const auto& bytes : extra) {
        if (auto certificate = identity::parseCertificate(bytes)) {
            chain += identity::pemOf(certificate.get());
        }
    }
    return chain;
}

} // namespace pnet
