#include "platform/foundation/SecretStore.h"

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/KeyringClient.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <sys/stat.h>

namespace fnd {

namespace {

constexpr double kKeyringTimeoutSeconds = 2.0;
constexpr unsigned kFileMode = 0600;
// The most of the secrets file that is read: a few passwords take a few hundred bytes.
constexpr size_t kMaxSecretsBytes = 1024 * 1024;

// File form: {"service": {"account": "secret", ...}, ...}.
bool isSecretsFile(const Json& json) {
    if (!json.is_object()) {
        return false;
    }
    for (const auto& [service, accounts] : json.items()) {
        if (!accounts.is_object()) {
            return false;
        }
        for (const auto& [account, secret] : accounts.items()) {
            if (!secret.is_string()) {
                return false;
            }
        }
    }
    return true;
}

// The secrets of the file; an empty object for a missing file or one set aside.
Result<Json> readSecrets(const std::string& path) {
    // A link stands where the user put it: what it leads to is not ours to change.
    if (auto narrowed = FileManager::narrowPermissions(path, kFileMode); narrowed && *narrowed) {
        logf("secrets: %s was readable by others; narrowed to owner only", path.c_str());
    }
    // A link in its place is not followed: the secrets sent are those the store wrote.
    auto contents = FileManager::readRegularTextFileItself(path, kMaxSecretsBytes);
    if (!contents) {
        if (contents.error()->code == ENOENT) {
            return Json::object();
        }
        if (contents.error()->code == EACCES || contents.error()->code == EPERM) {
            return *contents.error();
        }
    } else if (auto json = parseJson(*contents); json && isSecretsFile(*json)) {
        return std::move(json).value();
    }
    // Unreadable bytes, or what is no file of its own (a link): kept for whoever wants to
    // look, and the store goes on without them.
    // NOTE: the log line names the file only, never its contents.
    const std::string what = contents ? path + " is no secrets file" : contents.error()->localizedDescription;
    auto aside = FileManager::setAside(path);
    if (!aside) {
        logf("secrets: %s, and it cannot be moved aside: %s", what.c_str(),
             aside.error()->localizedDescription.c_str());
        return *aside.error();
    }
    logf("secrets: %s; kept aside as %s, starting empty", what.c_str(), aside->c_str());
    return Json::object();
}

std::optional<Error> writeSecrets(const std::string& path, const Json& secrets) {
    std::string directory = std::filesystem::path(path).parent_path().string();
    if (!directory.empty()) {
        if (auto error = FileManager::createDirectory(directory)) {
            return error;
        }
    }
    return FileManager::writeAtomically(path, jsonString(secrets, JsonStyle::Pretty), kFileMode);
}

std::string defaultFilePath() {
    return (std::filesystem::path(Paths::libraryDirectory()) / "secrets.json").string();
}

} // namespace

SecretStore& SecretStore::standard() {
    static SecretStore* shared = [] {
        std::unique_ptr<KeyringClient> keyring;
        const char* forced = std::getenv("FLOWWALLET_SECRET_STORE");
        if (!forced || std::string_view(forced) != "file") {
            keyring = KeyringClient::connect(kKeyringTimeoutSeconds);
        }
        return new SecretStore(defaultFilePath(), std::move(keyring));
    }();
    return *shared;
}

SecretStore::SecretStore(std::string filePath) : SecretStore(std::move(filePath), nullptr) {}

SecretStore::SecretStore(std::string filePath, std::unique_ptr<KeyringClient> keyring)
    : m_filePath(std::move(filePath)), m_keyring(std::move(keyring)) {
    // A process killed during a write left its temporary file, secrets and all, and nothing
    // else would take it away; with the keyring in use it may be from an earlier file store.
    FileManager::removeLeftoversOfAtomicWrites(m_filePath);
}

SecretStore::~SecretStore() = default;

Result<std::optional<std::string>> SecretStore::get(const std::string& service, const std::string& account) {
    std::lock_guard lock(m_mutex);
    if (m_keyring) {
        return m_keyring->lookup(service, account);
    }
    auto secrets = readSecrets(m_filePath);
    if (!secrets) {
        return *secrets.error();
    }
    auto serviceIt = secrets->find(service);
    if (serviceIt == secrets->end()) {
        return std::optional<std::string>();
    }
    auto accountIt = serviceIt->find(account);
    if (accountIt == serviceIt->end()) {
        return std::optional<std::string>();
    }
    return std::optional<std::string>(accountIt->get<std::string>());
}

std::optional<Error> SecretStore::set(const std::string& service, const std::string& account,
                                      const std::string& secret) {
    std::lock_guard lock(m_mutex);
    if (m_keyring) {
        return m_keyring->store(service, account, secret);
    }
    auto secrets = readSecrets(m_filePath);
    if (!secrets) {
        return secrets.error();
    }
    (*secrets)[service][account] = secret;
    return writeSecrets(m_filePath, *secrets);
}

std::optional<Error> SecretStore::remove(const std::string& service, const std::string& account) {
    std::lock_guard lock(m_mutex);
    if (m_keyring) {
        return m_keyring->clear(service, account);
    }
    auto secrets = readSecrets(m_filePath);
    if (!secrets) {
        return secrets.error();
    }
    auto serviceIt = secrets->find(service);
    if (serviceIt == secrets->end() || serviceIt->erase(account) == 0) {
        return std::nullopt;
    }
    if (serviceIt->empty()) {
        secrets->erase(serviceIt);
    }
    return writeSecrets(m_filePath, *secrets);
}

} // namespace fnd
