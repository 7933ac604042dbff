#pragma once

#include <cstdint>
#include <memory>
#include <netinet/in.h>
#include <string>

#include "platform/network/ReachabilityTarget.h"

// Whether the network can reach a host.
enum NetworkStatus : int {
    NotReachable = 0,
    ReachableViaWiFi = 1, // over a local network (Wi-Fi or wired)
    ReachableViaWWAN = 2, // over the mobile data network
};

// Posted on the default notification centre, with the monitor as object, whenever a
// started monitor's reachability changes.
inline constexpr const char* kNetworkReachabilityChangedNotification = "kNetworkReachabilityChangedNotification";

// Reachability flag bits, as the rules below read them.
inline constexpr uint32_t kReachabilityFlagsReachable = pnet::reach::kReachable;
inline constexpr uint32_t kReachabilityFlagsConnectionRequired = pnet::reach::kConnectionRequired;
inline constexpr uint32_t kReachabilityFlagsConnectionOnTraffic = pnet::reach::kConnectionOnTraffic;
inline constexpr uint32_t kReachabilityFlagsInterventionRequired = pnet::reach::kInterventionRequired;
inline constexpr uint32_t kReachabilityFlagsConnectionOnDemand = pnet::reach::kConnectionOnDemand;
inline constexpr uint32_t kReachabilityFlagsIsDirect = pnet::reach::kIsDirect;
inline constexpr uint32_t kReachabilityFlagsIsWWAN = pnet::reach::kIsWWAN;

// Watches whether a host, an address or the local Wi-Fi link can be reached and posts
// kNetworkReachabilityChangedNotification at each change. The owner keeps the monitor
// alive while it is started: the change callback does not.
class Reachability : public std::enable_shared_from_this<Reachability> {
public:
    // Each returns null when no target can be made (a host name that is not one).
    static std::shared_ptr<Reachability> reachabilityWithHostName(const std::string& hostName);
    static std::shared_ptr<Reachability> reachabilityWithAddress(const sockaddr_in* hostAddress);
    static std::shared_ptr<Reachability> reachabilityForInternetConnection();
    static std::shared_ptr<Reachability> reachabilityForLocalWiFi();

    // Starts reporting changes on the current thread's run loop (default mode).
    bool startNotifer();
    void stopNotifer();

    NetworkStatus currentReachabilityStatus() const;
    bool connectionRequired() const;
    NetworkStatus networkStatusForFlags(uint32_t flags) const;
    NetworkStatus localWiFiStatusForFlags(uint32_t flags) const;

    ~Reachability();
    Reachability(const Reachability&) = delete;
    Reachability& operator=(const Reachability&) = delete;

private:
    explicit Reachability(std::shared_ptr<pnet::ReachabilityTarget> target) : m_reachabilityRef(std::move(target)) {}

    std::shared_ptr<pnet::ReachabilityTarget> m_reachabilityRef;
    bool m_localWiFiRef { false };
};
