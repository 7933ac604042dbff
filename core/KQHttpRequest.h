#pragma once

#include "net/HcHTTPRequestDelegate.h"
#include "platform/foundation/JsonFwd.h"
#include "platform/ui/AlertView.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class HcFormDataRequest;
class HcHTTPRequest;
namespace ui {
class Image;
}

// The one sender of application-server requests and the one receiver of their replies.
// Every operation hands its JSON text and request code to the shared instance, which
// keeps it as the last request, seals it in the DES envelope under the session key and
// posts it as the form field "param". Replies are opened, judged by "mc" and dispatched
// by their reply code to handlers that store what they carry and post notifications.
// Main thread only. See KQHttpRequest.cpp for the design notes.
class KQHttpRequest : public HcHTTPRequestDelegate,
                      public ui::AlertViewDelegate,
                      public std::enable_shared_from_this<KQHttpRequest> {
public:
    // The key that opens the session key answer, unless the setting below replaces it.
    static constexpr const char* kDefaultBootstrapKey = "Rk4dPq7WmZs=";
    // The credential-store setting (KQDataStorage) that replaces the bootstrap key.
    static constexpr const char* kBootstrapKeySetting = "bootstrapKey";
    // This application's id in the application store, and the tag of the update alerts.
    static constexpr const char* kAppStoreId = "1083162457";
    static constexpr int64_t kUpdateAlertTag = 111;
    // Request codes whose request is sent again after an automatic re-login.
    static const std::vector<std::string>& replayCodes();
    // The login's request code. A person's login (the login screen's, on the encrypted
    // channel) that meets an ended session or finds no session key is held for the new
    // key that the re-login fetches, and goes out under it; one that cannot go out says so.
    // One made while a logout is under way waits for the logout's answer.
    static constexpr const char* kLoginCode = "100021";
    static constexpr const char* kLogoutCode = "100071";

    // The shared instance, made on first use and kept for the process.
    static std::shared_ptr<KQHttpRequest> defaultKQHttpRequest();

    // The dictionary as pretty-printed JSON text.
    static std::string toJsonString(const fnd::Json& dictionary);
    // The escape of a text made into a legal URL string (RFC 2396): every byte outside
    // letters, digits, - _ . ! ~ * ' ( ) and ; / ? : @ & = + $ , becomes %XX. The JSON text
    // is escaped so before it is encrypted.
    static std::string escapeForEnvelope(std::string_view text);
    // The envelope: escape, DES under the key, Base64; and back. Nothing on failure.
    static std::optional<std::string> sealEnvelope(const std::string& text, const std::string& key);
    static std::optional<std::string> openEnvelope(const std::string& cipherText, const std::string& key);
    // The bootstrap key in use: the setting, else kDefaultBootstrapKey.
    static std::string bootstrapKey();

    // ---- Channels ---------------------------------------------------------------------
    // Encrypted channel: the key request "100001" goes in clear, every other code sealed
    // under the session key. Without a session key the key request is sent instead and
    // this request is dropped; a person's login waits for the re-login's key instead.
    // True when the request went to the HTTP client.
    bool beginHttpRequest(const std::string& json, const std::string& rcode);
    // Plain channel: the JSON text in clear; answers go to the plain-channel handlers.
    void beginHttpRequestExpress(const std::string& json, const std::string& rcode);
    // Re-login channel: the key request and the login of the automatic re-login. Neither
    // is kept as the last request.
    void beginAutoGetKey(const std::string& json, const std::string& rcode);
    void beginAutoLogin(const std::string& json, const std::string& rcode);

    // ---- Replies ------------------------------------------------------------------------
    void requestFinished(const HcRequestPtr& request) override;
    void requestFailed(const HcRequestPtr& request) override;
    void beginAutoGetKeyFinished(const HcRequestPtr& request);
    void beginAutoGetKeyFailed(const HcRequestPtr& request);
    void beginAutoLoginFinished(const HcRequestPtr& request);
    void beginAutoLoginFailed(const HcRequestPtr& request);
    // The plain channel's answers (KQHttpRequestExpress.cpp): the version, the advert, the
    // carrier settings and the card; a failure is only logged.
    void httpExpressFinished(const HcRequestPtr& request);
    void httpExpressFailed(const HcRequestPtr& request);

    // ---- Store lookup and the update alerts ---------------------------------------------
    // Asks the application store for this application's newest version.
    void checkAppStore();
    void checkAppStoreFinished(const HcRequestPtr& request);
    void checkAppStoreFailed(const HcRequestPtr& request);
    // The update alerts' buttons: "更新" opens the store page; a forced update asks again.
    void clickedButton(ui::AlertView& alert, int64_t buttonIndex) override;
    // The store lookup's address: the phone's setting "storeLookupAddress", else the
    // stand-in store beside the application server ("/lookup" on its address and port),
    // with "id" = kAppStoreId added to its query.
    static std::string storeLookupURL();

    // ---- Advert image ---------------------------------------------------------------------
    // Downloads the advert (http and https addresses only) into Documents/"Advertisement.png".
    void beginDownHeadImg(const std::string& url);
    void downImageFinished(const HcRequestPtr& request);
    void downImageFailed(const HcRequestPtr& request);
    // Writes the image as the advert file (PNG, atomically); runs on a global queue.
    static void saveHeadImg(const std::shared_ptr<ui::Image>& image);
    // Advert files still being written on a global queue.
    static int advertWritesRunning();

    // ---- Upload to the server's upload address (nothing in the application starts it) ----
    void beginUploadHeadImg(const std::string& filePath);
    void uploadImageFinished(const HcRequestPtr& request);
    void uploadImageFailed(const HcRequestPtr& request);

    // Handlers of successful answers, by reply code.
    void handleData_100010(const fnd::Json& reply);
    void handleData_100020(const fnd::Json& reply);
    // The login answer's storing without its notification (also used by the re-login).
    void handleData_100020_atuto(const fnd::Json& reply);
    void handleData_100090(const fnd::Json& reply);
    void handleData_100100(const fnd::Json& reply);
    void handleData_100110(const fnd::Json& reply);
    void handleData_100130(const fnd::Json& reply);
    void handleData_100140(const fnd::Json& reply);
    void handleData_200040(const fnd::Json& reply);
    void handleData_200090(const fnd::Json& reply);
    void handleData_200100(const fnd::Json& reply);
    void handleData_200110(const fnd::Json& reply);
    void handleData_200120(const fnd::Json& reply);
    void handleData_300020(const fnd::Json& reply);
    void handleData_300200(const fnd::Json& reply);
    // Takes the activity list out of the reply that it owns, rather than copying it.
    void handleData_400010(fnd::Json reply);

    // An alert titled "提示信息" with the text and "确定"; its dismissal comes back here.
    void promptInfo(const std::string& text);
    // The number and new password of the recovery being answered, stored for the next login.
    void keepRecoveredPassword();
    void willDismiss(ui::AlertView& alert, int64_t buttonIndex) override;

    // Per-carrier sums of a balance answer into the defaults store.
    void sumFlow211(const fnd::Json& reply);
    // The same sums over a list of packages ("isp", "state", "volume").
    void sumFlow(const fnd::Json& packages);

    // ---- Helpers for the whole application ------------------------------------------------
    // A short text in a translucent black box centred on the key window, fading out over 3 s.
    static void showMessage(const std::string& text);
    // The web view's user agent ("navigator.userAgent").
    static std::string getDefaultUserAgent();

    // Carrier proxy routing of a request (nothing in the application calls it).
    void setProxy(HcHTTPRequest& request, const std::string& url);
    std::string getUserAgent(const std::string& url);
    std::string getUrlPath(const std::string& url);

    // ---- Fields ---------------------------------------------------------------------------
    const std::string& desSecretKey() const { return m_desSecretKey; }
    void setDesSecretKey(std::string key) { m_desSecretKey = std::move(key); }
    const std::string& getUcode() const { return m_ucode; }
    int64_t index() const { return m_index; }
    void setIndex(int64_t index) { m_index = index; }
    const std::string& trackViewUrl() const { return m_trackViewUrl; }
    void setTrackViewUrl(std::string url) { m_trackViewUrl = std::move(url); }
    const std::string& isMust() const { return m_isMust; }
    void setIsMust(std::string flag) { m_isMust = std::move(flag); }

    // The JSON text of the request whose successful answer is being handled right now,
    // empty at any other time: an observer of a success notification reads it to tell
    // whether the answer is to a request it sent itself.
    const std::string& answeringRequest() const { return m_answeringRequest; }

    // Waits until the last request of every send so far is in the settings store (it is
    // written off the main thread).
    static void flushLastRequest();
    // Balance answers still being stored on a global queue (their notification not yet
    // posted); shut-down and tests wait for none, so no store outlives what it writes to.
    static int balanceStepsRunning();

    // Whether an automatic re-login is running (a second one is not started meanwhile).
    bool isReloginRunning() const { return m_reloginStage != ReloginStage::Idle; }
    // Requests waiting to be sent again when the running re-login succeeds.
    size_t pendingReplayCount() const { return m_pendingReplays.size(); }

    KQHttpRequest() = default;

private:
    enum class ReloginStage { Idle, FetchingKey, LoggingIn };
    struct PendingRequest {
        std::string json;
        std::string code;
    };

    // Keeps {"param": JSON text, "code": code} as the last request (KQDataStorage).
    static void saveLastRequest(const std::string& json, const std::string& rcode);
    std::shared_ptr<HcFormDataRequest> makeRequest(const std::string& rcode) const;
    // Remembers what the request carries; `key` is the session key it is sealed with.
    void tagRequest(HcHTTPRequest& request, const std::string& json, const std::string& rcode,
                    const std::string& key = {}) const;
    void dispatchSuccess(int64_t code, fnd::Json reply);
    void balanceStep(const fnd::Json& reply);
    // Holds the session key from the key answer's "k"; false when it does not open.
    bool takeSessionKey(const fnd::Json& reply);
    // A reply says the session key expired: keep the request for the replay and start
    // the re-login unless one is running.
    void sessionExpired(const HcRequestPtr& request, bool showOverlay);
    // How a re-login ended: without a new key (NoKeyToldAlready: a message of the server
    // is on screen), with a new key but no login of its own, or logged in.
    enum class ReloginEnd { NoKey, NoKeyToldAlready, KeyOnly, LoggedIn };
    // Back to idle: the waiting requests are sent again when it logged in, dropped
    // otherwise; a held login goes out whenever a new key came, else the person is told.
    void endRelogin(ReloginEnd end);
    // Keeps a person's login for the re-login's new key, starting the re-login unless one
    // runs; a later login replaces a held one.
    void holdLogin(const std::string& json);
    // A person's login did not reach the server: the overlay goes and an alert says so.
    static void loginNotSent();
    // A request of the encrypted channel that gets no answer (its exchange failed, or it
    // met the end of a key and is not sent again) ends here as the person sees it: the
    // overlay goes, and a person's login says it did not go through. The screen that sent
    // it ends as it does for a request that got no answer, by its own fallback. The end of
    // a key request or a logout is the caller's to report (requestFinished reports it for
    // every answer, whatever it said).
    static void endUnanswered(const std::string& code);
    // A key request of the encrypted channel (not the re-login's) has been answered or has
    // failed. A login held meanwhile goes out under the new key it brought, or fetches one
    // through the re-login when it brought none: two key requests under way at once could
    // leave the client holding the key the server replaced.
    void plainKeyRequestEnded(bool newKey);
    // A logout has been answered or has failed. A login held meanwhile goes out, unless
    // the key request that the logout's answer started (or a re-login) brings it a key.
    void logoutEnded();
    // Steps of the plain answers.
    void versionStep(const fnd::Json& reply);
    void advertStep(const fnd::Json& reply);
    void directFlowStep(const fnd::Json& reply);
    void showUpdateAlert(const std::string& message);

    std::string m_desSecretKey; // session key (Base64 of 8 DES key bytes); empty: none yet
    std::string m_ucode;        // never assigned
    int64_t m_index { 0 };      // pending prompt code: 0 none, -1 while a reply is handled
    std::string m_trackViewUrl; // store page from the store lookup
    std::string m_isMust;       // forced-update flag from the version answer
    ReloginStage m_reloginStage { ReloginStage::Idle };
    std::vector<PendingRequest> m_pendingReplays; // met the expired key; sent once after the re-login
    std::optional<std::string> m_heldLogin;       // a person's login waiting for the re-login's key
    int m_plainKeyRequests { 0 };                 // key requests of the encrypted channel under way
    int m_logoutsUnderWay { 0 };                  // logouts sent and not answered yet
    bool m_sendingForRelogin { false };           // sends made now belong to a finished re-login
    bool m_sendingForHome { false };              // the send made now is the home tab's activity query
    bool m_answeringHome { false };               // the answer being dispatched is to that query
    std::string m_answeringRequest;               // JSON text of the request whose answer is being dispatched
};
