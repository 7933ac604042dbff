#include "core/LoadingOverlay.h"

namespace {

std::shared_ptr<LoadingOverlay>& sharedSlot() {
    static std::shared_ptr<LoadingOverlay> overlay;
    return overlay;
}

} // namespace

void LoadingOverlay::setShared(std::shared_ptr<LoadingOverlay> overlay) {
    sharedSlot() = std::move(overlay);
}

std::shared_ptr<LoadingOverlay> LoadingOverlay::shared() {
    return sharedSlot();
}

void LoadingOverlay::showConnecting() {
    if (auto overlay = shared()) {
        overlay->userImage("load_cont_icon");
        overlay->userText("正在连接服务器..");
        overlay->showView();
    }
}

void LoadingOverlay::hide() {
    if (auto overlay = shared()) {
        overlay->hideView();
    }
}
