#pragma once

#include <cstdint>
#include <string>

// What the China Mobile and China Unicom set-up of the carrier directed-flow component
// hands back: the proxy to route through and the card number, or the reason it failed.
struct MUProxyResult {
    std::string error;       // set when the set-up failed; then the other members are unset
    std::string proxyIp;     // proxy host
    int64_t proxyPort { 0 }; // proxy port
    std::string MCardNumer;  // card number, sent as the user agent of routed requests
};
