// Answering server (401) and proxy (407) challenges: where credentials come from, how they
// are applied and retried, and how they are remembered for the process (session stores)
// or beyond it (the credential store).
//
// Design notes:
//  1. Credentials come, in order, from the URL, the request's own fields (or those of the
//     request it was made for), the process's session store and, where allowed, the
//     credential store; only then is the delegate (or the queue), a block, or the
//     dialog asked. A question is put on the main thread and answered later through
//     retryUsingSuppliedCredentials() or cancelAuthentication(). The request's own
//     credentials (and its main request's) belong to the origin they were given for
//     (ownCredentialsURL): after a redirect to another origin they neither answer its
//     challenge, nor are sent to it at once, nor are remembered for it.
//  2. One process-wide lock serialises the search and the questions, so two requests
//     that meet the same challenge ask once: the second finds the first's answer in the
//     session store. Another lock guards both session stores.
//  3. Credentials kept beyond the process go to the platform's credential store (the
//     desktop keyring, or an owner-only file), never into a plain file of their own.
//  4. A challenge that needs no user name and password (Negotiate, which would use the
//     system's tickets) ends the request with "Authentication needed" rather than
//     leaving it waiting for ever.

#include <nlohmann/json.hpp>

#include "net/HcDownloadCache.h"
#include "net/HcHTTPRequest.h"
#include "net/HcHTTPRequestInternal.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/SecretStore.h"
#include "platform/foundation/UrlEscape.h"

#include <cstring>

namespace {

// Process-wide state shared by every request. Where locks nest in this code, a request's own
// m_cancelledLock is taken first, then delegateAuthenticationLock, then sessionCredentialLock;
// taking them in another order could deadlock two requests.
struct AuthState {
    std::recursive_mutex sessionCredentialLock; // both stores and the presenter
    // In order of storing, and the search takes the first match. An entry without an
    // authentication object stands for Basic credentials that were sent before any challenge.
    std::vector<HcAuthenticationEntry> serverStore;
    std::vector<HcAuthenticationEntry> proxyStore;
    // While this is empty, showAuthenticationDialog() returns false and the caller goes on to fail
    // the request.
    std::function<void(const HcRequestPtr&)> dialogPresenter;
    // Held from the search for credentials until they are applied or a question is posted, so only
    // one request at a time goes through that stretch.
    std::recursive_mutex delegateAuthenticationLock;
};

AuthState& authState() {
    static auto* state = new AuthState(); // outlives every request, even at exit
    return *state;
}

// Servers and proxies share this service name; the account string tells them apart. Changing it
// would leave entries saved earlier impossible to find.
constexpr const char* kCredentialService = "HcHTTPRequest credentials";

// Builds the key under which a pair is stored. For host "Files", port 8443 and realm "Staff" it
// ends in "files:8443 Staff". Without a realm the key still ends in the space, so saving, loading
// and removing must pass the same realm, and the same port, to meet the same entry.
std::string credentialAccount(const std::string& protocol, const std::string& host, int port,
                              const std::optional<std::string>& realm) {
    return protocol + "://" + pnet::toLower(host) + ":" + std::to_string(port) + " " + realm.value_or("");
}

// User and password travel as one JSON object because the store keeps a single string per account;
// JSON quoting keeps the two apart whatever characters they hold. A failure is only logged, so the
// request that wanted the pair saved carries on.
void saveToStore(const pnet::UrlCredential& credential, const std::string& account) {
    nlohmann::json secret = { { "user", credential.user() }, { "password", credential.password() } };
    if (auto error = fnd::SecretStore::standard().set(kCredentialService, account, secret.dump())) {
        fnd::logf("credentials not saved: %s", error->localizedDescription.c_str());
    }
}

std::optional<pnet::UrlCredential> loadFromStore(const std::string& account) {
    auto stored = fnd::SecretStore::standard().get(kCredentialService, account);
    // The outer test catches a failed read, the inner one an account with nothing stored. Callers
    // see both as no credentials.
    if (!stored || !stored->has_value()) {
        return std::nullopt;
    }
    // With exceptions turned off, text that does not parse gives a discarded value, for which
    // is_object() is false, so the check below also covers broken JSON.
    auto secret = nlohmann::json::parse(**stored, nullptr, false);
    if (!secret.is_object() || !secret.contains("user") || !secret.contains("password") ||
        !secret["user"].is_string() || !secret["password"].is_string()) {
        return std::nullopt;
    }
    return pnet::UrlCredential::withUser(secret["user"].get<std::string>(), secret["password"].get<std::string>(),
                                         pnet::UrlCredentialPersistence::Permanent);
}

void removeFromStore(const std::string& account) {
    // Looking first means that an account with nothing stored causes no remove call.
    if (loadFromStore(account)) {
        fnd::SecretStore::standard().remove(kCredentialService, account);
    }
}

// Compares pointers, not contents: two separately made objects with the same user and password
// count as different. At most one entry goes, which is enough because storing removes the old
// entry for an object before adding the new one. Returning at once also matters, as erase()
// invalidates the iterator.
void removeByIdentity(std::vector<HcAuthenticationEntry>& store, const HcCredentialsPtr& credentials) {
    for (auto it = store.begin(); it != store.end(); ++it) {
        if (it->credentials == credentials) {
            store.erase(it);
            return;
        }
    }
}

// A missing key gives an empty optional, distinct from an empty string, so the result can be
// compared directly with optional members such as m_username.
std::optional<std::string> field(const HcCredentials& credentials, const char* key) {
    auto it = credentials.find(key);
    return it == credentials.end() ? std::nullopt : std::optional<std::string>(it->second);
}

// Adds the NTLM account domain: the given one, else the part before "\" of a
// "DOMAIN\user" name, else `fallback`.
void addAccountDomain(HcCredentials& credentials, const std::optional<std::string>& domain,
                      const std::string& fallback) {
    // Copied, not referenced, because the user name entry is overwritten below while its parts are
    // still being cut from this string.
    std::string user = credentials[pnet::kHttpAuthenticationUsername];
    // A given domain wins and leaves the user name untouched, even if that name contains a
    // backslash.
    if (domain && !domain->empty()) {
        credentials[pnet::kHttpAuthenticationAccountDomain] = *domain;
        return;
    }
    size_t slash = user.find('\\');
    // Splits only on a single backslash: "CORP\anna" becomes domain "CORP" and user "anna", while
    // "a\b\c" stays whole and takes the fallback domain.
    if (slash != std::string::npos && user.find('\\', slash + 1) == std::string::npos) {
        credentials[pnet::kHttpAuthenticationAccountDomain] = user.substr(0, slash);
        credentials[pnet::kHttpAuthenticationUsername] = user.substr(slash + 1);
        return;
    }
    credentials[pnet::kHttpAuthenticationAccountDomain] = fallback;
}

HcCredentialsPtr makeCredentials(const std::string& user, const std::string& password) {
    return std::make_shared<const HcCredentials>(
        HcCredentials { { pnet::kHttpAuthenticationUsername, user }, { pnet::kHttpAuthenticationPassword, password } });
}

} // namespace

// ---------------------------------------------------------------------------------------
// Accessors

HcCredentialsPtr HcHTTPRequest::requestCredentials() const {
    // The members read by these accessors can change on the request's thread while another asks,
    // so each is copied out under the lock.
    std::lock_guard lock(m_cancelledLock);
    return m_requestCredentials;
}

HcCredentialsPtr HcHTTPRequest::proxyCredentials() const {
    std::lock_guard lock(m_cancelledLock);
    return m_proxyCredentials;
}

int HcHTTPRequest::authenticationRetryCount() const {
    std::lock_guard lock(m_cancelledLock);
    return m_authenticationRetryCount;
}

int HcHTTPRequest::proxyAuthenticationRetryCount() const {
    std::lock_guard lock(m_cancelledLock);
    return m_proxyAuthenticationRetryCount;
}

std::optional<std::string> HcHTTPRequest::proxyAuthenticationScheme() const {
    std::lock_guard lock(m_cancelledLock);
    return m_proxyAuthenticationScheme;
}

void HcHTTPRequest::setProxyAuthenticationScheme(std::optional<std::string> value) {
    std::lock_guard lock(m_cancelledLock);
    m_proxyAuthenticationScheme = std::move(value);
}

void HcHTTPRequest::setUsername(std::optional<std::string> value) {
    // The lock is taken again inside noteOwnCredentialsGiven(), so it has to be a recursive one.
    // Holding it across both steps keeps the value and its origin in step.
    std::lock_guard lock(m_cancelledLock);
    m_username = std::move(value);
    noteOwnCredentialsGiven();
}

void HcHTTPRequest::setPassword(std::optional<std::string> value) {
    std::lock_guard lock(m_cancelledLock);
    m_password = std::move(value);
    noteOwnCredentialsGiven();
}

void HcHTTPRequest::setDomain(std::optional<std::string> value) {
    std::lock_guard lock(m_cancelledLock);
    m_domain = std::move(value);
    noteOwnCredentialsGiven();
}

// Ties the request's own credentials to an origin; each of the three setters above must call it.
// Credentials supplied while the request runs, for example in answer to a challenge after a
// redirect from host A to host B, are tied to B, the URL of that moment. Those given earlier leave
// the field empty, and ownCredentialsURL() works out the URL when asked.
void HcHTTPRequest::noteOwnCredentialsGiven() {
    std::lock_guard lock(m_cancelledLock);
    if (isExecuting()) {
        m_ownCredentialsURL = m_url;
    } else {
        m_ownCredentialsURL.reset();
    }
}

std::optional<HcURL> HcHTTPRequest::ownCredentialsURL() const {
    std::lock_guard lock(m_cancelledLock);
    if (m_ownCredentialsURL) {
        // A URL noted during the run takes precedence over the one the request started with.
        return m_ownCredentialsURL;
    }
    // Given before the start: for the URL the request starts with.
    return m_redirectCount == 0 ? m_url : m_originalURL;
}

// The gate for using m_username, m_password and m_domain. It is checked before they answer a
// server's challenge, before they filter session entries, and before they are remembered after a
// success.
bool HcHTTPRequest::ownCredentialsAreForThisOrigin() const {
    std::lock_guard lock(m_cancelledLock);
    return hcSameOrigin(ownCredentialsURL(), m_url);
}

std::optional<std::string> HcHTTPRequest::proxyAuthenticationRealm() const {
    std::lock_guard lock(m_cancelledLock);
    return m_proxyAuthenticationRealm;
}

void HcHTTPRequest::setAuthenticationDialogPresenter(std::function<void(const HcRequestPtr&)> presenter) {
    auto& state = authState();
    // The presenter is also read under this lock, in showAuthenticationDialog(), so it can be
    // replaced while requests are running.
    std::lock_guard lock(state.sessionCredentialLock);
    state.dialogPresenter = std::move(presenter);
}

// ---------------------------------------------------------------------------------------
// The credential store

void HcHTTPRequest::saveCredentials(const pnet::UrlCredential& credential, const std::string& host, int port,
                                    const std::string& protocol, const std::optional<std::string>& realm) {
    saveToStore(credential, credentialAccount(protocol, host, port, realm));
}

std::optional<pnet::UrlCredential> HcHTTPRequest::savedCredentialsForHost(const std::string& host, int port,
                                                                          const std::string& protocol,
                                                                          const std::optional<std::string>& realm) {
    return loadFromStore(credentialAccount(protocol, host, port, realm));
}

void HcHTTPRequest::removeCredentialsForHost(const std::string& host, int port, const std::string& protocol,
                                             const std::optional<std::string>& realm) {
    removeFromStore(credentialAccount(protocol, host, port, realm));
}

void HcHTTPRequest::saveCredentialsForProxy(const pnet::UrlCredential& credential, const std::string& host, int port,
                                            const std::optional<std::string>& realm) {
    // The fixed "http-proxy" in place of a URL scheme keeps a proxy's entry separate from that of
    // a server with the same host, port and realm.
    saveToStore(credential, credentialAccount("http-proxy", host, port, realm));
}

std::optional<pnet::UrlCredential> HcHTTPRequest::savedCredentialsForProxy(const std::string& host, int port,
                                                                           const std::optional<std::string>& realm) {
    return loadFromStore(credentialAccount("http-proxy", host, port, realm));
}

void HcHTTPRequest::removeCredentialsForProxy(const std::string& host, int port,
                                              const std::optional<std::string>& realm) {
    removeFromStore(credentialAccount("http-proxy", host, port, realm));
}

// Files the pair under the proxy or under the current URL's host, using the realm of the latest
// challenge. An incomplete pair, or a URL without a host, saves nothing.
void HcHTTPRequest::saveCredentialsToKeychain(const HcCredentials& credentials, bool proxy) {
    auto user = field(credentials, pnet::kHttpAuthenticationUsername);
    auto password = field(credentials, pnet::kHttpAuthenticationPassword);
    if (!user || !password) {
        return;
    }
    auto credential = pnet::UrlCredential::withUser(*user, *password, pnet::UrlCredentialPersistence::Permanent);
    if (proxy) {
        saveCredentialsForProxy(credential, m_proxyHost.value_or(""), m_proxyPort, m_proxyAuthenticationRealm);
    } else if (m_url && m_url->host()) {
        // A URL without a port is filed under port 0. findCredentials() makes the same
        // substitution, and the two must agree or the saved entry will not be found.
        saveCredentials(credential, *m_url->host(), m_url->port().value_or(0), m_url->scheme(), m_authenticationRealm);
    }
}

// ---------------------------------------------------------------------------------------
// Session stores

std::vector<HcAuthenticationEntry> HcHTTPRequest::sessionCredentialsStore() {
    auto& state = authState();
    std::lock_guard lock(state.sessionCredentialLock);
    // Returns a copy, so the caller can walk it without the lock; changes to it do not reach the
    // store.
    return state.serverStore;
}

void HcHTTPRequest::storeAuthenticationCredentialsInSessionStore(const HcAuthenticationEntry& entry) {
    auto& state = authState();
    std::lock_guard lock(state.sessionCredentialLock);
    // Removing first keeps one entry per credentials object. An object stored again therefore
    // moves to the end, with its newest URL and realm.
    removeByIdentity(state.serverStore, entry.credentials);
    state.serverStore.push_back(entry);
}

void HcHTTPRequest::removeAuthenticationCredentialsFromSessionStore(const HcCredentialsPtr& credentials) {
    auto& state = authState();
    std::lock_guard lock(state.sessionCredentialLock);
    removeByIdentity(state.serverStore, credentials);
}

std::vector<HcAuthenticationEntry> HcHTTPRequest::sessionProxyCredentialsStore() {
    auto& state = authState();
    std::lock_guard lock(state.sessionCredentialLock);
    return state.proxyStore;
}

void HcHTTPRequest::storeProxyAuthenticationCredentialsInSessionStore(const HcAuthenticationEntry& entry) {
    auto& state = authState();
    std::lock_guard lock(state.sessionCredentialLock);
    removeByIdentity(state.proxyStore, entry.credentials);
    state.proxyStore.push_back(entry);
}

void HcHTTPRequest::removeProxyAuthenticationCredentialsFromSessionStore(const HcCredentialsPtr& credentials) {
    auto& state = authState();
    std::lock_guard lock(state.sessionCredentialLock);
    removeByIdentity(state.proxyStore, credentials);
}

void HcHTTPRequest::clearSession() {
    {
        auto& state = authState();
        std::lock_guard lock(state.sessionCredentialLock);
        state.serverStore.clear();
    }
    // The store lock is released before cookies and cache are touched, so it is not held across
    // calls that may take locks of their own.
    setSessionCookies({});
    // Only an HcDownloadCache knows about storage policies; with another kind of default cache, or
    // none, this step is skipped.
    if (auto cache = std::dynamic_pointer_cast<HcDownloadCache>(defaultCache())) {
        cache->clearCachedResponsesForStoragePolicy(hccache::kSessionStorage);
    }
}

// Picks the stored entry for the current URL. An entry for exactly this URL wins over one that
// merely shares scheme, host and port, wherever each stands in the list. With entries for /a and
// then /b on one server, a request for /b gets the second and a request for /c the first.
std::optional<HcAuthenticationEntry> HcHTTPRequest::findSessionAuthenticationCredentials() {
    std::lock_guard lock(m_cancelledLock);
    auto& state = authState();
    std::lock_guard storeLock(state.sessionCredentialLock);
    if (!m_url) {
        return std::nullopt;
    }
    const HcURL& url = *m_url;
    std::optional<HcAuthenticationEntry> close;
    for (const auto& entry : state.serverStore) {
        bool exact = entry.url && *entry.url == url;
        if (!exact) {
            // Once a close match is held, only an exact one can still improve the result, so the
            // remaining inexact entries are passed over.
            if (close || !entry.url) {
                continue;
            }
            const HcURL& other = *entry.url;
            bool sameHost = pnet::equalsIgnoringCase(other.host().value_or(""), url.host().value_or(""));
            // A missing port matches only another missing port; an entry with no port and a URL
            // with an explicit one are treated as different servers.
            bool samePort = (!other.port() && !url.port()) || (url.port() && other.port() == url.port());
            if (!sameHost || !samePort || other.scheme() != url.scheme()) {
                continue;
            }
        }
        // Realms rule an entry out only when both are known and differ. A request that has not
        // been challenged yet has no realm to compare, so the entry passes.
        if (m_authenticationRealm && entry.authenticationRealm &&
            *m_authenticationRealm != *entry.authenticationRealm) {
            continue;
        }
        // When the request has its own full pair for this origin, an entry holding a different
        // pair is skipped; otherwise another request's login would be used in place of the one set
        // here.
        if (m_username && m_password && entry.credentials && ownCredentialsAreForThisOrigin()) {
            if (field(*entry.credentials, pnet::kHttpAuthenticationUsername) != m_username ||
                field(*entry.credentials, pnet::kHttpAuthenticationPassword) != m_password) {
                continue;
            }
        }
        if (exact) {
            return entry;
        }
        // Kept as a candidate while the loop goes on looking for an exact match.
        close = entry;
    }
    return close;
}

// Matches on host, ignoring case, and port alone; the realm is not compared. Without a proxy host
// there is no match.
std::optional<HcAuthenticationEntry> HcHTTPRequest::findSessionProxyAuthenticationCredentials() {
    std::lock_guard lock(m_cancelledLock);
    auto& state = authState();
    std::lock_guard storeLock(state.sessionCredentialLock);
    for (const auto& entry : state.proxyStore) {
        if (m_proxyHost && pnet::equalsIgnoringCase(entry.host, *m_proxyHost) && entry.port == m_proxyPort) {
            return entry;
        }
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------
// Finding and applying credentials

HcCredentialsPtr HcHTTPRequest::findCredentials() {
    // Tries the sources in turn until one gives both user and password, and returns null if none
    // does. A user name from one source is never joined with a password from another, since each
    // step sets both values together.
    std::lock_guard lock(m_cancelledLock);
    std::optional<std::string> user;
    std::optional<std::string> password;
    if (m_url && m_url->user() && m_url->password()) {
        // User and password are percent-encoded in a URL, so "p%40ss" has to become "p@ss" before
        // use. Text that cannot be decoded is used as it stands. These come from the current URL,
        // so they need no origin test.
        user = fnd::percentUnescape(*m_url->user()).value_or(*m_url->user());
        password = fnd::percentUnescape(*m_url->password()).value_or(*m_url->password());
    }
    // The request's own credentials answer only the origin they were given for: after a
    // redirect to another, its challenge is answered by what was given for that one.
    const bool ownFit = ownCredentialsAreForThisOrigin();
    if ((!user || !password) && ownFit) {
        // The main request is held weakly and may be gone. Its pair goes before this request's
        // own, but only if it is complete.
        auto main = m_mainRequest.lock();
        if (main && main->username() && main->password()) {
            user = main->username();
            password = main->password();
        } else {
            user = m_username;
            password = m_password;
        }
    }
    // Reached also when only one of user and password was set on the request; the saved pair then
    // replaces that half.
    if ((!user || !password) && m_useKeychainPersistence && m_url && m_url->host()) {
        if (auto saved = savedCredentialsForHost(*m_url->host(), m_url->port().value_or(0), m_url->scheme(),
                                                 m_authenticationRealm)) {
            user = saved->user();
            password = saved->password();
        }
    }
    if (!user || !password) {
        return nullptr;
    }
    HcCredentials credentials { { pnet::kHttpAuthenticationUsername, *user },
                                { pnet::kHttpAuthenticationPassword, *password } };
    if (m_requestAuthentication && m_requestAuthentication->requiresAccountDomain()) {
        addAccountDomain(credentials, ownFit ? m_domain : std::nullopt, "");
    }
    return std::make_shared<const HcCredentials>(std::move(credentials));
}

// Proxy credentials only: the server's user name and password never answer a proxy (an
// NTLM answer would let it guess the password offline), as the proxy's never answer a
// server.
HcCredentialsPtr HcHTTPRequest::findProxyCredentials() {
    std::lock_guard lock(m_cancelledLock);
    std::optional<std::string> user;
    std::optional<std::string> password;
    // As with servers, a complete pair on the main request comes first. There is no origin test,
    // because a proxy is not tied to the URL being fetched and stays the same kind of party across
    // a redirect.
    if (auto main = m_mainRequest.lock(); main && main->proxyUsername() && main->proxyPassword()) {
        user = main->proxyUsername();
        password = main->proxyPassword();
    }
    if ((!user || !password) && m_proxyUsername && m_proxyPassword) {
        user = m_proxyUsername;
        password = m_proxyPassword;
    }
    if ((!user || !password) && m_proxyHost) {
        if (auto saved = savedCredentialsForProxy(*m_proxyHost, m_proxyPort, m_proxyAuthenticationRealm)) {
            user = saved->user();
            password = saved->password();
        }
    }
    if (!user || !password) {
        return nullptr;
    }
    HcCredentials credentials { { pnet::kHttpAuthenticationUsername, *user },
                                { pnet::kHttpAuthenticationPassword, *password } };
    if (m_proxyAuthentication && m_proxyAuthentication->requiresAccountDomain()) {
        addAccountDomain(credentials, m_proxyDomain, m_domain.value_or(""));
    }
    return std::make_shared<const HcCredentials>(std::move(credentials));
}

// Puts the answer to a server's challenge on the current message and then remembers it. It returns
// true only if the message was changed and the caller may start the request again.
bool HcHTTPRequest::applyCredentials(const HcCredentialsPtr& credentials) {
    std::lock_guard lock(m_cancelledLock);
    // Counted before any check, so failed attempts count too. The NTLM limit in
    // attemptToApplyCredentialsAndResume() relies on this number.
    ++m_authenticationRetryCount;
    if (!credentials || !m_requestAuthentication || !m_request) {
        return false;
    }
    if (!m_requestAuthentication->applyCredentials(*m_request, *credentials)) {
        // Credentials that cannot be applied leave the session store, so that the next search does
        // not return them again.
        removeAuthenticationCredentialsFromSessionStore(credentials);
        return false;
    }
    if (m_useKeychainPersistence) {
        saveCredentialsToKeychain(*credentials, false);
    }
    // Remembered once applied, before the server has judged them. If it refuses them, the next
    // challenge takes the entry out again. The same credentials pointer is stored here and in
    // m_requestCredentials, which is what makes that removal by identity work.
    if (m_useSessionPersistence) {
        HcAuthenticationEntry entry;
        entry.authentication = m_requestAuthentication;
        entry.credentials = credentials;
        entry.url = m_url;
        entry.authenticationScheme = m_authenticationScheme.value_or("");
        entry.authenticationRealm = m_authenticationRealm;
        storeAuthenticationCredentialsInSessionStore(entry);
    }
    // From now on a further challenge takes the known-credentials path instead of searching again.
    m_requestCredentials = credentials;
    return true;
}

// The proxy's counterpart of applyCredentials(), with its own counter, store and members. Entries
// are keyed by proxy host and port rather than by URL, which is what
// findSessionProxyAuthenticationCredentials() compares.
bool HcHTTPRequest::applyProxyCredentials(const HcCredentialsPtr& credentials) {
    std::lock_guard lock(m_cancelledLock);
    ++m_proxyAuthenticationRetryCount;
    if (!credentials || !m_proxyAuthentication || !m_request) {
        return false;
    }
    if (!m_proxyAuthentication->applyCredentials(*m_request, *credentials)) {
        removeProxyAuthenticationCredentialsFromSessionStore(credentials);
        return false;
    }
    if (m_useKeychainPersistence) {
        saveCredentialsToKeychain(*credentials, true);
    }
    if (m_useSessionPersistence) {
        HcAuthenticationEntry entry;
        entry.authentication = m_proxyAuthentication;
        entry.credentials = credentials;
        entry.host = m_proxyHost.value_or("");
        entry.port = m_proxyPort;
        entry.authenticationScheme = m_proxyAuthenticationScheme.value_or("");
        entry.authenticationRealm = m_proxyAuthenticationRealm;
        storeProxyAuthenticationCredentialsInSessionStore(entry);
    }
    m_proxyCredentials = credentials;
    return true;
}

// Before sending: the credentials remembered for this request's server and proxy.
void HcHTTPRequest::applySessionCredentialsBeforeChallenge() {
    // Neither m_requestCredentials nor the retry count is touched here, so if the server still
    // sends a challenge, the request begins with a fresh search.
    if (!m_useSessionPersistence || !m_request) {
        return;
    }
    // An Authorization header set on the request wins over anything remembered.
    if (m_requestHeaders.find("Authorization") == m_requestHeaders.end()) {
        if (auto entry = findSessionAuthenticationCredentials(); entry && entry->credentials) {
            // An entry from an answered challenge carries the object that can compute the header
            // again; one stored by rememberBasicCredentialsAfterSuccess() has none, and its Basic
            // header is built directly.
            if (entry->authentication) {
                if (entry->authentication->applyCredentials(*m_request, *entry->credentials)) {
                    m_authenticationScheme = entry->authenticationScheme;
                } else {
                    removeAuthenticationCredentialsFromSessionStore(entry->credentials);
                }
            } else {
                // On this pass's message only, as an applied answer is: the request's own
                // headers follow a redirect, and these credentials belong to this server.
                m_request->setHeader("Authorization",
                                     pnet::basicAuthorization(
                                         field(*entry->credentials, pnet::kHttpAuthenticationUsername).value_or(""),
                                         field(*entry->credentials, pnet::kHttpAuthenticationPassword).value_or("")));
                m_authenticationScheme = HcAuthenticationSchemeBasic;
            }
        }
    }
    if (auto entry = findSessionProxyAuthenticationCredentials();
        entry && entry->authentication && entry->credentials) {
        // Credentials the remembered object can no longer apply are dropped, so later requests do
        // not try them first.
        if (!entry->authentication->applyCredentials(*m_request, *entry->credentials)) {
            removeProxyAuthenticationCredentialsFromSessionStore(entry->credentials);
        }
    }
}

// After a response that needed no answer: Basic credentials sent before any challenge
// worked, so later requests to the same server may send them at once.
void HcHTTPRequest::rememberBasicCredentialsAfterSuccess() {
    // A present m_requestAuthentication means a challenge was answered, in which case
    // applyCredentials() has already done the remembering. The origin test keeps credentials given
    // for the first server from being filed under one reached by redirect.
    if (m_authenticationNeeded || m_requestAuthentication || !m_useSessionPersistence || !m_username || !m_password ||
        m_authenticationScheme != std::string(HcAuthenticationSchemeBasic) || !m_url ||
        !ownCredentialsAreForThisOrigin()) {
        return;
    }
    auto& state = authState();
    // Held across both the search and the insertion, so two requests finishing together cannot
    // each add the same entry. The store function locks it again, which the recursive mutex
    // allows.
    std::lock_guard storeLock(state.sessionCredentialLock);
    // One entry per URL and pair: a request repeated a thousand times keeps one.
    for (const auto& entry : state.serverStore) {
        // Contents are compared because a new credentials object is made each time; removal by
        // pointer in the store function would not recognise the duplicate.
        if (!entry.authentication && entry.url == m_url && entry.credentials &&
            field(*entry.credentials, pnet::kHttpAuthenticationUsername) == m_username &&
            field(*entry.credentials, pnet::kHttpAuthenticationPassword) == m_password) {
            return;
        }
    }
    HcAuthenticationEntry entry;
    entry.credentials = makeCredentials(*m_username, *m_password);
    // No authentication object is set, which tells applySessionCredentialsBeforeChallenge() to
    // build the Basic header itself.
    entry.url = m_url;
    entry.authenticationScheme = HcAuthenticationSchemeBasic;
    storeAuthenticationCredentialsInSessionStore(entry);
}

// Builds the object from the response head kept from the challenge; the flag chooses between the
// proxy's and the server's challenge. Null means that no head is held or that no object could be
// made from it.
std::shared_ptr<pnet::HttpAuthentication> HcHTTPRequest::authenticationFromChallenge(bool proxy) {
    if (!m_challengeHead) {
        return nullptr;
    }
    return pnet::HttpAuthentication::createFromResponse(*m_challengeHead, proxy);
}

namespace {

// The type of the NTLM message in an "NTLM <data>" authorization value: 1 negotiate,
// 3 authenticate; 0 for anything else.
int ntlmMessageType(const std::optional<std::string>& value) {
    // A search from the end limited to position 0 is a prefix test. The prefix is five characters
    // long, hence the substr(5) below.
    if (!value || value->rfind("NTLM ", 0) != 0) {
        return 0;
    }
    auto message = fnd::base64Decode(value->substr(5));
    // Twelve bytes cover the 8-byte signature and the 4-byte message type. Comparing 8 bytes of
    // the literal includes its closing zero, which is part of the signature.
    if (!message || message->size() < 12 || std::memcmp(message->data(), "NTLMSSP", 8) != 0) {
        return 0;
    }
    // The type is a little-endian 32-bit number, so its first byte is enough to tell the small
    // values apart.
    return (*message)[8];
}

} // namespace

// True only for the opening message of the handshake, to the server or to the proxy;
// sendsNtlmMessage() accepts the later ones too.
bool HcHTTPRequest::sendsNtlmNegotiate() const {
    std::lock_guard lock(m_cancelledLock);
    return m_request && (ntlmMessageType(m_request->header("Authorization")) == 1 ||
                         ntlmMessageType(m_request->header("Proxy-Authorization")) == 1);
}

bool HcHTTPRequest::sendsNtlmMessage() const {
    std::lock_guard lock(m_cancelledLock);
    return m_request && (ntlmMessageType(m_request->header("Authorization")) != 0 ||
                         ntlmMessageType(m_request->header("Proxy-Authorization")) != 0);
}

// ---------------------------------------------------------------------------------------
// Answering a challenge

// One flow for both challenges: a 407 answers the proxy with the proxy's authentication
// object, credentials, session store and retry count, a 401 the server with its own.
void HcHTTPRequest::attemptToApplyCredentialsAndResume() {
    std::lock_guard lock(m_cancelledLock);
    // A late answer to a question for a request that has since failed or been cancelled ends here
    // without effect.
    if (m_error || isCancelled()) {
        return;
    }
    const bool proxy = m_authenticationNeeded == 2;
    // These are references to the members, so a reset or assignment below changes the request
    // itself. The retry count is a copy instead, and keeps its value from before apply() raises
    // it.
    auto& authentication = proxy ? m_proxyAuthentication : m_requestAuthentication;
    auto& scheme = proxy ? m_proxyAuthenticationScheme : m_authenticationScheme;
    auto& realm = proxy ? m_proxyAuthenticationRealm : m_authenticationRealm;
    auto& knownCredentials = proxy ? m_proxyCredentials : m_requestCredentials;
    const int retryCount = proxy ? m_proxyAuthenticationRetryCount : m_authenticationRetryCount;
    const auto apply = [this, proxy](const HcCredentialsPtr& credentials) {
        return proxy ? applyProxyCredentials(credentials) : applyCredentials(credentials);
    };
    const auto findInSession = [this, proxy] {
        return proxy ? findSessionProxyAuthenticationCredentials() : findSessionAuthenticationCredentials();
    };
    const auto notApplied = [proxy] {
        return makeError(hcerror::kCredentialsNotApplicable, proxy ? "Failed to apply proxy credentials to request"
                                                                   : "Failed to apply credentials to request");
    };
    const auto authenticationNeeded = makeError(hcerror::kAuthenticationNeeded, "Authentication needed");

    // The object is kept between passes, since a multi-step scheme needs its state from one
    // challenge to the next. It is built only when absent: on the first challenge, or after an
    // invalid one was dropped.
    if (!authentication) {
        authentication = authenticationFromChallenge(proxy);
        if (!authentication) {
            cancelLoad();
            failWithError(makeError(hcerror::kCredentialsNotApplicable,
                                    "Failed to get authentication object from response headers"));
            return;
        }
        scheme = authentication->method();
    }
    // Schemes that use an account domain leave the realm empty, so it plays no part in the store
    // key or in matching session entries.
    realm.reset();
    if (!authentication->requiresAccountDomain()) {
        realm = authentication->realm();
    }
    auto& state = authState();
    int reason = 0;
    if (!authentication->isValid(&reason)) {
        // Dropped so that the next pass builds a new object from the challenge rather than going
        // on with the refused one.
        authentication.reset();
        if (reason == pnet::kHttpAuthenticationBadUserName || reason == pnet::kHttpAuthenticationBadPassword) {
            std::unique_lock ask(state.delegateAuthenticationLock);
            if (proxy) {
                removeProxyAuthenticationCredentialsFromSessionStore(knownCredentials);
            } else {
                removeAuthenticationCredentialsFromSessionStore(knownCredentials);
            }
            // Must come after the removal above, which finds the entry by this very pointer. With
            // it empty, the next pass looks for new credentials instead of sending the refused
            // ones.
            knownCredentials.reset();
            if (m_error || isCancelled()) {
                return;
            }
            if (m_useSessionPersistence) {
                if (auto entry = findInSession(); entry && apply(entry->credentials)) {
                    ask.unlock();
                    startRequest();
                    return;
                }
            }
            m_lastActivityTime.reset();
            // The refused credentials are not sent again: the request waits for the answer.
            if (willAskDelegateForCredentials(proxy) || showAuthenticationDialog(proxy)) {
                return;
            }
        }
        cancelLoad();
        if (reason == pnet::kHttpAuthenticationUnreadableChallenge) {
            // Nothing was wrong with the credentials: the challenge could not be answered.
            failWithError(makeError(hcerror::kCredentialsNotApplicable,
                                    "Failed to get authentication object from response headers"));
        } else {
            failWithError(authenticationNeeded);
        }
        return;
    }
    cancelLoad();
    const bool ntlm = scheme == std::string(HcAuthenticationSchemeNTLM);
    if (knownCredentials) {
        // Other schemes may reuse known credentials as long as the object stays valid. NTLM is
        // limited by count: passes with 0 or 1 earlier attempts apply them, a challenge after 2
        // means the login was refused and gives "Authentication needed", and a failed apply()
        // gives the other error. The count is tested first so that apply() is not run past the
        // limit.
        if ((!ntlm || retryCount < 2) && apply(knownCredentials)) {
            startRequest();
        } else if (ntlm && retryCount == 2) {
            failWithError(authenticationNeeded);
        } else {
            failWithError(notApplied());
        }
        return;
    }
    if (!authentication->requiresUserNameAndPassword()) {
        // Nothing here can answer such a challenge, and nobody will restart the request.
        failWithError(authenticationNeeded);
        return;
    }
    // Taken before the search, so that requests meeting challenges together go through the search
    // one after another and a later one can find what an earlier one stored.
    std::unique_lock ask(state.delegateAuthenticationLock);
    if (m_error || isCancelled()) {
        return;
    }
    if (m_useSessionPersistence) {
        // If a session entry cannot be applied, apply() has already removed it, and the search
        // goes on to the next sources.
        if (auto entry = findInSession(); entry && apply(entry->credentials)) {
            // Released before the restart, so that other waiting requests are not held up by this
            // one's loading.
            ask.unlock();
            startRequest();
            return;
        }
    }
    if (auto credentials = proxy ? findProxyCredentials() : findCredentials()) {
        const bool applied = apply(credentials);
        ask.unlock();
        if (applied) {
            startRequest();
        } else {
            // Credentials that were found but cannot be applied end the request; nobody is asked
            // for others in that case.
            failWithError(notApplied());
        }
        return;
    }
    // The order decides who is asked: the dialog is considered only if no delegate, queue or block
    // takes the question. On success the request stays waiting, and the lock is released on
    // return.
    if (willAskDelegateForCredentials(proxy) || showAuthenticationDialog(proxy)) {
        return;
    }
    ask.unlock();
    failWithError(authenticationNeeded);
}

// ---------------------------------------------------------------------------------------
// Questions

bool HcHTTPRequest::willAskDelegateForCredentials(bool proxy) {
    std::lock_guard lock(m_cancelledLock);
    // A synchronous request asks nobody, so its challenge ends in an error if no stored or given
    // credentials answer it.
    if (m_isSynchronous) {
        return false;
    }
    auto target = m_delegate.hold();
    // The queue stands in only when there is no delegate at all; a delegate that does not answer
    // this method does not pass the question on to the queue.
    if (!target.object) {
        target = m_queue.hold();
    }
    HcMethod method = proxy ? HcMethod::ProxyAuthenticationNeeded : HcMethod::AuthenticationNeeded;
    bool block = proxy ? static_cast<bool>(m_blocks.proxyAuthenticationNeeded)
                       : static_cast<bool>(m_blocks.authenticationNeeded);
    if (!target.answers(method) && !block) {
        return false;
    }
    auto keep = self();
    // The strong reference keeps the request alive until the main loop gets to the question.
    // Posting rather than calling lets this thread return and release its locks first.
    fnd::RunLoop::main().post([keep, proxy] { keep->askDelegateForCredentials(proxy); }, fnd::kCommonModes);
    return true;
}

void HcHTTPRequest::askDelegateForCredentials(bool proxy) {
    HcReceiver<HcHTTPRequestDelegate>::Held target;
    BasicBlock block;
    {
        // The receivers are looked up again because they may have changed since the question was
        // posted. They are copied out so that the lock is free while the delegate or block runs,
        // which may take a long time or call back into the request.
        std::lock_guard lock(m_cancelledLock);
        target = m_delegate.hold();
        if (!target.object) {
            target = m_queue.hold();
        }
        block = proxy ? m_blocks.proxyAuthenticationNeeded : m_blocks.authenticationNeeded;
    }
    auto request = self();
    HcMethod method = proxy ? HcMethod::ProxyAuthenticationNeeded : HcMethod::AuthenticationNeeded;
    if (target.answers(method)) {
        if (proxy) {
            target.object->proxyAuthenticationNeededForRequest(request);
        } else {
            target.object->authenticationNeededForRequest(request);
        }
    } else if (block) {
        block();
    }
}

bool HcHTTPRequest::showAuthenticationDialog(bool proxy) {
    std::lock_guard lock(m_cancelledLock);
    bool wanted = proxy ? m_shouldPresentProxyAuthenticationDialog : m_shouldPresentAuthenticationDialog;
    if (m_isSynchronous || !wanted) {
        return false;
    }
    std::function<void(const HcRequestPtr&)> presenter;
    {
        auto& state = authState();
        std::lock_guard storeLock(state.sessionCredentialLock);
        // Copied so that the presenter runs later without the store lock, and so that replacing it
        // meanwhile does not affect this call.
        presenter = state.dialogPresenter;
    }
    if (!presenter) {
        return false;
    }
    auto keep = self();
    performOnMain([keep, presenter] { presenter(keep); });
    return true;
}

// Call this after setting the new user name and password: they are read from the request's fields
// by the search. The work moves to the request's loop, and the captured reference keeps the
// request alive until then.
void HcHTTPRequest::retryUsingSuppliedCredentials() {
    auto keep = self();
    performOnRequestLoop([keep] {
        bool prepared;
        {
            std::lock_guard lock(keep->m_cancelledLock);
            // Only this test needs the lock. A prepared message means that the request stopped at
            // a challenge and can continue from it; otherwise it has not got that far and starts
            // from main().
            prepared = keep->m_request.has_value();
        }
        if (prepared) {
            keep->attemptToApplyCredentialsAndResume();
        } else {
            keep->main();
        }
    });
}

void HcHTTPRequest::cancelAuthentication() {
    auto keep = self();
    // Runs on the request's loop like the retry, so an answer and a cancellation are handled one
    // after the other.
    performOnRequestLoop([keep] { keep->failAuthentication(); });
}

void HcHTTPRequest::failAuthentication() {
    // The same error code as for a challenge that nobody could answer, so callers handle a
    // declined login and a missing one alike.
    failWithError(makeError(hcerror::kAuthenticationNeeded, "Authentication needed"));
}
