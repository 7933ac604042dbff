#pragma once

// Shared by the files that implement AppService; not part of the appserver's interface.

#include "tools/appserver/AppService.h"

#include <nlohmann/json.hpp>

#include <string>

namespace appsrv {

struct AppService::Request {
    SessionTable::Session session; // empty for the plain channel
    nlohmann::json params;
    double now { 0 };
    std::string client;          // the client, as clientKey() names it
    std::string newSessionToken; // set by the key request: the cookie to hand out
    std::string host;            // the "Host" header
};

namespace service {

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
