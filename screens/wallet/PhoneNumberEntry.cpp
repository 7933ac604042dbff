/*
 * Builds the bar in which a receiver's number is entered and holds the steps applied to that
 * number. makeNumberEntry returns the bar together with its field and contact area, so the caller
 * can reach both without searching the subviews. regroupNumber sends an edited field's text and
 * caret through groupPhoneNumber and writes both results back, and pickedNumber prepares a
 * contact's phone value as text.
 */
#include "screens/wallet/PhoneNumberEntry.h"

#include "screens/wallet/WalletFormats.h"

#include "platform/ui/AddressBook.h"
#include "platform/ui/Button.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/TapGestureRecognizer.h"
#include "platform/ui/TextField.h"
#include "ui/widgets/Palette.h"

namespace wallet {

NumberEntry makeNumberEntry(const ui::Rect& frame, std::function<void()> openContacts) {
    NumberEntry entry;
    entry.bar = ui::View::make(frame);
    entry.bar->setBackgroundColor(ui::Color::whiteColor());
    entry.bar->layer().setBorderColor(colorFromHexString("#E1E1E1"));
    entry.bar->layer().setBorderWidth(1);

    auto icon = ui::ImageView::make(ui::Rect { 15, 11, 12, 22 });
    icon->setImage(ui::Image::named("give_phone_icon"));
    entry.bar->addSubview(icon);
    auto divider = ui::View::make({ 40, 7, 0.5, 30 });
    divider->setBackgroundColor(ui::Color::gray());
    divider->setAlpha(0.5);
    entry.bar->addSubview(divider);

    entry.field = ui::TextField::make({ 48, 2, frame.width() - 80, 40 });
    entry.field->setBackgroundColor(ui::Color::whiteColor());
    entry.field->setFont(ui::Font::systemFont(16));
    entry.field->setPlaceholder("输入对方手机号码");
    entry.field->setKeyboardType(ui::KeyboardType::NumberPad);
    entry.bar->addSubview(entry.field);

    // Added after the field because the two overlap by 12 points: in a bar 320 wide the field
    // spans 48 to 288 and this area 276 to 320.
    entry.contactArea = ui::View::make({ frame.width() - 44, 0, 44, 44 });
    entry.contactArea->setAccessibilityLabel("通讯录");
    auto friends = ui::ImageView::make(ui::Rect { 10, 9.5, 26, 26 });
    friends->setImage(ui::Image::named("give_friends"));
    entry.contactArea->addSubview(friends);
    auto tap = ui::TapGestureRecognizer::make();
    tap->addTarget([openContacts = std::move(openContacts)](ui::GestureRecognizer&) {
        // Calling an empty std::function throws, so a bar made without a handler ignores the tap.
        if (openContacts) {
            openContacts();
        }
    });
    entry.contactArea->addGestureRecognizer(tap);
    entry.bar->addSubview(entry.contactArea);
    return entry;
}

void regroupNumber(ui::TextField& field, const std::string& previousText) {
    GroupedNumber grouped = groupPhoneNumber(field.text(), field.selectedRange().location, previousText);
    field.setText(grouped.text);
    // The caret is set after the text because its offset counts characters of the grouped text,
    // not of the text the user edited.
    field.setSelectedRange({ grouped.caret, 0 });
}

std::string pickedNumber(const ui::Contact& person, int64_t identifier) {
    const ui::ContactValue* phone = person.phoneWithIdentifier(identifier);
    if (!phone) {
        return {};
    }
    std::string number = phone->value;
    // "138-0013-8000" becomes "138 0013 8000", the same shape that groupPhoneNumber gives typed
    // digits.
    for (char& c : number) {
        if (c == '-') {
            c = ' ';
        }
    }
    return number;
}

void setGiftButtonEnabled(ui::Button& button, bool enabled) {
    button.setBackgroundColor(colorFromHexString(enabled ? "#ff5100" : "#b3b3b3"));
    button.setEnabled(enabled);
}

} // namespace wallet
