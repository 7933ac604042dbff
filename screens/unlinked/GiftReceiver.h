#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace ui {
struct Contact;
class PeoplePickerControllerDelegate;
class ViewController;
} // namespace ui

// What the gift screens of this area share about the receiver: one number rule (the
// wallet's, so every gift screen takes the same numbers), the number taken from a picked
// contact, and opening the contact picker.
namespace unlinked {

// Whether the text, as it stands, is a number a gift may go to: a mainland mobile number
// by the carriers' prefix table. A blank anywhere refuses it.
bool isGiftReceiver(const std::string& text);

// The phone value the picked identifier names, without its dashes and blanks; empty when
// the contact has no value of that identifier.
std::string pickedReceiver(const ui::Contact& person, int64_t identifier);

// Presents the contact picker over the screen, animated, with the delegate.
void presentContacts(ui::ViewController& screen, std::weak_ptr<ui::PeoplePickerControllerDelegate> delegate);

class RequestInFlight;

// The answer to the gift screens' "is this the number?" alert: its first button sends the
// package to the number, one gift at a time (a second confirmation while the first is
// under way sends nothing); the other sends nothing.
void sendConfirmedGift(RequestInFlight& gift, int64_t buttonIndex, const std::string& code, const std::string& isp,
                       const std::string& number);

// A gift's success answer: when it answers this screen's own gift (another screen's is
// not this screen's success), tells the wallet screens and returns true.
bool takeGiftSuccess(RequestInFlight& gift);

} // namespace unlinked
