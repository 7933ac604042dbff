/*
 * Translates the application's requests into JSON bodies and passes them to KQHttpRequest, with
 * "code" naming the operation. Small helpers carry the shared steps: the network check with its
 * alert, the login body, and the two senders that read the code back out of the body so both
 * arguments agree. The automatic key and login requests use entry points of their own and skip the
 * alert. Avatar work goes to AvatarTransfer instead. The URL functions read the stored address and
 * port afresh on each call, so a newly saved pair counts from the next call on.
 */
#include "core/KQServerInterface.h"

#include "core/AppDelegate.h"
#include "core/AvatarTransfer.h"
#include "core/KQDataStorage.h"
#include "core/KQHttpRequest.h"
#include "core/LoadingOverlay.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Log.h"
#include "platform/ui/AlertView.h"

// Design notes:
//  1. Every operation is "check, build, hand over": the network check (only where the
//     operation refuses), a JSON object of texts with "code", then one channel call. The
//     session flags an operation sets (webType, hbType, loginOnceStr) change only once
//     the check has passed.
//  2. Bodies are nlohmann objects, so members come out in the writer's order; the server
//     reads them by name.

namespace {

using fnd::Json;

// True means offline, and by then the overlay is hidden and the alert has been requested. Callers
// should just return, without showing a message of their own.
bool noNetwork() {
    if (AppDelegate::shared()->operatorType() == -1) {
        KQServerInterface::showNetInfo();
        return true;
    }
    return false;
}

// Works on its own copy and removes only the space character, so "138 0000 0000" becomes
// "13800000000" while tabs or dashes would stay.
std::string withoutSpaces(std::string text) {
    std::erase(text, ' ');
    return text;
}

// The body must contain "code" as a text. Without it, operator[] would add a null member and
// get<std::string>() would throw. The result is the channel's own answer, which the flow
// operations pass on and the others ignore.
bool sendEncrypted(Json body) {
    std::string code = body["code"].get<std::string>();
    return KQHttpRequest::defaultKQHttpRequest()->beginHttpRequest(KQHttpRequest::toJsonString(body), code);
}

// Counterpart of sendEncrypted() for the plain channel, with the same need for a "code" text but
// no result to report.
void sendPlain(Json body) {
    std::string code = body["code"].get<std::string>();
    KQHttpRequest::defaultKQHttpRequest()->beginHttpRequestExpress(KQHttpRequest::toJsonString(body), code);
}

// The login body of both login operations. "loginType" is "2" for a further login of
// the same number on the same day; a first one marks the day in loginOnceStr.
Json loginBody(const std::string& name, const std::string& secret, const std::string& token) {
    // Spaces go before the day mark is built, so the same number typed with different spacing
    // yields the same mark.
    std::string uname = withoutSpaces(name);
    std::string dayMark = fnd::DateFormatter("yyyy-MM-dd").string(fnd::now());
    dayMark.append(uname);
    // The mark is the date directly followed by the number, so a new day or another number makes
    // it differ from "oldData". This function only reads "oldData": until that stored value
    // changes, repeated attempts all go out as "1".
    auto oldData = KQDataStorage::readInfo("oldData");
    const char* loginType = "1";
    if (oldData && !oldData->empty() && *oldData == dayMark) {
        loginType = "2";
    } else {
        AppDelegate::shared()->setLoginOnceStr(dayMark);
    }
    return Json { { "code", "100021" },
                  { "uname", uname },
                  { "upass", secret },
                  { "token", token },
                  { "mtype", "1" },
                  { "loginType", loginType },
                  { "appVersion", KQServerInterface::kAppVersion } };
}

} // namespace

// Sends without a network check, so no alert comes from here when offline. The server settings
// screen calls it right after saving a new pair.
void KQServerInterface::getDesSecretKey() {
    sendEncrypted(Json { { "code", "100001" } });
}

// Same body and code as getDesSecretKey(), but through beginAutoGetKey() instead of the ordinary
// encrypted call.
void KQServerInterface::getDesSecretKey_auto() {
    Json body { { "code", "100001" } };
    KQHttpRequest::defaultKQHttpRequest()->beginAutoGetKey(KQHttpRequest::toJsonString(body), "100001");
}

void KQServerInterface::getMsgVCode(const std::string& phone) {
    if (noNetwork()) {
        return;
    }
    sendEncrypted(Json { { "code", "100011" }, { "uphone", withoutSpaces(phone) } });
}

void KQServerInterface::loginAction(const std::string& name, const std::string& secret, const std::string& token) {
    // The check must precede loginBody(), which may set loginOnceStr: a refused login must not
    // mark the day.
    if (noNetwork()) {
        return;
    }
    sendEncrypted(loginBody(name, secret, token));
}

void KQServerInterface::loginAction_auto(const std::string& name, const std::string& secret, const std::string& token) {
    // No request follows this return, so no answer could close the overlay later; it is hidden
    // here.
    if (name.empty() || secret.empty()) {
        LoadingOverlay::hide();
        return;
    }
    Json body = loginBody(name, secret, token);
    KQHttpRequest::defaultKQHttpRequest()->beginAutoLogin(KQHttpRequest::toJsonString(body), "100021");
}

// The phone number serves as both "uname" and "uphone", and the name argument is ignored.
void KQServerInterface::userRegister(const std::string& /*name*/, const std::string& phoneNum,
                                     const std::string& uImage, const std::string& loginScrete,
                                     const std::string& mCode) {
    if (noNetwork()) {
        return;
    }
    std::string phone = withoutSpaces(phoneNum);
    sendEncrypted(Json { { "code", "100031" },
                         { "uname", phone },
                         { "uimg", uImage },
                         { "uphone", phone },
                         { "upass", loginScrete },
                         { "ucode", mCode } });
}

// The headImg argument is the path of a new picture, while the "headImg" member carries the value
// already stored. The nickname is likewise taken from the stored "uname", not from the argument.
// Missing stored values become empty texts, so the members are always present.
void KQServerInterface::changeUserInfo(const std::string& headImg, const std::string& qq, const std::string& birthday,
                                       const std::string& address, const std::string& /*nickName*/,
                                       const std::string& sex) {
    Json body { { "code", "100041" },   { "headImg", KQDataStorage::readInfo("headImg").value_or("") },
                { "qq", qq },           { "birthDay", birthday },
                { "address", address }, { "nickName", KQDataStorage::readInfo("uname").value_or("") },
                { "sex", sex } };
    if (headImg.empty()) {
        sendEncrypted(std::move(body));
    } else {
        // With a picture, the body travels along with the upload and is not sent from here, which
        // avoids sending the change twice.
        uploadHeadImg(headImg, body);
    }
}

// Sets a new password on the strength of the phone number and a code; changeScrete() sends the old
// password instead.
void KQServerInterface::searchScrete(const std::string& phone, const std::string& newPwd, const std::string& codeNum) {
    if (noNetwork()) {
        return;
    }
    sendEncrypted(
        Json { { "code", "100051" }, { "uphone", withoutSpaces(phone) }, { "newPass", newPwd }, { "ucode", codeNum } });
}

void KQServerInterface::changeScrete(const std::string& newPwd, const std::string& oldPwd) {
    if (noNetwork()) {
        return;
    }
    sendEncrypted(Json { { "code", "100061" }, { "newPass", newPwd }, { "oldPass", oldPwd } });
}

void KQServerInterface::userLogOut() {
    sendEncrypted(Json { { "code", "100071" } });
}

void KQServerInterface::userRegistration(const std::string& signIp, const std::string& signAddress) {
    if (noNetwork()) {
        return;
    }
    sendEncrypted(Json { { "code", "100081" }, { "signIp", signIp }, { "signAddress", signAddress } });
}

void KQServerInterface::userRegistrationHistory(const std::string& beginTime, const std::string& endTime) {
    sendEncrypted(Json { { "code", "100091" }, { "beginTime", beginTime }, { "endTime", endTime } });
}

// The filter travels as "status" here, whereas webHistoryOnlyOne() names its member "type". The
// page number and size are texts, passed on as given.
void KQServerInterface::webHistory(const std::string& curPage, const std::string& pageSize, const std::string& type) {
    if (noNetwork()) {
        return;
    }
    AppDelegate::shared()->setWebType(type);
    sendEncrypted(Json { { "code", "100101" }, { "curPage", curPage }, { "pageSize", pageSize }, { "status", type } });
}

void KQServerInterface::webHistoryOnlyOne(const std::string& msgId, const std::string& type) {
    sendEncrypted(Json { { "code", "100111" }, { "msgId", msgId }, { "type", type } });
}

void KQServerInterface::HongbaoMsgHistory(const std::string& curPage, const std::string& pageSize,
                                          const std::string& type) {
    if (noNetwork()) {
        return;
    }
    // Kept apart from webType, so loading one list does not overwrite the other's filter.
    AppDelegate::shared()->setHbType(type);
    sendEncrypted(Json { { "code", "100131" }, { "curPage", curPage }, { "pageSize", pageSize }, { "status", type } });
}

void KQServerInterface::HongbaoMsgHistoryOnlyOne(const std::string& msgId, const std::string& type) {
    if (noNetwork()) {
        return;
    }
    sendEncrypted(Json { { "code", "100141" }, { "msgId", msgId }, { "type", type } });
}

// False covers both a refusal for lack of network and a request the channel did not send. Only the
// first brings up the alert here, so a caller cannot tell them apart by the result.
bool KQServerInterface::reChangeFlow(const std::string& flowId) {
    if (noNetwork()) {
        return false;
    }
    return sendEncrypted(Json { { "code", "200011" }, { "flowId", flowId } });
}

bool KQServerInterface::presentFlow(const std::string& flowId, const std::string& receiver) {
    if (noNetwork()) {
        return false;
    }
    return sendEncrypted(Json { { "code", "200021" }, { "flowId", flowId }, { "receiver", receiver } });
}

void KQServerInterface::getFlowList() {
    sendEncrypted(Json { { "code", "200041" } });
}

// Unlike flowToLBin(), the opposite direction, this neither checks the network nor reports whether
// the request went out.
void KQServerInterface::lBintoFlow(const std::string& model, const std::string& num) {
    sendEncrypted(Json { { "code", "200061" }, { "model", model }, { "num", num } });
}

bool KQServerInterface::flowToLBin(const std::string& flowId) {
    if (noNetwork()) {
        return false;
    }
    return sendEncrypted(Json { { "code", "200071" }, { "flowId", flowId } });
}

void KQServerInterface::getLBinBalance() {
    sendEncrypted(Json { { "code", "200081" } });
}

void KQServerInterface::getSurplusList() {
    sendEncrypted(Json { { "code", "200091" } });
}

void KQServerInterface::getOperationHistoryList(const std::string& type, const std::string& begin,
                                                const std::string& end, const std::string& curPage,
                                                const std::string& pageSize) {
    if (noNetwork()) {
        return;
    }
    sendEncrypted(Json { { "code", "200101" },
                         { "type", type },
                         { "beginTime", begin },
                         { "endTime", end },
                         { "curPage", curPage },
                         { "pageSize", pageSize } });
}

void KQServerInterface::getLbinFlowNonList() {
    sendEncrypted(Json { { "code", "200111" } });
}

// The argument order differs from getOperationHistoryList(): type comes last here and first there.
// All five are strings, so the compiler will not notice a mix-up.
void KQServerInterface::uerLbinHistory(const std::string& beginTime, const std::string& endTime,
                                       const std::string& curPage, const std::string& pageSize,
                                       const std::string& type) {
    if (noNetwork()) {
        return;
    }
    sendEncrypted(Json { { "code", "200121" },
                         { "beginTime", beginTime },
                         { "endTime", endTime },
                         { "type", type },
                         { "curPage", curPage },
                         { "pageSize", pageSize } });
}

void KQServerInterface::queryAppVersion() {
    sendPlain(Json { { "code", "300011" }, { "type", "1" } });
}

void KQServerInterface::queryBannerImg() {
    sendEncrypted(Json { { "code", "300021" } });
}

void KQServerInterface::queryAdvertisementImg() {
    sendPlain(Json { { "code", "300031" } });
}

void KQServerInterface::queryActivity(const std::string& type, const std::string& ispCx, const std::string& curPage,
                                      const std::string& pageSize) {
    sendEncrypted(Json {
        { "code", "400011" }, { "type", type }, { "ispCx", ispCx }, { "curPage", curPage }, { "pageSize", pageSize } });
}

void KQServerInterface::queryDirectFlowInfo() {
    sendPlain(Json { { "code", "500011" } });
}

// Names the fixed number from the header, not that of the logged-in user.
void KQServerInterface::openCard() {
    sendPlain(Json { { "code", "500021" }, { "phone", kOpenCardPhone } });
}

// paramDic is the profile change that goes with the image. Without a store only a log line
// results, and neither the image nor the change is handed on.
void KQServerInterface::uploadHeadImg(const std::string& imagePath, const fnd::Json& paramDic) {
    if (auto transfer = AvatarTransfer::shared()) {
        transfer->uploadObjectAsync(imagePath, paramDic);
    } else {
        fnd::log("KQServerInterface: no avatar store; the avatar is not uploaded");
    }
}

void KQServerInterface::downHeadImg(const std::string& /*unused*/) {
    if (auto transfer = AvatarTransfer::shared()) {
        transfer->downloadObjectAsync();
    } else {
        fnd::log("KQServerInterface: no avatar store; the avatar is not downloaded");
    }
}

void KQServerInterface::showNetInfo() {
    // Hidden separately because showNoNetworkAlert() may return early, and the overlay must go
    // even when the alert is already up.
    LoadingOverlay::hide();
    showNoNetworkAlert();
}

void KQServerInterface::showNoNetworkAlert() {
    for (const auto& panel : ui::AlertPanel::shownPanels()) {
        // The match is on the message alone, so a shown panel with this text suppresses a second
        // one whatever its title.
        if (panel->alertMessage() == kNoNetworkMessage) {
            return;
        }
    }
    ui::AlertView::make("提示", kNoNetworkMessage, {}, "确定")->show();
}

// Always yields a URL, falling back to the defaults. With nothing stored, it also saves the
// defaults; the local map stays empty, so the fallback below serves this call.
std::string KQServerInterface::getIpPortInfo() {
    KQDataStorage::Info stored = KQDataStorage::readIpPortInfo();
    if (stored.empty()) {
        KQDataStorage::saveIpPortInfo({ { "ip", kDefaultServerAddress }, { "port", kDefaultServerPort } });
    }
    auto ip = stored.find("ip");
    auto port = stored.find("port");
    // Address and port count only as a pair: a stored port 8080 with an empty address gives the
    // default address and 9099, not a mix. Such a partial entry is left as it is in storage. The
    // end() tests come first, so a missing entry is not dereferenced.
    bool usable = ip != stored.end() && !ip->second.empty() && port != stored.end() && !port->second.empty();
    std::string address = usable ? ip->second : kDefaultServerAddress;
    std::string portText = usable ? port->second : kDefaultServerPort;
    return "http://" + address + ":" + portText + "/rezuvuDovirozuv/APP/";
}

// Applies the same pair rule as getIpPortInfo() but has no fallback and writes nothing, so callers
// must handle an empty result.
std::optional<std::string> KQServerInterface::getIpPortServerInfo() {
    KQDataStorage::Info stored = KQDataStorage::readIpPortInfo();
    auto ip = stored.find("ip");
    auto port = stored.find("port");
    if (ip == stored.end() || ip->second.empty() || port == stored.end() || port->second.empty()) {
        return std::nullopt;
    }
    return "http://" + ip->second + ":" + port->second + "/rezuvuDovirozuv/Upload";
}
