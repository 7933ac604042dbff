#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/ui/AddressBook.h"
#include "platform/ui/NavigationController.h"

namespace ui {

class PeoplePickerController;

class PeoplePickerControllerDelegate {
public:
    virtual ~PeoplePickerControllerDelegate() = default;
    // The user chose one value of a contact: the property and the value's identifier.
    virtual void didSelectPerson(PeoplePickerController& picker, const Contact& person, ContactProperty property,
                                 int64_t identifier) {
        (void)picker, (void)person, (void)property, (void)identifier;
    }
    virtual void didCancel(PeoplePickerController& picker) { (void)picker; }
};

// The stand-in for the platform's contact picker, a real screen of the toolkit presented
// like any controller: a list of every contact (AddressBook::loadAllContacts; the picker
// needs no permission, as on the platform), a tap on one opens its phone values, and a
// tap on a value hands it to the delegate.
//
// After didSelectPerson the picker dismisses itself unless the delegate already did;
// "取消" dismisses it and then tells didCancel.
class PeoplePickerController : public NavigationController {
public:
    static std::shared_ptr<PeoplePickerController> make();
    PeoplePickerController();

    const std::weak_ptr<PeoplePickerControllerDelegate>& peoplePickerDelegate() const { return m_delegate; }
    void setPeoplePickerDelegate(std::weak_ptr<PeoplePickerControllerDelegate> delegate) {
        m_delegate = std::move(delegate);
    }

    // The contacts shown, in the list's order.
    const std::vector<Contact>& contacts() const { return m_contacts; }

    // What a user's taps do, for the screens and the driver; each answers whether it
    // could act. Opening a contact shows its values; choosing a phone value picks it.
    bool openContact(size_t index, bool animated = true);
    bool choosePhone(size_t contactIndex, int64_t identifier);
    bool cancel();
    // The rows a user taps, scrolled into view: a contact's row on the list, a phone
    // value's row (by position) on the contact's screen. Null when not shown.
    View* rowForContact(size_t index) const;
    View* rowForPhone(size_t position) const;

    void viewDidLoad() override;

private:
    std::weak_ptr<PeoplePickerControllerDelegate> m_delegate;
    std::vector<Contact> m_contacts;
};

} // namespace ui
