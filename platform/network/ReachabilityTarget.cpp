/*
 * Works out how a host can be reached, as reach:: flags, and tells scheduled targets when the
 * flags change. flags() takes the number in the override file if there is one, else judges the
 * address against a fresh snapshot of interfaces and default routes. schedule() hands a Watch to
 * the one watcher thread, which wakes on netlink messages, pokes and a timer, and posts changed
 * flags to the target's loop. There deliverFromWatcher checks that the Watch is still current
 * before it calls back. The target's mutex and the watcher's are never held together.
 */
#include "platform/network/ReachabilityTarget.h"

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <mutex>
#include <net/if.h>
#include <netdb.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Design notes:
//  1. Flags come from one snapshot of the machine: interfaces with their addresses and
//     masks, and the interfaces that carry a default route. A target's address is
//     local (one of ours or loopback), on a connected subnet (direct), or reached
//     through a default route; WWAN when the interface that carries it is a cellular
//     one by its name.
//  2. The watcher thread keeps weak records of scheduled targets and never calls a
//     callback itself: it posts to the target's loop, where the callback runs if the
//     target is still scheduled.

namespace pnet {

namespace {

// One address of one interface, so a card with an IPv4 and an IPv6 address gives two records of
// the same name. Only the address fields of the record's own family are filled.
struct Interface {
    std::string name;
    bool up { false };
    bool loopback { false };
    int family { 0 };
    in_addr address4 {};
    in_addr mask4 {};
    in6_addr address6 {};
};

struct Snapshot {
    std::vector<Interface> interfaces;
    std::vector<std::string> defaultRouteInterfaces;
};

bool isCellularInterface(const std::string& name) {
    static const char* const kPrefixes[] = { "wwan", "wwp", "rmnet", "ccmni", "pdp_ip" };
    for (const char* prefix : kPrefixes) {
        // Matches at the start of the name only, so wwan0 counts and mywwan0 does not.
        if (name.rfind(prefix, 0) == 0) {
            return true;
        }
    }
    return false;
}

// A source that cannot be read just adds nothing. With an empty snapshot only loopback addresses
// come out as reachable.
Snapshot takeSnapshot() {
    Snapshot snapshot;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) == 0) {
        for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
            // getifaddrs may list an interface that has no address.
            if (!entry->ifa_addr) {
                continue;
            }
            Interface item;
            item.name = entry->ifa_name ? entry->ifa_name : "";
            // IFF_UP alone says only that the interface is enabled; IFF_RUNNING drops when, for
            // example, the cable is unplugged.
            item.up = (entry->ifa_flags & IFF_UP) && (entry->ifa_flags & IFF_RUNNING);
            item.loopback = entry->ifa_flags & IFF_LOOPBACK;
            item.family = entry->ifa_addr->sa_family;
            if (item.family == AF_INET) {
                item.address4 = reinterpret_cast<sockaddr_in*>(entry->ifa_addr)->sin_addr;
                if (entry->ifa_netmask) {
                    item.mask4 = reinterpret_cast<sockaddr_in*>(entry->ifa_netmask)->sin_addr;
                }
            } else if (item.family == AF_INET6) {
                item.address6 = reinterpret_cast<sockaddr_in6*>(entry->ifa_addr)->sin6_addr;
            } else {
                continue;
            }
            snapshot.interfaces.push_back(item);
        }
        freeifaddrs(list);
    }
    // /proc/net/route: Iface Destination Gateway Flags ... Mask (hexadecimal, host order).
    std::ifstream routes("/proc/net/route");
    std::string line;
    std::getline(routes, line); // the column titles
    while (std::getline(routes, line)) {
        std::istringstream fields(line);
        std::string name, destination, gateway, flags, refCount, use, metric, mask;
        // Reads eight columns because the mask is the eighth; a shorter line is skipped.
        if (!(fields >> name >> destination >> gateway >> flags >> refCount >> use >> metric >> mask)) {
            continue;
        }
        unsigned long flagBits = std::strtoul(flags.c_str(), nullptr, 16);
        // Destination and mask both zero cover every address, which is what makes a default route.
        // Flags of 0003 have bit 0x1 set and pass.
        if (destination == "00000000" && mask == "00000000" && (flagBits & 0x1 /* RTF_UP */)) {
            snapshot.defaultRouteInterfaces.push_back(name);
        }
    }
    // /proc/net/ipv6_route: destination prefix-length ... device (last column).
    std::ifstream routes6("/proc/net/ipv6_route");
    while (std::getline(routes6, line)) {
        std::istringstream fields(line);
        std::vector<std::string> columns;
        std::string column;
        while (fields >> column) {
            columns.push_back(column);
        }
        // 32 zero digits with prefix length 00 are ::/0, the IPv6 default route. The flags are
        // column 8 and the device column 9, hence at least ten columns.
        if (columns.size() >= 10 && columns[0] == std::string(32, '0') && columns[1] == "00" && columns[9] != "lo") {
            unsigned long flagBits = std::strtoul(columns[8].c_str(), nullptr, 16);
            if ((flagBits & 0x1) && !(flagBits & 0x200 /* RTF_REJECT */)) {
                snapshot.defaultRouteInterfaces.push_back(columns[9]);
            }
        }
    }
    return snapshot;
}

bool interfaceIsUp(const Snapshot& snapshot, const std::string& name) {
    return std::any_of(snapshot.interfaces.begin(), snapshot.interfaces.end(),
                       [&](const Interface& i) { return i.name == name && i.up; });
}

// The first usable route over an interface that is not cellular ends the search, whatever its
// place in the list. The WWAN answer remains only when the usable routes are all cellular, and 0
// when there are none.
uint32_t viaDefaultRoute(const Snapshot& snapshot) {
    uint32_t flags = 0;
    for (const auto& name : snapshot.defaultRouteInterfaces) {
        if (!interfaceIsUp(snapshot, name)) {
            continue;
        }
        if (!isCellularInterface(name)) {
            return reach::kReachable; // a local network carries the traffic
        }
        flags = reach::kReachable | reach::kIsWWAN;
    }
    return flags;
}

uint32_t flagsForIpv4(const Snapshot& snapshot, in_addr address) {
    uint32_t host = ntohl(address.s_addr);
    if ((host >> 24) == 127) {
        return reach::kReachable | reach::kIsLocalAddress | reach::kIsDirect;
    }
    if (host == 0) {
        return viaDefaultRoute(snapshot);
    }
    bool linkLocalNetwork = host == 0xA9FE0000u; // 169.254.0.0: the local link itself
    for (const auto& item : snapshot.interfaces) {
        if (item.family != AF_INET || !item.up || item.loopback) {
            continue;
        }
        uint32_t cellular = isCellularInterface(item.name) ? reach::kIsWWAN : 0;
        // For the link itself one running interface that is neither loopback nor cellular is
        // enough. Without one the answer is 0, and the default routes are not asked.
        if (linkLocalNetwork) {
            if (!cellular) {
                return reach::kReachable | reach::kIsDirect;
            }
            continue;
        }
        if (item.address4.s_addr == address.s_addr) {
            return reach::kReachable | reach::kIsLocalAddress | reach::kIsDirect | cellular;
        }
        uint32_t mask = ntohl(item.mask4.s_addr);
        if (mask != 0 && (ntohl(item.address4.s_addr) & mask) == (host & mask)) {
            return reach::kReachable | reach::kIsDirect | cellular;
        }
    }
    if (linkLocalNetwork) {
        return 0;
    }
    return viaDefaultRoute(snapshot);
}

uint32_t flagsForIpv6(const Snapshot& snapshot, const in6_addr& address) {
    if (IN6_IS_ADDR_LOOPBACK(&address)) {
        return reach::kReachable | reach::kIsLocalAddress | reach::kIsDirect;
    }
    for (const auto& item : snapshot.interfaces) {
        if (item.family == AF_INET6 && item.up && std::memcmp(&item.address6, &address, sizeof address) == 0) {
            return reach::kReachable | reach::kIsLocalAddress | reach::kIsDirect;
        }
    }
    return viaDefaultRoute(snapshot);
}

// Why the override could not be read, as last told. Never destroyed: the watcher, which
// outlives main(), reads the override while the process ends, after the static objects
// are gone.
struct OverrideTold {
    std::mutex mutex;
    std::string reason; // guarded by mutex
};

OverrideTold& overrideTold() {
    static auto* told = new OverrideTold();
    return *told;
}

// The override file's text; none when there is none or it cannot be read, which is told
// once for each reason (it is read on every check, by the watcher four times a second).
std::optional<std::string> overrideFileText() {
    constexpr size_t kMaxOverrideBytes = 4096; // a number of a few digits
    const std::string path = ReachabilityTarget::overrideFilePath();
    auto text = fnd::FileManager::readRegularTextFile(path, kMaxOverrideBytes);
    OverrideTold& told = overrideTold();
    std::lock_guard lock(told.mutex);
    if (!text) {
        // A missing file is no reason to log, and it clears the last reason, so a failure that
        // comes back later is told again.
        const std::string reason = text.error()->code == ENOENT ? "" : text.error()->localizedDescription;
        if (reason != told.reason && !reason.empty()) {
            fnd::logf("reachability: %s; the machine's interfaces say", reason.c_str());
        }
        told.reason = reason;
        return std::nullopt;
    }
    told.reason.clear();
    return std::move(*text);
}

std::optional<uint32_t> readOverride() {
    auto content = overrideFileText();
    if (!content) {
        return std::nullopt;
    }
    std::string text;
    // Takes the first word only, so the newline that setOverrideFlags writes does not reach the
    // number check.
    std::istringstream(*content) >> text;
    if (text.empty()) {
        return std::nullopt;
    }
    char* end = nullptr;
    errno = 0;
    // Base 0 reads "0x10" as 16, "16" as 16 and "020" as 16 too. errno is cleared first because
    // strtoul sets it only on failure. Text that is no number up to 32 bits gives no override, and
    // flags() goes on to the machine's own state.
    unsigned long value = std::strtoul(text.c_str(), &end, 0);
    if (errno != 0 || !end || *end != '\0' || value > 0xFFFFFFFFul) {
        return std::nullopt;
    }
    return static_cast<uint32_t>(value);
}

// Checks form only: at most 253 characters, in labels of 1 to 63 letters, digits, '-' or '_'.
bool isUsableHostName(std::string_view name) {
    if (name.empty() || name.size() > 253) {
        return false;
    }
    size_t label = 0;
    for (char c : name) {
        if (c == '.') {
            if (label == 0) {
                return false;
            }
            label = 0;
            continue;
        }
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        // The count goes up only for an accepted character, so it is the length of the label so
        // far and the 64th character refuses the name.
        if (!ok || ++label > 63) {
            return false;
        }
    }
    // The last label may be empty here, so the trailing dot of "example.com." is accepted, while
    // "a..b" failed at its second dot.
    return true;
}

} // namespace

// One scheduling of one target, shared by the target and the watcher's list. The weak pointers
// keep the watcher from prolonging the life of a target or loop. lastReported starts empty, so the
// first check reports whatever it finds; scheduling again makes a new Watch and so reports afresh.
struct ReachabilityTarget::Watch {
    std::weak_ptr<ReachabilityTarget> target;
    std::weak_ptr<fnd::RunLoop> loop;
    std::string mode;
    std::optional<uint32_t> lastReported;
    bool active { true };
};

namespace {

// The watcher thread and its list of scheduled targets.
class Watcher {
public:
    static Watcher& instance() {
        static Watcher* watcher = new Watcher(); // serves the process until it ends
        return *watcher;
    }

    void add(const std::shared_ptr<ReachabilityTarget::Watch>& watch) {
        {
            std::lock_guard lock(m_mutex);
            m_watches.push_back(watch);
        }
        poke();
    }

    void remove(const std::shared_ptr<ReachabilityTarget::Watch>& watch) {
        std::lock_guard lock(m_mutex);
        // checkAll may be working on its own copy of the list; clearing this under the lock stops
        // it from posting for this Watch. A post already made is stopped in deliverFromWatcher.
        watch->active = false;
        std::erase(m_watches, watch);
    }

    void poke() {
        {
            std::lock_guard lock(m_mutex);
            // The flag is set before the byte is written, so the thread finds it when the byte
            // wakes it.
            m_poked = true;
        }
        char byte = 1;
        [[maybe_unused]] ssize_t n = write(m_wakePipe[1], &byte, 1);
    }

private:
    Watcher() {
        // Without a pipe the thread still works: poll ignores a negative descriptor, the write in
        // poke() just fails, and m_poked is seen at the next tick.
        if (pipe(m_wakePipe) != 0) {
            m_wakePipe[0] = m_wakePipe[1] = -1;
        }
        m_netlink = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
        if (m_netlink >= 0) {
            sockaddr_nl local {};
            local.nl_family = AF_NETLINK;
            // Subscribes to changes of links, addresses and routes for both IP versions. If the
            // socket or the bind fails, changes are still found by the timed full check.
            local.nl_groups =
                RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_IFADDR | RTMGRP_IPV6_ROUTE;
            if (bind(m_netlink, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
                close(m_netlink);
                m_netlink = -1;
            }
        }
        // Started last, so the thread finds the pipe and the socket already set up.
        std::thread([this] { run(); }).detach();
    }

    void run() {
        constexpr int kTickMs = 250;
        constexpr int kFullCheckTicks = 20; // every 5 s without any other cause
        int ticks = 0;
        // An override that is there at the start is the baseline, not a change.
        std::string lastOverride = overrideText();
        while (true) {
            pollfd fds[2] = { { m_wakePipe[0], POLLIN, 0 }, { m_netlink, POLLIN, 0 } };
            int ready = poll(fds, m_netlink >= 0 ? 2 : 1, kTickMs);
            bool recheck = false;
            if (ready > 0) {
                char buffer[8192];
                if (fds[0].revents & POLLIN) {
                    [[maybe_unused]] ssize_t n = read(m_wakePipe[0], buffer, sizeof buffer);
                }
                if (m_netlink >= 0 && (fds[1].revents & POLLIN)) {
                    // The message is not looked at: whatever it says, everything is checked again.
                    // Further messages make the next poll return at once.
                    [[maybe_unused]] ssize_t n = recv(m_netlink, buffer, sizeof buffer, MSG_DONTWAIT);
                    recheck = true;
                }
            }
            {
                std::lock_guard lock(m_mutex);
                recheck = recheck || m_poked;
                // Read and cleared under one lock, so a poke that comes after this is kept for the
                // next turn.
                m_poked = false;
            }
            std::string override = overrideText();
            if (override != lastOverride) {
                lastOverride = override;
                recheck = true;
            }
            // Counts turns of the loop, so turns woken early count too and the full check may come
            // sooner than 20 full ticks.
            if (++ticks >= kFullCheckTicks) {
                ticks = 0;
                recheck = true;
            }
            if (recheck) {
                checkAll();
            }
        }
    }

    static std::string overrideText() { return overrideFileText().value_or("\x01none"); }

    void checkAll() {
        std::vector<std::shared_ptr<ReachabilityTarget::Watch>> watches;
        {
            std::lock_guard lock(m_mutex);
            // Works on a copy, so targets can be scheduled and unscheduled while the checks run.
            watches = m_watches;
        }
        for (const auto& watch : watches) {
            auto target = watch->target.lock();
            auto loop = watch->loop.lock();
            if (!target || !loop) {
                continue;
            }
            // Called without the lock, as it may wait for a name look-up. The target pointer also
            // outlives the locked block below: if it is the last owner, the destructor calls
            // remove(), which takes the same mutex.
            std::optional<uint32_t> flags = target->flags();
            uint32_t value = flags.value_or(0);
            std::string mode;
            {
                std::lock_guard lock(m_mutex);
                if (!watch->active || (watch->lastReported && *watch->lastReported == value)) {
                    continue;
                }
                // Noted before the post, so the next check does not post the same value again.
                watch->lastReported = value;
                mode = watch->mode;
            }
            std::weak_ptr<ReachabilityTarget::Watch> weakWatch = watch;
            // The task holds only a weak reference, so one still queued does not keep the Watch or
            // its target alive.
            loop->post(
                [weakWatch, value] {
                    auto current = weakWatch.lock();
                    if (!current) {
                        return;
                    }
                    auto owner = current->target.lock();
                    if (!owner) {
                        return;
                    }
                    owner->deliverFromWatcher(current, value);
                },
                mode);
        }
    }

    std::mutex m_mutex; // guards m_watches, m_poked and every Watch's fields
    std::vector<std::shared_ptr<ReachabilityTarget::Watch>> m_watches;
    bool m_poked { false };
    int m_wakePipe[2] { -1, -1 };
    int m_netlink { -1 };
};

} // namespace

// Null for a name that isUsableHostName refuses. The name is not resolved here but anew at each
// flags() call.
std::shared_ptr<ReachabilityTarget> ReachabilityTarget::withHostName(std::string_view hostName) {
    if (!isUsableHostName(hostName)) {
        return nullptr;
    }
    auto target = std::shared_ptr<ReachabilityTarget>(new ReachabilityTarget());
    target->m_hostName = std::string(hostName);
    return target;
}

std::shared_ptr<ReachabilityTarget> ReachabilityTarget::withAddress(const sockaddr_in& address) {
    if (address.sin_family != AF_INET) {
        return nullptr;
    }
    auto target = std::shared_ptr<ReachabilityTarget>(new ReachabilityTarget());
    target->m_address = address;
    return target;
}

ReachabilityTarget::~ReachabilityTarget() {
    // Takes the Watch out of the watcher's list, which would otherwise keep it for good.
    unschedule();
}

// The override comes first and spares both the snapshot and the name look-up. The look-up can
// block, so a caller on a loop's thread waits for it.
std::optional<uint32_t> ReachabilityTarget::flags() const {
    if (auto forced = readOverride()) {
        return forced;
    }
    Snapshot snapshot = takeSnapshot();
    if (m_address) {
        return flagsForIpv4(snapshot, m_address->sin_addr);
    }
    in_addr literal4 {};
    in6_addr literal6 {};
    if (inet_pton(AF_INET, m_hostName.c_str(), &literal4) == 1) {
        return flagsForIpv4(snapshot, literal4);
    }
    if (inet_pton(AF_INET6, m_hostName.c_str(), &literal6) == 1) {
        return flagsForIpv6(snapshot, literal6);
    }
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    // Naming one socket type keeps getaddrinfo from listing each address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* results = nullptr;
    if (getaddrinfo(m_hostName.c_str(), nullptr, &hints, &results) != 0 || !results) {
        return 0u; // the name does not resolve: not reachable
    }
    uint32_t flags = 0;
    // Stops at the first address that is reachable. If none is, the result is what the last one
    // gave.
    for (addrinfo* entry = results; entry && !(flags & reach::kReachable); entry = entry->ai_next) {
        if (entry->ai_family == AF_INET) {
            flags = flagsForIpv4(snapshot, reinterpret_cast<sockaddr_in*>(entry->ai_addr)->sin_addr);
        } else if (entry->ai_family == AF_INET6) {
            flags = flagsForIpv6(snapshot, reinterpret_cast<sockaddr_in6*>(entry->ai_addr)->sin6_addr);
        }
    }
    freeaddrinfo(results);
    return flags;
}

// Takes effect for posts already queued as well, since deliverFromWatcher reads the callback only
// at delivery.
bool ReachabilityTarget::setCallback(Callback callback) {
    std::lock_guard lock(m_mutex);
    m_callback = std::move(callback);
    return true;
}

// False without a loop or when already scheduled; unschedule() must come first. The weak reference
// needs the target to be owned by a shared_ptr, as both factories make it. add() pokes the
// watcher, so the first check follows soon.
bool ReachabilityTarget::schedule(const std::shared_ptr<fnd::RunLoop>& loop, const std::string& mode) {
    if (!loop) {
        return false;
    }
    std::shared_ptr<Watch> watch;
    {
        std::lock_guard lock(m_mutex);
        if (m_watch) {
            return false;
        }
        watch = std::make_shared<Watch>();
        watch->target = weak_from_this();
        watch->loop = loop;
        watch->mode = mode;
        m_watch = watch;
    }
    Watcher::instance().add(watch);
    return true;
}

bool ReachabilityTarget::unschedule() {
    std::shared_ptr<Watch> watch;
    {
        std::lock_guard lock(m_mutex);
        // Moving the Watch out under the lock means that of two concurrent calls only one removes
        // it and returns true.
        watch = std::move(m_watch);
    }
    if (!watch) {
        return false;
    }
    Watcher::instance().remove(watch);
    return true;
}

void ReachabilityTarget::deliverFromWatcher(const std::shared_ptr<Watch>& watch, uint32_t flags) {
    Callback callback;
    {
        std::lock_guard lock(m_mutex);
        // Stops a post that was queued before unschedule(), also when the target has since been
        // scheduled again with a new Watch.
        if (m_watch != watch) {
            return;
        }
        callback = m_callback;
    }
    // Runs outside the lock, so the callback may itself call setCallback() or unschedule() without
    // a deadlock.
    if (callback) {
        callback(flags);
    }
}

std::string ReachabilityTarget::overrideFilePath() {
    return fnd::Paths::preferencesDirectory() + "/network-reachability-flags";
}

// Writes the number in the form readOverride parses: 2 becomes "0x2". No value removes the file,
// and the error code keeps a file that is already gone from throwing. The poke spares scheduled
// targets the wait for the next tick.
void ReachabilityTarget::setOverrideFlags(std::optional<uint32_t> flags) {
    std::string path = overrideFilePath();
    std::error_code ec;
    if (flags) {
        fnd::FileManager::writeAtomically(path, fnd::stringFormat("0x%x\n", unsigned(*flags)));
    } else {
        std::filesystem::remove(path, ec);
    }
    Watcher::instance().poke();
}

} // namespace pnet
