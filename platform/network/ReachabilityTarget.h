#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/RunLoop.h"

namespace pnet {

// Reachability flag bits.
namespace reach {
inline constexpr uint32_t kTransientConnection = 1u << 0;
inline constexpr uint32_t kReachable = 1u << 1;
inline constexpr uint32_t kConnectionRequired = 1u << 2;
inline constexpr uint32_t kConnectionOnTraffic = 1u << 3;
inline constexpr uint32_t kInterventionRequired = 1u << 4;
inline constexpr uint32_t kConnectionOnDemand = 1u << 5;
inline constexpr uint32_t kIsLocalAddress = 1u << 16;
inline constexpr uint32_t kIsDirect = 1u << 17;
inline constexpr uint32_t kIsWWAN = 1u << 18;
} // namespace reach

// Whether a host or an address can be reached from this machine, as flags, read from the
// machine's real state: its interfaces (getifaddrs), its default route (/proc/net/route
// and /proc/net/ipv6_route) and name resolution.
//
// The settings override: when the file overrideFilePath() exists, every target reports
// the flags written in it (decimal or 0x-hexadecimal) instead; tests set it through
// setOverrideFlags().
//
// Scheduled targets are watched by one process-wide thread: it re-checks on every
// routing or address change the kernel announces, when the override changes, and every
// few seconds; the callback runs on the scheduling loop and mode, first once after
// scheduling and then whenever the flags change.
class ReachabilityTarget : public std::enable_shared_from_this<ReachabilityTarget> {
public:
    using Callback = std::function<void(uint32_t flags)>;

    // Null when the name is not a usable host name.
    static std::shared_ptr<ReachabilityTarget> withHostName(std::string_view hostName);
    static std::shared_ptr<ReachabilityTarget> withAddress(const sockaddr_in& address);

    // The current flags, computed now (a host name is resolved synchronously); none when
    // they cannot be read.
    std::optional<uint32_t> flags() const;

    bool setCallback(Callback callback);
    bool schedule(const std::shared_ptr<fnd::RunLoop>& loop, const std::string& mode);
    bool unschedule();

    static std::string overrideFilePath();
    // Writes (or, with none, removes) the override file and re-checks every target now.
    static void setOverrideFlags(std::optional<uint32_t> flags);

    ~ReachabilityTarget();

    struct Watch; // the watcher's record of a scheduled target
    // Runs the callback on the scheduling loop for a report of the watcher, if `watch` is
    // still this target's schedule.
    void deliverFromWatcher(const std::shared_ptr<Watch>& watch, uint32_t flags);

private:
    ReachabilityTarget() = default;

    std::string m_hostName; // empty for an address target
    std::optional<sockaddr_in> m_address;
    std::shared_ptr<Watch> m_watch; // set while scheduled
    mutable std::mutex m_mutex;     // guards m_callback and m_watch
    Callback m_callback;
};

} // namespace pnet
