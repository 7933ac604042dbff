#pragma once

#include <string>

namespace ui {
class ViewController;
}

namespace wallet {

// The record button at the right of a wallet screen's bar (15 x 18, "give_detail_icon",
// spoken as `label`): each tap pushes a new screen of the record class.
void setButtonHistory(ui::ViewController& controller, const std::string& label, const std::string& className);
// Pushes a new screen of a class registered by name (another area's screen) onto the
// controller's stack, animated; nothing when the class is not registered.
void pushByName(ui::ViewController& controller, const std::string& className);

} // namespace wallet
