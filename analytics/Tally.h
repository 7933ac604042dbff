/*
 * Gives the application static calls for starting analytics, choosing settings and recording
 * events, page views, sign-ins and location. The class has no data members, so its state is held
 * elsewhere and callers need no object. Timed records come in two forms: a begin call matched by
 * an end call, or one call that hands over a duration already measured. A start call with the app
 * key comes before recording, as TallyApp's message for a missing key tells the developer.
 */
#pragma once

#include "analytics/AnRecords.h"
#include "analytics/TallySession.h"

#include <cstdint>
#include <optional>
#include <string>

// The application's only door to usage analytics. Every call may come from any thread;
// the recording itself happens on the main thread.
class Tally {
public:
    static void startWithAppkey(const std::string& appKey);
    // The policy is unsigned here but signed in TallyApp, whose verifyReportPolicy() lets 1, 6 and
    // 8 through, 0 just for an integrated test under a debugger, and turns the rest into 1.
    static void startWithAppkey(const std::string& appKey, uint32_t reportPolicy,
                                const std::optional<std::string>& channelId);
    static void startSession();
    static void setAppVersion(const std::string& version);
    static void setCrashReportEnabled(bool enabled);
    static void setLogEnabled(bool enabled);
    static void setBackgroundTaskEnabled(bool enabled);
    static void setEncryptEnabled(bool enabled);
    // TallyApp's setter of this name refuses less than 90 seconds and keeps the earlier interval.
    static void setLogSendInterval(double seconds);
    static void setLatency(uint32_t seconds);
    static void setWrapperType(const std::optional<std::string>& type);
    static void setWrapperVersion(const std::optional<std::string>& version);
    static void setWrapperType(const std::optional<std::string>& type, const std::optional<std::string>& version);

    static void profileSignInWithPUID(const std::string& puid);
    static void profileSignInWithPUID(const std::string& puid, const std::string& provider);
    static void profileSignOff();

    static void event(const std::string& eventId);
    static void event(const std::string& eventId, const std::string& label);
    static void event(const std::string& eventId, int64_t acc);
    static void event(const std::string& eventId, const std::string& label, int64_t acc);
    // Event durations are in milliseconds, unlike the seconds of logPageView(); 32 bits hold
    // almost 25 days.
    static void event_durations(const std::string& eventId, int32_t milliseconds);
    static void event_label_durations(const std::string& eventId, const std::string& label, int32_t milliseconds);
    static void event(const std::string& eventId, const TallyAttributes& attributes);
    static void event_counter(const std::string& eventId, const TallyAttributes& attributes, int32_t counter);
    static void event_durations(const std::string& eventId, const TallyAttributes& attributes, int32_t milliseconds);
    static void beginEvent(const std::string& eventId);
    static void endEvent(const std::string& eventId);
    static void beginEvent(const std::string& eventId, const std::string& label);
    static void endEvent(const std::string& eventId, const std::string& label);
    static void beginEvent(const std::string& eventId, const std::string& primaryKey,
                           const TallyAttributes& attributes);
    // Has a name of its own because endEvent(eventId, label) already takes two strings, and
    // overloads cannot differ by parameter names alone.
    static void endEvent_primarykey(const std::string& eventId, const std::string& primaryKey);
    static void logPageView(const std::string& pageName, int32_t seconds);
    static void beginLogPageView(const std::string& pageName);
    static void endLogPageView(const std::string& pageName);
    static void setLatitude(double latitude, double longitude);
    static void setLocation(const TallyLocation::Location& location);
    static bool isJailbroken();

    // Drops every analytics singleton, so a test starts as a fresh process would.
    static void resetForTesting();
};
