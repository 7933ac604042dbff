// Design notes: the avatar transfer.
//
// 1. The storage settings are those of the session at each transfer: a login with another
//    account, or a first use before any login, never leaves a transfer on stale or missing
//    settings for good. The client is rebuilt only when they change.
// 2. The storage client finishes on its own threads; every notification, the "headImg"
//    write and the profile change run on the main thread, where the screens and the
//    server road live.
// 3. No key, secret or token is written to the log.

#include "screens/account/KQCloudHeadImg.h"

#include "core/AppDelegate.h"
#include "core/KQDataStorage.h"
#include "core/KQHttpRequest.h"
#include "core/MD5Encryption.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Image.h"
#include "screens/account/KQProfileViewController.h"
#include "storage/CsClient.h"
#include "storage/CsCredential.h"
#include "storage/CsTask.h"

#include <nlohmann/json.hpp>

namespace {

void postOnMain(const std::string& name) {
    fnd::DispatchQueue::main()->async([name] { fnd::NotificationCenter::defaultCenter().post(name); });
}

std::string removeAll(std::string text, const std::string& part) {
    if (part.empty()) {
        return text;
    }
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at)) {
        text.erase(at, part.size());
    }
    return text;
}

// A failed write is ignored: the tab keeps the avatar it shows.
void writePng(const ui::Image& image, const std::string& path) {
    if (auto png = image.pngData()) {
        fnd::FileManager::createDirectory(KQProfileViewController::downHeadImgPath());
        fnd::FileManager::writeAtomically(path, *png);
    }
}

CsProgressBlock logProgress() {
    return [](int64_t now, int64_t sent, int64_t expected) {
        fnd::debugLogf("%lld, %lld, %lld", static_cast<long long>(now), static_cast<long long>(sent),
                       static_cast<long long>(expected));
    };
}

} // namespace

std::shared_ptr<KQCloudHeadImg> KQCloudHeadImg::defaultKQCloudHeadImg() {
    // Never destroyed: its client's sessions need the dispatch queues, which static
    // destruction at exit may already have taken down.
    static auto* shared = new std::shared_ptr<KQCloudHeadImg>(std::make_shared<KQCloudHeadImg>());
    return *shared;
}

KQCloudHeadImg::Settings KQCloudHeadImg::currentSettings() {
    auto session = AppDelegate::shared();
    return { session->csKey(), session->csSecretKey(), session->csEndPoint(), session->csBucketName(),
             session->csheadImg() + "/" };
}

std::string KQCloudHeadImg::addressPrefix(const Settings& settings) {
    return "http://" + settings.buketName + "." + removeAll(settings.endPoint, "http://") + "/";
}

namespace {

// The object's key in a stored avatar address, "http://" + bucket + "." + endpoint + "/" +
// key. One stored under another endpoint (the local store, whose port changes from run to
// run) names the same key: its path.
std::string objectKeyOf(const std::string& address, const std::string& prefix) {
    if (address.rfind(prefix, 0) != 0) {
        if (const size_t scheme = address.find("://"); scheme != std::string::npos) {
            if (const size_t path = address.find('/', scheme + 3); path != std::string::npos) {
                return address.substr(path + 1);
            }
        }
    }
    return removeAll(address, prefix);
}

} // namespace

std::shared_ptr<CsClient> KQCloudHeadImg::clientFor(const Settings& settings) {
    const std::string key = settings.endPoint + '\n' + settings.accessKey + '\n' + settings.secretKey;
    if (m_client && key == m_clientKey) {
        return m_client;
    }
    const std::string accessKey = settings.accessKey;
    const std::string secretKey = settings.secretKey;
    auto provider = std::make_shared<CsFederationCredentialProvider>([accessKey, secretKey] {
        auto token = std::make_shared<CsFederationToken>();
        token->setTAccessKey(accessKey);
        token->setTSecretKey(secretKey);
        token->setTToken(std::string());
        token->setExpirationTimeInGMTFormat(std::string());
        fnd::debugLogf("get token: %s", token->description().c_str());
        return token;
    });
    auto configuration = std::make_shared<CsClientConfiguration>();
    configuration->setMaxRetryCount(2);
    configuration->setTimeoutIntervalForRequest(30);
    configuration->setTimeoutIntervalForResource(86400);
    m_client = std::make_shared<CsClient>(settings.endPoint, provider, configuration);
    m_clientKey = key;
    return m_client;
}

void KQCloudHeadImg::uploadObjectAsync(const std::string& imagePath, const fnd::Json& params) {
    const Settings settings = currentSettings();
    if (settings.buketName.empty()) {
        fnd::log("KQCloudHeadImg: no storage settings; the avatar is not uploaded");
        return;
    }
    const std::string objectKey = settings.directory + MD5Encryption::fileMD5(imagePath) + ".png";
    auto request = std::make_shared<CsPutObjectRequest>();
    request->setBucketName(settings.buketName);
    request->setObjectKey(objectKey);
    request->setUploadingFileURL(imagePath);
    request->setUploadProgress(logProgress());
    request->setContentType(std::string());
    request->setContentMd5(std::string());
    request->setContentEncoding(std::string());
    request->setContentDisposition(std::string());
    const std::string address = addressPrefix(settings) + objectKey;
    clientFor(settings)->putObject(request)->continueWithBlock(
        [objectKey, address, params](const CsTaskPtr& task) -> std::any {
            fnd::debugLogf("objectKey: %s", objectKey.c_str());
            const bool failed = task->error().has_value();
            if (failed) {
                fnd::logf("upload object failed, error: %s", task->error()->debugDescription().c_str());
            }
            fnd::DispatchQueue::main()->async([failed, address, params] {
                auto& center = fnd::NotificationCenter::defaultCenter();
                if (failed) {
                    center.post("head_UPLOAD_fail");
                    return;
                }
                fnd::debugLog("upload object success!");
                center.post("head_UPLOAD_success");
                KQDataStorage::saveInfo(address, "headImg");
                fnd::debugLogf("headImg: %s", address.c_str());
                fnd::Json change = params;
                change["headImg"] = address;
                KQHttpRequest::defaultKQHttpRequest()->beginHttpRequest(KQHttpRequest::toJsonString(change), "100041");
            });
            return {};
        });
}

void KQCloudHeadImg::downloadObjectAsync() {
    const Settings settings = currentSettings();
    if (settings.buketName.empty()) {
        return;
    }
    const std::string stored = KQDataStorage::readInfo("headImg").value_or("");
    if (stored.empty()) {
        return;
    }
    auto request = std::make_shared<CsGetObjectRequest>();
    request->setBucketName(settings.buketName);
    request->setObjectKey(objectKeyOf(stored, addressPrefix(settings)));
    request->setDownloadProgress(logProgress());
    // The file is named after the user of the request's time, not of the answer's.
    const std::string target =
        KQProfileViewController::downHeadImgPath() + KQDataStorage::readInfo("uname").value_or("") + ".png";
    clientFor(settings)->getObject(request)->continueWithBlock([target](const CsTaskPtr& task) -> std::any {
        if (task->error()) {
            fnd::logf("download object failed, error: %s", task->error()->debugDescription().c_str());
            return {};
        }
        fnd::debugLog("download object success!");
        std::shared_ptr<ui::Image> image;
        const std::any result = task->result();
        if (const auto* base = std::any_cast<std::shared_ptr<CsResult>>(&result)) {
            auto got = std::dynamic_pointer_cast<CsGetObjectResult>(*base);
            if (got && got->downloadedData()) {
                image = ui::Image::fromData(*got->downloadedData());
            }
        }
        if (!image) {
            postOnMain("head_down_fail");
            return {};
        }
        fnd::DispatchQueue::global()->async([image, target] {
            writePng(*image, target);
            postOnMain("head_down_success");
        });
        return {};
    });
}

void KQCloudHeadImg::saveHeadImg(const ui::Image& image) {
    writePng(image,
             KQProfileViewController::downHeadImgPath() + KQDataStorage::readInfo("uname").value_or("") + ".png");
}
