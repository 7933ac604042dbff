/*
 * Turns the platform's reachability flags into one of three states. A factory makes the target,
 * startNotifer ties its changes to a run loop, and the notification carries no status: observers
 * ask currentReachabilityStatus, which fetches the flags anew and reads them by the general or the
 * local Wi-Fi rule.
 */
#include "net/Reachability.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"

#include <arpa/inet.h>

std::shared_ptr<Reachability> Reachability::reachabilityWithHostName(const std::string& hostName) {
    auto target = pnet::ReachabilityTarget::withHostName(hostName);
    if (!target) {
        return nullptr;
    }
    return std::shared_ptr<Reachability>(new Reachability(std::move(target)));
}

std::shared_ptr<Reachability> Reachability::reachabilityWithAddress(const sockaddr_in* hostAddress) {
    if (!hostAddress) {
        return nullptr;
    }
    auto target = pnet::ReachabilityTarget::withAddress(*hostAddress);
    if (!target) {
        return nullptr;
    }
    return std::shared_ptr<Reachability>(new Reachability(std::move(target)));
}

std::shared_ptr<Reachability> Reachability::reachabilityForInternetConnection() {
    sockaddr_in zero {};
    zero.sin_family = AF_INET;
    return reachabilityWithAddress(&zero);
}

std::shared_ptr<Reachability> Reachability::reachabilityForLocalWiFi() {
    sockaddr_in linkLocal {};
    linkLocal.sin_family = AF_INET;
    linkLocal.sin_addr.s_addr = htonl(0xA9FE0000u); // 169.254.0.0
    auto monitor = reachabilityWithAddress(&linkLocal);
    if (monitor) {
        // Selects the stricter local rule in currentReachabilityStatus.
        monitor->m_localWiFiRef = true;
    }
    return monitor;
}

Reachability::~Reachability() {
    stopNotifer();
}

bool Reachability::startNotifer() {
    // The monitor owns the target and the target holds this callback, so a strong pointer here
    // would keep both alive for good.
    std::weak_ptr<Reachability> weak = weak_from_this();
    bool set = m_reachabilityRef->setCallback([weak](uint32_t) {
        // The flags passed in are not used: observers read the monitor's status.
        if (auto monitor = weak.lock()) {
            fnd::NotificationCenter::defaultCenter().postFrom(kNetworkReachabilityChangedNotification, monitor);
        }
    });
    if (!set) {
        return false;
    }
    return m_reachabilityRef->schedule(fnd::RunLoop::currentShared(), fnd::kDefaultRunLoopMode);
}

void Reachability::stopNotifer() {
    if (m_reachabilityRef) {
        m_reachabilityRef->unschedule();
    }
}

NetworkStatus Reachability::currentReachabilityStatus() const {
    auto flags = m_reachabilityRef->flags();
    // Unreadable flags count as no connection.
    if (!flags) {
        return NotReachable;
    }
    return m_localWiFiRef ? localWiFiStatusForFlags(*flags) : networkStatusForFlags(*flags);
}

bool Reachability::connectionRequired() const {
    auto flags = m_reachabilityRef->flags();
    return flags && (*flags & kReachabilityFlagsConnectionRequired);
}

NetworkStatus Reachability::networkStatusForFlags(uint32_t flags) const {
    if (!(flags & kReachabilityFlagsReachable)) {
        return NotReachable;
    }
    // Tested before the connection flags, so a mobile link that has yet to connect still counts as
    // WWAN.
    if (flags & kReachabilityFlagsIsWWAN) {
        return ReachableViaWWAN;
    }
    // A link that must first connect counts if it does so by itself. Reachable with
    // ConnectionRequired alone gives NotReachable; adding ConnectionOnDemand gives WiFi, unless
    // InterventionRequired is set too.
    if ((flags & (kReachabilityFlagsConnectionOnDemand | kReachabilityFlagsConnectionOnTraffic)) &&
        !(flags & kReachabilityFlagsInterventionRequired)) {
        return ReachableViaWiFi;
    }
    if (!(flags & kReachabilityFlagsConnectionRequired)) {
        return ReachableViaWiFi;
    }
    return NotReachable;
}

NetworkStatus Reachability::localWiFiStatusForFlags(uint32_t flags) const {
    // A link-local address reached through a gateway is not on the local link, hence the direct
    // flag.
    if ((flags & kReachabilityFlagsReachable) && (flags & kReachabilityFlagsIsDirect)) {
        return ReachableViaWiFi;
    }
    return NotReachable;
}
