#pragma once

#include "carrier/MUTDelegate.h"

#include <cstdint>
#include <memory>
#include <string>

// The public face of the carrier directed-flow component: each call hands its arguments
// to the shared MDirectFlowProcess unchanged.
class MDirectFlowSDK {
public:
    // China Mobile and China Unicom: checks the carrier proxy host:port with the card.
    static void initMobileUnicom(const std::string& proxyIp, int64_t proxyPort, const std::string& cardNumber,
                                 const std::weak_ptr<MUTDelegate>& delegate);
    // China Telecom: asks the token server for a proxy token. `isDis`: the server's host
    // name (true) or its numeric address (false).
    static void initTele(const std::string& appKey, const std::string& secret, const std::string& mobileNumber,
                         bool isDis, const std::weak_ptr<MUTDelegate>& delegate);
};
