#pragma once

#include "platform/foundation/Data.h"

#include <memory>
#include <optional>
#include <string>

// The shared loading overlay as the server road sees it: a picture and a line of text over
// the key window. The application's one overlay (KQobjectProgress) is made the first time
// anything shows or hides it, so the transport needs nobody to set it up; another
// overlay may be registered in its place. Main thread only.
class LoadingOverlay {
public:
    virtual ~LoadingOverlay() = default;

    // Fills the picture from the GIF resource of that name.
    virtual void userImage(const std::string& name) = 0;
    virtual void userText(const std::string& text) = 0;
    virtual void showView() = 0;
    virtual void hideView() = 0;

    static void setShared(std::shared_ptr<LoadingOverlay> overlay);
    // The registered overlay; KQobjectProgress's shared one when none is.
    static std::shared_ptr<LoadingOverlay> shared();

    // The transport's one message: the picture "load_cont_icon" with "正在连接服务器..".
    static void showConnecting();
    static void hide();

    // The bundle's "<name>.gif", or nothing when there is none or it cannot be read.
    static std::optional<fnd::Data> gifResource(const std::string& name);
};
