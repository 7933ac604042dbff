/*
 * Holds the process-wide analytics settings and works out which report interval and policy apply.
 * Values come from several sources in a fixed order: the imprint, then stored configuration, then
 * a default, with an experiment able to come first outside integrated test mode. The instance is
 * made on first use under a mutex, while the log switch stands apart as an atomic. Turning crash
 * reports on or off also adds or removes the observer that passes caught crashes to TallyInternal.
 */
#include "analytics/TallyApp.h"

#include "analytics/AnUtil.h"
#include "analytics/AnWorkDispatch.h"
#include "analytics/TallyConfig.h"
#include "analytics/TallyInternal.h"
#include "analytics/TallyUncaughtExceptionHandler.h"
#include "analytics/TallyWire.h"
#include "platform/device/Device.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"

#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <memory>
#include <utility>

namespace {

// Guards the making and dropping of the instance. It is not recursive, so nothing the constructor
// runs may call sharedInstance().
std::mutex s_appMutex;
TallyApp* s_app = nullptr; // never destroyed at exit: an upload may still be running
// The log switch lives outside the settings object: the log line is written while that
// object is being made (a damaged stored value is logged), under the lock that makes it.
std::atomic<bool> s_logEnabled { false };

// An interval read from the imprint or the store, held to 90 s .. 1 day.
double clampedInterval(double seconds) {
    // Both ends fall back to 90, not to the nearer bound: 60 and 100000 give 90, while 3600 and
    // 86400 stay.
    return seconds < 90 || seconds > 86400 ? 90 : seconds;
}

// None means missing or empty, and the caller tries its next source. Text that is no number reads
// as 0, which clampedInterval() makes 90, so the search ends there.
std::optional<double> imprintDouble(const std::string& key) {
    auto value = TallyWire::imprintPropertyValueWithKey(key);
    if (!value || value->empty()) {
        return std::nullopt;
    }
    return std::strtod(value->c_str(), nullptr);
}

} // namespace

bool anLogEnabled() {
    return s_logEnabled.load(std::memory_order_relaxed);
}

void anLog(const char* format, ...) {
    if (!anLogEnabled()) {
        return;
    }
    va_list args;
    va_start(args, format);
    char stack[512];
    va_list copy;
    // The first vsnprintf uses up the list it is given; the copy leaves args fresh for a second
    // pass over long text.
    va_copy(copy, args);
    const int needed = vsnprintf(stack, sizeof stack, format, copy);
    va_end(copy);
    std::string text;
    // The count leaves out the terminator: 511 characters fit the buffer, 512 need the heap pass,
    // with one extra byte that is trimmed afterwards.
    if (needed >= 0 && static_cast<size_t>(needed) < sizeof stack) {
        text.assign(stack, static_cast<size_t>(needed));
    } else if (needed > 0) {
        text.resize(static_cast<size_t>(needed) + 1);
        vsnprintf(text.data(), text.size(), format, args);
        text.resize(static_cast<size_t>(needed));
    }
    va_end(args);
    fnd::log("ANLOG: " + text);
}

TallyApp& TallyApp::sharedInstance() {
    std::lock_guard lock(s_appMutex);
    if (!s_app) {
        s_app = new TallyApp();
    }
    return *s_app;
}

// References from sharedInstance() dangle after this. The observer goes first, as its token is
// lost with the instance; token 0 means none was added.
void TallyApp::resetSharedInstance() {
    std::lock_guard lock(s_appMutex);
    if (s_app && s_app->m_crashObserver != 0) {
        fnd::NotificationCenter::defaultCenter().removeObserver(s_app->m_crashObserver);
        TallyUncaughtExceptionHandler::setRecording(false);
    }
    delete std::exchange(s_app, nullptr);
    s_logEnabled.store(false);
}

void TallyApp::setLogEnabled(bool enabled) {
    s_logEnabled.store(enabled);
}

// Runs with s_appMutex held. An empty stored key leaves m_appid unset, the same as no key.
TallyApp::TallyApp() {
    if (auto key = TallyConfig::stringWithKey("appkey"); key && !key->empty()) {
        m_appid = *key;
    }
    m_appVersion = fnd::Bundle::main().buildVersion().value_or("");
    m_logSendInterval = minReportInterval();
}

void TallyApp::setAppVersion(const std::string& version) {
    if (!AnUtil::isEmptyString(version)) {
        sharedInstance().m_appVersion = AnUtil::utf8Text(version);
    }
}

// The installed flag, not the wish, decides what is done, so repeating a value adds no second
// observer. The wish starts as true, yet nothing is installed until a call passes true.
void TallyApp::setCrashReportEnabled(bool enabled) {
    TallyApp& app = sharedInstance();
    app.m_crashReportEnabled = enabled;
    if (enabled && !app.m_appCrashedHandlerInstalled) {
        app.m_appCrashedHandlerInstalled = true;
        TallyInternal::installUncaughtExceptionHandler();
        app.m_crashObserver = fnd::NotificationCenter::defaultCenter().addObserver(
            "TallyCrashCatch", nullptr,
            [](const fnd::Notification& note) { TallyInternal::sharedInstance().saveCrashInfo(note); });
    } else if (!enabled && app.m_appCrashedHandlerInstalled) {
        app.m_appCrashedHandlerInstalled = false;
        fnd::NotificationCenter::defaultCenter().removeObserver(app.m_crashObserver);
        app.m_crashObserver = 0;
        TallyUncaughtExceptionHandler::setRecording(false);
    }
}

bool TallyApp::isIntegratedTestModel() {
    auto value = TallyWire::imprintPropertyValueWithKey("integrated_test");
    return value && std::strtol(value->c_str(), nullptr, 10) == 1;
}

// The first source that has a value wins, even when clamping then changes it: a report_interval of
// "30" gives 90 and the stored keys are not read. Being static and free of the instance, it can
// run inside the constructor.
double TallyApp::minReportInterval() {
    const auto experiment = TallyConfig::integerWithKey("anExperimentRPT");
    if (!isIntegratedTestModel() && experiment && *experiment == 6) {
        if (auto test = imprintDouble("test_report_interval")) {
            return clampedInterval(*test);
        }
    }
    if (auto server = imprintDouble("report_interval")) {
        return clampedInterval(*server);
    }
    for (const char* key : { "tally_report_interval", "ancReportInterval" }) {
        if (auto stored = TallyConfig::doubleWithKey(key)) {
            return clampedInterval(*stored);
        }
    }
    return 90;
}

// Policy 0 needs both integrated test mode and a debugger; otherwise it becomes 1, like an unknown
// value such as 7.
int32_t TallyApp::verifyReportPolicy(int32_t policy) {
    if (policy == 1 || policy == 6 || policy == 8) {
        return policy;
    }
    if (policy == 0 && isIntegratedTestModel() && AnUtil::isDebugging()) {
        return 0;
    }
    return 1;
}

// Integrated test mode skips the experiment so that the imprint can decide. With no source at all,
// the result of the previous read is checked again.
int32_t TallyApp::reportPolicy() {
    std::optional<int64_t> chosen;
    if (auto experiment = TallyConfig::integerWithKey("anExperimentRPT"); experiment && !isIntegratedTestModel()) {
        chosen = experiment;
    } else if (auto imprint = TallyWire::imprintPropertyValueWithKey("report_policy")) {
        chosen = std::strtoll(imprint->c_str(), nullptr, 10);
    } else if (auto stored = TallyConfig::integerWithKey("report_policy")) {
        chosen = stored;
    } else if (auto given = TallyConfig::integerWithKey("ancReportPolicy")) {
        chosen = given;
    }
    // The range is checked before narrowing, since 4294967302 cut to 32 bits would pass as policy
    // 6.
    const int64_t value = chosen.value_or(m_reportPolicy);
    // A value outside 32 bits is no policy at all: it falls back to policy 1 below.
    m_reportPolicy = verifyReportPolicy(value >= INT32_MIN && value <= INT32_MAX ? static_cast<int32_t>(value) : 1);
    return m_reportPolicy;
}

void TallyApp::setLogSendInterval(double seconds) {
    if (seconds >= 90) {
        TallyConfig::setConfigure(fnd::DefaultsValue(seconds), "ancReportInterval");
        // The interval is resolved again, not assigned, because other sources outrank the stored
        // one: after a call with 300, an imprint value of "600" still gives 600.
        m_logSendInterval = minReportInterval();
    } else {
        fnd::log("ERROR: can't less 90s for log send interval.");
    }
}

void TallyApp::noAppKeyException() const {
    fnd::log("ANLOG: appkey can not be found or not valid. Tally methods must be called after [Tally "
             "startWithAppkey...]!");
}

// Keeps at most one task open: a valid identifier blocks another begin until the callback has
// ended that task and reset the identifier.
void TallyApp::activeBackgroundTask() {
    if (!m_backgroundTaskEnabled || m_backgroundTaskIdentifier != dev::BackgroundTasks::kInvalidTask) {
        return;
    }
    m_backgroundTaskIdentifier = dev::BackgroundTasks::begin([] {
        AnWorkDispatch::onMain([] {
            // The instance is fetched again rather than captured, as a reset may have deleted the
            // one that began the task.
            TallyApp& app = TallyApp::sharedInstance();
            if (app.m_backgroundTaskIdentifier != dev::BackgroundTasks::kInvalidTask) {
                dev::BackgroundTasks::end(app.m_backgroundTaskIdentifier);
                app.m_backgroundTaskIdentifier = dev::BackgroundTasks::kInvalidTask;
            }
        });
    });
}

std::string TallyApp::description() const {
    // Prints the interval and policy as last worked out, without resolving them again. An unset
    // appid needs the substitute text, since a null pointer for %s is undefined.
    return fnd::stringFormat("<TallyApp: logEnabled=%d, crashReportEnabled=%d, sendInterval=%f, reportPolicy=%d, "
                             "appVersion=%s, appid=%s, channel=%s>",
                             logEnabled(), m_crashReportEnabled, m_logSendInterval, m_reportPolicy,
                             m_appVersion.c_str(), m_appid ? m_appid->c_str() : "(null)", m_channel.c_str());
}
