#pragma once

#include <memory>
#include <string>

// The shared loading overlay as the server road sees it: the screens' library provides
// the overlay (a picture and a line of text over the key window) and registers it here,
// so the transport can show and hide it without depending on the screens. Without a
// registered overlay, showing and hiding do nothing. Main thread only.
class LoadingOverlay {
public:
    virtual ~LoadingOverlay() = default;

    // Fills the picture from the GIF resource of that name.
    virtual void userImage(const std::string& name) = 0;
    virtual void userText(const std::string& text) = 0;
    virtual void showView() = 0;
    virtual void hideView() = 0;

    static void setShared(std::shared_ptr<LoadingOverlay> overlay);
    static std::shared_ptr<LoadingOverlay> shared();

    // The transport's one message: the picture "load_cont_icon" with "正在连接服务器..".
    static void showConnecting();
    static void hide();
};
