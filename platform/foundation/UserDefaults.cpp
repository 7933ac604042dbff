/*
 * Keeps typed settings in a map in memory and carries them to and from one JSON file. The
 * constructor fills the map through load() and decode(); setters change it and raise m_generation;
 * synchronize() turns it into text with encode() and writes it when that counter differs from
 * m_writtenGeneration. encode() and decode() must stay mirror images: a kind that one writes and
 * the other refuses makes the next start set the whole file aside. The typed getters go through
 * object(), which copies the value under the lock, and convert it afterwards.
 */
#include "platform/foundation/UserDefaults.h"

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"

#include <charconv>
#include <cmath>
#include <filesystem>
#include <limits>

namespace fnd {

namespace {

// Calls itself for the members of arrays and dictionaries. The kinds that JSON has no type for
// become an object with one member, whose name is the tag decode() looks for.
Json encode(const DefaultsValue& value) {
    switch (value.kind()) {
    case DefaultsValue::Kind::Text:
        return *value.text();
    case DefaultsValue::Kind::Integer:
        return *value.integer();
    case DefaultsValue::Kind::Double: {
        double number = *value.number();
        // JSON has no NaN or infinity, so they travel as text: minus infinity becomes {"double":
        // "-inf"}. NaN is tested first because it compares false with 0 and would otherwise come
        // out as "inf".
        if (std::isfinite(number)) {
            return number;
        }
        return Json { { "double", std::isnan(number) ? "nan" : (number < 0 ? "-inf" : "inf") } };
    }
    case DefaultsValue::Kind::Bool:
        return *value.boolean();
    case DefaultsValue::Kind::Date:
        return Json { { "date", *value.dateValue() } };
    case DefaultsValue::Kind::Bytes:
        return Json { { "data", hexString(*value.data()) } };
    case DefaultsValue::Kind::Array: {
        Json array = Json::array();
        for (const auto& element : *value.array()) {
            array.push_back(encode(element));
        }
        return array;
    }
    case DefaultsValue::Kind::Dictionary: {
        Json members = Json::object();
        for (const auto& [key, element] : *value.dictionary()) {
            members[key] = encode(element);
        }
        // The wrapper keeps a caller's dictionary from being taken for a tag: {"date": 5} is
        // written as {"dictionary": {"date": 5}} and so does not come back as a date.
        return Json { { "dictionary", members } };
    }
    }
    return nullptr;
}

std::optional<Data> decodeHex(const std::string& text) {
    if (text.size() % 2 != 0) {
        return std::nullopt;
    }
    Data bytes;
    bytes.reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
        uint8_t byte = 0;
        auto result = std::from_chars(text.data() + i, text.data() + i + 2, byte, 16);
        // from_chars stops without an error at the first character it cannot use: for "1g" it
        // reads 1 and leaves the pointer at "g". Checking the end pointer is what refuses such a
        // pair.
        if (result.ec != std::errc() || result.ptr != text.data() + i + 2) {
            return std::nullopt;
        }
        bytes.push_back(byte);
    }
    return bytes;
}

// The reverse of encode(). One element that cannot be decoded makes the whole value fail, at
// whatever depth it lies, so a caller never gets an array or dictionary with holes.
std::optional<DefaultsValue> decode(const Json& json) {
    switch (json.type()) {
    case Json::value_t::string:
        return DefaultsValue(json.get<std::string>());
    case Json::value_t::boolean:
        return DefaultsValue(json.get<bool>());
    case Json::value_t::number_integer:
        return DefaultsValue(json.get<int64_t>());
    case Json::value_t::number_unsigned:
        // The parser gives a number without a minus sign as unsigned, so ordinary positive
        // integers come this way. The range is checked before the conversion, since
        // 9223372036854775808 does not fit an int64_t.
        if (json.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
            return std::nullopt;
        }
        return DefaultsValue(json.get<int64_t>());
    case Json::value_t::number_float:
        return DefaultsValue(json.get<double>());
    case Json::value_t::array: {
        DefaultsValue::Array array;
        for (const auto& element : json) {
            auto decoded = decode(element);
            if (!decoded) {
                return std::nullopt;
            }
            array.push_back(std::move(*decoded));
        }
        return DefaultsValue(std::move(array));
    }
    case Json::value_t::object: {
        if (json.size() != 1) {
            return std::nullopt;
        }
        const std::string& tag = json.begin().key();
        const Json& inner = json.begin().value();
        if (tag == "date" && inner.is_number()) {
            return DefaultsValue::date(inner.get<double>());
        }
        if (tag == "data" && inner.is_string()) {
            if (auto bytes = decodeHex(inner.get<std::string>())) {
                return DefaultsValue(std::move(*bytes));
            }
            return std::nullopt;
        }
        if (tag == "double" && inner.is_string()) {
            const auto& text = inner.get_ref<const std::string&>();
            if (text == "nan") {
                return DefaultsValue(std::numeric_limits<double>::quiet_NaN());
            }
            if (text == "inf" || text == "-inf") {
                double infinity = std::numeric_limits<double>::infinity();
                return DefaultsValue(text == "inf" ? infinity : -infinity);
            }
            return std::nullopt;
        }
        if (tag == "dictionary" && inner.is_object()) {
            DefaultsValue::Dictionary dictionary;
            for (const auto& [key, element] : inner.items()) {
                auto decoded = decode(element);
                if (!decoded) {
                    return std::nullopt;
                }
                dictionary.emplace(key, std::move(*decoded));
            }
            return DefaultsValue(std::move(dictionary));
        }
        return std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

// Lowers ASCII letters only, so the locale plays no part: "YES" is true, while " yes" with a space
// is not.
bool isTrueText(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text == "1" || text == "true" || text == "yes";
}

} // namespace

UserDefaults& UserDefaults::standard() {
    // Never destroyed: it may be used from threads that outlive main(), and every caller
    // that needs its data on disk synchronises.
    static UserDefaults* shared =
        new UserDefaults((std::filesystem::path(Paths::preferencesDirectory()) / "defaults.json").string());
    return *shared;
}

UserDefaults::UserDefaults(std::string filePath) : m_filePath(std::move(filePath)) {
    // A process that ended during a write (killed, or an older version's exit) left its
    // temporary file; nothing would ever take it away.
    FileManager::removeLeftoversOfAtomicWrites(m_filePath);
    load();
}

UserDefaults::~UserDefaults() {
    synchronize();
}

// Fills m_values without raising m_generation, so a store that was only read has nothing to write.
// It takes no lock, as it runs in the constructor, before another thread can know the object.
// Failures other than a missing file gather in `problem` and end in the common part that moves the
// file aside.
void UserDefaults::load() {
    // A link in its place is not followed: the values sent are those the store wrote.
    auto contents = FileManager::readRegularTextFileItself(m_filePath, kMaxStoreBytes);
    if (!contents) {
        if (contents.error()->code == ENOENT || contents.error()->code == ENOTDIR) {
            return; // a first start; a directory that cannot be made shows when writing
        }
    }
    std::string problem;
    if (!contents) {
        problem = contents.error()->localizedDescription;
    } else if (auto json = parseJson(*contents); !json) {
        problem = json.error()->localizedDescription;
    } else if (!json->is_object()) {
        problem = "the file holds no JSON object";
    } else {
        // The values gather in a local map and replace m_values only when the last one is decoded;
        // a broken value in the middle thus leaves the store empty rather than half filled.
        std::map<std::string, DefaultsValue> values;
        for (const auto& [key, element] : json->items()) {
            auto decoded = decode(element);
            if (!decoded) {
                problem = "the value of \"" + key + "\" is not a stored value";
                break;
            }
            values.emplace(key, std::move(*decoded));
        }
        if (problem.empty()) {
            m_values = std::move(values);
            return;
        }
    }
    if (auto aside = FileManager::setAside(m_filePath)) {
        logf("defaults: %s cannot be read (%s); kept aside as %s, starting empty", m_filePath.c_str(), problem.c_str(),
             aside->c_str());
    } else {
        logf("defaults: %s cannot be read (%s) nor moved aside (%s); starting empty", m_filePath.c_str(),
             problem.c_str(), aside.error()->localizedDescription.c_str());
    }
}

void UserDefaults::setValue(const std::string& key, DefaultsValue value) {
    std::lock_guard lock(m_mutex);
    auto it = m_values.find(key);
    if (it != m_values.end() && it->second == value) {
        return;
    }
    m_values.insert_or_assign(key, std::move(value));
    ++m_generation;
}

void UserDefaults::removeObject(const std::string& key) {
    std::lock_guard lock(m_mutex);
    if (m_values.erase(key) > 0) {
        ++m_generation;
    }
}

// Hands out a copy, so the caller may go on using the value while another thread replaces it in
// the map.
std::optional<DefaultsValue> UserDefaults::object(const std::string& key) const {
    std::lock_guard lock(m_mutex);
    auto it = m_values.find(key);
    if (it == m_values.end()) {
        return std::nullopt;
    }
    return it->second;
}

std::optional<std::string> UserDefaults::string(const std::string& key) const {
    auto value = object(key);
    return value ? value->textOrNumberText() : std::nullopt;
}

int64_t UserDefaults::integer(const std::string& key) const {
    auto value = object(key);
    if (!value) {
        return 0;
    }
    // The exact integer is asked for before number(): a double holds every whole number exactly
    // only up to 2^53, so 9007199254740993 would lose its last digit that way.
    if (auto integer = value->integer()) {
        return *integer;
    }
    if (auto number = value->number()) {
        double truncated = std::trunc(*number);
        // Converting a double outside the range of int64_t is undefined in C++. The bound lies a
        // little below the type's limit of about 9.223e18, so larger values, infinities and NaN
        // read 0, while -2.7 reads -2.
        if (!std::isfinite(truncated) || std::fabs(truncated) >= 9.2e18) {
            return 0;
        }
        return static_cast<int64_t>(truncated);
    }
    if (const std::string* text = value->text()) {
        int64_t parsed = 0;
        auto result = std::from_chars(text->data(), text->data() + text->size(), parsed);
        return result.ec == std::errc() ? parsed : 0;
    }
    return 0;
}

double UserDefaults::doubleValue(const std::string& key) const {
    auto value = object(key);
    if (!value) {
        return 0;
    }
    if (auto number = value->number()) {
        return *number;
    }
    if (const std::string* text = value->text()) {
        double parsed = 0;
        auto result = std::from_chars(text->data(), text->data() + text->size(), parsed);
        return result.ec == std::errc() ? parsed : 0;
    }
    return 0;
}

bool UserDefaults::boolean(const std::string& key) const {
    auto value = object(key);
    if (!value) {
        return false;
    }
    if (auto number = value->number()) {
        return *number != 0;
    }
    if (const std::string* text = value->text()) {
        return isTrueText(*text);
    }
    return false;
}

std::optional<double> UserDefaults::date(const std::string& key) const {
    auto value = object(key);
    return value ? value->dateValue() : std::nullopt;
}

std::optional<Data> UserDefaults::data(const std::string& key) const {
    auto value = object(key);
    if (!value || !value->data()) {
        return std::nullopt;
    }
    return *value->data();
}

std::optional<DefaultsValue::Array> UserDefaults::array(const std::string& key) const {
    auto value = object(key);
    if (!value || !value->array()) {
        return std::nullopt;
    }
    return *value->array();
}

std::optional<DefaultsValue::Dictionary> UserDefaults::dictionary(const std::string& key) const {
    auto value = object(key);
    if (!value || !value->dictionary()) {
        return std::nullopt;
    }
    return *value->dictionary();
}

std::vector<std::string> UserDefaults::keys() const {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> keys;
    keys.reserve(m_values.size());
    for (const auto& entry : m_values) {
        keys.push_back(entry.first);
    }
    return keys;
}

bool UserDefaults::synchronize() {
    // The order is m_writeMutex first, then m_mutex; taking them the other way round elsewhere
    // could deadlock. A second caller waits here for the first one's write and then learns from
    // the counters whether anything is left to do.
    std::lock_guard writeLock(m_writeMutex);
    std::string text;
    uint64_t generation = 0;
    {
        // Held only while the text is made, so getters and setters do not wait for the disk.
        std::lock_guard lock(m_mutex);
        if (m_generation == m_writtenGeneration) {
            return true;
        }
        Json file = Json::object();
        for (const auto& [key, value] : m_values) {
            file[key] = encode(value);
        }
        text = jsonString(file, JsonStyle::Pretty);
        // The counter is noted together with the text it belongs to. If it is 5 here and a setter
        // makes it 6 during the write, m_writtenGeneration becomes 5 and the next call writes
        // again.
        generation = m_generation;
    }
    std::string directory = std::filesystem::path(m_filePath).parent_path().string();
    std::optional<Error> error;
    if (!directory.empty()) {
        error = FileManager::createDirectory(directory);
    }
    if (!error) {
        error = FileManager::writeAtomically(m_filePath, text, 0600);
    }
    std::lock_guard lock(m_mutex);
    if (error) {
        // A run of failed writes gives one log line, and a success ends the run.
        // m_writtenGeneration stays as it was after a failure, so a later call tries again.
        if (!m_lastWriteFailed) {
            logf("defaults: cannot write %s: %s", m_filePath.c_str(), error->localizedDescription.c_str());
        }
        m_lastWriteFailed = true;
        return false;
    }
    m_lastWriteFailed = false;
    m_writtenGeneration = generation;
    return true;
}

} // namespace fnd
