#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

// The session controller: follows the application's activation, keeps the session state
// the component consults and hands the start and end of each session to the engine.
class TallySession {
public:
    static TallySession& sharedInstance();
    static void resetSharedInstance(); // tests

    static void startWithAppkey(const std::string& appKey);
    static void startWithAppkey(const std::string& appKey, uint32_t reportPolicy,
                                const std::optional<std::string>& channelId);
    static void profileSignInPUID(const std::string& puid);
    static void profileSignInPUID(const std::string& puid, const std::string& provider);
    static void signInPUID(const std::string& puid, const std::string& provider);
    static void profileSignOff();

    // The notification's name, or none when called directly.
    void appActivate(const std::optional<std::string>& notification = std::nullopt);
    void appInactivate(const std::optional<std::string>& notification = std::nullopt);
    void beginSessionTime();
    double endSessionTime() const; // seconds since the session began
    void ensureSessionLaunch();

    bool observerRegistered() const { return m_observerRegistered; }
    // Also read by the upload worker, between two files.
    bool appInBackGround() const { return m_appInBackGround.load(); }
    bool appBeKilling() const { return m_appBeKilling; }
    bool appCrashed() const { return m_appCrashed; }
    void setAppCrashed(bool crashed) { m_appCrashed = crashed; }
    int32_t sessionStatus() const { return m_sessionStatus; }
    double lastLaunchTime() const { return m_lastLaunchTime; }
    std::string description() const;

private:
    TallySession();

    bool m_observerRegistered { false };
    std::atomic<bool> m_appInBackGround { false }; // written on the main thread only
    bool m_appBeKilling { false };
    bool m_appCrashed { false };
    int32_t m_sessionStatus { 0 }; // 0 none yet, 1 running, 2 ended
    double m_lastLaunchTime { 0 };
};

// The last location the application reported; the next session record takes it.
class TallyLocation {
public:
    // A position as the platform's location services report one.
    struct Location {
        struct Coordinate {
            double latitude { 0 };
            double longitude { 0 };
        } coordinate;
    };

    static TallyLocation& sharedInstance();
    static void resetSharedInstance(); // tests
    static void setLatitude(double latitude, double longitude);
    static void setLocation(const Location& location);

    double latitude { 0 };
    double longitude { 0 };
    double gps_time { 0 }; // seconds since 1970
};
