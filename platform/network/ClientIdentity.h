#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"

namespace pnet {

inline constexpr const char* kClientIdentityErrorDomain = "pnet.ClientIdentity";

// A certificate with its private key, which a TLS client shows when the server asks who it
// is. Immutable once made, so one identity may serve many streams on many threads.
//
// Design notes:
//  1. Made from two PEM files: the certificate (the leaf first; intermediate certificates
//     may follow it) and the unencrypted private key. Both are read and checked when the
//     identity is made, so a stream never meets a file that changed or vanished since.
//  2. The key must belong to the leaf certificate: a mismatched pair would only fail in
//     the middle of a handshake, with no clue why.
//  3. The key stays in memory only, never written anywhere.
class ClientIdentity {
public:
    // Nothing, and `error` set (code 1 unreadable file, 2 no certificate, 3 no key or an
    // encrypted one, 4 key of another certificate), when the pair cannot serve. Never asks
    // for a pass-phrase.
    static std::shared_ptr<const ClientIdentity> makeFromFiles(const std::string& certificatePath,
                                                               const std::string& keyPath,
                                                               std::optional<fnd::Error>* error = nullptr);

    // The certificates in PEM, leaf first, followed by `extra` (DER or PEM certificates;
    // one that does not parse is left out): the chain a stream presents.
    std::string chainPem(const std::vector<fnd::Data>& extra = {}) const;
    const std::string& privateKeyPem() const { return m_keyPem; }
    // The leaf's common name, else its whole subject as one line.
    const std::string& subjectSummary() const { return m_subject; }

    ClientIdentity(std::string certificatesPem, std::string keyPem, std::string subject);

private:
    std::string m_certificatesPem;
    std::string m_keyPem;
    std::string m_subject;
};

} // namespace pnet
