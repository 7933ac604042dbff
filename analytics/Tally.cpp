/*
 * Turns the public calls into calls on the classes that do the work: sessions and sign-in go to
 * TallySession, events and page views to TallyEvent, settings to TallyApp, TallyJob and
 * TallyInternal, and positions to TallyLocation. It keeps no state of its own. What it decides
 * itself is small: default start arguments, a cap on the latency, the skipping of empty wrapper
 * texts and the bounds on two of the timed events. resetForTesting resets the shared instances and
 * then drops the work still queued.
 */
#include "analytics/Tally.h"

#include "analytics/AnSharedUDID.h"
#include "analytics/AnUtil.h"
#include "analytics/AnWorkDispatch.h"
#include "analytics/TallyApp.h"
#include "analytics/TallyEnvelope.h"
#include "analytics/TallyEvent.h"
#include "analytics/TallyInternal.h"
#include "analytics/TallyJob.h"
#include "analytics/TallySession.h"
#include "analytics/TallyWire.h"

#include <algorithm>

namespace {
// One millisecond short of two hours (2 * 3600 * 1000 = 7200000); the longest duration let through
// by the calls that check against it.
constexpr int32_t kMaxTimedMs = 7199999;
}

void Tally::startWithAppkey(const std::string& appKey) {
    // Callers of the short form get report policy 1 and no channel.
    startWithAppkey(appKey, 1, std::nullopt);
}

void Tally::startWithAppkey(const std::string& appKey, uint32_t reportPolicy,
                            const std::optional<std::string>& channelId) {
    TallySession::startWithAppkey(appKey, reportPolicy, channelId);
}

void Tally::startSession() {
    TallySession::sharedInstance().appActivate();
}

void Tally::setAppVersion(const std::string& version) {
    TallyApp::setAppVersion(version);
}

void Tally::setCrashReportEnabled(bool enabled) {
    TallyApp::setCrashReportEnabled(enabled);
}

void Tally::setLogEnabled(bool enabled) {
    TallyApp::setLogEnabled(enabled);
}

void Tally::setBackgroundTaskEnabled(bool enabled) {
    TallyApp::setBackgroundTaskEnabled(enabled);
}

void Tally::setEncryptEnabled(bool enabled) {
    TallyApp::setEncryptEnabled(enabled);
}

void Tally::setLogSendInterval(double seconds) {
    TallyApp::sharedInstance().setLogSendInterval(seconds);
}

void Tally::setLatency(uint32_t seconds) {
    // Capped while still unsigned, then narrowed: 4000000000 becomes 1800. Cast first, it would
    // turn negative and slip under the cap.
    TallyJob::sharedInstance().setLatency_sdk(static_cast<int32_t>(std::min<uint32_t>(seconds, 1800)));
}

void Tally::setWrapperType(const std::optional<std::string>& type) {
    // None and empty both leave an earlier type as it is, so this call can replace a type but not
    // clear it.
    if (type && !type->empty()) {
        TallyInternal::sharedInstance().setWrapperType(AnUtil::utf8Text(*type));
    }
}

void Tally::setWrapperVersion(const std::optional<std::string>& version) {
    if (version && !version->empty()) {
        TallyInternal::sharedInstance().setWrapperVersion(AnUtil::utf8Text(*version));
    }
}

void Tally::setWrapperType(const std::optional<std::string>& type, const std::optional<std::string>& version) {
    // Each half is judged alone: a type given without a version sets the type and leaves any
    // earlier version standing beside it.
    setWrapperType(type);
    setWrapperVersion(version);
}

void Tally::profileSignInWithPUID(const std::string& puid) {
    TallySession::profileSignInPUID(puid);
}

void Tally::profileSignInWithPUID(const std::string& puid, const std::string& provider) {
    TallySession::profileSignInPUID(puid, provider);
}

void Tally::profileSignOff() {
    TallySession::profileSignOff();
}

void Tally::event(const std::string& eventId) {
    TallyEvent::event(eventId);
}

void Tally::event(const std::string& eventId, const std::string& label) {
    TallyEvent::event(eventId, label);
}

void Tally::event(const std::string& eventId, int64_t acc) {
    TallyEvent::event(eventId, acc);
}

void Tally::event(const std::string& eventId, const std::string& label, int64_t acc) {
    TallyEvent::event(eventId, label, acc);
}

void Tally::event_durations(const std::string& eventId, int32_t milliseconds) {
    TallyEvent::event_durations(eventId, milliseconds);
}

void Tally::event_label_durations(const std::string& eventId, const std::string& label, int32_t milliseconds) {
    // A duration out of range drops the whole event rather than being clamped: 1 and 7199999 are
    // passed on, 0 and 7200000 are not.
    if (milliseconds >= 1 && milliseconds <= kMaxTimedMs) {
        TallyEvent::event_label_durations(eventId, label, milliseconds);
    }
}

void Tally::event(const std::string& eventId, const TallyAttributes& attributes) {
    TallyEvent::event(eventId, attributes);
}

void Tally::event_counter(const std::string& eventId, const TallyAttributes& attributes, int32_t counter) {
    // The caller's attributes are const, so the counter is added to a copy. It travels as text
    // under "__ct__", 3 as "3", and replaces a value the caller put under that key.
    TallyAttributes copy = attributes;
    copy["__ct__"] = std::to_string(counter);
    TallyEvent::event(eventId, copy);
}

void Tally::event_durations(const std::string& eventId, const TallyAttributes& attributes, int32_t milliseconds) {
    // The same bounds as for the labelled form, with the same silent drop outside them.
    if (milliseconds >= 1 && milliseconds <= kMaxTimedMs) {
        TallyEvent::event(eventId, attributes, milliseconds);
    }
}

void Tally::beginEvent(const std::string& eventId) {
    TallyEvent::beginEvent(eventId);
}

void Tally::endEvent(const std::string& eventId) {
    TallyEvent::endEvent(eventId);
}

void Tally::beginEvent(const std::string& eventId, const std::string& label) {
    // The label is passed as a present optional even when it is an empty string, which is not the
    // same as passing none.
    TallyEvent::beginEvent(eventId, std::optional<std::string>(label));
}

void Tally::endEvent(const std::string& eventId, const std::string& label) {
    TallyEvent::endEvent(eventId, std::optional<std::string>(label));
}

void Tally::beginEvent(const std::string& eventId, const std::string& primaryKey, const TallyAttributes& attributes) {
    // Attributes are given only at the beginning; endEvent_primarykey takes just the event id and
    // the primary key.
    TallyEvent::beginEvent(eventId, primaryKey, attributes);
}

void Tally::endEvent_primarykey(const std::string& eventId, const std::string& primaryKey) {
    TallyEvent::endEvent_primarykey(eventId, primaryKey);
}

void Tally::logPageView(const std::string& pageName, int32_t seconds) {
    TallyEvent::logPageView(pageName, seconds);
}

void Tally::beginLogPageView(const std::string& pageName) {
    TallyEvent::beginLogPageView(pageName);
}

void Tally::endLogPageView(const std::string& pageName) {
    TallyEvent::endLogPageView(pageName);
}

void Tally::setLatitude(double latitude, double longitude) {
    TallyLocation::setLatitude(latitude, longitude);
}

void Tally::setLocation(const TallyLocation::Location& location) {
    TallyLocation::setLocation(location);
}

bool Tally::isJailbroken() {
    return AnUtil::isDeviceJailBreak();
}

// Work wrapped before the final step is dropped, while work wrapped after it will run against the
// new instances. The reset of any further shared class therefore belongs above that step, or what
// it queues would survive into the next test.
void Tally::resetForTesting() {
    TallyInternal::resetSharedInstance();
    TallySession::resetSharedInstance();
    TallyWire::resetSharedInstance();
    TallyEnvelope::resetSharedInstance();
    TallyJob::resetSharedInstance();
    TallyApp::resetSharedInstance();
    AnSharedUDID::clearCacheForTesting();
    AnWorkDispatch::dropQueuedWork(); // last: the resets above wait for uploads, which may queue some
}
