#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

// The component's log line: written as "ANLOG: <text>" only while logging is switched on.
// It takes no lock and makes no object, so it may be called from anywhere, the making of
// the settings included.
void anLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
bool anLogEnabled();

// The analytics settings, one per process.
class TallyApp {
public:
    static TallyApp& sharedInstance();

    static void setEncryptEnabled(bool enabled) { sharedInstance().m_encryptEnabled = enabled; }
    static void setBackgroundTaskEnabled(bool enabled) { sharedInstance().m_backgroundTaskEnabled = enabled; }
    static void setLogEnabled(bool enabled);
    static void setAppVersion(const std::string& version);
    static void setCrashReportEnabled(bool enabled);
    static bool isIntegratedTestModel();
    static double minReportInterval();
    static int32_t verifyReportPolicy(int32_t policy);

    const std::optional<std::string>& appid() const { return m_appid; }
    void setAppid(std::optional<std::string> appid) { m_appid = std::move(appid); }
    const std::string& channel() const { return m_channel; }
    void setChannel(std::string channel) { m_channel = std::move(channel); }
    const std::string& appVersion() const { return m_appVersion; }
    bool logEnabled() const { return anLogEnabled(); }
    bool encryptEnabled() const { return m_encryptEnabled; }
    bool backgroundTaskEnabled() const { return m_backgroundTaskEnabled; }
    bool crashReportEnabled() const { return m_crashReportEnabled; }
    bool appCrashedHandlerInstalled() const { return m_appCrashedHandlerInstalled; }
    double logSendInterval() const { return m_logSendInterval; }
    void setLogSendInterval(double seconds);
    // Takes the interval again from the imprint and the store (after a new imprint).
    void refreshLogSendInterval() { m_logSendInterval = minReportInterval(); }
    uint64_t backgroundTaskIdentifier() const { return m_backgroundTaskIdentifier; }

    // The effective report policy, worked out afresh at every read.
    int32_t reportPolicy();

    void noAppKeyException() const;
    void activeBackgroundTask();
    std::string description() const;

    // Forgets the instance (tests).
    static void resetSharedInstance();

private:
    TallyApp();

    std::optional<std::string> m_appid;
    std::string m_channel { "App Store" };
    std::string m_appVersion;
    bool m_encryptEnabled { false };
    bool m_backgroundTaskEnabled { true };
    bool m_crashReportEnabled { true };
    bool m_appCrashedHandlerInstalled { false };
    double m_logSendInterval { 90 };
    int32_t m_reportPolicy { 0 };
    uint64_t m_backgroundTaskIdentifier { 0 };
    uint64_t m_crashObserver { 0 }; // notification-centre token while crash capture records
};
