/*
 * Keeps the process's one registered avatar store; shared() gives null until setShared() supplies
 * one, and a later registration replaces it.
 */
#include "core/AvatarTransfer.h"

namespace {

std::shared_ptr<AvatarTransfer>& sharedTransferSlot() {
    static std::shared_ptr<AvatarTransfer> transfer;
    return transfer;
}

} // namespace

void AvatarTransfer::setShared(std::shared_ptr<AvatarTransfer> transfer) {
    sharedTransferSlot() = std::move(transfer);
}

std::shared_ptr<AvatarTransfer> AvatarTransfer::shared() {
    return sharedTransferSlot();
}
