/*
 * Applies the wallet's number rules for the gift screens and follows one gift from confirmation to
 * answer: sendConfirmedGift records it in the caller's RequestInFlight and sends it, and
 * takeGiftSuccess later checks the answer against that same object.
 */
#include "screens/unlinked/GiftReceiver.h"

#include "screens/unlinked/UnlinkedCommon.h"

#include "screens/wallet/PhoneNumberEntry.h"
#include "screens/wallet/WalletFormats.h"

#include "core/KQServerInterface.h"
#include "platform/foundation/Log.h"
#include "platform/ui/PeoplePickerController.h"

namespace unlinked {

bool isGiftReceiver(const std::string& text) {
    return wallet::isReceiverNumber(text);
}

std::string pickedReceiver(const ui::Contact& person, int64_t identifier) {
    // The wallet's reading turns dashes into blanks; the field here takes the digits alone.
    return wallet::withoutBlanks(wallet::pickedNumber(person, identifier));
}

void presentContacts(ui::ViewController& screen, std::weak_ptr<ui::PeoplePickerControllerDelegate> delegate) {
    auto picker = ui::PeoplePickerController::make();
    picker->setPeoplePickerDelegate(std::move(delegate));
    screen.presentViewController(picker, true);
}

void sendConfirmedGift(RequestInFlight& gift, int64_t buttonIndex, const std::string& code, const std::string& isp,
                       const std::string& number) {
    // Index 1 is the declining button; any other index goes on to the checks below.
    if (buttonIndex == 1) {
        fnd::debugLogf("gift: the receiver was not confirmed");
        return;
    }
    if (code.empty() || !gift.canSend()) {
        return;
    }
    // Recorded before the request goes out, so that the answer finds its gift under way.
    gift.sent(code, isp);
    KQServerInterface::presentFlow(code, number);
}

bool takeGiftSuccess(RequestInFlight& gift) {
    // The names below are posted only for an answer to this gift.
    if (!gift.takeAnswer()) {
        return false;
    }
    postName("presentOk");
    postName("notification_flow_changed");
    return true;
}

} // namespace unlinked
