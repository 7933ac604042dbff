#pragma once

#include "core/AvatarTransfer.h"

#include <memory>
#include <string>

class CsClient;
namespace ui {
class Image;
}

// Moves the user's avatar between the documents directory and the cloud object store.
// An upload puts the picked file under a name made from its content, stores the object's
// address as "headImg" and then sends the profile change that carries it; a download
// fetches the stored "headImg" object into <uname>.png. Each reports through one of four
// notifications, posted on the main thread.
class KQCloudHeadImg : public AvatarTransfer {
public:
    static std::shared_ptr<KQCloudHeadImg> defaultKQCloudHeadImg();

    // The session's storage settings as of the call (the login answer sets them).
    struct Settings {
        std::string accessKey;
        std::string secretKey;
        std::string endPoint;
        std::string buketName;
        std::string directory; // csheadImg + "/"
    };
    static Settings currentSettings();
    // "http://" + bucket + "." + the endpoint's host + "/".
    static std::string addressPrefix(const Settings& settings);

    void uploadObjectAsync(const std::string& imagePath, const fnd::Json& params) override;
    void downloadObjectAsync() override;
    // Writes the image as PNG to the current user's avatar file, atomically.
    static void saveHeadImg(const ui::Image& image);

private:
    // A client for the settings; a new one whenever they differ from the last one's.
    std::shared_ptr<CsClient> clientFor(const Settings& settings);

    std::shared_ptr<CsClient> m_client;
    std::string m_clientKey; // the settings m_client was made for
};
