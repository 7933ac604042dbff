#include "screens/unlinked/GiftReceiver.h"

#include "screens/wallet/PhoneNumberEntry.h"
#include "screens/wallet/WalletFormats.h"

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

} // namespace unlinked
