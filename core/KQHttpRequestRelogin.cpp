#include "core/AppDelegate.h"
#include "core/KQDataStorage.h"
#include "core/KQEnDecryption.h"
#include "core/KQHttpRequest.h"
#include "core/KQHttpRequestInternal.h"
#include "core/KQLoginNavigationController.h"
#include "core/KQServerInterface.h"
#include "core/LoadingOverlay.h"
#include "core/LogMask.h"

#include "net/HcFormDataRequest.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UrlEscape.h"

#include <algorithm>
#include <utility>

// Session key and automatic re-login.
//
// States (m_reloginStage): Idle -> FetchingKey (beginAutoGetKey) -> LoggingIn
// (beginAutoLogin) -> Idle. Every way out of a running re-login goes through
// endRelogin(): a successful login replays the requests that met the expired key (each
// once, sent by the re-login so that meeting the expired key once more does not loop),
// every other end drops them with a log line. A person's login held for the new key
// (m_heldLogin) is no such replay: it needs a key, not a login, so it goes out on every
// end that brought a key (after a logout, too, where the re-login logs in by itself no
// more), sent by the re-login like a replay; an end without a key tells the person. The
// shared loading overlay is taken away on every end, unless a held login went out. While
// a logout or a key request is under way a login is held too, whatever key there is, and
// goes out once the logout has been answered (under the key its answer fetches, when it
// fetches one) or the key has come. A request that meets the end of a key replaced since
// it went out, once the re-login that replaced it has ended, starts none of its own: a
// login or a replay goes out again under the key held, any other ends as its HTTP failure
// would (endUnanswered). While a re-login runs, it joins that one as any expiry does.

using kqroad::textOf;

namespace {

bool isReplayCode(const std::string& code) {
    const auto& codes = KQHttpRequest::replayCodes();
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

} // namespace

bool KQHttpRequest::takeSessionKey(const fnd::Json& reply) {
    std::optional<std::string> key;
    if (auto wrapped = textOf(reply, "k")) {
        if (auto escaped = KQEnDecryption::decryptUseDES(*wrapped, bootstrapKey())) {
            key = fnd::percentUnescape(*escaped);
        }
    }
    if (!key || key->empty()) {
        m_desSecretKey.clear();
        KQDataStorage::saveInfo(std::nullopt, "desKey");
        return false;
    }
    m_desSecretKey = *key;
    KQDataStorage::saveInfo(*key, "desKey");
    return true;
}

void KQHttpRequest::sessionExpired(const HcRequestPtr& request, bool showOverlay) {
    kqroad::RequestTag tag = kqroad::tagOf(*request);
    if (!isReloginRunning() && !tag.key.empty() && !m_desSecretKey.empty() && tag.key != m_desSecretKey) {
        // Sealed under a key that has been replaced since it went out: the request or its
        // answer came late, after the chain that replaced the key had ended. That key's
        // end has been dealt with; a chain of its own would fetch yet another key, which
        // would expire whatever is under way under this one, whose late answers would
        // start more. Sent again under the key held, as the chain would have.
        if (tag.code == kLoginCode || isReplayCode(tag.code)) {
            fnd::logf("KQHttpRequest: request %s met the end of a key replaced since; sent again under the new one",
                      tag.code.c_str());
            beginHttpRequest(tag.json, tag.code);
        } else {
            // It ends as its failure would.
            fnd::logf("KQHttpRequest: request %s met the end of a key replaced since; not sent again",
                      tag.code.c_str());
            endUnanswered(tag.code);
        }
        return;
    }
    if (tag.fromRelogin) {
        fnd::logf("KQHttpRequest: request %s met an expired session key right after a re-login; not sent again",
                  tag.code.c_str());
        if (!isReloginRunning()) {
            LoadingOverlay::hide();
        }
        if (tag.code == kLoginCode) {
            loginNotSent();
        }
        return;
    }
    if (showOverlay) {
        LoadingOverlay::showConnecting();
    }
    if (tag.code == kLoginCode && !tag.json.empty()) {
        holdLogin(tag.json);
        return;
    }
    if (isReplayCode(tag.code) && !tag.json.empty()) {
        m_pendingReplays.push_back({ tag.json, tag.code });
    }
    if (!isReloginRunning()) {
        KQServerInterface::getDesSecretKey_auto();
    }
}

void KQHttpRequest::holdLogin(const std::string& json) {
    m_heldLogin = json;
    // One key request at a time: the server keeps the key it gave last, and answers that
    // cross would leave the client with the other (a logout asks for a new key itself).
    if (!isReloginRunning() && m_plainKeyRequests == 0 && m_logoutsUnderWay == 0) {
        KQServerInterface::getDesSecretKey_auto();
    }
}

void KQHttpRequest::plainKeyRequestEnded(bool newKey) {
    if (m_plainKeyRequests > 0) {
        --m_plainKeyRequests;
    }
    if (m_plainKeyRequests > 0 || m_logoutsUnderWay > 0 || !m_heldLogin || isReloginRunning()) {
        return;
    }
    LoadingOverlay::showConnecting();
    if (!newKey) {
        KQServerInterface::getDesSecretKey_auto();
        return;
    }
    // Sent as a re-login sends: meeting an ended session once more, it says so.
    std::optional<std::string> login;
    login.swap(m_heldLogin);
    bool wasSending = std::exchange(m_sendingForRelogin, true);
    beginHttpRequest(*login, kLoginCode);
    m_sendingForRelogin = wasSending;
}

void KQHttpRequest::logoutEnded() {
    if (m_logoutsUnderWay > 0) {
        --m_logoutsUnderWay;
    }
    if (m_logoutsUnderWay > 0 || m_plainKeyRequests > 0 || !m_heldLogin || isReloginRunning()) {
        return;
    }
    // The logout failed or was refused: the key held is still the one to send it under,
    // and one that has ended by now sends it for a new key as any login.
    std::optional<std::string> login;
    login.swap(m_heldLogin);
    beginHttpRequest(*login, kLoginCode);
}

void KQHttpRequest::loginNotSent() {
    LoadingOverlay::hide();
    kqroad::showAlert("提示信息", "无法连接服务器，登录未完成，请稍后再试。");
}

void KQHttpRequest::endRelogin(ReloginEnd end) {
    m_reloginStage = ReloginStage::Idle;
    std::vector<PendingRequest> pending;
    pending.swap(m_pendingReplays);
    std::optional<std::string> login;
    login.swap(m_heldLogin);
    if (end != ReloginEnd::LoggedIn && !pending.empty()) {
        fnd::logf("KQHttpRequest: the re-login did not log in; %zu interrupted request(s) are not sent again",
                  pending.size());
        pending.clear();
    }
    if (login && (end == ReloginEnd::NoKey || end == ReloginEnd::NoKeyToldAlready)) {
        fnd::log("KQHttpRequest: no session key came for the login; it is not sent");
        if (end == ReloginEnd::NoKey) {
            loginNotSent();
        }
        login.reset();
    }
    if (login && m_logoutsUnderWay > 0) {
        m_heldLogin.swap(login); // for after the logout
    }
    bool wasSending = m_sendingForRelogin;
    m_sendingForRelogin = true;
    for (const PendingRequest& request : pending) {
        beginHttpRequest(request.json, request.code);
    }
    if (login) {
        LoadingOverlay::showConnecting();
        beginHttpRequest(*login, kLoginCode);
    }
    m_sendingForRelogin = wasSending;
}

void KQHttpRequest::beginAutoGetKey(const std::string& json, const std::string& rcode) {
    if (isReloginRunning()) {
        fnd::debugLog("KQHttpRequest: a re-login is already running");
        return;
    }
    m_reloginStage = ReloginStage::FetchingKey;
    auto request = makeRequest(rcode);
    request->addPostValue(json, "param", HcFieldLogging::Secret);
    tagRequest(*request, json, rcode);
    request->setDelegate(shared_from_this());
    request->setDidFinishSelector(&KQHttpRequest::beginAutoGetKeyFinished);
    request->setDidFailSelector(&KQHttpRequest::beginAutoGetKeyFailed);
    request->startAsynchronous();
}

void KQHttpRequest::beginAutoGetKeyFinished(const HcRequestPtr& request) {
    auto parsed = kqroad::parseObject(kqroad::responseText(*request));
    if (!parsed) {
        fnd::log("KQHttpRequest: the re-login's key answer is not JSON");
        LoadingOverlay::hide();
        endRelogin(ReloginEnd::NoKey);
        return;
    }
    const fnd::Json& reply = *parsed;
    if (textOf(reply, "mc") != "DELIVRD") {
        LoadingOverlay::hide();
        std::string ms = textOf(reply, "ms").value_or("");
        endRelogin(ms.empty() ? ReloginEnd::NoKey : ReloginEnd::NoKeyToldAlready);
        if (!ms.empty()) {
            kqroad::showAlert("提示信息", ms);
        }
        return;
    }
    if (!takeSessionKey(reply)) {
        fnd::log("KQHttpRequest: the re-login's key answer does not open; no login is sent");
        LoadingOverlay::hide();
        endRelogin(ReloginEnd::NoKey);
        return;
    }
    std::string name = KQDataStorage::readInfo("uname").value_or("");
    std::string secret = KQDataStorage::readInfo("pwd").value_or("");
    std::string token = KQDataStorage::readDeviceTokenInfo().value_or("");
    if (KQDataStorage::readLoginOutStatue() == "1") {
        // Logged out: only the key is renewed (and a held login sent under it).
        LoadingOverlay::hide();
        endRelogin(ReloginEnd::KeyOnly);
        return;
    }
    LoadingOverlay::showConnecting();
    KQServerInterface::loginAction_auto(name, secret, token);
    if (m_reloginStage == ReloginStage::FetchingKey) {
        // No login went out (no stored name or password); the overlay is already hidden.
        endRelogin(ReloginEnd::KeyOnly);
    }
}

void KQHttpRequest::beginAutoGetKeyFailed(const HcRequestPtr& /*request*/) {
    LoadingOverlay::hide();
    endRelogin(ReloginEnd::NoKey);
}

void KQHttpRequest::beginAutoLogin(const std::string& json, const std::string& rcode) {
    auto sealed = m_desSecretKey.empty() ? std::nullopt : sealEnvelope(json, m_desSecretKey);
    if (!sealed) {
        fnd::log("KQHttpRequest: the re-login's login cannot be sealed");
        LoadingOverlay::hide();
        endRelogin(ReloginEnd::NoKey);
        return;
    }
    m_reloginStage = ReloginStage::LoggingIn;
    auto request = makeRequest(rcode);
    request->addPostValue(*sealed, "param", HcFieldLogging::Secret);
    tagRequest(*request, json, rcode, m_desSecretKey);
    request->setDelegate(shared_from_this());
    request->setDidFinishSelector(&KQHttpRequest::beginAutoLoginFinished);
    request->setDidFailSelector(&KQHttpRequest::beginAutoLoginFailed);
    request->startAsynchronous();
}

void KQHttpRequest::beginAutoLoginFinished(const HcRequestPtr& request) {
    kqroad::RequestTag tag = kqroad::tagOf(*request);
    std::optional<std::string> body;
    if (auto text = request->responseString(); text && !tag.key.empty()) {
        body = openEnvelope(*text, tag.key);
    }
    auto parsed = body ? kqroad::parseObject(*body) : std::nullopt;
    if (!parsed) {
        fnd::log("KQHttpRequest: the re-login's login answer does not open");
        LoadingOverlay::hide();
        endRelogin(ReloginEnd::KeyOnly);
        return;
    }
    const fnd::Json& reply = *parsed;
    std::string mc = textOf(reply, "mc").value_or("");
    if (mc != "DELIVRD") {
        LoadingOverlay::hide();
        endRelogin(ReloginEnd::KeyOnly);
        std::string ms = textOf(reply, "ms").value_or("");
        if (ms.empty()) {
            return;
        }
        if (mc == "QRC:0000") {
            kqroad::post("auto_uname_scre_error");
            kqroad::showAlert("提示信息", ms);
        } else {
            kqroad::showAlert("提示信息", ms);
            if (mc == "QRC:0006") {
                kqroad::post("auto_uname_scre_error");
            }
        }
        return;
    }

    handleData_100020_atuto(reply);
    endRelogin(ReloginEnd::LoggedIn);
    KQLoginNavigationController::defaultLoginNavigationController()->setIsVisible(false);
    auto session = AppDelegate::shared();
    if (session->isRegist()) {
        session->setIsRegist(false);
        kqroad::post("notification_login_success_300010_1");
    }
    bool wasSending = m_sendingForRelogin;
    m_sendingForRelogin = true;
    KQServerInterface::getLbinFlowNonList();
    m_sendingForRelogin = wasSending;
    fnd::debugLogf("LOGIN_TYPE: %s", logmask::maskLoginMarker(session->loginOnceStr()).c_str());
    if (!session->loginOnceStr().empty()) {
        KQDataStorage::saveInfo(session->loginOnceStr(), "oldData");
    }
    LoadingOverlay::hide();
}

void KQHttpRequest::beginAutoLoginFailed(const HcRequestPtr& request) {
    fnd::logf("KQHttpRequest: the re-login's login%s", kqroad::failureText(*request).c_str());
    LoadingOverlay::hide();
    endRelogin(ReloginEnd::KeyOnly);
}
