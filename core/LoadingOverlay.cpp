/*
 * Keeps the registered overlay in one slot and drives it through the LoadingOverlay interface, so
 * showConnecting and hide work the same for whichever overlay is registered.
 */
#include "core/LoadingOverlay.h"

#include "core/KQobjectProgress.h"

#include "platform/foundation/Bundle.h"
#include "platform/ui/Image.h"

namespace {

// A function-local static is built on first use, so the slot is ready however early an overlay
// registers.
std::shared_ptr<LoadingOverlay>& sharedOverlaySlot() {
    static std::shared_ptr<LoadingOverlay> overlay;
    return overlay;
}

} // namespace

void LoadingOverlay::setShared(std::shared_ptr<LoadingOverlay> overlay) {
    sharedOverlaySlot() = std::move(overlay);
}

std::shared_ptr<LoadingOverlay> LoadingOverlay::shared() {
    if (!sharedOverlaySlot()) {
        KQobjectProgress::shareManager(); // registers itself
    }
    return sharedOverlaySlot();
}

void LoadingOverlay::showConnecting() {
    if (auto overlay = shared()) {
        // Picture and text go in before the box is shown, so it does not appear with an earlier
        // wait's contents.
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

std::optional<fnd::Data> LoadingOverlay::gifResource(const std::string& name) {
    auto path = fnd::Bundle::main().pathForResource(name + ".gif");
    if (!path) {
        return std::nullopt;
    }
    return ui::Image::readFile(*path);
}
