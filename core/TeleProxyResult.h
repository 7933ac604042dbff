#pragma once

#include <string>

// What the China Telecom token request of the carrier directed-flow component hands back.
struct TeleProxyResult {
    std::string port;  // proxy port as decimal text
    std::string token; // signed token that routed requests carry in their user agent
    std::string msg;
    std::string extra;
    std::string result;
};
