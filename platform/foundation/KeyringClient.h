#pragma once

#include "platform/foundation/Error.h"
#include "platform/foundation/Result.h"

#include <memory>
#include <optional>
#include <string>

namespace fnd {

// The Secret Service of the desktop session (through libsecret), with a time limit on
// every call. Used by SecretStore only.
class KeyringClient {
public:
    // A client when a Secret Service answers on the session bus within `timeoutSeconds`;
    // nothing otherwise (no session bus, no service, no libsecret in this build).
    static std::unique_ptr<KeyringClient> connect(double timeoutSeconds);
    ~KeyringClient();

    Result<std::optional<std::string>> lookup(const std::string& service, const std::string& account);
    std::optional<Error> store(const std::string& service, const std::string& account, const std::string& secret);
    std::optional<Error> clear(const std::string& service, const std::string& account);

private:
    explicit KeyringClient(double timeoutSeconds) : m_timeoutSeconds(timeoutSeconds) {}

    double m_timeoutSeconds;
};

} // namespace fnd
