#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"

namespace ui {

// Whether the application may read the contacts (the platform's numbering).
enum class AddressBookAuthorization { NotDetermined = 0, Restricted = 1, Denied = 2, Authorized = 3 };

// A property of a contact that a picker can hand back.
enum class ContactProperty { FirstName, LastName, Birthday, Phone };

// One value of a multi-valued property: its identifier (stable for the contact), label
// ("mobile", "home", "work", "main", "iPhone", "other" or the file's own) and the value
// as written.
struct ContactValue {
    int64_t identifier { 0 };
    std::string label;
    std::string value;
};

struct Contact {
    int64_t recordId { 0 };
    std::string firstName;
    std::string lastName;
    std::string birthday;             // as the file writes it ("1990-01-02"); empty when unknown
    std::vector<ContactValue> phones; // in the file's order; identifiers 0, 1, 2...

    // Chinese names family name first without a blank ("张三"), Latin ones given name
    // first ("John Smith"); whichever part exists when one is missing.
    std::string displayName() const;
    // The phone value with that identifier, or null.
    const ContactValue* phoneWithIdentifier(int64_t identifier) const;
};

// The phone's contacts, from files under FLOWWALLET_HOME, and the user's permission to
// read them.
//
// Design notes:
//  1. Contacts come from contacts.vcf (vCard 2.1 to 4.0: N, FN, TEL with its TYPE,
//     BDAY; folded lines, escapes and quoted-printable values are read) and then from
//     contacts.json (an array, or an object with "contacts", of objects with
//     "firstName", "lastName", "birthday" and "phones", each phone a text or an object
//     with "label" and "value"). Record ids count from 1 in that order. A file that
//     cannot be read adds nothing and leaves a log line.
//  2. The permission lives in addressbook.json: "status" ("notDetermined",
//     "restricted", "denied" or "authorized"; not determined when absent) and "answer"
//     ("grant" or "deny"; grant when absent), the user's answer to the next request.
//     A request while not determined takes the answer, stores the resulting status in
//     the file (the platform remembers it) and reports it on the main loop's next turn;
//     in any other status it reports the status as it is.
//  3. contacts() answers only while authorised, as the platform's contact store does;
//     the people picker runs apart from the application and reads every contact.
class AddressBook {
public:
    static AddressBookAuthorization authorizationStatus();
    static void requestAccess(std::function<void(bool granted, std::optional<fnd::Error> error)> completion);
    // The contacts when authorised; empty otherwise.
    static std::vector<Contact> contacts();
    // Every contact, whatever the permission (the people picker).
    static std::vector<Contact> loadAllContacts();

    // For tests and the driver: the stored status, and the answer to the next request.
    static void setAuthorizationStatus(AddressBookAuthorization status);
    static void setAccessAnswer(bool grant);

    static std::string settingsPath();
    static std::string vCardPath();
    static std::string jsonPath();

    // Parses vCard text (design note 1); record ids start at firstRecordId.
    static std::vector<Contact> parseVCards(const std::string& text, int64_t firstRecordId = 1);
};

inline constexpr const char* kAddressBookErrorDomain = "ui.AddressBook";
enum class AddressBookError { AccessDenied = 1 };

} // namespace ui
