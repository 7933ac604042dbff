/*
 * Passes both carrier set-ups straight to the one shared process, with no check or state of its
 * own. Results come back only through the delegate, held weakly, so the caller must keep it alive.
 */
#include "carrier/MDirectFlowSDK.h"

#include "carrier/MDirectFlowProcess.h"

void MDirectFlowSDK::initMobileUnicom(const std::string& proxyIp, int64_t proxyPort, const std::string& cardNumber,
                                      const std::weak_ptr<MUTDelegate>& delegate) {
    MDirectFlowProcess::defaultMDirectFlowProcess()->initMobileUnicom(proxyIp, proxyPort, cardNumber, delegate);
}

void MDirectFlowSDK::initTele(const std::string& appKey, const std::string& secret, const std::string& mobileNumber,
                              bool isDis, const std::weak_ptr<MUTDelegate>& delegate) {
    MDirectFlowProcess::defaultMDirectFlowProcess()->initTele(appKey, secret, mobileNumber, isDis, delegate);
}
