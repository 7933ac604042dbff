/*
 * Classifies, meters and stores request state at two levels: facilities for the whole class, kept
 * in one shared state object, and properties of a single request, guarded by its m_cancelledLock.
 * For throttling, transferred bytes are added to a running count, the measuring step turns that
 * count into an average and a wake-up time, and performThrottling then takes the request's read
 * stream off its loop or puts it back. The shared state is split among separate locks for
 * bandwidth, connections, class defaults and session cookies. Where a request lock and the
 * bandwidth lock are both needed, the request lock is taken first. The helpers ending in Locked
 * expect the bandwidth lock to be held already.
 */
#include "net/HcHTTPRequest.h"

#include "net/HcHTTPRequestInternal.h"
#include "net/Reachability.h"
#include "platform/device/Device.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"
#include "platform/network/MimeTypes.h"

#include <cctype>
#include <cmath>
#include <ctime>
#include <filesystem>

// Class-wide facilities: bandwidth measurement and throttling, the activity indicator,
// the default user agent, session cookies, the date, MIME and Base64 helpers, and the
// plain accessors of the request.

bool hcSameOrigin(const std::optional<HcURL>& a, const std::optional<HcURL>& b) {
    // A missing URL matches nothing, not even another missing one, so setURL treats the first URL
    // a request receives as a change of origin.
    if (!a || !b) {
        return false;
    }
    auto port = [](const HcURL& url) {
        std::string scheme = pnet::toLower(url.scheme());
        return url.port().value_or(scheme == "https" ? 443 : scheme == "http" ? 80 : 0);
    };
    return pnet::equalsIgnoringCase(a->scheme(), b->scheme()) &&
           pnet::equalsIgnoringCase(a->host().value_or(""), b->host().value_or("")) && port(*a) == port(*b);
}

// ---------------------------------------------------------------------------------------
// Bandwidth

namespace {

// Closes the current measurement second; called with the bandwidth lock held.
void recordBandwidthUsage(HcHTTPRequest::Shared& state) {
    // The clock is read once, so the lateness of this close and the end of the next second are
    // worked out from the same instant.
    double now = hcNow();
    auto& samples = state.bandwidthUsageTracker;
    // A second without traffic wipes the history, so the average drops to 0 at once instead of
    // fading out over several samples.
    if (state.bandwidthUsedInLastSecond == 0) {
        samples.clear();
    } else {
        // With no earlier measurement the end falls back to now, which makes the lateness 0 and
        // removes nothing.
        double end = state.bandwidthMeasurementDate.value_or(now);
        // Rounding up removes one old sample for each second begun since the last one ended:
        // closing 2.3 seconds late gives 3 and drops up to three of the oldest.
        long passed = static_cast<long>(std::ceil(now - end));
        for (long i = 0; i < passed && !samples.empty(); ++i) {
            samples.erase(samples.begin());
        }
        // At most five samples survive this loop, so the one pushed below makes six at the most.
        while (samples.size() >= 6) {
            samples.erase(samples.begin());
        }
    }
    samples.push_back(state.bandwidthUsedInLastSecond);
    // The next second is counted from this moment and not from the end of the previous one, so a
    // late close moves all later boundaries. From here on bandwidthMeasurementDate is set, which
    // measureLocked relies on when it dereferences it.
    state.bandwidthMeasurementDate = now + 1.0;
    state.bandwidthUsedInLastSecond = 0;
    unsigned long total = 0;
    for (unsigned long sample : samples) {
        total += sample;
    }
    // Whole-number division drops the fraction. This average changes only when a second is closed.
    state.averageBandwidthUsedPerSecond = samples.empty() ? 0 : total / samples.size();
}

// An active WWAN link is enough by itself, even with a limit of 0, so callers that divide by the
// limit must test it as well. Off WWAN, a limit above 0 counts only when it is not restricted to
// WWAN.
bool throttlingActiveLocked(const HcHTTPRequest::Shared& state) {
    return state.isWWANActive || (state.maxBandwidthPerSecond > 0 && !state.shouldThrottleBandwidthForWWANOnly);
}

void measureLocked(HcHTTPRequest::Shared& state) {
    // The finished second is closed before the limit is checked, because closing sets the byte
    // count back to 0 and an overrun must be judged against the second now running. It also
    // guarantees that a measurement date exists for the code below.
    if (!state.bandwidthMeasurementDate || *state.bandwidthMeasurementDate <= hcNow()) {
        recordBandwidthUsage(state);
    }
    // The second test is needed because throttling can be active with a limit of 0, which would
    // otherwise be the divisor below.
    if (throttlingActiveLocked(state) && state.maxBandwidthPerSecond > 0) {
        // Both values are made signed before subtracting, since an unsigned difference would wrap
        // to a huge number on an overrun. With a limit of 1000 and 1500 bytes used, remaining is
        // -500 and the wake-up time is half a second after the current second ends. Using exactly
        // the limit gives 0 and causes no sleep.
        long long remaining = static_cast<long long>(state.maxBandwidthPerSecond) -
                              static_cast<long long>(state.bandwidthUsedInLastSecond);
        if (remaining < 0) {
            // An overrun costs extra sleep in proportion to its size.
            state.throttleWakeUpTime =
                *state.bandwidthMeasurementDate +
                static_cast<double>(-remaining) / static_cast<double>(state.maxBandwidthPerSecond);
        }
    }
}

} // namespace

unsigned long HcHTTPRequest::maxBandwidthPerSecond() {
    std::lock_guard lock(shared().bandwidthLock);
    return shared().maxBandwidthPerSecond;
}

// A limit of 0 means that measureLocked computes no wake-up time. A wake-up time already set is
// left alone here, and the WWAN-only flag keeps its value.
void HcHTTPRequest::setMaxBandwidthPerSecond(unsigned long bytes) {
    std::lock_guard lock(shared().bandwidthLock);
    shared().maxBandwidthPerSecond = bytes;
}

// Returns the figure from the last closed second without closing one itself, so it stays as it was
// until measureBandwidthUsage runs again.
unsigned long HcHTTPRequest::averageBandwidthUsedPerSecond() {
    std::lock_guard lock(shared().bandwidthLock);
    return shared().averageBandwidthUsedPerSecond;
}

bool HcHTTPRequest::isBandwidthThrottled() {
    std::lock_guard lock(shared().bandwidthLock);
    return throttlingActiveLocked(shared());
}

// Only adds to the count. The limit is not compared and the second is not closed until
// measureBandwidthUsage runs, which performThrottling does before each decision.
void HcHTTPRequest::incrementBandwidthUsedInLastSecond(unsigned long bytes) {
    std::lock_guard lock(shared().bandwidthLock);
    shared().bandwidthUsedInLastSecond += bytes;
}

void HcHTTPRequest::measureBandwidthUsage() {
    std::lock_guard lock(shared().bandwidthLock);
    measureLocked(shared());
}

// Gives the seconds left until the wake-up time. That time is not cleared when it passes, so the
// result is clamped to 0 instead of turning negative.
double HcHTTPRequest::throttleWakeUpDelay() {
    std::lock_guard lock(shared().bandwidthLock);
    auto& state = shared();
    if (!state.throttleWakeUpTime) {
        return 0;
    }
    return std::max(0.0, *state.throttleWakeUpTime - hcNow());
}

unsigned long HcHTTPRequest::maxUploadReadLength() {
    std::lock_guard lock(shared().bandwidthLock);
    auto& state = shared();
    // Uploads are handed out in quarters of the limit, cut down to what is left of the current
    // second. With a limit of 1000 the result is 250 after 500 bytes used, 100 after 900 and 0
    // after 1000.
    unsigned long toRead = state.maxBandwidthPerSecond / 4;
    if (state.maxBandwidthPerSecond > 0 && state.bandwidthUsedInLastSecond + toRead > state.maxBandwidthPerSecond) {
        // The comparison comes before the subtraction because the values are unsigned: once usage
        // has passed the limit, the difference would wrap around to a very large length.
        toRead = state.maxBandwidthPerSecond > state.bandwidthUsedInLastSecond
                     ? state.maxBandwidthPerSecond - state.bandwidthUsedInLastSecond
                     : 0;
    }
    // When nothing may be read, the wake-up time becomes the end of the current second, when a new
    // allowance can begin. If no second is open or it has already ended, the copied date is empty
    // or past, which performThrottling does not treat as a reason to sleep.
    if (toRead == 0 || !state.bandwidthMeasurementDate || *state.bandwidthMeasurementDate <= hcNow()) {
        state.throttleWakeUpTime = state.bandwidthMeasurementDate;
    }
    return toRead;
}

void HcHTTPRequest::performThrottling() {
    std::lock_guard requestLock(m_cancelledLock);
    // Without a read stream there is nothing to take off or put on the loop. The request lock
    // stays held to the end, so the stream tested here is still the one acted on below.
    if (!m_readStream) {
        return;
    }
    // Must come before the decision, since it is what turns the bytes counted so far into a
    // wake-up time. It takes the bandwidth lock itself, so it stays outside the block below.
    measureBandwidthUsage();
    bool active;
    bool sleep = false;
    {
        // Both answers are read under one lock and kept in locals, so the stream calls that follow
        // run without holding the bandwidth lock, which every request shares.
        std::lock_guard lock(shared().bandwidthLock);
        auto& state = shared();
        active = throttlingActiveLocked(state);
        if (active && state.throttleWakeUpTime) {
            sleep = *state.throttleWakeUpTime > hcNow();
        }
    }
    // The stream is also put back when throttling has been switched off, even if a wake-up time
    // still lies ahead. A stream that is already scheduled, or that is held for the main thread,
    // is left alone.
    if (active && sleep) {
        unscheduleReadStream();
    } else if (!m_readStreamIsScheduled && !m_heldForMainThread) {
        scheduleReadStream();
    }
}

void HcHTTPRequest::performThrottlingSoon() {
    // The queued task holds only a weak reference, so waiting on the loop does not keep the
    // request alive. If the request is gone by then, the task does nothing.
    std::weak_ptr<HcHTTPRequest> weak = self();
    performOnRequestLoop([weak] {
        if (auto request = weak.lock()) {
            request->performThrottling();
        }
    });
}

bool HcHTTPRequest::isNetworkReachableViaWWAN() {
    // With no monitor available the answer is false, which callers treat as not being on WWAN.
    auto monitor = Reachability::reachabilityForInternetConnection();
    return monitor && monitor->currentReachabilityStatus() == ReachableViaWWAN;
}

void HcHTTPRequest::reachabilityChanged() {
    // Reachability is asked before the lock is taken, so other requests are not kept waiting on
    // the bandwidth lock during the query.
    bool wwan = isNetworkReachableViaWWAN();
    auto& state = shared();
    std::lock_guard lock(state.bandwidthLock);
    state.isWWANActive = wwan;
}

void HcHTTPRequest::setShouldThrottleBandwidthForWWAN(bool throttle) {
    // Switching on is the same as calling throttleBandwidthForWWANUsingLimit with the built-in
    // limit, which replaces one set earlier.
    if (throttle) {
        throttleBandwidthForWWANUsingLimit(kWWANBandwidthLimit);
        return;
    }
    auto& state = shared();
    std::optional<fnd::NotificationCenter::Token> token;
    {
        std::lock_guard lock(state.bandwidthLock);
        // Switching off also clears a limit that was set through setMaxBandwidthPerSecond, because
        // both use the same field. The observer token is copied out and reset under the lock, so
        // of two simultaneous calls only one gets to remove it.
        token = state.reachabilityObserver;
        state.reachabilityObserver.reset();
        state.maxBandwidthPerSecond = 0;
        state.isWWANActive = false;
        state.shouldThrottleBandwidthForWWANOnly = false;
    }
    // The observer is removed after the lock is released, because its callback,
    // reachabilityChanged, takes that same lock.
    if (token) {
        fnd::NotificationCenter::defaultCenter().removeObserver(*token);
    }
}

void HcHTTPRequest::throttleBandwidthForWWANUsingLimit(unsigned long limit) {
    auto& state = shared();
    {
        std::lock_guard lock(state.bandwidthLock);
        state.shouldThrottleBandwidthForWWANOnly = true;
        state.maxBandwidthPerSecond = limit;
        // The observer is registered once. Later calls only replace the limit, so repeated use
        // does not pile up callbacks.
        if (!state.reachabilityObserver) {
            state.reachabilityObserver = fnd::NotificationCenter::defaultCenter().addObserver(
                kNetworkReachabilityChangedNotification, nullptr,
                [](const fnd::Notification&) { reachabilityChanged(); });
        }
    }
    // The notification reports changes only, so the present state is read once here; otherwise a
    // device already on WWAN would go unthrottled until its next change. The call comes after the
    // block because it takes the bandwidth lock itself.
    reachabilityChanged();
}

// ---------------------------------------------------------------------------------------
// Activity indicator, cache, user agent

void HcHTTPRequest::hideNetworkActivityIndicatorAfterDelay() {
    // One timer on the main loop, pushed back by every later request to hide: the
    // indicator goes half a second after the last stream stopped, if none started since.
    static std::shared_ptr<fnd::Timer> s_hideTimer;
    // A timer still waiting is given a new half second instead of being joined by another. One
    // that is no longer valid is replaced below.
    if (s_hideTimer && s_hideTimer->isValid()) {
        s_hideTimer->setFireAfter(0.5);
        return;
    }
    s_hideTimer = fnd::Timer::make(0.5, false, [](fnd::Timer&) { hideNetworkActivityIndicatorIfNeeeded(); });
    s_hideTimer->schedule(fnd::RunLoop::main(), fnd::kCommonModes);
}

void HcHTTPRequest::hideNetworkActivityIndicatorIfNeeeded() {
    auto& state = shared();
    // The lock is held over both the test and the hiding, so the stream count is checked again
    // when the timer fires and not when hiding was requested. A count above 0 leaves the indicator
    // showing.
    std::lock_guard lock(state.connectionLock);
    if (state.runningStreams == 0) {
        dev::NetworkActivityIndicator::setVisible(false);
    }
}

// Stores the setting only. An indicator that is already visible is neither hidden nor shown by
// this call.
void HcHTTPRequest::setShouldUpdateNetworkActivityIndicator(bool update) {
    std::lock_guard lock(shared().connectionLock);
    shared().shouldUpdateNetworkActivityIndicator = update;
}

bool HcHTTPRequest::isNetworkInUse() {
    std::lock_guard lock(shared().connectionLock);
    return shared().runningStreams > 0;
}

std::shared_ptr<HcCacheDelegate> HcHTTPRequest::defaultCache() {
    std::lock_guard lock(shared().classLock);
    return shared().defaultCache;
}

void HcHTTPRequest::setDefaultCache(const std::shared_ptr<HcCacheDelegate>& cache) {
    std::lock_guard lock(shared().classLock);
    shared().defaultCache = cache;
}

std::optional<std::string> hcUserAgentFrom(const HcBundleFacts& bundle, const dev::DeviceInfo& device,
                                           const std::string& locale) {
    // The display name wins whenever it is present. If it is present but empty, the plain name is
    // not tried and no user agent is produced.
    std::optional<std::string> name = bundle.displayName ? bundle.displayName : bundle.name;
    if (!name) {
        return std::nullopt;
    }
    // A header value goes out one byte per character: the name's UTF-8 bytes travel as
    // they are (a name read as Latin-1 and written as UTF-8 again would be encoded twice).
    if (name->empty()) {
        return std::nullopt;
    }
    // Equal versions are written once: 2.1 and 2.1 give "2.1", while 2.1 and build 57 give "2.1
    // rv:57". If only one exists it is used alone, and with neither the text stays empty.
    std::string version;
    if (bundle.shortVersion && bundle.buildVersion) {
        version = *bundle.shortVersion == *bundle.buildVersion
                      ? *bundle.shortVersion
                      : fnd::stringFormat("%s rv:%s", bundle.shortVersion->c_str(), bundle.buildVersion->c_str());
    } else if (bundle.shortVersion) {
        version = *bundle.shortVersion;
    } else if (bundle.buildVersion) {
        version = *bundle.buildVersion;
    }
    // With the name Demo, version "2.1 rv:57", model M, system S 9.0 and locale en_GB, the result
    // is "Demo 2.1 rv:57 (M; S 9.0; en_GB)".
    return fnd::stringFormat("%s %s (%s; %s %s; %s)", name->c_str(), version.c_str(), device.model.c_str(),
                             device.systemName.c_str(), device.systemVersion.c_str(), locale.c_str());
}

std::optional<std::string> HcHTTPRequest::defaultUserAgentString() {
    auto& state = shared();
    {
        // The flag is tested instead of the string, because an empty optional can be a deliberate
        // setting and must then be returned as it is. The lock is released before building, since
        // storing the result takes it again.
        std::lock_guard lock(state.classLock);
        if (state.userAgentBuilt) {
            return state.defaultUserAgent;
        }
    }
    const fnd::Bundle& bundle = fnd::Bundle::main();
    HcBundleFacts facts { bundle.name(), bundle.displayName(), bundle.shortVersion(), bundle.buildVersion() };
    auto agent = hcUserAgentFrom(facts, dev::deviceInfo(), dev::currentLocaleIdentifier());
    // Only a successful build is stored. If the bundle has no usable name, the flag stays false
    // and the next call tries again.
    if (agent) {
        setDefaultUserAgentString(agent);
    }
    return agent;
}

// Any value given here, even an empty optional, marks the agent as built, so
// defaultUserAgentString returns it and no longer makes one from the bundle.
void HcHTTPRequest::setDefaultUserAgentString(std::optional<std::string> agent) {
    std::lock_guard lock(shared().classLock);
    shared().defaultUserAgent = std::move(agent);
    shared().userAgentBuilt = true;
}

// ---------------------------------------------------------------------------------------
// Session cookies

std::vector<HcCookie> HcHTTPRequest::sessionCookies() {
    auto& state = shared();
    // The caller receives a copy made under the lock, so changing that vector does not alter the
    // shared list.
    std::lock_guard lock(state.sessionCookiesLock);
    if (!state.sessionCookies) {
        state.sessionCookies.emplace();
    }
    return *state.sessionCookies;
}

void HcHTTPRequest::setSessionCookies(const std::vector<HcCookie>& cookies) {
    auto& state = shared();
    std::lock_guard lock(state.sessionCookiesLock);
    // The cookies being replaced are also deleted from the shared cookie storage, even those that
    // appear again in the new list. The new ones are only recorded in this list and are not
    // written to the storage here.
    if (state.sessionCookies) {
        for (const auto& cookie : *state.sessionCookies) {
            pnet::CookieStorage::shared().deleteCookie(cookie);
        }
    }
    state.sessionCookies = cookies;
}

void HcHTTPRequest::addSessionCookie(const HcCookie& cookie) {
    auto& state = shared();
    std::lock_guard lock(state.sessionCookiesLock);
    if (!state.sessionCookies) {
        state.sessionCookies.emplace();
    }
    auto& list = *state.sessionCookies;
    // A cookie with the same identity is removed first, so the new one replaces it and moves to
    // the end of the list. Unlike setSessionCookies, this does not touch the shared cookie
    // storage.
    auto same = std::find_if(list.begin(), list.end(), [&](const HcCookie& c) { return c.sameIdentity(cookie); });
    if (same != list.end()) {
        list.erase(same);
    }
    list.push_back(cookie);
}

// ---------------------------------------------------------------------------------------
// Utilities

std::string HcHTTPRequest::base64forData(const fnd::Data& data) {
    return fnd::base64Encode(data);
}

std::optional<double> HcHTTPRequest::dateFromRFC1123String(const std::string& text) {
    // The weekday is expected when the text has a comma, the seconds when it splits at
    // ":" into exactly three parts.
    bool weekday = text.find(',') != std::string::npos;
    bool seconds = std::count(text.begin(), text.end(), ':') == 2;
    // Text with a comma and two colons is read as "EEE, dd MMM yyyy HH:mm:ss z", and text with
    // neither a comma nor seconds as "dd MMM yyyy HH:mm z".
    std::string pattern = std::string(weekday ? "EEE, " : "") + "dd MMM yyyy HH:mm" + (seconds ? ":ss" : "") + " z";
    return fnd::DateFormatter(pattern, fnd::TimeZone::utc()).date(text);
}

// An age passed by the caller comes first, then max-age from Cache-Control, then the Expires
// header. A maxAge of 0 means that the caller gave none, and without any source the result is
// empty.
std::optional<double> HcHTTPRequest::expiryDateForRequest(const HcHTTPRequest& request, double maxAge) {
    // This is a copy taken under the request's lock, so the lookups below need no lock and cannot
    // see the headers change halfway.
    auto headers = request.responseHeaders();
    if (maxAge == 0 && headers) {
        if (auto control = headers->find("Cache-Control"); control != headers->end()) {
            std::string lower = pnet::toLower(control->second);
            size_t at = lower.find("max-age");
            if (at != std::string::npos) {
                // Skips the seven characters of "max-age" and then an equals sign if there is one.
                // For "max-age=3600" the loop builds 3, 36, 360 and 3600, and it stops at the
                // first character that is not a digit.
                at += 7;
                if (at < lower.size() && lower[at] == '=') {
                    ++at;
                }
                // Adding up in a double keeps a very long run of digits from overflowing an
                // integer.
                double value = 0;
                // The cast matters because std::isdigit is undefined for negative values, which a
                // plain char can hold for bytes above 127.
                while (at < lower.size() && std::isdigit(static_cast<unsigned char>(lower[at]))) {
                    value = value * 10 + (lower[at] - '0');
                    ++at;
                }
                maxAge = value;
            }
        }
    }
    if (maxAge != 0) {
        return fnd::now() + maxAge;
    }
    if (headers) {
        if (auto expires = headers->find("Expires"); expires != headers->end()) {
            return dateFromRFC1123String(expires->second);
        }
    }
    return std::nullopt;
}

std::optional<std::string> HcHTTPRequest::mimeTypeForFileAtPath(const std::string& path) {
    std::error_code ec;
    // The overload taking an error code does not throw for a path that cannot be examined; such a
    // path is treated like a missing file.
    if (!std::filesystem::exists(path, ec)) {
        return std::nullopt;
    }
    // Only the last suffix counts, and it comes with its dot: "a.tar.gz" gives ".gz", which is
    // looked up as "gz". A suffix that is unknown to the table falls back to the general binary
    // type.
    std::string extension = std::filesystem::path(path).extension().string();
    if (!extension.empty() && extension.front() == '.') {
        extension.erase(0, 1);
    }
    return pnet::mimeTypeForExtension(extension).value_or("application/octet-stream");
}

// ---------------------------------------------------------------------------------------
// Plain accessors

#define HC_ACCESSORS(Type, getter, setter, member)                                                                     \
    Type HcHTTPRequest::getter() const {                                                                               \
        std::lock_guard lock(m_cancelledLock);                                                                         \
        return member;                                                                                                 \
    }                                                                                                                  \
    void HcHTTPRequest::setter(Type value) {                                                                           \
        std::lock_guard lock(m_cancelledLock);                                                                         \
        member = std::move(value);                                                                                     \
    }
// Takes the new value by reference and copies it while the lock is held. HC_ACCESSORS takes it by
// value instead, so the caller's copy is made before locking and only a move happens inside.
#define HC_ACCESSORS_REF(Type, getter, setter, member)                                                                 \
    Type HcHTTPRequest::getter() const {                                                                               \
        std::lock_guard lock(m_cancelledLock);                                                                         \
        return member;                                                                                                 \
    }                                                                                                                  \
    void HcHTTPRequest::setter(const Type& value) {                                                                    \
        std::lock_guard lock(m_cancelledLock);                                                                         \
        member = value;                                                                                                \
    }
// Used for members with no plain setter in the list below, either because the setter has more to
// do, as setURL does, or because the member is only read through this list.
#define HC_GETTER(Type, getter, member)                                                                                \
    Type HcHTTPRequest::getter() const {                                                                               \
        std::lock_guard lock(m_cancelledLock);                                                                         \
        return member;                                                                                                 \
    }
// Stores the callback in m_blocks, replacing the previous one for that event. The block is only
// kept here and not called, so no callback runs under the lock.
#define HC_BLOCK_SETTER(Type, setter, member)                                                                          \
    void HcHTTPRequest::setter(Type block) {                                                                           \
        std::lock_guard lock(m_cancelledLock);                                                                         \
        m_blocks.member = std::move(block);                                                                            \
    }

using OptionalText = std::optional<std::string>;
using OptionalURL = std::optional<HcURL>;

// Each generated call locks by itself and returns by value. Two getters called in a row may
// therefore see different states if another thread changes the request in between.
HC_GETTER(OptionalURL, url, m_url)
HC_ACCESSORS(OptionalURL, originalURL, setOriginalURL, m_originalURL)
HC_GETTER(OptionalURL, redirectURL, m_redirectURL)
HC_ACCESSORS_REF(std::string, runLoopMode, setRunLoopMode, m_runLoopMode)
HC_ACCESSORS(double, timeOutSeconds, setTimeOutSeconds, m_timeOutSeconds)
HC_ACCESSORS(int, numberOfTimesToRetryOnTimeout, setNumberOfTimesToRetryOnTimeout, m_numberOfTimesToRetryOnTimeout)
HC_ACCESSORS(bool, shouldAttemptPersistentConnection, setShouldAttemptPersistentConnection,
             m_shouldAttemptPersistentConnection)
HC_ACCESSORS(double, persistentConnectionTimeoutSeconds, setPersistentConnectionTimeoutSeconds,
             m_persistentConnectionTimeoutSeconds)
HC_ACCESSORS(bool, shouldRedirect, setShouldRedirect, m_shouldRedirect)
HC_ACCESSORS(bool, shouldUseRFC2616RedirectBehaviour, setShouldUseRFC2616RedirectBehaviour,
             m_shouldUseRFC2616RedirectBehaviour)
HC_ACCESSORS(bool, allowCompressedResponse, setAllowCompressedResponse, m_allowCompressedResponse)
HC_ACCESSORS(bool, shouldWaitToInflateCompressedResponses, setShouldWaitToInflateCompressedResponses,
             m_shouldWaitToInflateCompressedResponses)
HC_ACCESSORS(uint64_t, maxInflatedResponseSize, setMaxInflatedResponseSize, m_maxInflatedResponseSize)
HC_ACCESSORS(bool, shouldCompressRequestBody, setShouldCompressRequestBody, m_shouldCompressRequestBody)
HC_ACCESSORS(bool, showAccurateProgress, setShowAccurateProgress, m_showAccurateProgress)
HC_ACCESSORS(bool, shouldResetDownloadProgress, setShouldResetDownloadProgress, m_shouldResetDownloadProgress)
HC_ACCESSORS(bool, shouldResetUploadProgress, setShouldResetUploadProgress, m_shouldResetUploadProgress)
HC_ACCESSORS(bool, useHTTPVersionOne, setUseHTTPVersionOne, m_useHTTPVersionOne)
HC_ACCESSORS(bool, validatesSecureCertificate, setValidatesSecureCertificate, m_validatesSecureCertificate)
HC_ACCESSORS(std::shared_ptr<const pnet::ClientIdentity>, clientCertificateIdentity, setClientCertificateIdentity,
             m_clientCertificateIdentity)
HC_ACCESSORS(std::vector<fnd::Data>, clientCertificates, setClientCertificates, m_clientCertificates)
HC_ACCESSORS(bool, useCookiePersistence, setUseCookiePersistence, m_useCookiePersistence)
HC_ACCESSORS(bool, useSessionPersistence, setUseSessionPersistence, m_useSessionPersistence)
HC_ACCESSORS(bool, useKeychainPersistence, setUseKeychainPersistence, m_useKeychainPersistence)
HC_ACCESSORS(bool, shouldPresentCredentialsBeforeChallenge, setShouldPresentCredentialsBeforeChallenge,
             m_shouldPresentCredentialsBeforeChallenge)
HC_ACCESSORS(bool, shouldPresentAuthenticationDialog, setShouldPresentAuthenticationDialog,
             m_shouldPresentAuthenticationDialog)
HC_ACCESSORS(bool, shouldPresentProxyAuthenticationDialog, setShouldPresentProxyAuthenticationDialog,
             m_shouldPresentProxyAuthenticationDialog)
HC_ACCESSORS(bool, shouldContinueWhenAppEntersBackground, setShouldContinueWhenAppEntersBackground,
             m_shouldContinueWhenAppEntersBackground)
HC_ACCESSORS_REF(HcHeaders, requestHeaders, setRequestHeaders, m_requestHeaders)
HC_ACCESSORS_REF(std::vector<HcCookie>, requestCookies, setRequestCookies, m_requestCookies)
HC_ACCESSORS(OptionalText, userAgentString, setUserAgentString, m_userAgentString)
HC_GETTER(OptionalText, username, m_username)
HC_GETTER(OptionalText, password, m_password)
HC_GETTER(OptionalText, domain, m_domain)
HC_ACCESSORS(OptionalText, authenticationScheme, setAuthenticationScheme, m_authenticationScheme)
HC_GETTER(OptionalText, authenticationRealm, m_authenticationRealm)
HC_ACCESSORS(OptionalText, proxyHost, setProxyHost, m_proxyHost)
HC_ACCESSORS(int, proxyPort, setProxyPort, m_proxyPort)
HC_ACCESSORS(OptionalText, proxyType, setProxyType, m_proxyType)
HC_ACCESSORS(OptionalText, proxyUsername, setProxyUsername, m_proxyUsername)
HC_ACCESSORS(OptionalText, proxyPassword, setProxyPassword, m_proxyPassword)
HC_ACCESSORS(OptionalText, proxyDomain, setProxyDomain, m_proxyDomain)
HC_ACCESSORS(OptionalURL, PACurl, setPACurl, m_PACurl)
HC_GETTER(bool, isPACFileRequest, m_isPACFileRequest)
HC_ACCESSORS(bool, shouldStreamPostDataFromDisk, setShouldStreamPostDataFromDisk, m_shouldStreamPostDataFromDisk)
HC_ACCESSORS(OptionalText, postBodyFilePath, setPostBodyFilePath, m_postBodyFilePath)
HC_GETTER(uint64_t, postLength, m_postLength)
HC_ACCESSORS(OptionalText, downloadDestinationPath, setDownloadDestinationPath, m_downloadDestinationPath)
HC_ACCESSORS(OptionalText, temporaryFileDownloadPath, setTemporaryFileDownloadPath, m_temporaryFileDownloadPath)
HC_GETTER(OptionalText, temporaryUncompressedDataDownloadPath, m_temporaryUncompressedDataDownloadPath)
HC_ACCESSORS(bool, allowResumeForFileDownloads, setAllowResumeForFileDownloads, m_allowResumeForFileDownloads)
HC_GETTER(std::shared_ptr<HcCacheDelegate>, downloadCache, m_downloadCache)
HC_ACCESSORS(int, cachePolicy, setCachePolicy, m_cachePolicy)
HC_ACCESSORS(int, cacheStoragePolicy, setCacheStoragePolicy, m_cacheStoragePolicy)
HC_ACCESSORS(double, secondsToCache, setSecondsToCache, m_secondsToCache)
using UserInfoMap = std::map<std::string, std::any>;
// The map type needs its alias: the preprocessor splits macro arguments at commas and does not
// respect angle brackets, so the written-out type would count as two arguments.
HC_ACCESSORS(UserInfoMap, userInfo, setUserInfo, m_userInfo)
HC_ACCESSORS(int, tag, setTag, m_tag)

using OptionalHeaders = std::optional<HcHeaders>;
// In this group, which describes the response and its progress, only responseHeaders can be set
// from outside; the rest have getters alone.
HC_ACCESSORS(OptionalHeaders, responseHeaders, setResponseHeaders, m_responseHeaders)
HC_GETTER(int, responseStatusCode, m_responseStatusCode)
HC_GETTER(OptionalText, responseStatusMessage, m_responseStatusMessage)
HC_GETTER(std::vector<HcCookie>, responseCookies, m_responseCookies)
HC_GETTER(HcTextEncoding, responseEncoding, m_responseEncoding)
HC_GETTER(uint64_t, contentLength, m_contentLength)
HC_GETTER(uint64_t, partialDownloadSize, m_partialDownloadSize)
HC_GETTER(uint64_t, totalBytesRead, m_totalBytesRead)
HC_GETTER(uint64_t, totalBytesSent, m_totalBytesSent)
using OptionalError = std::optional<fnd::Error>;
HC_GETTER(OptionalError, error, m_error)

HC_GETTER(bool, complete, m_complete)
HC_GETTER(bool, downloadComplete, m_downloadComplete)
HC_GETTER(bool, needsRedirect, m_needsRedirect)
HC_GETTER(int, redirectCount, m_redirectCount)
HC_GETTER(int, retryCount, m_retryCount)
HC_GETTER(bool, willRetryRequest, m_willRetryRequest)
HC_GETTER(int, authenticationNeeded, m_authenticationNeeded)
HC_GETTER(bool, readStreamIsScheduled, m_readStreamIsScheduled)
HC_GETTER(bool, connectionCanBeReused, m_connectionCanBeReused)
HC_GETTER(bool, didUseCachedResponse, m_didUseCachedResponse)
HC_GETTER(bool, haveBuiltRequestHeaders, m_haveBuiltRequestHeaders)
HC_GETTER(bool, haveBuiltPostBody, m_haveBuiltPostBody)
HC_GETTER(bool, updatedProgress, m_updatedProgress)
HC_GETTER(bool, isSynchronous, m_isSynchronous)
HC_GETTER(bool, didCreateTemporaryPostDataFile, m_didCreateTemporaryPostDataFile)

HC_BLOCK_SETTER(BasicBlock, setStartedBlock, started)
HC_BLOCK_SETTER(HeadersBlock, setHeadersReceivedBlock, headersReceived)
HC_BLOCK_SETTER(BasicBlock, setCompletionBlock, completion)
HC_BLOCK_SETTER(BasicBlock, setFailedBlock, failure)
HC_BLOCK_SETTER(ProgressBlock, setBytesReceivedBlock, bytesReceived)
HC_BLOCK_SETTER(ProgressBlock, setBytesSentBlock, bytesSent)
HC_BLOCK_SETTER(SizeBlock, setDownloadSizeIncrementedBlock, downloadSizeIncremented)
HC_BLOCK_SETTER(SizeBlock, setUploadSizeIncrementedBlock, uploadSizeIncremented)
HC_BLOCK_SETTER(DataBlock, setDataReceivedBlock, dataReceived)
HC_BLOCK_SETTER(BasicBlock, setAuthenticationNeededBlock, authenticationNeeded)
HC_BLOCK_SETTER(BasicBlock, setProxyAuthenticationNeededBlock, proxyAuthenticationNeeded)
HC_BLOCK_SETTER(BasicBlock, setRequestRedirectedBlock, redirected)

#undef HC_ACCESSORS
#undef HC_ACCESSORS_REF
#undef HC_GETTER
#undef HC_BLOCK_SETTER

void HcHTTPRequest::setURL(std::optional<HcURL> url) {
    std::lock_guard lock(m_cancelledLock);
    // Setting the same URL again changes nothing, so credentials and the objects prepared for that
    // URL survive.
    if (url == m_url) {
        return;
    }
    // Credentials applied for one server are not offered to another (a redirect to
    // another host): that one's challenge is answered from the sources for its own URL,
    // in a handshake of its own (an NTLM one counts its answers from nothing again).
    if (!hcSameOrigin(m_url, url)) {
        m_requestCredentials.reset();
        m_authenticationRetryCount = 0;
        m_authenticationRealm.reset();
    }
    m_url = std::move(url);
    m_request.reset();
    m_requestAuthentication.reset();
    m_proxyAuthentication.reset();
    m_redirectURL.reset();
}

HcTextEncoding HcHTTPRequest::defaultResponseEncoding() const {
    std::lock_guard lock(m_cancelledLock);
    return m_defaultResponseEncoding;
}

void HcHTTPRequest::setDefaultResponseEncoding(const HcTextEncoding& encoding) {
    std::lock_guard lock(m_cancelledLock);
    m_defaultResponseEncoding = encoding;
}

std::optional<fnd::Data> HcHTTPRequest::postBody() const {
    std::lock_guard lock(m_cancelledLock);
    // No body and an empty body are kept apart: a null pointer gives an empty optional, while a
    // body of zero length comes back as data.
    if (!m_postBody) {
        return std::nullopt;
    }
    return *m_postBody;
}

void HcHTTPRequest::setPostBody(std::optional<fnd::Data> body) {
    std::lock_guard lock(m_cancelledLock);
    // A new shared object is made instead of overwriting the old one, so whoever still holds the
    // earlier pointer keeps the earlier bytes. An empty optional clears the body, and m_postLength
    // is not updated here.
    m_postBody = body ? std::make_shared<fnd::Data>(std::move(*body)) : nullptr;
}

void HcHTTPRequest::setDownloadCache(const std::shared_ptr<HcCacheDelegate>& cache) {
    std::lock_guard lock(m_cancelledLock);
    m_downloadCache = cache;
}

std::optional<int> HcHTTPRequest::connectionID() const {
    std::lock_guard lock(m_cancelledLock);
    // There is no identifier while the request has no connection info, so callers must handle an
    // empty result instead of expecting a special number.
    if (!m_connectionInfo) {
        return std::nullopt;
    }
    return m_connectionInfo->id;
}

// Selectors are stored apart from the blocks for similar events, so setting one does not clear the
// other. As with the five setters that follow, the call only replaces the stored value under the
// request's lock and invokes nothing.
void HcHTTPRequest::setDidStartSelector(HcRequestSelector selector) {
    std::lock_guard lock(m_cancelledLock);
    m_didStartSelector = std::move(selector);
}

void HcHTTPRequest::setDidReceiveResponseHeadersSelector(HcHeadersSelector selector) {
    std::lock_guard lock(m_cancelledLock);
    m_didReceiveResponseHeadersSelector = std::move(selector);
}

void HcHTTPRequest::setWillRedirectSelector(HcRedirectSelector selector) {
    std::lock_guard lock(m_cancelledLock);
    m_willRedirectSelector = std::move(selector);
}

void HcHTTPRequest::setDidFinishSelector(HcRequestSelector selector) {
    std::lock_guard lock(m_cancelledLock);
    m_didFinishSelector = std::move(selector);
}

void HcHTTPRequest::setDidFailSelector(HcRequestSelector selector) {
    std::lock_guard lock(m_cancelledLock);
    m_didFailSelector = std::move(selector);
}

void HcHTTPRequest::setDidReceiveDataSelector(HcDataSelector selector) {
    std::lock_guard lock(m_cancelledLock);
    m_didReceiveDataSelector = std::move(selector);
}
