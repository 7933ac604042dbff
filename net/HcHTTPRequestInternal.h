#pragma once

// Class-wide state of HcHTTPRequest, shared by its implementation files.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "net/HcHTTPRequest.h"
#include "platform/device/Device.h"
#include "platform/foundation/NotificationCenter.h"

struct HcHTTPRequest::ConnectionRecord {
    int id { 0 };
    std::string host;
    int port { 0 };
    std::string scheme;
    std::optional<uint64_t> request; // the requestID using the connection; none while idle
    std::shared_ptr<pnet::HttpStream> stream;
    std::optional<double> expires;              // monotonic seconds after which an idle record is dropped
    std::shared_ptr<fnd::RunLoop> transferLoop; // whose thread carries the connection; none: the transfer thread
};

struct HcHTTPRequest::Shared {
    // Connection lock: the pool, the counters, the count of scheduled streams and the
    // indicator flag.
    std::recursive_mutex connectionLock;
    std::vector<std::shared_ptr<ConnectionRecord>> pool;
    int nextConnectionNumber { 0 };
    uint64_t nextRequestID { 0 };
    unsigned long runningStreams { 0 };
    bool shouldUpdateNetworkActivityIndicator { true };

    // Progress lock: the indicator updates and the end-of-stream bookkeeping.
    std::recursive_mutex progressLock;

    // Bandwidth lock (plain): throttling and measurement.
    std::mutex bandwidthLock;
    unsigned long maxBandwidthPerSecond { 0 };
    unsigned long bandwidthUsedInLastSecond { 0 };
    std::optional<double> bandwidthMeasurementDate;   // end of the current measurement second
    std::vector<unsigned long> bandwidthUsageTracker; // at most 6 samples
    unsigned long averageBandwidthUsedPerSecond { 0 };
    std::optional<double> throttleWakeUpTime;
    bool isWWANActive { false };
    bool shouldThrottleBandwidthForWWANOnly { false };
    std::optional<fnd::NotificationCenter::Token> reachabilityObserver;

    // Session cookies.
    std::recursive_mutex sessionCookiesLock;
    std::optional<std::vector<HcCookie>> sessionCookies;

    // The class's own lock: user agent, default cache, default time-out, network thread.
    std::mutex classLock;
    bool userAgentBuilt { false };
    std::optional<std::string> defaultUserAgent;
    std::shared_ptr<HcCacheDelegate> defaultCache;
    double defaultTimeOutSeconds { 10.0 };
    std::shared_ptr<fnd::RunLoopThread> networkThread;

    std::shared_ptr<fnd::OperationQueue> queue;
};

// Monotonic seconds: every duration the client measures (time-outs, expiry of kept-alive
// connections, bandwidth seconds) uses this clock.
double hcNow();
// Moves that clock forward, so tests see expiry and measurement seconds pass at once.
void hcShiftClockForTesting(double seconds);

// Whether two URLs name the same origin: scheme, host and port (the scheme's own when
// none is written). Credentials meant for one origin are never sent to another unasked.
bool hcSameOrigin(const std::optional<HcURL>& a, const std::optional<HcURL>& b);

// A fresh text that is unique for the process and across runs (temporary file names,
// multipart boundaries).
std::string hcUniqueString();

// The default user agent from the bundle's and the device's facts; none when the bundle
// has no name.
// The bundle's facts that name the application in the user agent.
struct HcBundleFacts {
    std::optional<std::string> name;
    std::optional<std::string> displayName;
    std::optional<std::string> shortVersion;
    std::optional<std::string> buildVersion;
};
std::optional<std::string> hcUserAgentFrom(const HcBundleFacts& bundle, const dev::DeviceInfo& device,
                                           const std::string& locale);
