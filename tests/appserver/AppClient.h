#pragma once

#include "tools/appserver/AppServerConfig.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <string>

namespace fwtest {

// The client side of the server protocol as the application speaks it, for the server's
// tests: requests are pretty-printed JSON with "code"; sealed ones are percent-escaped,
// DES-encrypted under the session key and Base64-encoded; all go as the form field
// "param", itself form-escaped.
class AppClient {
public:
    explicit AppClient(int port, std::string bootstrapKey = appsrv::kDefaultBootstrapKey);

    // The form body with one field, every byte but letters and digits escaped.
    static std::string formBody(const std::string& name, const std::string& value);
    // Posts a form body to /rezuvuDovirozuv/APP/<code>.
    httplib::Result post(const std::string& code, const std::string& body, const std::string& path = {});

    // A plain-channel request; the reply parsed as JSON (null when it is not JSON).
    nlohmann::json plain(const std::string& code, nlohmann::json params = nlohmann::json::object());
    // The key request; holds the new session key. False when no key could be read.
    bool fetchKey();
    // A sealed request under the held key. The reply is opened under the same key; a
    // reply in clear is parsed as it is (lastReplyWasSealed() tells which).
    nlohmann::json sealed(const std::string& code, nlohmann::json params = nlohmann::json::object());
    // Key request and login; answers the login reply.
    nlohmann::json login(const std::string& phone, const std::string& password);

    const std::string& key() const { return m_key; }
    void setKey(std::string key) { m_key = std::move(key); }
    bool lastReplyWasSealed() const { return m_lastSealed; }

private:
    httplib::Client m_http;
    std::string m_bootstrapKey;
    std::string m_key;
    bool m_lastSealed { false };
};

} // namespace fwtest
