#pragma once

#include "core/MUProxyResult.h"
#include "core/TeleProxyResult.h"

#include <memory>

// The receiver of the carrier set-up results, called on the main thread. Both methods are
// optional: a receiver that does not override one drops that result.
class MUTDelegate {
public:
    virtual ~MUTDelegate() = default;

    // Every end of a China Mobile or China Unicom set-up, success or failure.
    virtual void initMobileUnicomResult(const std::shared_ptr<MUProxyResult>& result) { (void)result; }
    // A China Telecom token answer: a 2xx answer holding a JSON object, granted or refused.
    virtual void initTeleResult(const std::shared_ptr<TeleProxyResult>& result) { (void)result; }
};
