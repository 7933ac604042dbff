/*
 * Builds credentials and stores them by protection space, then by user name within a space. Each
 * space also remembers a default by user name, so replacing that user's password updates the
 * default as well. Methods that touch the map lock the mutex themselves and return copies, so
 * callers hold no references into the store.
 */
#include "platform/network/UrlCredential.h"

namespace pnet {

UrlCredential UrlCredential::withUser(std::string user, std::string password, UrlCredentialPersistence persistence) {
    UrlCredential credential;
    credential.m_user = std::move(user);
    credential.m_password = std::move(password);
    credential.m_persistence = persistence;
    return credential;
}

// User and password stay empty and the persistence stays None, so setCredential() does not store
// such a credential.
UrlCredential UrlCredential::forTrust(std::shared_ptr<ServerTrust> trust) {
    UrlCredential credential;
    credential.m_trust = std::move(trust);
    return credential;
}

std::shared_ptr<UrlCredentialStorage> UrlCredentialStorage::shared() {
    static std::shared_ptr<UrlCredentialStorage> storage = make();
    return storage;
}

std::shared_ptr<UrlCredentialStorage> UrlCredentialStorage::make() {
    return std::shared_ptr<UrlCredentialStorage>(new UrlCredentialStorage());
}

void UrlCredentialStorage::setCredential(const UrlCredential& credential, const UrlProtectionSpace& space) {
    if (credential.persistence() == UrlCredentialPersistence::None || credential.serverTrust()) {
        return;
    }
    std::lock_guard lock(m_mutex);
    Space& entry = m_spaces[space];
    entry.byUser.insert_or_assign(credential.user(), credential);
    // The first user stored becomes the default; later ones leave it alone. After "ann" then
    // "bob", the default is "ann".
    if (!entry.defaultUser) {
        entry.defaultUser = credential.user();
    }
}

void UrlCredentialStorage::removeCredential(const UrlCredential& credential, const UrlProtectionSpace& space) {
    std::lock_guard lock(m_mutex);
    auto it = m_spaces.find(space);
    if (it == m_spaces.end()) {
        return;
    }
    // Matches by user name alone; the password is not compared.
    it->second.byUser.erase(credential.user());
    if (it->second.defaultUser == credential.user()) {
        // No other user is promoted. If "ann" was the default and "bob" remains, the space has no
        // default until the next setCredential() or setDefaultCredential() names one.
        it->second.defaultUser.reset();
    }
    if (it->second.byUser.empty()) {
        m_spaces.erase(it);
    }
}

std::map<std::string, UrlCredential> UrlCredentialStorage::credentials(const UrlProtectionSpace& space) const {
    std::lock_guard lock(m_mutex);
    auto it = m_spaces.find(space);
    return it == m_spaces.end() ? std::map<std::string, UrlCredential>() : it->second.byUser;
}

std::optional<UrlCredential> UrlCredentialStorage::defaultCredential(const UrlProtectionSpace& space) const {
    std::lock_guard lock(m_mutex);
    auto it = m_spaces.find(space);
    if (it == m_spaces.end() || !it->second.defaultUser) {
        return std::nullopt;
    }
    auto found = it->second.byUser.find(*it->second.defaultUser);
    if (found == it->second.byUser.end()) {
        return std::nullopt;
    }
    return found->second;
}

void UrlCredentialStorage::setDefaultCredential(const UrlCredential& credential, const UrlProtectionSpace& space) {
    // Has to come before the lock, since setCredential() takes the same non-recursive mutex.
    setCredential(credential, space);
    std::lock_guard lock(m_mutex);
    auto it = m_spaces.find(space);
    // Looked up again because the credential may have been refused, or removed by another thread
    // between the two locks. The default thus names a user who has an entry.
    if (it != m_spaces.end() && it->second.byUser.count(credential.user())) {
        it->second.defaultUser = credential.user();
    }
}

} // namespace pnet
