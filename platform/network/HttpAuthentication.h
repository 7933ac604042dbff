#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/network/HttpMessage.h"
#include "platform/network/Ntlm.h"

namespace pnet {

// Scheme names an authentication object reports as its method.
inline constexpr const char* kHttpAuthenticationSchemeBasic = "Basic";
inline constexpr const char* kHttpAuthenticationSchemeDigest = "Digest";
inline constexpr const char* kHttpAuthenticationSchemeNTLM = "NTLM";
inline constexpr const char* kHttpAuthenticationSchemeNegotiate = "Negotiate";

// Keys of a credentials dictionary.
inline constexpr const char* kHttpAuthenticationUsername = "Username";
inline constexpr const char* kHttpAuthenticationPassword = "Password";
inline constexpr const char* kHttpAuthenticationAccountDomain = "AccountDomain";
using HttpCredentials = std::map<std::string, std::string>;

// Why an authentication object stopped being valid (the HTTP stream's error codes).
inline constexpr int kHttpAuthenticationBadUserName = -1001;
inline constexpr int kHttpAuthenticationBadPassword = -1002;
inline constexpr int kHttpAuthenticationUnreadableChallenge = -1003;

// The answer to one server's (401, "WWW-Authenticate") or proxy's (407,
// "Proxy-Authenticate") challenge: made from the response, then applied to each message
// sent again, and told of every later challenge so it knows when its answer was refused.
//
// Design notes:
//  1. Of the schemes a response offers, Digest (MD5 or MD5-sess, qop "auth" or none) is
//     preferred to NTLM, NTLM to Basic, and each of them to Negotiate. A Digest challenge naming
//     another algorithm, and any challenge whose values hold control characters, is not
//     taken. Negotiate is recognised but cannot be answered here: applying credentials to
//     it fails.
//  2. Once credentials were applied, a further challenge means they were refused and the
//     object becomes invalid with kHttpAuthenticationBadPassword, except a Digest
//     challenge marked stale="true" with an algorithm built here, whose new nonce is
//     taken and the object stays valid, once: a nonce just given cannot be stale, so a
//     second such challenge refuses too (else a peer that always says so is answered for
//     ever).
//  3. NTLM is a handshake: applying credentials sends the negotiate message, unless the
//     object holds a server challenge (from the response it was made from, or taken by
//     updateFromResponse), which the next application answers and uses up. A further NTLM
//     challenge never invalidates the object: the request counts its applications and
//     gives up after the second (negotiate, then authenticate). A challenge message that
//     cannot be read makes the object invalid with kHttpAuthenticationUnreadableChallenge.
//  4. Thread-safe: one object may be applied from the thread that sends while another
//     reads its realm.
//  5. A proxy's challenge for an https URL came in answer to the CONNECT that opens the
//     tunnel, which is what carries the answer (the request inside the tunnel never
//     reaches the proxy): a Digest answer signs "CONNECT" and its "host:port" target.
class HttpAuthentication {
public:
    // Nothing when the response offers no challenge of the kind, or none with a scheme
    // known here.
    static std::shared_ptr<HttpAuthentication> createFromResponse(const HttpResponseHead& head, bool proxy);

    std::string method() const;
    std::optional<std::string> realm() const;
    bool requiresUserNameAndPassword() const;
    bool requiresAccountDomain() const;
    // False once a challenge refused the applied credentials; `error` then gets the reason.
    bool isValid(int* error = nullptr) const;
    void updateFromResponse(const HttpResponseHead& head);
    // Sets "Authorization" (or "Proxy-Authorization") on the message; false when the
    // scheme cannot be answered here or the user name or password is missing.
    bool applyCredentials(HttpRequestMessage& message, const HttpCredentials& credentials);

    // The parameters of one challenge, for tests and for the fields the object keeps.
    struct Challenge {
        std::string scheme;
        std::map<std::string, std::string> params; // names in lower case
    };
    static std::vector<Challenge> parseChallenges(const std::string& value);

private:
    HttpAuthentication(Challenge challenge, bool proxy);
    // From the "NTLM <data>" challenge: false when it carries data that is no challenge
    // message. Called with the mutex held.
    bool takeNtlmChallenge(const Challenge& challenge);

    mutable std::mutex m_mutex; // guards the fields below
    Challenge m_challenge;
    bool m_proxy { false };
    bool m_applied { false };
    std::optional<int> m_invalidReason;
    unsigned m_nonceCount { 0 };
    bool m_staleNonceRenewed { false };                    // a stale challenge's nonce was taken
    std::optional<ntlm::ChallengeMessage> m_ntlmChallenge; // the server's, not yet answered
};

// The value of a Basic authorization header: "Basic " and the Base64 of "user:password".
std::string basicAuthorization(const std::string& user, const std::string& password);

} // namespace pnet
