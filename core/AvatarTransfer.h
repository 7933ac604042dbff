#pragma once

#include "platform/foundation/JsonFwd.h"

#include <memory>
#include <string>

// The avatar store as the server operations see it: the account screens' library
// provides it (over the object-storage client) and registers it here. Without one, an
// avatar upload or download is refused with a log line. Main thread only.
class AvatarTransfer {
public:
    virtual ~AvatarTransfer() = default;

    // Puts the image file into the object store, then sends the profile change "100041"
    // of `params` with its "headImg" set to the stored object's address. Returns at once.
    virtual void uploadObjectAsync(const std::string& imagePath, const fnd::Json& params) = 0;
    // Fetches the stored avatar into the documents directory. Returns at once.
    virtual void downloadObjectAsync() = 0;

    static void setShared(std::shared_ptr<AvatarTransfer> transfer);
    static std::shared_ptr<AvatarTransfer> shared();
};
