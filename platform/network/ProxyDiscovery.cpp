/*
 * Works out which proxies to use for a URL, either from the environment's proxy variables or by
 * running a proxy auto-configuration script. Both ways end in parseProxyValue, which splits one
 * proxy address into type, host, port and credentials. For a script the parent maps a heap, opens
 * a pipe and forks; the child runs the script in Duktape on that heap and writes one prefixed
 * answer. The parent reads until end of file or the deadline, kills and reaps the child, then
 * parses the text. The mapping must come before the fork, as the child's engine takes its memory
 * from there.
 */
#include "platform/network/ProxyDiscovery.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <duktape.h>

#include "platform/foundation/Clock.h"
#include "platform/network/HttpMessage.h"

// POSIX leaves the declaration of environ to the program that uses it. current() below walks the
// array up to its null entry.
extern char** environ;

namespace pnet {

namespace {

constexpr const char* kPacErrorDomain = "ProxyAutoConfigurationErrorDomain";
// Bounds the sum of the sizes asked for, as ChildHeap counts them in m_used. Headers and rounding
// come on top and are paid from the larger region.
constexpr size_t kHeapLimit = 32u * 1024 * 1024;
// Shared by both ends of the pipe: the child cuts its message to this length, prefix included, and
// the parent stops reading once it holds more.
constexpr size_t kAnswerLimit = 64u * 1024;

// One proxy address taken apart by parseProxyValue. A value without '@' leaves both credentials
// unset; "user@host" sets an empty password, so a set username comes with a set password.
struct ParsedProxy {
    std::string type;
    std::string host;
    int port { 0 };
    std::optional<std::string> username;
    std::optional<std::string> password;
};

// "[scheme://][user[:password]@]host[:port][/...]"
std::optional<ParsedProxy> parseProxyValue(std::string value) {
    value = trimWhitespace(value);
    // A value with no scheme is taken as an HTTP proxy on port 80: "proxy.example" gives HTTP,
    // proxy.example, 80.
    ParsedProxy proxy { kProxyTypeHTTP, "", 0, std::nullopt, std::nullopt };
    int defaultPort = 80;
    if (size_t scheme = value.find("://"); scheme != std::string::npos) {
        std::string name = toLower(value.substr(0, scheme));
        value.erase(0, scheme + 3);
        // The prefix test takes in socks4, socks5 and socks5h alike. They all give the one SOCKS
        // type, and the version is not kept.
        if (name.rfind("socks", 0) == 0) {
            proxy.type = kProxyTypeSOCKS;
            defaultPort = 1080;
        } else if (name == "https") {
            proxy.type = kProxyTypeHTTPS;
            defaultPort = 443;
        } else if (name != "http") {
            return std::nullopt;
        }
    }
    if (size_t slash = value.find('/'); slash != std::string::npos) {
        value.erase(slash);
    }
    if (size_t at = value.rfind('@'); at != std::string::npos) {
        std::string userInfo = value.substr(0, at);
        value.erase(0, at + 1);
        size_t colon = userInfo.find(':');
        proxy.username = userInfo.substr(0, colon);
        proxy.password = colon == std::string::npos ? std::string() : userInfo.substr(colon + 1);
    }
    std::string portText;
    // Brackets enclose an IPv6 address, whose own colons must not be read as the port's:
    // "[::1]:3128" gives the host ::1, without brackets, and port 3128.
    if (!value.empty() && value.front() == '[') {
        size_t close = value.find(']');
        if (close == std::string::npos) {
            return std::nullopt;
        }
        proxy.host = value.substr(1, close - 1);
        if (close + 1 < value.size() && value[close + 1] == ':') {
            portText = value.substr(close + 2);
        }
    } else {
        // Without a colon rfind gives npos, so substr takes the whole value as the host and the
        // port text stays empty.
        size_t colon = value.rfind(':');
        proxy.host = value.substr(0, colon);
        if (colon != std::string::npos) {
            portText = value.substr(colon + 1);
        }
    }
    if (proxy.host.empty()) {
        return std::nullopt;
    }
    proxy.port = defaultPort;
    // An empty port text, as in "p.example:", keeps the scheme's default. Otherwise the number
    // must run to the end of the text and lie in 1 to 65535, so "80x", "0" and "70000" each refuse
    // the whole value.
    if (!portText.empty()) {
        char* end = nullptr;
        long port = std::strtol(portText.c_str(), &end, 10);
        if (*end != '\0' || port <= 0 || port > 65535) {
            return std::nullopt;
        }
        proxy.port = static_cast<int>(port);
    }
    return proxy;
}

// Tells whether the comma-separated no_proxy list exempts the host. Each item is trimmed and
// lower-cased, then matches the host itself or a host below it; the first match ends the search.
bool bypassed(const std::string& host, std::optional<int> port, const std::string& noProxy) {
    size_t at = 0;
    while (at <= noProxy.size()) {
        size_t comma = noProxy.find(',', at);
        std::string item =
            toLower(trimWhitespace(noProxy.substr(at, comma == std::string::npos ? std::string::npos : comma - at)));
        // After the last item this steps one past the end of the text, which is what ends the
        // loop.
        at = comma == std::string::npos ? noProxy.size() + 1 : comma + 1;
        if (item.empty()) {
            continue;
        }
        if (item == "*") {
            return true;
        }
        std::optional<int> itemPort;
        // Only an item with exactly one colon and no ']' is split into host and port. More colons
        // mean a bare IPv6 address, such as fe80::1, which stays whole.
        if (size_t colon = item.rfind(':');
            colon != std::string::npos && item.find(']') == std::string::npos && item.find(':') == colon) {
            itemPort = std::atoi(item.c_str() + colon + 1);
            item.erase(colon);
        }
        if (itemPort && itemPort != port) {
            continue;
        }
        if (!item.empty() && item.front() == '.') {
            item.erase(0, 1);
        }
        if (host == item ||
            (host.size() > item.size() && host.compare(host.size() - item.size(), item.size(), item) == 0 &&
             host[host.size() - item.size() - 1] == '.')) {
            return true;
        }
    }
    return false;
}

} // namespace

SystemProxySettings SystemProxySettings::current() {
    // One pass over the environment instead of a look-up per name, as it is read for every
    // request; most entries are passed over on their first letter. The first entry of a
    // name counts, as for getenv.
    static constexpr std::string_view kNames[] = { "http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy",
                                                   "ALL_PROXY",  "no_proxy",    "NO_PROXY" };
    SystemProxySettings settings;
    // One bit for each index in kNames, set at the first entry of that name.
    unsigned seen = 0;
    for (char** entry = environ; entry && *entry; ++entry) {
        const char* text = *entry;
        switch (text[0]) {
        case 'h':
        case 'H':
        case 'a':
        case 'A':
        case 'n':
        case 'N':
            break;
        default:
            continue;
        }
        for (unsigned i = 0; i < std::size(kNames); ++i) {
            const std::string_view name = kNames[i];
            // Comparing the second letter first is a cheap filter. The '=' test is reached only
            // when the whole name matched, so it reads within the entry, and it keeps a longer
            // name such as no_proxy_extra from counting as no_proxy.
            if (text[1] != name[1] || std::strncmp(text, name.data(), name.size()) != 0 || text[name.size()] != '=') {
                continue;
            }
            const char* value = text + name.size() + 1;
            // An empty first entry is not stored but still sets its bit, so a later duplicate with
            // a value does not take its place.
            if (!(seen & (1u << i)) && *value) {
                settings.variables.emplace(std::string(name), value);
            }
            seen |= 1u << i;
            break;
        }
    }
    return settings;
}

std::optional<std::vector<ProxyEntry>> proxiesForURL(const std::string& url, const SystemProxySettings& settings) {
    auto components = UrlComponents::parse(url);
    if (!components || (components->scheme != "http" && components->scheme != "https")) {
        return std::nullopt;
    }
    // Returns the first name's value that is not empty, so the order in each list is the
    // precedence: lower case before upper case.
    auto variable = [&](std::initializer_list<const char*> names) -> std::optional<std::string> {
        for (const char* name : names) {
            if (auto it = settings.variables.find(name); it != settings.variables.end() && !it->second.empty()) {
                return it->second;
            }
        }
        return std::nullopt;
    };
    // The exemptions come before the proxy value is parsed, so an exempted host goes direct even
    // when the proxy variable is unreadable.
    auto noProxy = variable({ "no_proxy", "NO_PROXY" });
    if (noProxy && bypassed(components->host, components->port, *noProxy)) {
        return std::vector<ProxyEntry> {};
    }
    auto value =
        components->scheme == "https" ? variable({ "https_proxy", "HTTPS_PROXY" }) : variable({ "http_proxy" });
    // The scheme's own variable wins; all_proxy is only the fallback, for http and https alike.
    if (!value) {
        value = variable({ "all_proxy", "ALL_PROXY" });
    }
    if (!value) {
        return std::vector<ProxyEntry> {};
    }
    auto proxy = parseProxyValue(*value);
    // An unreadable value gives nothing rather than an empty list, because an empty list means a
    // direct connection.
    if (!proxy) {
        return std::nullopt;
    }
    ProxyEntry entry;
    entry.type = proxy->type;
    entry.host = proxy->host;
    entry.port = proxy->port;
    entry.username = proxy->username;
    entry.password = proxy->password;
    return std::vector<ProxyEntry> { entry };
}

// Keeps the script's order. "PROXY a.example:3128; SOCKS b.example; DIRECT" gives an HTTP proxy on
// 3128, a SOCKS proxy on the default 1080 and an entry of type None. Text with no readable item
// gives an empty list.
std::vector<ProxyEntry> parseAutoConfigurationAnswer(const std::string& answer) {
    std::vector<ProxyEntry> entries;
    size_t at = 0;
    while (at <= answer.size()) {
        size_t semicolon = answer.find(';', at);
        std::string item =
            trimWhitespace(answer.substr(at, semicolon == std::string::npos ? std::string::npos : semicolon - at));
        at = semicolon == std::string::npos ? answer.size() + 1 : semicolon + 1;
        if (item.empty()) {
            continue;
        }
        size_t space = item.find_first_of(" \t");
        std::string keyword = toLower(item.substr(0, space));
        if (keyword == "direct") {
            entries.push_back(ProxyEntry {});
            continue;
        }
        if (space == std::string::npos) {
            continue;
        }
        std::string type;
        if (keyword == "proxy" || keyword == "http") {
            type = "http://";
        } else if (keyword == "https") {
            type = "https://";
        } else if (keyword == "socks" || keyword == "socks4" || keyword == "socks5") {
            type = "socks://";
        } else {
            continue;
        }
        auto proxy = parseProxyValue(type + trimWhitespace(item.substr(space)));
        // An item that carries a user name is dropped whole, so credentials never come from a
        // script's answer.
        if (!proxy || proxy->username) {
            continue;
        }
        ProxyEntry entry;
        entry.type = proxy->type;
        entry.host = proxy->host;
        entry.port = proxy->port;
        entries.push_back(entry);
    }
    return entries;
}

// ---------------------------------------------------------------------------------------
// The script's sandbox (runs in the child process only)

namespace {

// The helpers that need the platform: name look-ups. They run in the script's child, so
// their answers go in buffers of their own (see ChildHeap); the system's resolver is
// the one thing the child calls that may allocate.
bool resolveIPv4(const char* host, char (&text)[INET_ADDRSTRLEN]) {
    // Asking for IPv4 only is what lets the first result be read as a sockaddr_in and its text fit
    // INET_ADDRSTRLEN.
    addrinfo hints {};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) != 0 || !found) {
        return false;
    }
    const bool written =
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr, text, sizeof text) != nullptr;
    freeaddrinfo(found);
    return written;
}

// Duktape puts the script's argument at index 0 and takes the returned 1 as the number of results
// on the stack. A name that does not resolve gives null, which isResolvable and isInNet test for.
duk_ret_t jsDnsResolve(duk_context* context) {
    char address[INET_ADDRSTRLEN] = {};
    if (resolveIPv4(duk_safe_to_string(context, 0), address)) {
        duk_push_string(context, address);
    } else {
        duk_push_null(context);
    }
    return 1;
}

duk_ret_t jsMyIpAddress(duk_context* context) {
    // The buffer starts zeroed and gethostname is given one byte less, so the name stays
    // terminated even when it fills the space.
    char name[256] = {};
    char address[INET_ADDRSTRLEN] = {};
    const bool found = gethostname(name, sizeof name - 1) == 0 && resolveIPv4(name, address);
    duk_push_string(context, found ? address : "127.0.0.1");
    return 1;
}

// The rest is plain JavaScript over those two.
constexpr const char* kHelpers = R"JS(
function isPlainHostName(host) { return String(host).indexOf('.') < 0; }
function dnsDomainIs(host, domain) {
  host = String(host); domain = String(domain);
  return host.length >= domain.length && host.substring(host.length - domain.length) === domain;
}
function localHostOrDomainIs(host, hostdom) {
  host = String(host); hostdom = String(hostdom);
  return host === hostdom || (host.indexOf('.') < 0 && hostdom.indexOf(host + '.') === 0);
}
function isResolvable(host) { return dnsResolve(host) !== null; }
function dnsDomainLevels(host) { return String(host).split('.').length - 1; }
function convertAddress(ip) {
  var parts = String(ip).split('.');
  if (parts.length !== 4) return null;
  var value = 0;
  for (var i = 0; i < 4; i++) {
    if (!/^\d{1,3}$/.test(parts[i]) || Number(parts[i]) > 255) return null;
    value = value * 256 + Number(parts[i]);
  }
  return value;
}
function isInNet(host, pattern, mask) {
  var address = convertAddress(host);
  if (address === null) { var resolved = dnsResolve(host); if (resolved === null) return false; address = convertAddress(resolved); }
  var p = convertAddress(pattern), m = convertAddress(mask);
  if (address === null || p === null || m === null) return false;
  return (address & m) >>> 0 === (p & m) >>> 0;
}
function shExpMatch(text, pattern) {
  var source = String(pattern).replace(/[.+^${}()|[\]\\]/g, '\\$&').replace(/\*/g, '.*').replace(/\?/g, '.');
  return new RegExp('^' + source + '$').test(String(text));
}
function pacNow(args) {
  var gmt = args.length > 0 && args[args.length - 1] === 'GMT';
  var now = new Date();
  return { gmt: gmt, args: gmt ? Array.prototype.slice.call(args, 0, args.length - 1) : Array.prototype.slice.call(args),
           day: gmt ? now.getUTCDate() : now.getDate(), month: gmt ? now.getUTCMonth() : now.getMonth(),
           year: gmt ? now.getUTCFullYear() : now.getFullYear(), weekday: gmt ? now.getUTCDay() : now.getDay(),
           seconds: gmt ? now.getUTCHours() * 3600 + now.getUTCMinutes() * 60 + now.getUTCSeconds()
                        : now.getHours() * 3600 + now.getMinutes() * 60 + now.getSeconds() };
}
function pacInRange(value, low, high) { return low <= high ? value >= low && value <= high : value >= low || value <= high; }
var pacDays = ['SUN', 'MON', 'TUE', 'WED', 'THU', 'FRI', 'SAT'];
var pacMonths = ['JAN', 'FEB', 'MAR', 'APR', 'MAY', 'JUN', 'JUL', 'AUG', 'SEP', 'OCT', 'NOV', 'DEC'];
function weekdayRange() {
  var t = pacNow(arguments), a = pacDays.indexOf(t.args[0]), b = t.args.length > 1 ? pacDays.indexOf(t.args[1]) : a;
  if (a < 0 || b < 0) return false;
  return pacInRange(t.weekday, a, b);
}
function dateRange() {
  var t = pacNow(arguments), args = t.args;
  function kind(v) { return typeof v === 'string' ? 'month' : (v > 31 ? 'year' : 'day'); }
  function value(v) { return typeof v === 'string' ? pacMonths.indexOf(v) : v; }
  function current(k) { return k === 'month' ? t.month : (k === 'year' ? t.year : t.day); }
  if (args.length === 1) return current(kind(args[0])) === value(args[0]);
  if (args.length === 2 && kind(args[0]) === kind(args[1]))
    return pacInRange(current(kind(args[0])), value(args[0]), value(args[1]));
  if (args.length % 2 !== 0) return false;
  var half = args.length / 2, now = 0, low = 0, high = 0;
  for (var i = 0; i < half; i++) {
    var k = kind(args[i]), weight = k === 'year' ? 10000 : (k === 'month' ? 100 : 1);
    now += current(k) * weight; low += value(args[i]) * weight; high += value(args[i + half]) * weight;
  }
  return pacInRange(now, low, high);
}
function timeRange() {
  var t = pacNow(arguments), a = t.args;
  if (a.length === 1) return Math.floor(t.seconds / 3600) === a[0];
  if (a.length === 2) return pacInRange(t.seconds, a[0] * 3600, a[1] * 3600 + 3599);
  if (a.length === 4) return pacInRange(t.seconds, a[0] * 3600 + a[1] * 60, a[2] * 3600 + a[3] * 60 + 59);
  if (a.length === 6) return pacInRange(t.seconds, a[0] * 3600 + a[1] * 60 + a[2], a[3] * 3600 + a[4] * 60 + a[5]);
  return false;
}
)JS";

// The script's heap. The script runs in a child forked from a process whose other threads
// may hold any lock at the fork, the allocator's among them (glibc's malloc makes itself
// ready for a fork, the sanitizers' allocators do not: a child would wait on their lock for
// ever, and the script be given up as too slow). So the child allocates nothing of the
// system: its heap is a region the parent maps before the fork and never touches, which
// the child carves up into blocks of powers of two, reused once freed. At most kHeapLimit
// bytes are live at once; the region leaves room for the rounding and for blocks freed in
// one size and wanted in another.
class ChildHeap {
public:
    // An untouched page costs no memory, so the large mapping is cheap until the child writes to
    // it. A failed mapping leaves m_base null; the owner must ask mapped() before the first
    // allocate().
    ChildHeap() {
        void* region =
            mmap(nullptr, kRegionBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        m_base = region == MAP_FAILED ? nullptr : static_cast<char*>(region);
    }
    ~ChildHeap() {
        if (m_base) {
            munmap(m_base, kRegionBytes);
        }
    }
    ChildHeap(const ChildHeap&) = delete;
    ChildHeap& operator=(const ChildHeap&) = delete;

    bool mapped() const { return m_base != nullptr; }

    // Reuses a freed block of the right kind if there is one, else cuts a new one from the region
    // at m_top. Null means the live limit is reached or the region is used up. The first size test
    // also keeps the sum in the second from overflowing.
    void* allocate(size_t size) {
        if (size > kHeapLimit || m_used + size > kHeapLimit) {
            return nullptr;
        }
        const size_t kind = kindFor(size);
        Block* block = m_free[kind];
        if (block) {
            m_free[kind] = block->next;
        } else {
            const size_t bytes = size_t { 1 } << kind;
            if (kRegionBytes - m_top < bytes) {
                return nullptr;
            }
            block = reinterpret_cast<Block*>(m_base + m_top);
            m_top += bytes;
        }
        block->kind = kind;
        block->size = size;
        m_used += size;
        return block + 1;
    }

    void release(void* pointer) {
        if (!pointer) {
            return;
        }
        Block* block = static_cast<Block*>(pointer) - 1;
        // The size must be read before next is written, as the two share storage. The block goes
        // to the front of its kind's list and keeps that kind; blocks are neither split nor
        // merged.
        m_used -= block->size;
        block->next = m_free[block->kind];
        m_free[block->kind] = block;
    }

    // Keeps realloc's contract: a null pointer allocates, size 0 frees, and a failure leaves the
    // old block valid and unchanged.
    void* reallocate(void* pointer, size_t size) {
        if (!pointer) {
            return allocate(size);
        }
        if (size == 0) {
            release(pointer);
            return nullptr;
        }
        Block* block = static_cast<Block*>(pointer) - 1;
        // Stays in place while the new size fits the block. One of 128 bytes has 112 after its
        // 16-byte header, so growing from 100 to 110 changes only the counts, though the growth is
        // still held to the limit.
        if (size <= (size_t { 1 } << block->kind) - sizeof(Block)) {
            if (size > block->size && m_used + (size - block->size) > kHeapLimit) {
                return nullptr;
            }
            m_used = m_used - block->size + size;
            block->size = size;
            return pointer;
        }
        void* grown = allocate(size);
        if (!grown) {
            return nullptr;
        }
        // The new size exceeds the old block's room here, so copying the old size cannot overrun
        // the new block.
        std::memcpy(grown, pointer, block->size);
        release(pointer);
        return grown;
    }

private:
    // Ahead of each block; its bytes follow, aligned as malloc's are.
    struct alignas(16) Block {
        size_t kind; // the block is 2^kind bytes, this header included
        union {
            size_t size; // in use: the bytes asked for
            Block* next; // freed: the next free block of its kind
        };
    };
    static constexpr size_t kRegionBytes = 4 * kHeapLimit;
    // Indexed by the power of two. Requests are capped at 32 MiB, which with the header needs 2^26
    // bytes, so the index stays far below 64.
    static constexpr size_t kKinds = 64;

    // Finds the smallest power of two that holds the header and the size: 100 bytes pass over 32
    // and 64 and stop at 128, kind 7. As blocks are multiples of 32 bytes, each one starts aligned
    // to 16.
    static size_t kindFor(size_t size) {
        size_t kind = 5; // 32 bytes: the header and a little
        while ((size_t { 1 } << kind) - sizeof(Block) < size) {
            ++kind;
        }
        return kind;
    }

    char* m_base { nullptr };
    size_t m_top { 0 };  // the bytes of the region handed out so far
    size_t m_used { 0 }; // the bytes asked for that are live
    Block* m_free[kKinds] {};
};

// Duktape hands udata back to these three callbacks; it is the ChildHeap given to duk_create_heap.
void* capAlloc(void* udata, duk_size_t size) {
    return static_cast<ChildHeap*>(udata)->allocate(size);
}

void capFree(void* udata, void* pointer) {
    static_cast<ChildHeap*>(udata)->release(pointer);
}

void* capRealloc(void* udata, void* pointer, duk_size_t size) {
    return static_cast<ChildHeap*>(udata)->reallocate(pointer, size);
}

// Duktape requires that its fatal handler never returns. Ending the process closes the pipe, and
// the parent takes an empty reply as failure.
void fatal(void*, const char*) {
    _exit(3);
}

// A pipe may take only part of the text at a time, so each write goes on where the last one ended.
// On an error the rest is dropped, as the child has no other way to report.
void writeAll(int fd, const char* text, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::write(fd, text + done, size - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        done += static_cast<size_t>(n);
    }
}

// Writes "OK answer" or "ERR message", at most kAnswerLimit bytes in all.
void writeAnswer(int fd, const char* kind, const char* text) {
    const size_t head = std::strlen(kind);
    writeAll(fd, kind, head);
    writeAll(fd, text, strnlen(text, kAnswerLimit - head));
}

// Child: evaluates and writes its answer to fd, then exits. It allocates only from `heap`
// (see ChildHeap).
[[noreturn]] void evaluateInChild(int fd, ChildHeap& heap, const std::string& script, const std::string& url,
                                  const std::string& host) {
    duk_context* context = duk_create_heap(capAlloc, capRealloc, capFree, &heap, fatal);
    if (!context) {
        _exit(2);
    }
    duk_push_c_function(context, jsDnsResolve, 1);
    duk_put_global_string(context, "dnsResolve");
    duk_push_c_function(context, jsMyIpAddress, 0);
    duk_put_global_string(context, "myIpAddress");
    // The helpers load first so that the script can call them while it is evaluated. These
    // protected calls return non-zero with the error on top of the stack, where an uncaught error
    // would end in fatal().
    if (duk_peval_string(context, kHelpers) != 0) {
        writeAnswer(fd, "ERR ", "helpers");
    } else if (duk_peval_lstring(context, script.data(), script.size()) != 0) {
        writeAnswer(fd, "ERR ", duk_safe_to_string(context, -1));
    } else {
        duk_pop(context);
        if (!duk_get_global_string(context, "FindProxyForURL") || !duk_is_function(context, -1)) {
            writeAnswer(fd, "ERR ", "the script defines no FindProxyForURL");
        } else {
            duk_push_lstring(context, url.data(), url.size());
            duk_push_lstring(context, host.data(), host.size());
            if (duk_pcall(context, 2) != 0) {
                writeAnswer(fd, "ERR ", duk_safe_to_string(context, -1));
            } else if (!duk_is_string(context, -1)) {
                writeAnswer(fd, "ERR ", "FindProxyForURL answered no text");
            } else {
                writeAnswer(fd, "OK ", duk_get_string(context, -1));
            }
        }
    }
    // _exit runs no exit handlers and flushes no stdio buffers; those are copies of the parent's
    // and belong to it.
    _exit(0);
}

} // namespace

// Fails with code 1 for an unreadable URL, 2 when the child cannot be started, 3 at the deadline
// and 4 when the script gave no "OK " answer. It blocks the calling thread until the child has
// ended.
fnd::Result<std::vector<ProxyEntry>> proxiesForAutoConfigurationScript(const std::string& script,
                                                                       const std::string& url, double timeoutSeconds) {
    auto fail = [](int code, const std::string& text) { return fnd::Error::make(kPacErrorDomain, code, text); };
    auto components = UrlComponents::parse(url);
    if (!components) {
        return fail(1, "The URL cannot be read");
    }
    ChildHeap heap;
    int pipeFds[2];
    // O_CLOEXEC keeps the pipe out of programs that other threads start meanwhile. A write end
    // held open there would hold back the end of file the loop below waits for.
    if (!heap.mapped() || pipe2(pipeFds, O_CLOEXEC) != 0) {
        return fail(2, "Cannot start the script");
    }
    pid_t child = fork();
    if (child < 0) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        return fail(2, "Cannot start the script");
    }
    if (child == 0) {
        ::close(pipeFds[0]);
        // Does not return, so the child never reaches the parent's code below or the heap's
        // destructor.
        evaluateInChild(pipeFds[1], heap, script, url, components->host);
    }
    ::close(pipeFds[1]);
    std::string reply;
    bool timedOut = false;
    // One deadline for the whole answer, so a child that writes a little at a time cannot stretch
    // it. A limit of zero or less means 10 seconds.
    double deadline = fnd::monotonicNow() + (timeoutSeconds > 0 ? timeoutSeconds : 10.0);
    char buffer[4096];
    while (true) {
        double left = deadline - fnd::monotonicNow();
        if (left <= 0) {
            timedOut = true;
            break;
        }
        pollfd poller { pipeFds[0], POLLIN, 0 };
        // The cast cuts off the fraction; adding 1 keeps the last part of a millisecond from
        // becoming a zero wait that spins. With 0.4 ms left, poll waits 1 ms.
        int ready = poll(&poller, 1, static_cast<int>(left * 1000) + 1);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            timedOut = ready == 0;
            break;
        }
        ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // End of file, which comes when the child exits, is what completes an answer; until then
        // the pieces are only gathered.
        if (n <= 0) {
            break;
        }
        reply.append(buffer, static_cast<size_t>(n));
        if (reply.size() > kAnswerLimit) {
            break;
        }
    }
    ::close(pipeFds[0]);
    ::kill(child, SIGKILL);
    // The kill needs no test whether the child has already ended, as its process id stays taken
    // until it is reaped here. The status is not looked at: the reply's prefix decides.
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (timedOut) {
        return fail(3, "The proxy script took too long");
    }
    if (reply.rfind("OK ", 0) != 0) {
        // The message is what follows the first space: "ERR helpers" gives "helpers". Without a
        // space find gives npos, and npos + 1 is 0, so the whole reply is used.
        return fail(4, reply.empty() ? std::string("The proxy script failed") : reply.substr(reply.find(' ') + 1));
    }
    return parseAutoConfigurationAnswer(reply.substr(3));
}

} // namespace pnet
