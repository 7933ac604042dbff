/*
 * Answers what the rest of a program asks about the device it runs on. Most answers start from a
 * JSON settings file that is read afresh for each question, parsed and checked against rule tables
 * only when its text changed, and handed back as a copy from which an accessor picks its member.
 * Where the settings are silent, the answer comes from the kernel, the network interfaces, a
 * stored identifier or a fixed default. Orientation changes are found by a timer that compares the
 * present answer with the last one. The network indicator and the background tasks are
 * process-wide records, each behind its own mutex.
 */
#include "platform/device/Device.h"

#include "platform/device/DeviceSettings.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Url.h"
#include "platform/foundation/VersionCompare.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <ifaddrs.h>
#include <map>
#include <mutex>
#include <net/if.h>
#include <netinet/in.h>
#include <random>
#include <span>
#include <sys/utsname.h>

namespace dev {

namespace {

// Accepts the 8-4-4-4-12 form with hex digits of either case; the version and variant digits are
// not looked at. The whole text must match, so a stored identifier followed by a newline has 37
// characters and is refused.
bool isUuidText(const std::string& text) {
    if (text.size() != 36) {
        return false;
    }
    for (size_t i = 0; i < text.size(); ++i) {
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        // The cast matters because isxdigit is undefined for a negative char, which a byte above
        // 0x7F can be.
        if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) {
            return false;
        }
    }
    return true;
}

} // namespace

namespace settings {

namespace {

// A value as a warning quotes it: its JSON, cut short when long.
std::string quoted(const fnd::Json& value) {
    std::string text = fnd::jsonString(value);
    // 57 characters plus the three dots make 60, so a quoted value never takes more than that.
    return text.size() > 60 ? text.substr(0, 57) + "..." : text;
}

bool isNonEmptyText(const fnd::Json& value) {
    // The type is tested first because get_ref throws when the value is not a string.
    return value.is_string() && !value.get_ref<const std::string&>().empty();
}

bool isUuid(const fnd::Json& value) {
    return value.is_string() && isUuidText(value.get_ref<const std::string&>());
}

// What each member may hold, as the warning says it; false for a value it may not.
struct Rule {
    const char* key;
    // Completes the warning's "is ..., not ...", so it must read as a noun phrase.
    const char* allowed;
    // A plain function pointer: the lambdas in the tables convert to it only because they capture
    // nothing.
    bool (*accepts)(const fnd::Json&);
};

// These names must agree with the table in deviceOrientation(): one accepted here but missing
// there would be read as portrait without a warning.
bool isOrientationName(const fnd::Json& value) {
    static const char* const kNames[] = { "unknown",       "portrait",       "portraitUpsideDown",
                                          "landscapeLeft", "landscapeRight", "faceUp",
                                          "faceDown" };
    return value.is_string() && std::any_of(std::begin(kNames), std::end(kNames), [&](const char* name) {
               return value.get_ref<const std::string&>() == name;
           });
}

// A text of digits in dot-separated components, as a system gives its version ("9.0",
// "8.4.1").
bool isVersionText(const fnd::Json& value) {
    if (!value.is_string()) {
        return false;
    }
    const std::string& text = value.get_ref<const std::string&>();
    // True while the last character read was a digit. A dot needs one before it and the text must
    // end on one, so "9.0" passes while "", ".9", "9." and "9..0" fail.
    bool digitBefore = false;
    for (char c : text) {
        if (c == '.' && digitBefore) {
            digitBefore = false;
        } else if (std::isdigit(static_cast<unsigned char>(c))) {
            digitBefore = true;
        } else {
            return false;
        }
    }
    return digitBefore;
}

// An address the store lookup can be sent to: an http or https URL naming a host.
bool isWebAddress(const fnd::Json& value) {
    if (!value.is_string()) {
        return false;
    }
    auto url = fnd::Url::parse(value.get_ref<const std::string&>());
    return url && (url->scheme() == "http" || url->scheme() == "https") && url->host() && !url->host()->empty();
}

// A text of `fewest` to `most` ASCII digits, or letters when `letters`.
bool isCode(const fnd::Json& value, size_t fewest, size_t most, bool letters = false) {
    if (!value.is_string()) {
        return false;
    }
    const std::string& text = value.get_ref<const std::string&>();
    // The size is counted in bytes and the ranges are compared directly, so the result does not
    // depend on the locale as isalpha would.
    return text.size() >= fewest && text.size() <= most && std::all_of(text.begin(), text.end(), [&](char c) {
               return letters ? (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') : c >= '0' && c <= '9';
           });
}

// The table is also the list of known names: refuseWhatBreaksTheRules() removes a member that has
// no row here, so a new setting needs its row before an accessor can see it.
const Rule kRules[] = {
    { "systemVersion", "a version such as \"9.0\"", isVersionText },
    { "systemName", "a text", isNonEmptyText },
    { "model", "a text such as \"iPhone7,2\"", isNonEmptyText },
    { "idiom", "\"phone\" or \"pad\"", [](const fnd::Json& v) { return v == "phone" || v == "pad"; } },
    { "identifierForVendor", "a UUID text or null", [](const fnd::Json& v) { return v.is_null() || isUuid(v); } },
    { "orientation",
      "one of \"portrait\", \"portraitUpsideDown\", \"landscapeLeft\", \"landscapeRight\", \"faceUp\", \"faceDown\", "
      "\"unknown\"",
      isOrientationName },
    { "interfaces", "a list of interface names such as [\"en0\"]",
      [](const fnd::Json& v) { return v.is_array() && std::all_of(v.begin(), v.end(), isNonEmptyText); } },
    { "networkProbeHost", "a host name", isNonEmptyText },
    { "storeLookupAddress", "an address such as \"http://127.0.0.1:9099/lookup\"", isWebAddress },
    { "carrier", "an object with the SIM's carrierName and codes, or null for none",
      [](const fnd::Json& v) { return v.is_object() || v.is_null(); } },
};

// The members of "carrier": the codes as a SIM gives them (a mobile country code has three
// digits, a network code two or three, the country an ISO 3166 pair of letters).
const Rule kCarrierRules[] = {
    { "carrierName", "a text", [](const fnd::Json& v) { return v.is_string(); } },
    { "mobileCountryCode", "a code of three digits such as \"460\"",
      [](const fnd::Json& v) { return isCode(v, 3, 3); } },
    { "mobileNetworkCode", "a code of two or three digits such as \"00\"",
      [](const fnd::Json& v) { return isCode(v, 2, 3); } },
    { "isoCountryCode", "a code of two letters such as \"cn\"",
      [](const fnd::Json& v) { return isCode(v, 2, 2, true); } },
};

// The members of `object` that break their rule, and those that no rule names (a name
// misspelt, which would otherwise leave the default in place without a word), taken out;
// each is named on the console, under `prefix` ("carrier.") when it is one of an inner
// object's.
void refuseWhatBreaksTheRules(fnd::Json& object, std::span<const Rule> rules, const std::string& prefix,
                              const std::string& path) {
    // The first pass judges the members that have a rule. One that is absent breaks nothing and is
    // passed over.
    for (const Rule& rule : rules) {
        if (auto it = object.find(rule.key); it != object.end() && !rule.accepts(*it)) {
            // The warning is written before the erase, since it quotes the value that the iterator
            // points at.
            fnd::logf("device: %s: \"%s%s\" is %s, not %s; its default holds", path.c_str(), prefix.c_str(), rule.key,
                      quoted(*it).c_str(), rule.allowed);
            object.erase(it);
        }
    }
    std::string known;
    for (const Rule& rule : rules) {
        known += std::string(known.empty() ? "" : ", ") + "\"" + rule.key + "\"";
    }
    // The second pass removes unknown names. It steps by the iterator that erase returns, because
    // the erased one may no longer be used.
    for (auto it = object.begin(); it != object.end();) {
        const std::string name = it.key();
        if (std::none_of(rules.begin(), rules.end(), [&](const Rule& rule) { return name == rule.key; })) {
            fnd::logf("device: %s: \"%s%s\" is not a setting (they are %s); it is left out", path.c_str(),
                      prefix.c_str(), name.c_str(), known.c_str());
            it = object.erase(it);
        } else {
            ++it;
        }
    }
}

// The settings with each member that its rule refuses taken out, so that its default
// holds; each is named on the console. Runs once for each new text of the file.
fnd::Json checked(fnd::Json object, const std::string& path) {
    refuseWhatBreaksTheRules(object, kRules, "", path);
    // A carrier of the wrong type is already gone by now, and a null one is kept but has no
    // members to check. The inner members are judged one by one, so a bad mobileCountryCode is
    // dropped while a good carrierName stays.
    if (auto carrier = object.find("carrier"); carrier != object.end() && carrier->is_object()) {
        refuseWhatBreaksTheRules(*carrier, kCarrierRules, "carrier.", path);
    }
    return object;
}

} // namespace

// Returns a copy, so the caller can read it without a lock and it does not change underneath. Two
// calls may see two different texts; a caller that needs several members to agree takes them from
// one copy, as deviceInfo() does.
fnd::Json current() {
    // The file is small: it is read on every call and parsed again only when its text
    // changed, so an edit (or a test's rewrite) counts from the next read on. What is
    // wrong with it is told once for each text, not on every read.
    static std::mutex mutex;
    static std::optional<std::string> cachedText; // none: no text read yet, or none since
    static fnd::Json cachedObject = fnd::Json::object();
    static std::string toldUnreadable; // the reason last told for a file that cannot be read

    std::string path = settingsPath();
    auto text = fnd::FileManager::readRegularTextFile(path, kMaxSettingsBytes);
    std::lock_guard lock(mutex);
    // Having no settings file is an ordinary state and is not logged. Forgetting the last reason
    // here means the same failure is told again if it comes back later.
    if (!text && text.error()->code == ENOENT) {
        // With the text forgotten, a file that returns with the same content is parsed and its
        // faults are told anew.
        cachedText.reset();
        toldUnreadable.clear();
        return fnd::Json::object();
    }
    if (!text) {
        cachedText.reset();
        // Only a change of reason is logged, as this path runs on every read while the file stays
        // unreadable.
        if (text.error()->localizedDescription != toldUnreadable) {
            toldUnreadable = text.error()->localizedDescription;
            if (text.error()->code == EFBIG) {
                fnd::logf("device: %s is larger than %zu KiB, far more than its settings take; the defaults hold",
                          path.c_str(), kMaxSettingsBytes / 1024);
            } else {
                fnd::logf("device: %s; the defaults hold", toldUnreadable.c_str());
            }
        }
        return fnd::Json::object();
    }
    toldUnreadable.clear();
    // An empty optional differs from every string, even an empty one, so the first text read is
    // always parsed.
    if (*text != cachedText) {
        // Stored before parsing, so that a text which is not a JSON object is remembered too:
        // later reads find it unchanged and return the empty object without a second warning.
        cachedText = *text;
        auto parsed = fnd::parseJson(*text);
        if (parsed && parsed->is_object()) {
            cachedObject = checked(std::move(*parsed), path);
        } else {
            fnd::logf("device: %s is not a JSON object; the defaults hold", path.c_str());
            cachedObject = fnd::Json::object();
        }
    }
    // The copy is made before the lock is released, since the guard is destroyed only after the
    // return value is built.
    return cachedObject;
}

// An empty string counts as absent, as does a value of another type, so callers can put their
// default behind value_or.
std::optional<std::string> text(const fnd::Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) {
        return std::nullopt;
    }
    return it->get<std::string>();
}

} // namespace settings

namespace {

struct KernelFacts {
    std::string machine;
    std::string name;
};

const KernelFacts& kernelFacts() {
    // Filled once, on the first call; the language makes that initialisation safe between threads.
    // If uname fails, the two starting values stand.
    static const KernelFacts facts = [] {
        KernelFacts kernel { "unknown", "Linux" };
        utsname names {};
        if (uname(&names) == 0) {
            kernel.machine = names.machine;
            kernel.name = names.sysname;
        }
        return kernel;
    }();
    return facts;
}

// Sixteen bytes give 32 hex digits and four dashes, the 36 characters that isUuidText() demands
// when the identifier is read back.
std::string randomUuid() {
    std::random_device source;
    uint8_t bytes[16];
    for (auto& byte : bytes) {
        byte = static_cast<uint8_t>(source());
    }
    // The high half of the byte is replaced and the low half stays random: 0xAB becomes 0x4B.
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40); // version 4
    // Only the top two bits are fixed, to 10: 0xFF becomes 0xBF, so the digit written is 8, 9, A
    // or B.
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80); // variant 1
    static const char* kHex = "0123456789ABCDEF";
    std::string text;
    for (int i = 0; i < 16; ++i) {
        // Dashes go before bytes 4, 6, 8 and 10, which puts them at text positions 8, 13, 18 and
        // 23.
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            text += '-';
        }
        text += kHex[bytes[i] >> 4];
        text += kHex[bytes[i] & 0x0F];
    }
    return text;
}

} // namespace

std::string settingsPath() {
    return fnd::Paths::homeDirectory() + "/device.json";
}

DeviceInfo deviceInfo() {
    // One copy serves all three members, so an edit of the file between them cannot mix old and
    // new values.
    fnd::Json all = settings::current();
    DeviceInfo info;
    info.model = settings::text(all, "model").value_or(kernelFacts().machine);
    info.systemName = settings::text(all, "systemName").value_or(kernelFacts().name);
    info.systemVersion = settings::text(all, "systemVersion").value_or(kNewestSystemVersion);
    return info;
}

bool systemVersionAtLeast(const std::string& version) {
    // Equal versions count as reached. Without a systemVersion setting the comparison is made with
    // kNewestSystemVersion.
    return fnd::compareVersions(deviceInfo().systemVersion, version) >= 0;
}

UserInterfaceIdiom userInterfaceIdiom() {
    auto idiom = settings::text(settings::current(), "idiom");
    // An absent setting is an empty optional, which never equals "pad", so it gives Phone.
    return idiom == "pad" ? UserInterfaceIdiom::Pad : UserInterfaceIdiom::Phone;
}

DeviceOrientation deviceOrientation() {
    static const std::pair<const char*, DeviceOrientation> kNames[] = {
        { "unknown", DeviceOrientation::Unknown },
        { "portrait", DeviceOrientation::Portrait },
        { "portraitUpsideDown", DeviceOrientation::PortraitUpsideDown },
        { "landscapeLeft", DeviceOrientation::LandscapeLeft },
        { "landscapeRight", DeviceOrientation::LandscapeRight },
        { "faceUp", DeviceOrientation::FaceUp },
        { "faceDown", DeviceOrientation::FaceDown },
    };
    auto name = settings::text(settings::current(), "orientation");
    for (const auto& [text, orientation] : kNames) {
        if (name == text) {
            return orientation;
        }
    }
    // Reached when the setting is absent; a setting of "unknown" is found in the table and gives
    // Unknown instead.
    return DeviceOrientation::Portrait;
}

namespace {

// No lock guards these members, so begin, end, the observer's setter and the check must not
// overlap across threads. The timer is scheduled on the main run loop.
struct OrientationWatch {
    // Begin calls not yet matched by an end; the timer exists only while this is above zero.
    int generating { 0 };
    std::shared_ptr<fnd::Timer> timer;
    // The orientation last seen; empty until the first begin or check.
    std::optional<DeviceOrientation> last;
    std::function<void(DeviceOrientation)> observer;
};

OrientationWatch& orientationWatch() {
    // Never deleted, so that code running while static objects are destroyed at exit can still use
    // it.
    static auto* watch = new OrientationWatch();
    return *watch;
}

} // namespace

void beginGeneratingDeviceOrientationNotifications() {
    auto& watch = orientationWatch();
    // Only the step from 0 to 1 starts the timer; further calls just raise the count.
    if (watch.generating++ > 0) {
        return;
    }
    // Taken before the timer starts, so that the first check reports a change since now and not
    // the orientation already in force.
    watch.last = deviceOrientation();
    watch.timer = fnd::Timer::make(kOrientationCheckSeconds, true, [](fnd::Timer&) { checkDeviceOrientation(); });
    watch.timer->schedule(fnd::RunLoop::main(), fnd::kCommonModes);
}

void endGeneratingDeviceOrientationNotifications() {
    auto& watch = orientationWatch();
    // The test for zero comes first, so a surplus end cannot push the count below zero. After two
    // begins, the first end leaves 1 and returns, and the second stops the timer.
    if (watch.generating == 0 || --watch.generating > 0) {
        return;
    }
    // The member is emptied before the timer is invalidated, so the watch no longer refers to a
    // stopped timer and the next begin makes a new one.
    if (auto timer = std::exchange(watch.timer, nullptr)) {
        timer->invalidate();
    }
}

bool isGeneratingDeviceOrientationNotifications() {
    return orientationWatch().generating > 0;
}

void setDeviceOrientationObserver(std::function<void(DeviceOrientation)> observer) {
    orientationWatch().observer = std::move(observer);
}

void checkDeviceOrientation() {
    auto& watch = orientationWatch();
    DeviceOrientation now = deviceOrientation();
    // If nothing has been seen yet, the empty value differs from every orientation, and the first
    // check reports the present one as a change.
    if (watch.last == now) {
        return;
    }
    // Recorded before anyone is told, so an observer that calls this function again finds no
    // change and does not recurse.
    watch.last = now;
    if (watch.observer) {
        watch.observer(now);
    }
    // The observer hears of a change even when nobody has begun generating; the notification needs
    // a begin. The count is read after the observer has run, so an end made there already holds it
    // back.
    if (watch.generating > 0) {
        fnd::NotificationCenter::defaultCenter().post(kDeviceOrientationDidChangeNotification);
    }
}

std::optional<std::string> identifierForVendor() {
    fnd::Json all = settings::current();
    if (auto it = all.find("identifierForVendor"); it != all.end()) {
        // An explicit null means that the device has no identifier, unlike an absent member, which
        // leads to the stored one below.
        if (it->is_null()) {
            return std::nullopt;
        }
        if (it->is_string() && isUuidText(it->get<std::string>())) {
            return it->get<std::string>();
        }
    }
    // The installation's own: made once and kept with the application's files, so it
    // holds across launches and goes with them. One that cannot be kept (a folder in the
    // file's place) is this run's all the same: it does not change from one call to the next.
    static std::mutex mutex;
    static std::string unkept;
    static fnd::LogOnce told;
    // Held over the read and the write, so that two threads asking for the first time cannot each
    // make an identifier.
    std::lock_guard lock(mutex);
    std::string path = fnd::Paths::libraryDirectory() + "/vendor-identifier";
    // A link in its place is not followed: the identifier sent is the one kept here.
    auto stored = fnd::FileManager::readRegularTextFileItself(path, kMaxSettingsBytes);
    if (stored && isUuidText(*stored)) {
        told.forget();
        return *stored;
    }
    // After a failed write the same identifier is used again, and each later call tries once more
    // to store it.
    std::string fresh = unkept.empty() ? randomUuid() : unkept;
    // Mode 0600 lets only the file's owner read and write it.
    auto error = fnd::FileManager::writeAtomically(path, fresh, 0600);
    // Once the file holds the identifier, the copy in memory is dropped and later calls read the
    // file.
    unkept = error ? fresh : std::string();
    if (error) {
        // A missing file is what a first launch finds, so it passes without a message; another
        // read error is told, because an identifier may have been replaced.
        told.log("device: the vendor identifier is not kept: " + error->localizedDescription);
    } else if (!stored && stored.error()->code != ENOENT) {
        told.log("device: " + stored.error()->localizedDescription + "; a new vendor identifier is kept in its place");
    }
    return fresh;
}

std::vector<std::string> networkInterfaceNames() {
    std::vector<std::string> names;
    fnd::Json all = settings::current();
    // A list in the settings replaces the system's answer altogether: an empty one gives no
    // interfaces rather than falling back to the real ones.
    if (auto it = all.find("interfaces"); it != all.end() && it->is_array()) {
        for (const auto& name : *it) {
            // Repeated names are dropped and the order of first appearance is kept.
            if (name.is_string() && std::find(names.begin(), names.end(), name.get<std::string>()) == names.end()) {
                names.push_back(name.get<std::string>());
            }
        }
        return names;
    }
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return names;
    }
    for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        // An entry may have no address at all, so the pointer is tested before its family is read.
        // Only IPv4 addresses outside loopback count; an interface with IPv6 alone is not listed.
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || (entry->ifa_flags & IFF_LOOPBACK)) {
            continue;
        }
        // getifaddrs gives one entry per address, so an interface with two IPv4 addresses comes up
        // twice and is named once.
        if (std::find(names.begin(), names.end(), entry->ifa_name) == names.end()) {
            names.emplace_back(entry->ifa_name);
        }
    }
    // The names were copied into strings, so nothing returned points into the freed list.
    freeifaddrs(list);
    return names;
}

std::optional<std::string> networkProbeHost() {
    return settings::text(settings::current(), "networkProbeHost");
}

std::optional<std::string> storeLookupAddress() {
    return settings::text(settings::current(), "storeLookupAddress");
}

// Writes the bytes in groups of four between angle brackets: the six bytes 1 to 6 give "<01020304
// 0506>", where the last group takes min(4, 6 - 4) = 2 bytes. An empty token gives "<>".
std::string deviceTokenDescription(const fnd::Data& token) {
    std::string text = "<";
    for (size_t i = 0; i < token.size(); i += 4) {
        if (i > 0) {
            text += ' ';
        }
        text += fnd::hexString(token.data() + i, std::min<size_t>(4, token.size() - i));
    }
    text += '>';
    return text;
}

std::string currentLocaleIdentifier() {
    // The order is the precedence POSIX gives these variables. The first that is set and not empty
    // decides, even when it names the C locale.
    for (const char* variable : { "LC_ALL", "LC_MESSAGES", "LANG" }) {
        const char* value = std::getenv(variable);
        if (!value || !*value) {
            continue;
        }
        std::string text = value;
        // Cuts off the character set and the modifier: "zh_CN.UTF-8" gives "zh_CN" and
        // "de_DE@euro" gives "de_DE". With neither present, the text stays whole.
        text = text.substr(0, text.find_first_of(".@"));
        // Compared after the cut, so that "C.UTF-8" is recognised too.
        if (text == "C" || text == "POSIX") {
            return "en_US_POSIX";
        }
        return text;
    }
    return "en_US_POSIX";
}

namespace {
// Guards the visible flag and the history together, so they change as one.
std::mutex s_indicatorMutex;
bool s_indicatorVisible = false;
std::deque<bool> s_indicatorHistory;

// Guards the tasks, the next id and the count of begun tasks.
std::mutex s_taskMutex;
// Ordered by id, and ids only rise, so running() lists the tasks in the order they began.
std::map<BackgroundTasks::TaskId, std::function<void()>> s_tasks;
BackgroundTasks::TaskId s_nextTask = 1;
uint64_t s_began = 0;
} // namespace

void NetworkActivityIndicator::setVisible(bool visible) {
    std::lock_guard lock(s_indicatorMutex);
    s_indicatorVisible = visible;
    // The oldest entry goes before the new one is added, so the history never exceeds
    // kHistoryLimit. A call that repeats the present state is recorded as well.
    if (s_indicatorHistory.size() >= NetworkActivityIndicator::kHistoryLimit) {
        s_indicatorHistory.pop_front();
    }
    s_indicatorHistory.push_back(visible);
}

bool NetworkActivityIndicator::isVisible() {
    std::lock_guard lock(s_indicatorMutex);
    return s_indicatorVisible;
}

std::vector<bool> NetworkActivityIndicator::history() {
    std::lock_guard lock(s_indicatorMutex);
    return std::vector<bool>(s_indicatorHistory.begin(), s_indicatorHistory.end());
}

void NetworkActivityIndicator::clearHistory() {
    std::lock_guard lock(s_indicatorMutex);
    // Only the record is emptied; whether the indicator is visible stays as it was.
    s_indicatorHistory.clear();
}

BackgroundTasks::TaskId BackgroundTasks::begin(std::function<void()> expirationHandler) {
    std::lock_guard lock(s_taskMutex);
    TaskId id = s_nextTask++;
    // The handler is only kept here; it runs if expireAll() comes before end() for this id.
    s_tasks[id] = std::move(expirationHandler);
    ++s_began;
    return id;
}

void BackgroundTasks::end(TaskId task) {
    std::lock_guard lock(s_taskMutex);
    // Drops the handler without running it. Erasing an id that is not there does nothing, so
    // ending a task twice or after it expired is harmless.
    s_tasks.erase(task);
}

std::vector<BackgroundTasks::TaskId> BackgroundTasks::running() {
    std::lock_guard lock(s_taskMutex);
    std::vector<TaskId> ids;
    for (const auto& entry : s_tasks) {
        ids.push_back(entry.first);
    }
    return ids;
}

uint64_t BackgroundTasks::beganCount() {
    std::lock_guard lock(s_taskMutex);
    // Counts every begin so far; ended and expired tasks are not taken off.
    return s_began;
}

void BackgroundTasks::expireAll() {
    std::map<TaskId, std::function<void()>> expiring;
    {
        std::lock_guard lock(s_taskMutex);
        // The tasks are moved out under the lock and the handlers run after it is released,
        // because a handler may call begin() or end(), which take the same mutex and would
        // otherwise deadlock. By then running() no longer lists these tasks, and a task begun by a
        // handler waits for the next expiry.
        expiring.swap(s_tasks);
    }
    for (auto& [id, handler] : expiring) {
        // A task may be begun with an empty handler, and calling an empty std::function throws.
        if (handler) {
            handler();
        }
    }
}

} // namespace dev
