/*
 * Talks to the application server as its tests' client. A request's parameters gain their code,
 * are dumped as JSON and posted as one form field, in clear or sealed under the held session key.
 * The key request fills that key, so it (or setKey) comes before the first sealed request.
 */
#include "tests/appserver/AppClient.h"

#include "tools/appserver/WireCodec.h"

namespace fwtest {

using nlohmann::json;

AppClient::AppClient(int port, std::string bootstrapKey)
    : m_http("127.0.0.1", port), m_bootstrapKey(std::move(bootstrapKey)) {
    m_http.set_connection_timeout(5);
    m_http.set_read_timeout(10);
}

std::string AppClient::formBody(const std::string& name, const std::string& value) {
    // Base64's '+', '/' and '=' are escaped as well, so an envelope survives form decoding: '='
    // (0x3D) becomes "%3D".
    auto escape = [](const std::string& text) {
        static constexpr char kHex[] = "0123456789ABCDEF";
        std::string out;
        for (char ch : text) {
            // Where char is signed, a byte from 0x80 up would be negative, and its shift would
            // index before kHex.
            auto c = static_cast<unsigned char>(ch);
            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
                out.push_back(ch);
            } else {
                out += { '%', kHex[c >> 4], kHex[c & 15] };
            }
        }
        return out;
    };
    return escape(name) + "=" + escape(value);
}

httplib::Result AppClient::post(const std::string& code, const std::string& body, const std::string& path) {
    return m_http.Post(path.empty() ? "/rezuvuDovirozuv/APP/" + code : path, body,
                       "application/x-www-form-urlencoded; charset=utf-8");
}

json AppClient::plain(const std::string& code, json params) {
    params["code"] = code;
    auto result = post(code, formBody("param", params.dump(4)));
    m_lastSealed = false;
    if (!result) {
        return nullptr;
    }
    // With exceptions off, a body that is not JSON gives a discarded value; it is no object, so
    // fetchKey() refuses it just as it does the null of a failed post.
    return json::parse(result->body, nullptr, false);
}

bool AppClient::fetchKey() {
    json reply = plain("100001");
    if (!reply.is_object() || !reply["k"].is_string()) {
        return false;
    }
    auto key = appsrv::wire::open(reply["k"].get<std::string>(), m_bootstrapKey);
    if (!key) {
        return false;
    }
    m_key = *key;
    return true;
}

json AppClient::sealed(const std::string& code, json params) {
    params["code"] = code;
    auto envelope = appsrv::wire::seal(params.dump(4), m_key);
    if (!envelope) {
        return nullptr;
    }
    auto result = post(code, formBody("param", *envelope));
    if (!result) {
        return nullptr;
    }
    // Opening is tried first: only a reply that does not open under the session key is parsed as
    // clear text.
    if (auto opened = appsrv::wire::open(result->body, m_key)) {
        m_lastSealed = true;
        return json::parse(*opened, nullptr, false);
    }
    m_lastSealed = false;
    return json::parse(result->body, nullptr, false);
}

json AppClient::login(const std::string& phone, const std::string& password) {
    if (!fetchKey()) {
        return nullptr;
    }
    return sealed("100021", { { "uname", phone },
                              { "upass", password },
                              { "token", "" },
                              { "mtype", "1" },
                              { "loginType", "1" },
                              { "appVersion", "v2.1.0.45" } });
}

} // namespace fwtest
