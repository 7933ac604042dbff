#include "core/AvatarTransfer.h"

namespace {

std::shared_ptr<AvatarTransfer>& sharedSlot() {
    static std::shared_ptr<AvatarTransfer> transfer;
    return transfer;
}

} // namespace

void AvatarTransfer::setShared(std::shared_ptr<AvatarTransfer> transfer) {
    sharedSlot() = std::move(transfer);
}

std::shared_ptr<AvatarTransfer> AvatarTransfer::shared() {
    return sharedSlot();
}
