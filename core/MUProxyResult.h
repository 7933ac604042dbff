#pragma once

#include "platform/foundation/Error.h"
#include "platform/foundation/JsonFwd.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

// What the China Mobile and China Unicom set-up of the carrier directed-flow component
// hands back: the proxy that answered and the User-Agent it was probed with, or why the
// set-up failed. A result whose error is set is a failure; the other fields are then
// unset.
struct MUProxyResult {
    // A fixed or received text, or the HTTP layer's error.
    using Failure = std::variant<std::string, fnd::Error>;

    std::optional<Failure> error;
    std::string proxyIp;     // proxy host
    int64_t proxyPort { 0 }; // proxy port
    std::string MCardNumer;  // the whole probe User-Agent: "MToken1/" and the card number
    std::string domain;      // never set by the set-up

    // From a dictionary: members named like a field set it (a number or numeric text for
    // proxyPort, texts for the others); other members, and anything but an object, set
    // nothing.
    static std::shared_ptr<MUProxyResult> initWithDic(const fnd::Json& dictionary);

    bool failed() const { return error.has_value(); }
    // The failure as text (the error's description for an error object); empty on success.
    std::string errorText() const;
};
