#include "platform/ui/AddressBook.h"

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/RunLoop.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <optional>
#include <sstream>

namespace ui {

namespace {

// The most of each file that is read: the settings take a few bytes, and ten thousand
// contacts a few megabytes.
constexpr size_t kMaxSettingsBytes = 64 * 1024;
constexpr size_t kMaxContactsBytes = 64 * 1024 * 1024;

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

// The text of one of the address book's files; none when it is missing or cannot be read.
// They are read at every question (the permission several times in a launch), so what keeps
// one from being read is told once, until it has been put right.
std::optional<std::string> readText(const std::string& path, size_t maxBytes, fnd::LogOnce& told,
                                    const char* consequence) {
    auto text = fnd::FileManager::readRegularTextFile(path, maxBytes);
    if (!text && text.error()->code != ENOENT) {
        told.log("AddressBook: " + text.error()->localizedDescription + consequence);
        return std::nullopt;
    }
    told.forget();
    return text ? std::optional<std::string>(std::move(*text)) : std::nullopt;
}

AccessSettings readSettings() {
    AccessSettings settings;
    const std::string path = AddressBook::settingsPath();
    static fnd::LogOnce s_told;
    auto text = readText(path, kMaxSettingsBytes, s_told, "; using the defaults");
    if (!text) {
        return settings;
    }
    auto parsed = fnd::parseJson(*text);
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

// Reads the contacts of contacts.json as the parser meets them, without a tree of the
// whole file: the tree of a large file is many times its size, and it would live beside
// the list being made (design note 1 says what is read).
//
// The reader sees the values of the text in order. Each container it enters gets a role
// from where it stands: the list of entries (the top array, or the array under the top
// object's "contacts"), an entry, the entry's "phones", a phone object, or something to
// skip. A name that comes twice counts with its last value, as in a tree.
class ContactsReader {
public:
    using Json = fnd::Json;

    // Counting: only how many contacts the text holds, so the list can be sized once.
    ContactsReader(std::vector<Contact>* out, int64_t firstRecordId) : m_out(out), m_firstRecordId(firstRecordId) {}

    size_t count() const { return m_count; }

    // The contacts of `text` appended to the list (or only counted); false when the text
    // is no JSON, or nests deeper than the platform's reader allows.
    bool read(const std::string& text) {
        if (text.find('\0') != std::string::npos) {
            return false; // the parser would stop at a NUL and take the rest for the end
        }
        m_listStart = m_out ? m_out->size() : 0;
        return Json::sax_parse(text, this, nlohmann::detail::input_format_t::json, true);
    }

    // The parser's events.
    bool null() { return scalar(nullptr); }
    bool boolean(bool) { return scalar(nullptr); }
    bool number_integer(Json::number_integer_t) { return scalar(nullptr); }
    bool number_unsigned(Json::number_unsigned_t) { return scalar(nullptr); }
    bool number_float(Json::number_float_t, const std::string&) { return scalar(nullptr); }
    bool string(std::string& value) { return scalar(&value); }
    bool binary(Json::binary_t&) { return scalar(nullptr); }
    bool key(std::string& name) {
        m_key = std::move(name);
        if (m_frames.size() == 1 && m_frames.back() == Role::TopObject && m_key == "contacts") {
            dropList(); // a later "contacts" replaces an earlier one
        } else if (m_frames.back() == Role::Entry && m_key == "phones" && m_out) {
            m_contact.phones.clear();
        }
        return true;
    }
    bool start_object(std::size_t) { return enter(false); }
    bool start_array(std::size_t) { return enter(true); }
    bool end_object() { return leave(); }
    bool end_array() { return leave(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    enum class Role { TopObject, List, Entry, Phones, Phone, Skipped };

    void dropList() {
        if (m_out) {
            m_out->resize(m_listStart);
        }
        m_count = 0;
    }

    // The text field of the current entry or phone that the last name selects, if any.
    std::string* field() {
        if (!m_out || m_frames.empty()) {
            return nullptr;
        }
        if (m_frames.back() == Role::Entry) {
            if (m_key == "firstName") {
                return &m_contact.firstName;
            }
            if (m_key == "lastName") {
                return &m_contact.lastName;
            }
            if (m_key == "birthday") {
                return &m_contact.birthday;
            }
        } else if (m_frames.back() == Role::Phone) {
            if (m_key == "label") {
                return &m_phoneLabel;
            }
            if (m_key == "value") {
                return &m_phoneValue;
            }
        }
        return nullptr;
    }

    // A value other than a container: a text where one is read, "" for any other kind.
    bool scalar(std::string* text) {
        if (std::string* target = field()) {
            *target = text ? std::move(*text) : std::string();
        } else if (text && m_out && !m_frames.empty() && m_frames.back() == Role::Phones) {
            addPhone(m_contact, "mobile", std::move(*text));
        }
        return true;
    }

    bool enter(bool array) {
        if (m_frames.size() >= static_cast<size_t>(fnd::kJsonMaxDepth)) {
            return false;
        }
        if (std::string* target = field()) {
            target->clear(); // a container where a text belongs reads as no text
        }
        Role role = Role::Skipped;
        if (m_frames.empty()) {
            role = array ? Role::List : Role::TopObject;
        } else if (m_frames.back() == Role::TopObject && m_frames.size() == 1 && m_key == "contacts") {
            role = array ? Role::List : Role::Skipped;
        } else if (m_frames.back() == Role::List) {
            role = array ? Role::Skipped : Role::Entry;
        } else if (m_frames.back() == Role::Entry && m_key == "phones") {
            role = array ? Role::Phones : Role::Skipped;
        } else if (m_frames.back() == Role::Phones) {
            role = array ? Role::Skipped : Role::Phone;
        }
        if (role == Role::Entry) {
            m_contact = Contact {};
        } else if (role == Role::Phone) {
            m_phoneLabel.clear();
            m_phoneValue.clear();
        }
        m_frames.push_back(role);
        m_key.clear();
        return true;
    }

    bool leave() {
        Role role = m_frames.back();
        m_frames.pop_back();
        if (role == Role::Entry) {
            if (m_out) {
                m_contact.recordId = m_firstRecordId + static_cast<int64_t>(m_out->size() - m_listStart);
                m_out->push_back(std::move(m_contact));
            }
            ++m_count;
        } else if (role == Role::Phone && m_out) {
            addPhone(m_contact, m_phoneLabel.empty() ? "mobile" : std::move(m_phoneLabel), std::move(m_phoneValue));
        }
        m_key.clear(); // the name the container stood under is spent
        return true;
    }

    std::vector<Contact>* m_out; // null while counting
    int64_t m_firstRecordId;
    size_t m_listStart { 0 };   // the list's size before this file
    size_t m_count { 0 };       // entries read
    std::vector<Role> m_frames; // the containers the parser is in, outermost first
    std::string m_key;          // the last name read in the innermost object
    Contact m_contact;          // the entry being read
    std::string m_phoneLabel;   // the phone object being read
    std::string m_phoneValue;
};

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
    static fnd::LogOnce s_toldVCards;
    static fnd::LogOnce s_toldJson;
    if (auto text = readText(vCardPath(), kMaxContactsBytes, s_toldVCards, "; its contacts are left out")) {
        out = parseVCards(*text, 1);
    }
    if (auto text = readText(jsonPath(), kMaxContactsBytes, s_toldJson, "; its contacts are left out")) {
        // Read twice over the text: once to count the contacts, so the list grows once,
        // then to take them. Neither pass keeps a tree of the file.
        bool read = false;
        ContactsReader counter(nullptr, 0);
        if (counter.read(*text)) {
            const size_t before = out.size();
            out.reserve(before + counter.count());
            ContactsReader reader(&out, static_cast<int64_t>(before) + 1);
            read = reader.read(*text);
            if (!read) {
                out.resize(before);
            }
        }
        if (!read) {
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
