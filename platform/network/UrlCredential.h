#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>

#include "platform/foundation/Error.h"
#include "platform/network/ServerTrust.h"
#include "platform/network/UrlResponse.h"

namespace pnet {

// How long a credential is remembered; the numbers are the platform's.
enum class UrlCredentialPersistence { None = 0, ForSession = 1, Permanent = 2 };

// A user name and password, or the acceptance of a server's certificate chain.
class UrlCredential {
public:
    static UrlCredential withUser(std::string user, std::string password,
                                  UrlCredentialPersistence persistence = UrlCredentialPersistence::ForSession);
    // Accepts the server whose chain this is, whatever an evaluation would say.
    static UrlCredential forTrust(std::shared_ptr<ServerTrust> trust);

    const std::string& user() const { return m_user; }
    const std::string& password() const { return m_password; }
    UrlCredentialPersistence persistence() const { return m_persistence; }
    const std::shared_ptr<ServerTrust>& serverTrust() const { return m_trust; }

    bool operator==(const UrlCredential& other) const {
        return m_user == other.m_user && m_password == other.m_password && m_trust == other.m_trust;
    }

private:
    UrlCredential() = default;
    std::string m_user;
    std::string m_password;
    UrlCredentialPersistence m_persistence { UrlCredentialPersistence::None };
    std::shared_ptr<ServerTrust> m_trust;
};

// Authentication methods a protection space names.
inline constexpr const char* kAuthenticationMethodDefault = "Default";
inline constexpr const char* kAuthenticationMethodHttpBasic = "HttpBasic";
inline constexpr const char* kAuthenticationMethodServerTrust = "ServerTrust";

// Where a credential applies: host, port, scheme, realm and method.
struct UrlProtectionSpace {
    std::string host;
    int port { 0 };
    std::string protocol; // "http" or "https"
    std::string realm;
    std::string authenticationMethod { kAuthenticationMethodDefault };
    std::shared_ptr<ServerTrust> serverTrust; // for the server-trust method

    bool receivesCredentialSecurely() const { return protocol == "https"; }
    // Identity for stores: everything but the trust.
    auto key() const { return std::tie(host, port, protocol, realm, authenticationMethod); }
    bool operator<(const UrlProtectionSpace& other) const { return key() < other.key(); }
    bool operator==(const UrlProtectionSpace& other) const { return key() == other.key(); }
};

// A server's question: a certificate chain to judge, or a password to give.
struct UrlAuthenticationChallenge {
    UrlProtectionSpace protectionSpace;
    std::optional<UrlCredential> proposedCredential; // the one tried before, or the stored default
    int previousFailureCount { 0 };
    std::optional<UrlResponse> failureResponse; // the 401 that asked
    std::optional<fnd::Error> error;
};

// How a challenge is answered; the numbers are the platform's.
enum class AuthChallengeDisposition {
    UseCredential = 0,          // the given credential; with none, go on without one
    PerformDefaultHandling = 1, // as if no one had been asked
    CancelAuthenticationChallenge = 2,
    RejectProtectionSpace = 3,
};
using ChallengeCompletion = std::function<void(AuthChallengeDisposition, std::optional<UrlCredential>)>;

// Credentials by protection space, for the life of the process. Thread-safe. Permanent
// credentials are kept like session ones: nothing is written to disk.
class UrlCredentialStorage {
public:
    static std::shared_ptr<UrlCredentialStorage> shared();
    static std::shared_ptr<UrlCredentialStorage> make();

    // Credentials of persistence None are not stored.
    void setCredential(const UrlCredential& credential, const UrlProtectionSpace& space);
    void removeCredential(const UrlCredential& credential, const UrlProtectionSpace& space);
    std::map<std::string, UrlCredential> credentials(const UrlProtectionSpace& space) const; // by user
    // The credential first stored for the space, unless another was made the default.
    std::optional<UrlCredential> defaultCredential(const UrlProtectionSpace& space) const;
    void setDefaultCredential(const UrlCredential& credential, const UrlProtectionSpace& space);

private:
    UrlCredentialStorage() = default;

    struct Space {
        std::map<std::string, UrlCredential> byUser;
        std::optional<std::string> defaultUser;
    };
    mutable std::mutex m_mutex; // guards m_spaces
    std::map<UrlProtectionSpace, Space> m_spaces;
};

} // namespace pnet
