#include "platform/ui/AddressBook.h"

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/RunLoop.h"

#include <algorithm>
#include <cctype>
#include <sstream>

namespace ui {

namespace {

struct AccessSettings {
    AddressBookAuthorization status { AddressBookAuthorization::NotDetermined };
    bool grant { true };
};

const char* statusName(AddressBookAuthorization status) {
    switch (status) {
    case AddressBookAuthorization::NotDetermined:
        return "notDetermined";
    case AddressBookAuthorization::Restricted:
        return "restricted";
    case AddressBookAuthorization::Denied:
        return "denied";
    case AddressBookAuthorization::Authorized:
        return "authorized";
    }
    return "notDetermined";
}

AccessSettings readSettings() {
    AccessSettings settings;
    const std::string path = AddressBook::settingsPath();
    if (!fnd::FileManager::fileExists(path)) {
        return settings;
    }
    auto text = fnd::FileManager::readTextFile(path);
    auto parsed = text ? fnd::parseJson(*text) : fnd::Result<fnd::Json>(*text.error());
    if (!parsed || !parsed->is_object()) {
        fnd::logf("AddressBook: %s is not a JSON object; using the defaults", path.c_str());
        return settings;
    }
    const fnd::Json& json = *parsed;
    if (auto it = json.find("status"); it != json.end() && it->is_string()) {
        const std::string s = it->get<std::string>();
        for (auto status : { AddressBookAuthorization::NotDetermined, AddressBookAuthorization::Restricted,
                             AddressBookAuthorization::Denied, AddressBookAuthorization::Authorized }) {
            if (s == statusName(status)) {
                settings.status = status;
            }
        }
    }
    if (auto it = json.find("answer"); it != json.end() && it->is_string()) {
        settings.grant = it->get<std::string>() != "deny";
    }
    return settings;
}

void writeSettings(const AccessSettings& settings) {
    fnd::Json json = { { "status", statusName(settings.status) }, { "answer", settings.grant ? "grant" : "deny" } };
    if (auto error = fnd::FileManager::writeAtomically(AddressBook::settingsPath(), fnd::jsonString(json))) {
        fnd::logf("AddressBook: cannot store the permission: %s", error->localizedDescription.c_str());
    }
}

std::string upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

std::string unescapeValue(const std::string& value) {
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            char next = value[++i];
            out += (next == 'n' || next == 'N') ? '\n' : next;
        } else {
            out += value[i];
        }
    }
    return out;
}

std::string decodeQuotedPrintable(const std::string& value) {
    auto hex = [&](size_t at) { return at < value.size() && std::isxdigit(static_cast<unsigned char>(value[at])); };
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '=' && hex(i + 1) && hex(i + 2)) {
            out += static_cast<char>(std::stoi(value.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += value[i];
        }
    }
    return out;
}

// Splits on `separator` outside backslash escapes.
std::vector<std::string> splitEscaped(const std::string& text, char separator) {
    std::vector<std::string> parts(1);
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            parts.back() += text[i];
            parts.back() += text[++i];
        } else if (text[i] == separator) {
            parts.emplace_back();
        } else {
            parts.back() += text[i];
        }
    }
    return parts;
}

std::string phoneLabel(const std::vector<std::string>& params) {
    for (const auto& raw : params) {
        std::string p = upper(raw);
        if (auto eq = p.find('='); eq != std::string::npos) {
            p = p.substr(eq + 1);
        }
        std::stringstream types(p);
        std::string type;
        while (std::getline(types, type, ',')) {
            type.erase(std::remove(type.begin(), type.end(), '"'), type.end());
            if (type == "CELL") {
                return "mobile";
            }
            if (type == "IPHONE") {
                return "iPhone";
            }
            if (type == "HOME" || type == "WORK" || type == "MAIN") {
                std::string lower = type;
                std::transform(lower.begin(), lower.end(), lower.begin(),
                               [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
                return lower;
            }
        }
    }
    return "other";
}

void addPhone(Contact& contact, std::string label, std::string value) {
    ContactValue v;
    v.identifier = static_cast<int64_t>(contact.phones.size());
    v.label = std::move(label);
    v.value = std::move(value);
    contact.phones.push_back(std::move(v));
}

// Takes the texts out of the tree rather than copying them: the tree of a large file is
// several times its size, and the list should not be a second copy beside it.
std::vector<Contact> parseJsonContacts(fnd::Json& json, int64_t firstRecordId) {
    std::vector<Contact> out;
    fnd::Json* list = &json;
    if (json.is_object()) {
        auto it = json.find("contacts");
        if (it == json.end()) {
            return out;
        }
        list = &*it;
    }
    if (!list->is_array()) {
        return out;
    }
    auto text = [](fnd::Json& o, const char* key) {
        auto it = o.find(key);
        return it != o.end() && it->is_string() ? std::move(it->get_ref<std::string&>()) : std::string {};
    };
    for (auto& entry : *list) {
        if (!entry.is_object()) {
            continue;
        }
        Contact c;
        c.recordId = firstRecordId + static_cast<int64_t>(out.size());
        c.firstName = text(entry, "firstName");
        c.lastName = text(entry, "lastName");
        c.birthday = text(entry, "birthday");
        if (auto phones = entry.find("phones"); phones != entry.end() && phones->is_array()) {
            for (auto& p : *phones) {
                if (p.is_string()) {
                    addPhone(c, "mobile", std::move(p.get_ref<std::string&>()));
                } else if (p.is_object()) {
                    std::string label = text(p, "label");
                    addPhone(c, label.empty() ? "mobile" : label, text(p, "value"));
                }
            }
        }
        out.push_back(std::move(c));
    }
    return out;
}

} // namespace

std::string Contact::displayName() const {
    if (lastName.empty()) {
        return firstName;
    }
    if (firstName.empty()) {
        return lastName;
    }
    auto ascii = [](const std::string& s) {
        return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    };
    return ascii(firstName) && ascii(lastName) ? firstName + " " + lastName : lastName + firstName;
}

const ContactValue* Contact::phoneWithIdentifier(int64_t identifier) const {
    for (const auto& p : phones) {
        if (p.identifier == identifier) {
            return &p;
        }
    }
    return nullptr;
}

std::string AddressBook::settingsPath() {
    return fnd::Paths::homeDirectory() + "/addressbook.json";
}

std::string AddressBook::vCardPath() {
    return fnd::Paths::homeDirectory() + "/contacts.vcf";
}

std::string AddressBook::jsonPath() {
    return fnd::Paths::homeDirectory() + "/contacts.json";
}

AddressBookAuthorization AddressBook::authorizationStatus() {
    return readSettings().status;
}

void AddressBook::setAuthorizationStatus(AddressBookAuthorization status) {
    AccessSettings settings = readSettings();
    settings.status = status;
    writeSettings(settings);
}

void AddressBook::setAccessAnswer(bool grant) {
    AccessSettings settings = readSettings();
    settings.grant = grant;
    writeSettings(settings);
}

void AddressBook::requestAccess(std::function<void(bool, std::optional<fnd::Error>)> completion) {
    AccessSettings settings = readSettings();
    if (settings.status == AddressBookAuthorization::NotDetermined) {
        settings.status = settings.grant ? AddressBookAuthorization::Authorized : AddressBookAuthorization::Denied;
        writeSettings(settings);
    }
    const bool granted = settings.status == AddressBookAuthorization::Authorized;
    if (!completion) {
        return;
    }
    fnd::RunLoop::main().post([completion = std::move(completion), granted] {
        std::optional<fnd::Error> error;
        if (!granted) {
            error = fnd::Error::make(kAddressBookErrorDomain, static_cast<int>(AddressBookError::AccessDenied),
                                     "The user has not allowed access to the contacts");
        }
        completion(granted, error);
    });
}

std::vector<Contact> AddressBook::contacts() {
    if (authorizationStatus() != AddressBookAuthorization::Authorized) {
        return {};
    }
    return loadAllContacts();
}

std::vector<Contact> AddressBook::loadAllContacts() {
    std::vector<Contact> out;
    if (fnd::FileManager::fileExists(vCardPath())) {
        auto text = fnd::FileManager::readTextFile(vCardPath());
        if (text) {
            out = parseVCards(*text, 1);
        } else {
            fnd::logf("AddressBook: cannot read %s", vCardPath().c_str());
        }
    }
    if (fnd::FileManager::fileExists(jsonPath())) {
        std::vector<Contact> more;
        bool read = false;
        {
            // The text goes before the list is made, and the tree before the lists are
            // joined, so at most the tree and the list live side by side.
            std::optional<fnd::Json> tree;
            if (auto text = fnd::FileManager::readTextFile(jsonPath())) {
                if (auto parsed = fnd::parseJson(*text)) {
                    tree = std::move(*parsed);
                }
            }
            if (tree) {
                read = true;
                more = parseJsonContacts(*tree, static_cast<int64_t>(out.size()) + 1);
            }
        }
        if (read) {
            out.insert(out.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
        } else {
            fnd::logf("AddressBook: cannot read %s", jsonPath().c_str());
        }
    }
    return out;
}

std::vector<Contact> AddressBook::parseVCards(const std::string& text, int64_t firstRecordId) {
    // Unfold: a line starting with a space or tab continues the one before; a
    // quoted-printable line ending in "=" continues on the next. Whether a line is
    // quoted-printable is read once from its parameters (the text before its first ":"),
    // not again from the whole line at every fold: a folded value of a megabyte would
    // otherwise be read a hundred thousand times.
    std::vector<std::string> lines;
    std::stringstream in(text);
    std::string line;
    bool softBreak = false;
    bool headRead = false;        // the current line's first ":" has come
    bool quotedPrintable = false; // its parameters name the encoding
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        size_t scanFrom = 0;
        if (!lines.empty() && (softBreak || (!line.empty() && (line[0] == ' ' || line[0] == '\t')))) {
            scanFrom = lines.back().size();
            lines.back().append(line, softBreak ? 0 : 1, std::string::npos);
        } else {
            lines.push_back(line);
            headRead = false;
            quotedPrintable = false;
        }
        std::string& logical = lines.back();
        if (!headRead) {
            if (size_t colon = logical.find(':', scanFrom); colon != std::string::npos) {
                headRead = true;
                quotedPrintable = upper(logical.substr(0, colon)).find("QUOTED-PRINTABLE") != std::string::npos;
            }
        }
        softBreak = quotedPrintable && !logical.empty() && logical.back() == '=';
        if (softBreak) {
            logical.pop_back();
        }
    }

    std::vector<Contact> out;
    std::optional<Contact> current;
    std::string fullName;
    for (const auto& l : lines) {
        auto colon = l.find(':');
        if (colon == std::string::npos) {
            continue;
        }
        std::vector<std::string> head = splitEscaped(l.substr(0, colon), ';');
        std::string name = upper(head[0]);
        if (auto dot = name.rfind('.'); dot != std::string::npos) {
            name = name.substr(dot + 1); // grouped property ("item1.TEL")
        }
        std::vector<std::string> params(head.begin() + 1, head.end());
        std::string value = l.substr(colon + 1);
        bool qp = false;
        for (const auto& p : params) {
            qp = qp || upper(p).find("QUOTED-PRINTABLE") != std::string::npos;
        }
        if (qp) {
            value = decodeQuotedPrintable(value);
        }
        if (name == "BEGIN" && upper(value) == "VCARD") {
            current = Contact {};
            fullName.clear();
        } else if (name == "END" && upper(value) == "VCARD") {
            if (current) {
                if (current->firstName.empty() && current->lastName.empty()) {
                    current->firstName = fullName;
                }
                current->recordId = firstRecordId + static_cast<int64_t>(out.size());
                out.push_back(std::move(*current));
            }
            current.reset();
        } else if (!current) {
            continue;
        } else if (name == "N") {
            auto parts = splitEscaped(value, ';');
            current->lastName = unescapeValue(parts[0]);
            current->firstName = parts.size() > 1 ? unescapeValue(parts[1]) : std::string {};
        } else if (name == "FN") {
            fullName = unescapeValue(value);
        } else if (name == "TEL") {
            std::string number = unescapeValue(value);
            if (number.rfind("tel:", 0) == 0) {
                number = number.substr(4);
            }
            addPhone(*current, phoneLabel(params), number);
        } else if (name == "BDAY") {
            current->birthday = unescapeValue(value);
        }
    }
    return out;
}

} // namespace ui
