/*
 * Takes the answers of requests sent in clear and runs the follow-up transfers they call for, plus
 * the upload of the head picture. httpExpressFinished parses an answer and hands it to one step by
 * its code; a step may store values, post a notification or start another request. The store
 * lookup, advert download and upload each start from plainRequest, run asynchronously and end in
 * their own finish or fail handler. m_isMust and m_trackViewUrl carry the outcome of the version
 * answer and the lookup over to the click on the update alert. Advert files are written on a
 * background queue, with a process-wide count of the writes.
 */
#include "core/AppDelegate.h"
#include "core/KQAdvtImgViewController.h"
#include "core/KQDataStorage.h"
#include "core/KQHttpRequest.h"
#include "core/KQHttpRequestInternal.h"
#include "core/KQServerInterface.h"

#include "net/HcFormDataRequest.h"
#include "platform/device/Device.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/UrlEscape.h"
#include "platform/foundation/VersionCompare.h"
#include "platform/ui/Application.h"
#include "platform/ui/Image.h"

#include <atomic>

// The plain channel: four queries that travel without the envelope, before any login.
// Answers: "mc" other than "DELIVRD" changes nothing; otherwise by "code":
//   300010 version -> isMust, then the store lookup -> "更新提示" when the store is newer
//   300030 advert  -> download into Documents/"Advertisement.png", or remove it
//   500010 carrier settings -> stored; by operatorType the card request or the home's
//          "notification_login_success_get_direct"
//   500020 card    -> stored under "card"; "notification_login_success_get_direct"
//   100070         -> a new session key
//
// Versions compare component by component as numbers (2.1.0 is newer than 2.0.9).

using kqroad::memberOf;
using kqroad::post;
using kqroad::textOf;

namespace {

constexpr const char* kGetDirect = "notification_login_success_get_direct";

// Counts advert writes from the moment they are queued until saveHeadImg returns. It is atomic
// because the queue's thread lowers it while another may raise or read it.
std::atomic<int> g_advertWritesRunning { 0 };

std::string shortVersion() {
    return fnd::Bundle::main().shortVersion().value_or("");
}

// Needs a scheme and a non-empty host as well as text that parses, so a file address or a bare
// path is refused.
bool isWebAddress(const std::string& url) {
    auto parsed = HcURL::parse(url);
    return parsed && (parsed->scheme() == "http" || parsed->scheme() == "https") && parsed->host() &&
           !parsed->host()->empty();
}

// Gives null when the address does not parse, so each caller checks before use. The request comes
// back unstarted: the caller still has to set the delegate and both selectors.
std::shared_ptr<HcFormDataRequest> plainRequest(const std::string& url, const char* method) {
    auto parsed = HcURL::parse(url);
    if (!parsed) {
        return nullptr;
    }
    auto request = HcFormDataRequest::requestWithURL(std::move(parsed));
    request->setShouldAttemptPersistentConnection(false);
    request->setRequestMethod(method);
    return request;
}

} // namespace

void KQHttpRequest::httpExpressFinished(const HcRequestPtr& request) {
    auto reply = kqroad::parseObject(kqroad::responseText(*request));
    if (!reply) {
        fnd::logf("KQHttpRequest: plain answer to %s is no JSON object; ignored", kqroad::tagOf(*request).code.c_str());
        return;
    }
    // textOf gives nothing for a missing "mc", which also differs from "DELIVRD", so an answer
    // without a status stops here too.
    if (textOf(*reply, "mc") != "DELIVRD") {
        fnd::logf("KQHttpRequest: plain answer to %s: %s", kqroad::tagOf(*request).code.c_str(),
                  textOf(*reply, "ms").value_or("").c_str());
        return;
    }
    // textOf turns a number into text, so 300010 matches whether the server sends it as a number
    // or a string. A missing code becomes empty and matches no branch.
    std::string code = textOf(*reply, "code").value_or("");
    if (code == "300010") {
        versionStep(*reply);
    } else if (code == "300030") {
        advertStep(*reply);
    } else if (code == "500010") {
        directFlowStep(*reply);
    } else if (code == "500020") {
        // Stored before the post, so whoever reacts to the notification by reading "card" finds
        // the new value.
        KQDataStorage::saveInfo(textOf(*reply, "card"), "card");
        post(kGetDirect);
    } else if (code == "100070") {
        KQServerInterface::getDesSecretKey();
    }
}

void KQHttpRequest::httpExpressFailed(const HcRequestPtr& request) {
    // failureText begins with its own space, hence no space between the two placeholders.
    fnd::logf("KQHttpRequest: plain request %s%s", kqroad::tagOf(*request).code.c_str(),
              kqroad::failureText(*request).c_str());
    // What the server answered, if anything, is a body: detail only.
    if (std::string answer = kqroad::responseText(*request); !answer.empty()) {
        fnd::debugLogf("KQHttpRequest: the answer to plain request %s: %s", kqroad::tagOf(*request).code.c_str(),
                       answer.c_str());
    }
}

// ---- version and store lookup ----------------------------------------------------------

void KQHttpRequest::versionStep(const fnd::Json& reply) {
    // Overwritten by each version answer; a missing "ismust" counts as not forced. clickedButton
    // reads it much later, after the asynchronous lookup.
    m_isMust = textOf(reply, "ismust").value_or("");
    fnd::debugLogf("KQHttpRequest: isMust %s, %s", m_isMust.c_str(), textOf(reply, "ms").value_or("").c_str());
    if (m_isMust == "1") {
        // A forced update holds only while the server's version is newer than this one.
        std::string serverVersion = textOf(reply, "appv").value_or("");
        // With "ismust" 1 and this app at 2.1.0, a server version of 2.1.0 compares as 0 and lifts
        // the force; 2.2.0 compares above 0 and keeps it.
        if (fnd::compareVersions(serverVersion, shortVersion()) <= 0) {
            m_isMust = "0";
        }
    }
    // Runs whether or not the update is forced: the server's version decides only the force, while
    // the store's version decides if an alert appears at all.
    checkAppStore();
}

std::string KQHttpRequest::storeLookupURL() {
    std::string address = dev::storeLookupAddress().value_or("");
    if (address.empty()) {
        KQDataStorage::Info stored = KQDataStorage::readIpPortInfo();
        auto ip = stored.find("ip");
        auto port = stored.find("port");
        // Address and port are taken as a pair: if either is missing or empty, both defaults are
        // used, so a stored address is never joined to the default port.
        bool usable = ip != stored.end() && !ip->second.empty() && port != stored.end() && !port->second.empty();
        address = "http://" + (usable ? ip->second : KQServerInterface::kDefaultServerAddress) + ":" +
                  (usable ? port->second : KQServerInterface::kDefaultServerPort) + "/lookup";
    }
    // An address that already carries a query, such as one ending in "?a=1", gets "&id=" appended;
    // one without gets "?id=".
    return address + (address.find('?') == std::string::npos ? "?" : "&") + "id=" + kAppStoreId;
}

void KQHttpRequest::checkAppStore() {
    auto request = plainRequest(storeLookupURL(), "POST");
    if (!request) {
        fnd::logf("KQHttpRequest: the store lookup address %s is not usable", storeLookupURL().c_str());
        return;
    }
    request->setDelegate(shared_from_this());
    request->setDidFinishSelector(&KQHttpRequest::checkAppStoreFinished);
    request->setDidFailSelector(&KQHttpRequest::checkAppStoreFailed);
    request->startAsynchronous();
}

void KQHttpRequest::checkAppStoreFinished(const HcRequestPtr& request) {
    auto answer = kqroad::parseObject(kqroad::responseText(*request));
    // An unreadable answer leaves a null value here, which is no array, so the test below covers
    // bad JSON, a missing member and an empty list alike.
    fnd::Json results = answer ? memberOf(*answer, "results") : fnd::Json();
    if (!results.is_array() || results.empty()) {
        return;
    }
    const fnd::Json& first = results.front();
    std::string storeVersion = textOf(first, "version").value_or("");
    // Kept in a member because the page is opened only when the alert is clicked, long after this
    // answer is gone.
    m_trackViewUrl = textOf(first, "trackViewUrl").value_or("");
    fnd::debugLogf("KQHttpRequest: store version %s, this version %s, page %s", storeVersion.c_str(),
                   shortVersion().c_str(), m_trackViewUrl.c_str());
    if (!storeVersion.empty() && fnd::compareVersions(storeVersion, shortVersion()) > 0) {
        showUpdateAlert(fnd::stringFormat("发现新版本(%s),是否升级", storeVersion.c_str()));
    }
}

// A failed lookup shows nothing, even when m_isMust is "1": the force takes effect only through an
// alert already on screen.
void KQHttpRequest::checkAppStoreFailed(const HcRequestPtr&) {}

void KQHttpRequest::showUpdateAlert(const std::string& message) {
    auto alert = ui::AlertView::make("更新提示", message, weak_from_this(), "取消", { "更新" });
    // clickedButton acts only on alerts with this tag, so without it the click would be ignored.
    alert->setTag(kUpdateAlertTag);
    alert->show();
}

void KQHttpRequest::clickedButton(ui::AlertView& alert, int64_t buttonIndex) {
    if (alert.tag() != kUpdateAlertTag) {
        return;
    }
    // Index 1 is "更新"; for "取消" the test stops early and openURL is not called.
    if (buttonIndex == 1 && !ui::Application::shared().openURL(m_trackViewUrl)) {
        fnd::logf("KQHttpRequest: the store page %s cannot be opened", m_trackViewUrl.c_str());
    }
    // A forced update brings the alert back after either button. The new alert has the same tag,
    // so its click lands here again and the user cannot dismiss it for good.
    if (m_isMust == "1") {
        showUpdateAlert("请更新最新版本");
    }
}

// ---- advert --------------------------------------------------------------------------

void KQHttpRequest::advertStep(const fnd::Json& reply) {
    std::string image = textOf(reply, "img").value_or("");
    if (!image.empty()) {
        beginDownHeadImg(image);
        return;
    }
    const std::string path = KQAdvtImgViewController::advertImagePath();
    if (fnd::FileManager::fileExists(path) && !fnd::FileManager::removeItem(path)) {
        fnd::debugLog("删除成功");
    }
}

void KQHttpRequest::beginDownHeadImg(const std::string& url) {
    // The address comes from the server: only a web address is fetched, never a local
    // file or another scheme.
    if (!isWebAddress(url)) {
        fnd::logf("KQHttpRequest: advert address %s is not a web address; not fetched", url.c_str());
        return;
    }
    auto request = plainRequest(url, "GET");
    if (!request) {
        return;
    }
    request->setDelegate(shared_from_this());
    request->setDidFinishSelector(&KQHttpRequest::downImageFinished);
    request->setDidFailSelector(&KQHttpRequest::downImageFailed);
    request->startAsynchronous();
}

void KQHttpRequest::downImageFinished(const HcRequestPtr& request) {
    auto data = request->responseData();
    // Decoding doubles as the check of the download: an error page sent instead of a picture
    // yields no image, and the stored advert is left alone.
    auto image = data ? ui::Image::fromData(*data) : nullptr;
    if (!image) {
        fnd::log("KQHttpRequest: the advert is no image; the old one stays");
        return;
    }
    // Raised before queueing, not inside the task, so a write still waiting its turn is already
    // counted.
    ++g_advertWritesRunning;
    // The task holds the image but not this object, so the write does not depend on the object
    // still being there.
    fnd::DispatchQueue::global()->async([image] {
        saveHeadImg(image);
        --g_advertWritesRunning;
    });
}

void KQHttpRequest::downImageFailed(const HcRequestPtr&) {}

void KQHttpRequest::saveHeadImg(const std::shared_ptr<ui::Image>& image) {
    // Encoded anew as PNG whatever format was downloaded, since the target file is a PNG.
    auto png = image ? image->pngData() : std::nullopt;
    if (!png) {
        fnd::log("KQHttpRequest: the advert cannot be written as PNG; the old one stays");
        return;
    }
    fnd::Paths::documentsDirectory(); // made when missing (a first start may not have it yet)
    const std::string path = KQAdvtImgViewController::advertImagePath();
    // The new file replaces the old one in one step, so a launch meanwhile finds either.
    if (auto error = fnd::FileManager::writeAtomically(path, *png)) {
        fnd::logf("KQHttpRequest: the advert is not written: %s", error->localizedDescription.c_str());
    }
}

// Zero means no write is queued or running at that moment; a download still under way is not
// counted.
int KQHttpRequest::advertWritesRunning() {
    return g_advertWritesRunning.load();
}

// ---- carrier settings ------------------------------------------------------------------

void KQHttpRequest::directFlowStep(const fnd::Json& reply) {
    KQDataStorage::Info settings;
    for (const char* key : { "host1", "port1", "host3", "port3", "mdopDXKey", "mdopDXSecret", "mdopIsstart" }) {
        // A key missing from the answer stays out of the map, while one sent with an empty value
        // is stored as empty.
        if (auto value = textOf(reply, key)) {
            settings[key] = *value;
        }
    }
    // Saved before the switch, so the settings are in place for each operatorType, including those
    // that start nothing now.
    KQDataStorage::saveDirectFlowInfo(settings);
    switch (AppDelegate::shared()->operatorType()) {
    case 3: // China Telecom fetches its token without a card
        post(kGetDirect);
        break;
    case 1: // China Mobile and China Unicom need the card first
    case 2:
        // With a card already stored the notification goes out at once. Otherwise openCard asks
        // for one, and the 500020 answer posts the same notification.
        if (!KQDataStorage::readInfo("card").value_or("").empty()) {
            post(kGetDirect);
        } else {
            KQServerInterface::openCard();
        }
        break;
    default: // Wi-Fi or no network: no carrier to set up
        break;
    }
}

// ---- upload ----------------------------------------------------------------------------

void KQHttpRequest::beginUploadHeadImg(const std::string& filePath) {
    // Each way out ends in "head_UPLOAD_success" or "head_UPLOAD_fail", so a caller waiting on the
    // two gets an end even when no request could be built.
    auto base = KQServerInterface::getIpPortServerInfo();
    auto request = base ? plainRequest(fnd::escapeUrlString(*base), "POST") : nullptr;
    if (!request) {
        post("head_UPLOAD_fail");
        return;
    }
    // The server sees this fixed name and type whatever filePath is called; nothing here converts
    // the file, so the caller has to supply a PNG.
    request->addFile(filePath, std::string("headImg.png"), std::string("image/png"), "headImg");
    request->setDelegate(shared_from_this());
    request->setDidFinishSelector(&KQHttpRequest::uploadImageFinished);
    request->setDidFailSelector(&KQHttpRequest::uploadImageFailed);
    request->startAsynchronous();
}

void KQHttpRequest::uploadImageFinished(const HcRequestPtr& request) {
    std::string text = kqroad::responseText(*request);
    fnd::debugLogf("KQHttpRequest: upload answer %s", text.c_str());
    auto reply = kqroad::parseObject(text);
    if (reply && textOf(*reply, "mc") == "DELIVRD") {
        // An accepted upload without an "imageUrl" still counts as a success; the address stored
        // earlier under "headImg" then stays.
        if (auto url = textOf(*reply, "imageUrl"); url && !url->empty()) {
            KQDataStorage::saveInfo(*url, "headImg");
        }
        post("head_UPLOAD_success");
    } else {
        post("head_UPLOAD_fail");
    }
}

void KQHttpRequest::uploadImageFailed(const HcRequestPtr&) {
    post("head_UPLOAD_fail");
}
