#pragma once

#include "platform/foundation/Error.h"
#include "platform/foundation/Result.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace fnd {

class KeyringClient;

// The credential store: secrets (passwords, keys) by service and account, kept out of
// every other file of the application and out of the log.
//
// Design notes:
//  1. Two places to keep them. The Secret Service of the desktop session (the login
//     keyring) when one answers on the session bus; otherwise a JSON file readable by its
//     owner only: Library/secrets.json under the home directory, mode 0600 from the moment
//     it exists (written through a temporary file that is born 0600), never wider; a
//     wider mode found on an existing file is narrowed at once.
//  2. The choice is made once per store. Without DBUS_SESSION_BUS_ADDRESS the keyring is
//     not tried; with it, the keyring must answer within two seconds, and every later
//     keyring call has the same limit, so a stuck session bus costs seconds, not a hang.
//     The environment variable FLOWWALLET_SECRET_STORE=file forces the file (tests do).
//  3. The file is read again for every operation, so several stores on one file (or
//     processes) see each other's changes; a mutex serialises the operations of a store.
//     A file that is not a secrets file is renamed aside (".corrupt") and reported once;
//     the store starts empty. Secrets never appear in log lines or error texts.
class SecretStore {
public:
    enum class Backend { Keyring, File };

    static SecretStore& standard();
    // A store kept in the given file (the file backend).
    explicit SecretStore(std::string filePath);
    ~SecretStore();
    SecretStore(const SecretStore&) = delete;
    SecretStore& operator=(const SecretStore&) = delete;

    // The secret, or nothing when none is stored for the pair.
    Result<std::optional<std::string>> get(const std::string& service, const std::string& account);
    std::optional<Error> set(const std::string& service, const std::string& account, const std::string& secret);
    // Removing a secret that is not stored succeeds.
    std::optional<Error> remove(const std::string& service, const std::string& account);

    Backend backend() const { return m_keyring ? Backend::Keyring : Backend::File; }
    const std::string& filePath() const { return m_filePath; }

private:
    SecretStore(std::string filePath, std::unique_ptr<KeyringClient> keyring);

    const std::string m_filePath;
    std::unique_ptr<KeyringClient> m_keyring;
    std::mutex m_mutex; // serialises operations
};

inline constexpr const char* kSecretStoreErrorDomain = "SecretStoreErrorDomain";

} // namespace fnd
