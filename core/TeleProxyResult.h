#pragma once

#include "platform/foundation/JsonFwd.h"

#include <cstdint>
#include <memory>
#include <string>

// What the China Telecom token request of the carrier directed-flow component hands back:
// the same-named members of the token server's answer.
struct TeleProxyResult {
    std::string port;  // proxy port as decimal text
    std::string token; // token that routed requests carry in their signed User-Agent
    std::string msg;
    std::string extra;
    int64_t result { 0 };

    // From a dictionary: members named like a field set it (texts stay texts, a number
    // for a text field becomes its decimal text; a number or numeric text for result);
    // other members, and anything but an object, set nothing.
    static std::shared_ptr<TeleProxyResult> initWithDic(const fnd::Json& dictionary);

    // The token server granted a token: result 0 and a token. Anything else is its
    // refusal.
    bool isGranted() const { return result == 0 && !token.empty(); }
};
