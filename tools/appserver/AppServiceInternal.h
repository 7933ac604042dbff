#pragma once

// Shared by the files that implement AppService; not part of the appserver's interface.

#include "tools/appserver/AppService.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace appsrv {

struct AppService::Request {
    SessionTable::Session session; // empty for the plain channel
    nlohmann::json params;
    double now { 0 };
    std::string client;       // the client, as clientKey() names it
    std::string host;         // the "Host" header
    std::string cookieHeader; // the "Cookie" header
    std::string setCookie;    // a cookie the answer sets ("Set-Cookie"), or empty
};

namespace service {

// The values of a cookie in a "Cookie" header ("a=1; appsession=..."), in order.
std::vector<std::string> cookieValues(const std::string& header, std::string_view name);
// The "Set-Cookie" value of a cookie of the protocol's path, for the client's HTTP
// client to send back with every request; it ends with the client's session unless it
// lasts `maxAgeSeconds`.
std::string setCookie(std::string_view name, const std::string& value, int64_t maxAgeSeconds = 0);

// What the server counts and shares by client (password hashing turns, login waits, code
// tries) is keyed by this name of the client's address, the one the front shares its
// workers by (an IPv6 host counts by its /64), so that every count sees one client alike.
std::string clientKey(const std::string& address);

// Every member is text; a number is taken as its decimal text, anything else as absent.
std::string param(const nlohmann::json& params, const char* key);
std::string withoutBlanks(std::string text);
inline Outcome badRequest(const char* message) {
    return Outcome::failure(mc::kBadRequest, message);
}
inline Outcome busy() {
    return Outcome::failure(mc::kServerError, "服务器繁忙，请稍后再试。");
}

} // namespace service

} // namespace appsrv
