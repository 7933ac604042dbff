#pragma once

#include <functional>
#include <memory>
#include <string>

namespace ui {
class Button;
struct Contact;
struct Rect;
class TextField;
class View;
} // namespace ui

// The receiver's number entry of the gift screen and of the gift-on overlay: a white bar
// with a phone icon, a divider, the number field and, at its right end, the contact
// button; and the rules both apply to it.
namespace wallet {

struct NumberEntry {
    std::shared_ptr<ui::View> bar;
    std::shared_ptr<ui::TextField> field;
    std::shared_ptr<ui::View> contactArea; // a 44 x 44 tap area with the contact picture
};

// The bar at `frame`; a single tap on the contact area calls `openContacts`.
NumberEntry makeNumberEntry(const ui::Rect& frame, std::function<void()> openContacts);
// Groups the field's text after an edit (3-4-4) and puts the caret where a typist
// expects it; `previousText` is the text before the edit.
void regroupNumber(ui::TextField& field, const std::string& previousText);
// The phone value the user picked (by its identifier), with its dashes made blanks;
// empty when the contact has no such value.
std::string pickedNumber(const ui::Contact& person, int64_t identifier);
// The confirm button's two looks: "#ff5100" and taking taps, or "#b3b3b3" and not.
void setGiftButtonEnabled(ui::Button& button, bool enabled);

} // namespace wallet
