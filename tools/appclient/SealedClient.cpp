/*
 * Turns a request code and JSON parameters into an HTTP form post and the reply back into JSON,
 * over a clear channel and a sealed one. Both channels put the code into the parameters, wrap the
 * text with formBody and go through post, which adds the held cookies and stores those that come
 * back. Sealed calls need a session key first: fetchKey asks for it on the clear channel and
 * setKey holds it, or a caller sets one directly. The cookies, the key, the last transport error
 * and the sealed flag carry over from one call to the next.
 */
#include "tools/appclient/SealedClient.h"

#include "tools/appserver/WireCodec.h"

#include <httplib.h>

#include <cmath>

namespace appcli {

using nlohmann::json;

// Defined here so that the header needs no httplib; the destructor and the moves are defaulted
// below for the same reason, as they need this type complete.
struct SealedClient::Http {
    httplib::Client client;
    Http(const Options& options) : client(options.host, options.port) {
        auto seconds = static_cast<time_t>(options.timeoutSeconds);
        // The part below a second goes in as microseconds: 2.5 gives 2 seconds and 500000
        // microseconds.
        auto micros = static_cast<time_t>((options.timeoutSeconds - static_cast<double>(seconds)) * 1e6);
        client.set_connection_timeout(seconds, micros);
        client.set_read_timeout(seconds, micros);
        client.set_write_timeout(seconds, micros);
        client.set_keep_alive(options.keepAlive);
        client.set_tcp_nodelay(true);
        if (!options.localAddress.empty()) {
            client.set_interface(options.localAddress); // an address where no interface has that name
        }
    }
};

// m_options is declared before m_http, so it is already filled when Http reads it; swapping the
// two members would break this.
SealedClient::SealedClient(Options options)
    : m_options(std::move(options)), m_http(std::make_unique<Http>(m_options)) {}

SealedClient::SealedClient(int port, std::string bootstrapKey)
    : SealedClient(Options { .port = port, .bootstrapKey = std::move(bootstrapKey) }) {}

SealedClient::~SealedClient() = default;
SealedClient::SealedClient(SealedClient&&) noexcept = default;
SealedClient& SealedClient::operator=(SealedClient&&) noexcept = default;

bool SealedClient::isPlainCode(const std::string& code) {
    return code == "100001" || code == "300011" || code == "300031" || code == "500011" || code == "500021";
}

std::string SealedClient::formBody(const std::string& name, const std::string& value) {
    auto escape = [](const std::string& text) {
        static constexpr char kHex[] = "0123456789ABCDEF";
        std::string out;
        for (char ch : text) {
            // Through unsigned char, since a signed char above 0x7F would be negative and index
            // outside kHex. '{' is 0x7B and becomes %7B.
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

std::optional<SealedClient::Response> SealedClient::post(const std::string& code, const std::string& body,
                                                         const std::string& path) {
    httplib::Headers headers;
    if (m_options.sendCookies && !m_cookies.empty()) {
        std::string header;
        for (const auto& [name, value] : m_cookies) {
            header += (header.empty() ? "" : "; ") + name + "=" + value;
        }
        headers.emplace("Cookie", header);
    }
    auto result = m_http->client.Post(path.empty() ? "/rezuvuDovirozuv/APP/" + code : path, headers, body,
                                      "application/x-www-form-urlencoded; charset=utf-8");
    // Failure here means that no HTTP reply came; an error status such as 500 still gives a
    // Response with its body.
    if (!result) {
        m_transportError = httplib::to_string(result.error());
        return std::nullopt;
    }
    m_transportError.clear();
    // Only a cookie's name and value matter: the server's cookies are of a path that covers
    // every request, and last longer than a client.
    auto [from, to] = result->headers.equal_range("Set-Cookie");
    // Each cookie has a header line of its own. "a=b=c; Path=/" is cut at the semicolon, then at
    // the first '=', which gives name "a" and value "b=c"; "a=" has an empty value and so drops
    // the cookie.
    for (auto it = from; it != to; ++it) {
        std::string pair = it->second.substr(0, it->second.find(';'));
        size_t equals = pair.find('=');
        if (equals != std::string::npos) {
            setCookie(pair.substr(0, equals), pair.substr(equals + 1));
        }
    }
    return Response { result->status, result->body };
}

json SealedClient::plain(const std::string& code, json params) {
    params["code"] = code;
    auto response = post(code, formBody("param", params.dump(4)));
    m_lastSealed = false;
    if (!response) {
        return nullptr;
    }
    // The last argument turns exceptions off, so a body that is not JSON does not throw.
    return json::parse(response->body, nullptr, false);
}

bool SealedClient::fetchKey() {
    json reply = plain("100001");
    // The object test comes first because looking up a name in an array or a string throws. A
    // missing "k" is added as null by the lookup and then fails the string test.
    if (!reply.is_object() || !reply["k"].is_string()) {
        return false;
    }
    auto key = appsrv::wire::open(reply["k"].get<std::string>(), m_options.bootstrapKey);
    if (!key) {
        return false;
    }
    // Reached only with an opened key, so a failed request leaves the earlier key in use.
    setKey(*key);
    return true;
}

std::string SealedClient::cookie(const std::string& name) const {
    auto it = m_cookies.find(name);
    return it == m_cookies.end() ? std::string() : it->second;
}

void SealedClient::setCookie(const std::string& name, const std::string& value) {
    if (value.empty()) {
        m_cookies.erase(name);
    } else {
        m_cookies[name] = value;
    }
}

void SealedClient::setKey(std::string key) {
    m_key = std::move(key);
    // Made from m_key, as the parameter has been moved from. The two members change together here,
    // so key() tells what sealed() uses.
    m_sessionKey = appsrv::SessionKey::make(m_key);
}

json SealedClient::sealed(const std::string& code, json params) {
    params["code"] = code;
    // Without a session key nothing is sent, and the transport error and the sealed flag keep the
    // values of the call before.
    auto envelope = m_sessionKey ? m_sessionKey->seal(params.dump(4)) : std::nullopt;
    if (!envelope) {
        return nullptr;
    }
    auto response = post(code, formBody("param", *envelope));
    if (!response) {
        return nullptr;
    }
    // Undoes the sealing in reverse: Base64, then the cipher, then the percent escapes. A step
    // that fails leaves the rest empty, and the body is then parsed as clear JSON.
    auto cipher = appsrv::wire::base64Decode(response->body);
    auto escaped = cipher ? m_sessionKey->open(*cipher) : std::nullopt;
    if (auto opened = escaped ? appsrv::wire::percentUnescape(*escaped) : std::nullopt) {
        m_lastSealed = true;
        return json::parse(*opened, nullptr, false);
    }
    m_lastSealed = false;
    return json::parse(response->body, nullptr, false);
}

// A key request sent this way only returns its reply; it takes fetchKey to open and hold the key.
json SealedClient::send(const std::string& code, json params) {
    return isPlainCode(code) ? plain(code, std::move(params)) : sealed(code, std::move(params));
}

json SealedClient::login(const std::string& phone, const std::string& password) {
    // The login is sealed, so without a key it is not sent.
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

} // namespace appcli
