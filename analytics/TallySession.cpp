/*
 * Turns the application's activation notices into sessions and passes sign-ins and locations on to
 * the analytics engine. startWithAppkey stores the configuration, registers the observers once and
 * asks the main thread to begin the first session; from then on appActivate and appInactivate move
 * m_sessionStatus. Session starts and sign-ins travel as AnWorkDispatch events, while a session
 * that must be closed at once goes straight to TallyInternal. Closing has to come before
 * beginSessionTime, which replaces both the session id and the start time the closing needs.
 */
#include "analytics/TallySession.h"

#include "analytics/AnUtil.h"
#include "analytics/AnWorkDispatch.h"
#include "analytics/TallyApp.h"
#include "analytics/TallyConfig.h"
#include "analytics/TallyInternal.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Application.h"

#include <utility>
#include <memory>
#include <mutex>

// Design notes.
//  1. sessionStatus: 0 -> 1 at the first activation, 1 -> 2 at each resign or terminate,
//     2 -> 1 at each later activation.
//  2. An activation while a session runs closes that session first, so no session is
//     left without its record; a session is closed at most once (the engine checks).
//  3. A session's duration is its real length, however long.

namespace {
// Guards the two instance pointers and s_observers, not the fields of the instances. It is not
// recursive, so sharedInstance() must not be called while it is held.
std::mutex s_sessionMutex;
// Never destroyed at exit: an upload may still be reading them then.
TallySession* s_session = nullptr;
TallyLocation* s_location = nullptr;
std::vector<fnd::NotificationCenter::Token> s_observers;
} // namespace

TallySession& TallySession::sharedInstance() {
    std::lock_guard lock(s_sessionMutex);
    if (!s_session) {
        s_session = new TallySession();
    }
    return *s_session;
}

// The location goes along with the session. The next instance starts with m_observerRegistered
// false, so a new startWithAppkey registers the observers again.
void TallySession::resetSharedInstance() {
    std::lock_guard lock(s_sessionMutex);
    for (auto token : s_observers) {
        fnd::NotificationCenter::defaultCenter().removeObserver(token);
    }
    s_observers.clear();
    delete std::exchange(s_session, nullptr);
    delete std::exchange(s_location, nullptr);
}

// Starting the clock here gives endSessionTime a sensible origin even if the application resigns
// before any session began.
TallySession::TallySession() : m_lastLaunchTime(fnd::now()) {}

// Policy 1 has no case of its own in TallyJob::shouldCommitJob, so it falls under the rule that
// uploads for trigger 0 only.
void TallySession::startWithAppkey(const std::string& appKey) {
    startWithAppkey(appKey, 1, std::nullopt);
}

void TallySession::startWithAppkey(const std::string& givenAppKey, uint32_t reportPolicy,
                                   const std::optional<std::string>& givenChannelId) {
    TallyApp& app = TallyApp::sharedInstance();
    const std::string appKey = AnUtil::utf8Text(givenAppKey);
    const std::optional<std::string> channelId =
        givenChannelId ? std::optional<std::string>(AnUtil::utf8Text(*givenChannelId)) : std::nullopt;
    anLog("analytics sdk version %s , app version %s", AnUtil::sdkVersionString().c_str(),
          AnUtil::appVersionString().c_str());
    // An empty key ends the start before anything is stored or observed, so no session begins from
    // this call.
    if (AnUtil::isEmptyString(appKey)) {
        app.noAppKeyException();
        return;
    }
    // The comparison must come before the write below, which replaces the old key. A different key
    // is only logged and is then used.
    if (auto stored = TallyConfig::stringWithKey("appkey"); stored && *stored != appKey) {
        fnd::log("WARNING: Appkey is different from the past.");
    }
    TallyConfig::setConfigure(fnd::DefaultsValue(appKey), "appkey");
    TallyConfig::setConfigure(fnd::DefaultsValue(static_cast<int64_t>(reportPolicy)), "ancReportPolicy");
    app.setAppid(appKey);
    // Written only when absent, so the time of the first start survives later ones.
    if (!TallyConfig::configureWithKey("anSeparatedTime")) {
        TallyConfig::setConfigure(fnd::DefaultsValue(fnd::now()), "anSeparatedTime");
    }
    fnd::NotificationCenter::defaultCenter().post("anGotAppkeyNotification");
    if (!AnUtil::isEmptyString(channelId)) {
        app.setChannel(*channelId);
    }
    // Fetched before the lock below is taken, because sharedInstance() locks the same mutex. The
    // flag keeps a second startWithAppkey from adding observers that would handle each notice
    // twice.
    TallySession& session = sharedInstance();
    if (!session.m_observerRegistered) {
        session.m_observerRegistered = true;
        auto& center = fnd::NotificationCenter::defaultCenter();
        std::lock_guard lock(s_sessionMutex);
        s_observers.push_back(
            center.addObserver(ui::kApplicationDidBecomeActiveNotification, nullptr, [](const fnd::Notification& note) {
                // The instance is looked up at each notice rather than captured, so the callback
                // holds no pointer that resetSharedInstance could leave dangling.
                TallySession::sharedInstance().appActivate(note.name);
            }));
        for (const char* name :
             { ui::kApplicationWillResignActiveNotification, ui::kApplicationWillTerminateNotification }) {
            s_observers.push_back(center.addObserver(name, nullptr, [](const fnd::Notification& note) {
                TallySession::sharedInstance().appInactivate(note.name);
            }));
        }
    }
    if (session.m_observerRegistered) {
        TallyApp::setCrashReportEnabled(app.crashReportEnabled());
    }
    // The application may have become active before the observers existed, in which case no notice
    // would begin the first session. If one did arrive in the meantime, the status is no longer 0
    // and this does nothing.
    AnWorkDispatch::onMain([] { TallySession::sharedInstance().ensureSessionLaunch(); });
}

void TallySession::profileSignInPUID(const std::string& puid) {
    signInPUID(puid, "_adhoc");
}

// Only this overload and the one above replace a missing provider; signInPUID itself sends an
// empty one as it is.
void TallySession::profileSignInPUID(const std::string& puid, const std::string& provider) {
    signInPUID(puid, provider.empty() ? "_adhoc" : provider);
}

namespace {
// Counts UTF-16 units in UTF-8 text: continuation bytes are skipped, and a lead byte from 0xF0 up
// counts twice, for a surrogate pair. One ASCII letter, one two-byte letter and one four-byte
// emoji make 1 + 1 + 2 = 4.
size_t utf16Length(const std::string& text) {
    size_t units = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if ((c & 0xC0) != 0x80) {
            units += c >= 0xF0 ? 2 : 1;
        }
    }
    return units;
}
} // namespace

void TallySession::signInPUID(const std::string& givenPuid, const std::string& givenProvider) {
    const std::string puid = AnUtil::utf8Text(givenPuid);
    const std::string provider = AnUtil::utf8Text(givenProvider);
    if (AnUtil::isEmptyString(puid)) {
        anLog("ERROR, invalid puid.");
        return;
    }
    // The limits are in UTF-16 units: 64 three-byte characters pass, though they take 192 bytes.
    if (utf16Length(puid) >= 65) {
        anLog("ERROR, puid's max length is 64 byte.");
        return;
    }
    if (utf16Length(provider) >= 33) {
        anLog("ERROR, provider's max length is 32 byte.");
        return;
    }
    // The provider comes first in the pair; both are strings, so swapping them would still
    // compile.
    AnWorkDispatch::sendEvent(std::make_pair(provider, puid), AnEventType::ProfileSignIn);
}

void TallySession::profileSignOff() {
    AnWorkDispatch::sendEvent({}, AnEventType::ProfileSignOff);
}

void TallySession::appActivate(const std::optional<std::string>&) {
    m_appInBackGround = false;
    if (m_sessionStatus == 1) {
        anLog("WARNING app has already activate.");
        // The running session gets its record before the new one begins.
        TallyInternal::sharedInstance().stopSession(endSessionTime());
    }
    beginSessionTime();
    AnWorkDispatch::sendEvent({}, AnEventType::SessionBegin);
}

// The status is tested before it is set: the first session keeps the id the engine already has,
// and each later one gets a new id.
void TallySession::beginSessionTime() {
    if (m_sessionStatus != 0) {
        TallyInternal::sharedInstance().setSessionID(AnUtil::sessionId());
    }
    m_sessionStatus = 1;
    m_lastLaunchTime = fnd::now();
}

// Only measures, and changes no state; the start time stays until beginSessionTime replaces it.
double TallySession::endSessionTime() const {
    return fnd::now() - m_lastLaunchTime;
}

void TallySession::ensureSessionLaunch() {
    if (m_sessionStatus == 0) {
        appActivate();
    }
}

void TallySession::appInactivate(const std::optional<std::string>& notification) {
    m_appInBackGround = true;
    m_sessionStatus = 2;
    // Nothing in this class clears the flag again, and TallyJob::shouldCommitJob refuses uploads
    // while it is set.
    if (notification && *notification == ui::kApplicationWillTerminateNotification) {
        m_appBeKilling = true;
    }
    const double duration = endSessionTime();
    TallyApp& app = TallyApp::sharedInstance();
    // With a background task there is time to close the session through an event. After a crash,
    // during termination or without such a task the process may not run on, so the session is
    // closed and saved before this returns.
    if (!m_appCrashed && !m_appBeKilling && app.backgroundTaskEnabled()) {
        app.activeBackgroundTask();
        AnWorkDispatch::sendEvent(duration, AnEventType::SessionEnd);
        return;
    }
    TallyInternal& engine = TallyInternal::sharedInstance();
    // The session's record has to be in the containers before they are written, or the cache file
    // would lack it.
    engine.stopSession(duration);
    engine.saveAndCleanCache();
}

std::string TallySession::description() const {
    return fnd::stringFormat("<TallySession:   observerRegistered=%d, sessionStatus=%d>", m_observerRegistered,
                             m_sessionStatus);
}

TallyLocation& TallyLocation::sharedInstance() {
    std::lock_guard lock(s_sessionMutex);
    if (!s_location) {
        s_location = new TallyLocation();
    }
    return *s_location;
}

void TallyLocation::resetSharedInstance() {
    std::lock_guard lock(s_sessionMutex);
    delete std::exchange(s_location, nullptr);
}

// A zero in either coordinate is refused and the earlier position stays. The time stored is that
// of this call, also for positions that come through setLocation.
void TallyLocation::setLatitude(double latitude, double longitude) {
    if (latitude == 0 || longitude == 0) {
        anLog("Latitude or longitude may be wrong.");
        return;
    }
    TallyLocation& location = sharedInstance();
    location.latitude = latitude;
    location.longitude = longitude;
    location.gps_time = fnd::now();
}

void TallyLocation::setLocation(const Location& location) {
    setLatitude(location.coordinate.latitude, location.coordinate.longitude);
}
